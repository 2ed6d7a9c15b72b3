// tarvidonix: the instrument without a host window.
//   tarvidonix info [MODULE]         identity of the instrument (or of a plug-in module)
//   tarvidonix info --load FILE ...  what a file turns into when loaded into a part
//   tarvidonix presets FILE          the presets of an instrument file
//   tarvidonix render ... SONG.mid   a MIDI file played through the instrument into a WAV file
//   tarvidonix play [--jack|--alsa|--pulse] ... the instrument in its window, played from MIDI input through JACK, ALSA or PulseAudio
//   tarvidonix export FILE -o X.bank an instrument as an exported bank
//   tarvidonix bundle ... -o X.sbn   parts saved as a bundle (or a multi)
//   tarvidonix snapshot ... -o OUT.png the instrument's window drawn into a picture
#include <cstdio>
#include <cstring>
#include <string>

#include "app/InstrumentCommands.h"
#include "app/OwnFiles.h"
#include "app/RenderCommand.h"
#include "app/Snapshot.h"
#include "editor/EditorModule.h"
#include "host/PluginHost.h"
#include "standalone/Standalone.h"

namespace {

// Goes to stdout when help is asked for and to stderr after a mistake, so the exit code and the
// stream agree.
void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: tarvidonix info [MODULE]\n"
                 "       tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K]\n"
                 "       tarvidonix info --sfz-opcodes\n"
                 "       tarvidonix presets FILE\n"
                 "       tarvidonix render [--part N=FILE[:PRESET]]... [options] SONG.mid -o OUT.wav\n"
                 "       tarvidonix export FILE[:PRESET] -o OUT.bank\n"
                 "       tarvidonix bundle [--bank MULTI] [--part N=FILE[:PRESET]]... -o OUT.sbn|OUT.spf\n"
                 "       tarvidonix play [--jack|--alsa [DEVICE]|--pulse [DEVICE]] [--no-window] [options]\n"
                 "       tarvidonix snapshot [--size NAME] [--theme FILE] [--colorize H,S,L,V] [--browse DIR] -o OUT.png\n"
                 "  info     print the instrument's identity and outputs; with MODULE, of that plug-in file;\n"
                 "           with --load, load FILE into a part and print its presets, zones and samples\n"
                 "  presets  list the presets of an instrument file, exported bank or collection as bank:program  name\n"
                 "  render   play a MIDI file through the instrument into a WAV file (render --help: options)\n"
                 "  export   write an instrument, or one preset of it, as an exported bank\n"
                 "  bundle   save parts as a bundle with their instruments exported beside it, or as a multi\n"
                 "  play     play the instrument from MIDI input through an audio device until interrupted (play --help)\n"
                 "  snapshot draw the instrument's window without a display into a PNG file (snapshot --help)\n");
}

// With a path in argv[2] it loads that plug-in module, and otherwise it uses the linked
// instrument. It prints the identity strings, the input and output counts from the AEffect, and a
// label for each output. Exits with 1 when the host cannot be created.
int info(int argc, char** argv)
{
    std::string error;
    tv::HostIdentity identity;
    auto host =
        argc > 2 ? tv::PluginHost::load(argv[2], identity, error) : tv::PluginHost::createLinked(identity, error);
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
        // An output is skipped when the host reports no properties for it, so fewer label lines
        // than outputs can appear.
        if (host->outputProperties(i, pin))
            std::printf("output %2i: %s\n", i, pin.label);
    }
    return 0;
}

// Printed to stdout for --help, and to stderr after an argument error.
const char* kPlayUsage =
    "usage: tarvidonix play [--jack|--alsa [DEVICE]|--pulse [DEVICE]] [--no-window] [options]\n"
    "  --jack                  play through the running JACK server, as client \"Tarvidonix\"\n"
    "  --alsa [DEVICE]         play the main stereo pair through an ALSA device, by its name or number\n"
    "                          (the default device, or the one saved, when none is given)\n"
    "  --pulse [DEVICE]        the same through a PulseAudio sink\n"
    "  --no-window             without the window (also when $DISPLAY is not set)\n"
    "  --rate HZ               the device's rate for --alsa and --pulse (44100); one it lists\n"
    "  --period FRAMES         frames per block for --alsa and --pulse (2048)\n"
    "  --format s16|f32        the samples sent to the device for --alsa and --pulse (s16)\n"
    "  --midi PORT             listen to this MIDI port: a JACK MIDI output port, or with --alsa and\n"
    "                          --pulse an ALSA sequencer port by name or number (remembered for the\n"
    "                          next start)\n"
    "  --bank FILE             restore a saved bank (the instrument's whole state) first\n"
    "  --part N=FILE[:PRESET]  load FILE into part N (1..16), the whole file or the preset at that\n"
    "                          0-based position in it; may be repeated\n"
    "  --gm FILE               one General MIDI sound font for every part\n"
    "  --verbose               pass the JACK library's own messages on to the terminal\n"
    "Without a device option the device saved last is played; the window's System menu chooses\n"
    "others. With --jack, outputs are connected to the system's playback ports by the routing table\n"
    "of the settings file <program>_standalone.ini. Exit, closing the window or Ctrl-C end it.\n";

