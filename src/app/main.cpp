// tarvidonix: the instrument without a host window.
//   tarvidonix info [MODULE]         identity of the instrument (or of a plug-in module)
//   tarvidonix info --load FILE ...  what a file turns into when loaded into a part
//   tarvidonix presets FILE          the presets of an instrument file
//   tarvidonix render ... SONG.mid   a MIDI file played through the instrument into a WAV file
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Inspect.h"
#include "app/PluginHost.h"
#include "app/RenderCommand.h"

extern "C" tv::vst2::AEffect* VSTPluginMain(tv::vst2::HostCallback host);

namespace {

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: tarvidonix info [MODULE]\n"
                 "       tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K]\n"
                 "       tarvidonix presets FILE\n"
                 "       tarvidonix render [--part N=FILE[:PRESET]]... [options] SONG.mid -o OUT.wav\n"
                 "  info     print the instrument's identity and outputs; with MODULE, of that plug-in file;\n"
                 "           with --load, load FILE into a part and print its presets, zones and samples\n"
                 "  presets  list the presets of an instrument file as bank:program  name\n"
                 "  render   play a MIDI file through the instrument into a WAV file (render --help: options)\n");
}

int info(int argc, char** argv)
{
    std::string error;
    tv::HostIdentity identity;
    auto host = argc > 2 ? tv::PluginHost::load(argv[2], identity, error) : tv::PluginHost::create(&VSTPluginMain, identity, error);
    if (!host) {
        std::fprintf(stderr, "tarvidonix: %s\n", error.c_str());
        return 1;
    }
    const tv::vst2::AEffect* effect = host->effect();
    std::printf("name:      %s\n", host->effectName().c_str());
    std::printf("vendor:    %s\n", host->vendorString().c_str());
    std::printf("product:   %s\n", host->productString().c_str());
    std::printf("unique ID: %s\n", host->uniqueIdText().c_str());
    std::printf("version:   %i\n", host->vendorVersion());
    std::printf("inputs:    %i\n", effect->numInputs);
    std::printf("outputs:   %i\n", effect->numOutputs);
    for (int i = 0; i < effect->numOutputs; ++i) {
        tv::vst2::VstPinProperties pin;
        if (host->outputProperties(i, pin))
            std::printf("output %2i: %s\n", i, pin.label);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "info"))
        return argc > 2 && !std::strcmp(argv[2], "--load") ? tv::loadAndDescribe(argc, argv) : info(argc, argv);
    if (!std::strcmp(argv[1], "presets"))
        return tv::presetsCommand(argc, argv);
    if (!std::strcmp(argv[1], "render"))
        return tv::renderCommand(argc, argv);
    std::fprintf(stderr, "tarvidonix: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
