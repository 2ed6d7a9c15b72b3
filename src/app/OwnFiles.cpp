/*
 * Implements two commands that load instrument files into a scratch engine and write what they
 * become. The export command loads one file, or one preset of it, into part 1 and writes that
 * part's instrument as an exported bank. The bundle command optionally opens a saved multi, then
 * loads each `--part` choice into its part in argument order, and saves the whole engine state
 * under the output path. Both share `Workspace` for the engine, loader and keeper, `loadChoice`
 * for loading, and `fail` for reporting.
 */
#include "app/OwnFiles.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/RenderCommand.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "import/bank/ExportedBank.h"
#include "state/BankKeeper.h"
#include "state/Collection.h"
#include "state/Multi.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

const char* kExportUsage = "usage: tarvidonix export FILE[:PRESET] -o OUT.bank\n"
                           "  writes the instrument in FILE (or the preset at that 0-based position in it) as an\n"
                           "  exported bank OUT.bank with its sample data files OUT.smpl, OUT01.smpl, ...\n";

const char* kBundleUsage =
    "usage: tarvidonix bundle [--bank MULTI] [--part N=FILE[:PRESET]]... -o OUT.sbn|OUT.spf\n"
    "  --bank MULTI            start from a saved multi, bundle or bank\n"
    "  --part N=FILE[:PRESET]  load FILE into part N (1..16), the whole file or the preset at that position\n"
    "  -o OUT.sbn              a bundle: every part's instrument exported beside it as OUT-CHNnn.bank\n"
    "  -o OUT.spf              a multi naming the parts' original files\n";

// The loader is built on `*engine`, so `engine` must stay declared before `loader` to be
// constructed first. `messages` counts the loader's reports so that a caller can tell whether a
// failure was already explained.
struct Workspace {
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    PartLoader loader{*engine};
    BankKeeper keeper;
    int messages = 0;

    Workspace()
    {
        // The second argument of the loader's message callback is ignored; every message goes to
        // stderr with the program prefix.
        loader.showMessage = [this](const std::string& text, const std::string&) {
            std::fprintf(stderr, "tarvidonix: %s\n", text.c_str());
            ++messages;
        };
        loader.sampleLoader.showMessage = [](const std::string& text) {
            std::fprintf(stderr, "tarvidonix: %s\n", text.c_str());
        };
        installCollectionLoader(loader);
    }
};

// Falls back to the path as given if it cannot be made absolute. `lexically_normal` drops "." and
// ".." parts without touching the disk, so "a/../x.sf2" in /home becomes /home/x.sf2.
std::string absolutePath(const std::string& path)
{
    std::error_code failed;
    const std::string full = std::filesystem::absolute(path, failed).lexically_normal().string();
    return failed ? path : full;
}

// A negative preset means the whole file: loading gets preset 0 with the whole flag set. Preset 3
// loads position 3 with the flag clear. Sample files ignore the preset.
bool loadChoice(Workspace& w, const PartChoice& choice, std::string& error)
{
    const std::string path = absolutePath(choice.path);
    if (!BinaryFile(path).isOpen()) {
        error = choice.path + ": cannot open the file";
        return false;
    }
    const bool loaded = isSampleFile(path)
        ? w.loader.loadSampleIntoPart(choice.part, path, 0, false)
        : w.loader.loadFileIntoPart(choice.part, path, std::max(choice.preset, 0), choice.preset < 0);
    if (!loaded)
        error = choice.path + ": nothing could be loaded (" + whyNotRead(path)
            + (choice.preset >= 0 ? ", or no preset " + std::to_string(choice.preset) + ")" : std::string(")"));
    return loaded;
}

// Exit status 2 marks a usage error, shown with the usage text; 1 marks any other failure.
int fail(const std::string& error, const char* usage = nullptr)
{
    std::fprintf(stderr, "tarvidonix: %s\n%s", error.c_str(), usage ? usage : "");
    return usage ? 2 : 1;
}

} // namespace

int exportCommand(int argc, char** argv)
{
    std::string input, output;
    // Options start after `argv[0]` and `argv[1]`. A trailing "-o" with no value fails the `-o`
    // test and, starting with '-', is reported as unexpected.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kExportUsage, stdout);
            return 0;
        }
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (input.empty() && !a.empty() && a[0] != '-')
            input = a;
        else
            return fail("unexpected argument " + a, kExportUsage);
    }
    if (input.empty() || output.empty())
        return fail("give an instrument file and -o OUT.bank", kExportUsage);
    if (lowerExtension(output) != ".bank")
        return fail(output + ": an exported bank ends in .bank", kExportUsage);
    PartChoice choice;
    std::string error;
    // The "1=" prefix makes the input a choice for part 1, which is why the instrument is taken
    // from `parts[0]` below.
    if (!parsePartChoice("1=" + input, choice, error))
        return fail(error, kExportUsage);
    Workspace w;
    if (!loadChoice(w, choice, error))
        return fail(error);
    const Instrument& instrument = *w.engine->parts[0].instrument;
    BankExportPlan plan;
    plan.addInstrument(instrument);
    if (!writeExportedBank(plan, absolutePath(output), error))
        return fail(error);
    return 0;
}

int bundleCommand(int argc, char** argv)
{
    std::string bank, output;
    std::vector<PartChoice> parts;
    std::string error;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kBundleUsage, stdout);
            return 0;
        }
        // Every option here takes a value, so anything in last place fails. Help is checked first,
        // so "--help" still works there.
        if (i + 1 >= argc)
            return fail(a == "-o" || a == "--bank" || a == "--part" ? a + " needs a value" : "unexpected argument " + a,
                        kBundleUsage);
        const std::string value = argv[++i];
        if (a == "-o") {
            output = value;
        } else if (a == "--bank") {
            bank = value;
        } else if (a == "--part") {
            PartChoice choice;
            if (!parsePartChoice(value, choice, error))
                return fail(error, kBundleUsage);
            parts.push_back(choice);
        } else {
            return fail("unexpected argument " + a, kBundleUsage);
        }
    }
    const std::string e = lowerExtension(output);
    if (output.empty() || (e != ".sbn" && e != ".spf"))
        return fail("give -o OUT.sbn (a bundle) or -o OUT.spf (a multi)", kBundleUsage);
    Workspace w;
    if (!bank.empty() && !openMulti(w.keeper, *w.engine, w.loader, absolutePath(bank)))
        return fail(bank + ": cannot read the file");
    for (const PartChoice& choice : parts)
        if (!loadChoice(w, choice, error))
            return fail(error);
    // If the loader reported something during saving, the reason is already on stderr and only
    // "not written" is added; otherwise "cannot write" is the only explanation.
    const int before = w.messages;
    if (!saveMulti(w.keeper, *w.engine, w.loader, absolutePath(output)))
        return fail(output + (w.messages > before ? ": not written" : ": cannot write"));
    return 0;
}

} // namespace tv
