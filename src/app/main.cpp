// tarvidonix: the instrument without a host window.
//   tarvidonix info [MODULE]         identity of the instrument (or of a plug-in module)
//   tarvidonix info --load FILE ...  what a file turns into when loaded into a part
//   tarvidonix presets FILE          the presets of an instrument file
//   tarvidonix render ... SONG.mid   a MIDI file played through the instrument into a WAV file
//   tarvidonix play --jack ...       the instrument played from MIDI input through JACK
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Inspect.h"
#include "app/PluginHost.h"
#include "app/RenderCommand.h"
#include "standalone/Standalone.h"

extern "C" tv::vst2::AEffect* VSTPluginMain(tv::vst2::HostCallback host);

namespace {

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: tarvidonix info [MODULE]\n"
                 "       tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K]\n"
                 "       tarvidonix presets FILE\n"
                 "       tarvidonix render [--part N=FILE[:PRESET]]... [options] SONG.mid -o OUT.wav\n"
                 "       tarvidonix play --jack --no-window [options]\n"
                 "  info     print the instrument's identity and outputs; with MODULE, of that plug-in file;\n"
                 "           with --load, load FILE into a part and print its presets, zones and samples\n"
                 "  presets  list the presets of an instrument file as bank:program  name\n"
                 "  render   play a MIDI file through the instrument into a WAV file (render --help: options)\n"
                 "  play     play the instrument from MIDI input through JACK until interrupted (play --help)\n");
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

const char* kPlayUsage =
    "usage: tarvidonix play --jack --no-window [options]\n"
    "  --jack                  play through the running JACK server, as client \"Tarvidonix\"\n"
    "  --no-window             without the instrument's window (the only way this version runs)\n"
    "  --midi PORT             listen to this JACK MIDI output port (remembered for the next start)\n"
    "  --bank FILE             restore a saved bank (the instrument's whole state) first\n"
    "  --part N=FILE[:PRESET]  load FILE into part N (1..16), the whole file or the preset at that\n"
    "                          0-based position in it; may be repeated\n"
    "  --gm FILE               one General MIDI sound font for every part\n"
    "Outputs are connected to the system's playback ports by the routing table of the settings file\n"
    "<program>_standalone.ini. Ctrl-C ends it.\n";

int play(int argc, char** argv)
{
    tv::StandaloneOptions options;
    std::string error;
    const auto fail = [&error]() {
        std::fprintf(stderr, "tarvidonix: %s\n%s", error.c_str(), kPlayUsage);
        return 2;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--midi" || a == "--bank" || a == "--part" || a == "--gm";
        if (takesValue && (i + 1 >= argc || !argv[i + 1][0])) {
            error = a + " needs a value";
            return fail();
        }
        const std::string value = takesValue ? argv[++i] : "";
        if (a == "-h" || a == "--help") {
            std::fputs(kPlayUsage, stdout);
            return 0;
        } else if (a == "--jack") {
            options.jack = true;
        } else if (a == "--no-window") {
            options.window = false;
        } else if (a == "--midi") {
            options.midiPort = value;
        } else if (a == "--bank") {
            options.bank = value;
        } else if (a == "--gm") {
            options.gm = value;
        } else if (a == "--part") {
            tv::PartChoice choice;
            if (!tv::parsePartChoice(value, choice, error))
                return fail();
            for (const tv::PartFile& other : options.parts)
                if (other.part == choice.part) {
                    error = "--part " + std::to_string(choice.part + 1) + " is given twice";
                    return fail();
                }
            options.parts.push_back({choice.part, choice.path, choice.preset});
        } else {
            error = "unknown option " + a;
            return fail();
        }
    }
    if (!options.jack || options.window) {
        error = "this version plays only through JACK and without a window: give --jack --no-window";
        return fail();
    }
    return tv::runStandalone(&VSTPluginMain, options);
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
    if (!std::strcmp(argv[1], "play"))
        return play(argc, argv);
    std::fprintf(stderr, "tarvidonix: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