// A whole number within [low, high], or false.
bool numberIn(const std::string& text, int low, int high, int& value)
{
    // Only digits are allowed, so signs, spaces and "4.8e4" fail. At most 9 digits keeps std::stoi
    // within int. For example, "48000" against 8000..384000 gives true. value is written even when
    // it is out of range and the function returns false.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

// Reads arguments from argv[2] into StandaloneOptions and hands them to runStandalone. fail prints
// the error followed by the usage text and returns exit code 2.
int play(int argc, char** argv)
{
    tv::StandaloneOptions options;
    std::string error;
    const auto fail = [&error]() {
        std::fprintf(stderr, "tarvidonix: %s\n%s", error.c_str(), kPlayUsage);
        return 2;
    };
    // devices counts device options so that more than one can be refused. deviceOptions records
    // --rate, --period or --format for the check against JACK.
    int devices = 0;
    bool deviceOptions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--midi" || a == "--bank" || a == "--part" || a == "--gm" || a == "--rate"
            || a == "--period" || a == "--format";
        // Checked before dispatch. A value option at the end, or one followed by an empty word,
        // fails here.
        if (takesValue && (i + 1 >= argc || !argv[i + 1][0])) {
            error = a + " needs a value";
            return fail();
        }
        // Taking the value here means it is never read as an option, so "--midi --jack" uses
        // "--jack" as the port name.
        const std::string value = takesValue ? argv[++i] : "";
        // Help ends parsing wherever it appears, but errors in earlier arguments have already
        // returned.
        if (a == "-h" || a == "--help") {
            std::fputs(kPlayUsage, stdout);
            return 0;
        } else if (a == "--jack") {
            options.jack = true;
            ++devices;
        } else if (a == "--alsa" || a == "--pulse") {
            options.rtAudio = true;
            options.audio.api = a == "--alsa" ? tv::AudioApi::Alsa : tv::AudioApi::Pulse;
            // The device is optional: the next word is one unless it is an option.
            if (i + 1 < argc && argv[i + 1][0] && argv[i + 1][0] != '-')
                options.audio.device = argv[++i];
            // Counted whether or not a device name followed.
            ++devices;
        } else if (a == "--rate") {
            // numberIn writes straight into the options, and an out-of-range rate ends the run
            // anyway.
            if (!numberIn(value, 8000, 384000, options.audio.rate)) {
                error = "--rate " + value + ": give a rate in Hz from 8000 to 384000";
                return fail();
            }
            deviceOptions = true;
        } else if (a == "--period") {
            if (!numberIn(value, 16, 16384, options.audio.period)) {
                error = "--period " + value + ": give a number of frames from 16 to 16384";
                return fail();
            }
            deviceOptions = true;
        } else if (a == "--format") {
            if (value != "s16" && value != "f32") {
                error = "--format " + value + ": give s16 or f32";
                return fail();
            }
            // Both s16 and f32 set deviceOptions, so either one conflicts with --jack.
            options.audio.format = value == "s16" ? tv::SampleFormat::S16 : tv::SampleFormat::F32;
            deviceOptions = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--no-window") {
            options.window = false;
        } else if (a == "--midi") {
            options.midiPort = value;
        } else if (a == "--bank") {
            options.bank = value;
        } else if (a == "--gm") {
            options.gm = value;
        } else if (a == "--part") {
            // The part number comes back 0-based, hence the +1 in the message. Giving "--part 1=a
            // --part 1=b" fails on the second one.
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
    // Checked after all arguments, so "--jack --alsa" fails whatever order they are given in.
    if (devices > 1) {
        error = "the program plays through one device: give one of --jack, --alsa and --pulse";
        return fail();
    }
    if (options.jack && deviceOptions) {
        error = "--rate, --period and --format are for --alsa and --pulse: JACK plays at its server's";
        return fail();
    }
    // The standalone run's result becomes the program's exit code.
    return tv::runStandalone(options);
}

} // namespace

// The editor is registered before any command runs. With no command the usage goes to stderr with
// exit code 2, and with -h or --help it goes to stdout with 0.
int main(int argc, char** argv)
{
    tv::registerEditor();
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // Only --load or --sfz-opcodes as the first argument after "info" goes to loadAndDescribe. Any
    // other first argument is taken as a module path.
    if (!std::strcmp(argv[1], "info"))
        return argc > 2 && (!std::strcmp(argv[2], "--load") || !std::strcmp(argv[2], "--sfz-opcodes"))
                   ? tv::loadAndDescribe(argc, argv)
                   : info(argc, argv);
    if (!std::strcmp(argv[1], "presets"))
        return tv::presetsCommand(argc, argv);
    if (!std::strcmp(argv[1], "render"))
        return tv::renderCommand(argc, argv);
    if (!std::strcmp(argv[1], "export"))
        return tv::exportCommand(argc, argv);
    if (!std::strcmp(argv[1], "bundle"))
        return tv::bundleCommand(argc, argv);
    if (!std::strcmp(argv[1], "play"))
        return play(argc, argv);
    if (!std::strcmp(argv[1], "snapshot"))
        return tv::snapshotCommand(argc, argv);
    // An unrecognised command prints the usage to stderr and exits with 2, the same code as for
    // bad options.
    std::fprintf(stderr, "tarvidonix: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
