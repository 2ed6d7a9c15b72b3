/*
 * Picks the reader for an instrument file and runs it. recognizeFormat reads the file's head once,
 * then asks every importer's byte test before it falls back to matching extensions. importByFormat
 * builds an ImportRequest from the loader's state, runs the chosen importer, and copies its
 * problems, notes and built-instrument flag back into the loader. whyNotRead asks only the
 * importers that claim the file's extension for a reason a user can read.
 */
#include "import/Recognition.h"

#include <algorithm>

#include "import/Importer.h"
#include "samples/LoadPipeline.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

std::string lowerExtension(std::string_view path)
{
    return std::string(extensionOf(path).lower().view());
}

bool isSampleFile(std::string_view path)
{
    const std::string e = lowerExtension(path);
    return e == ".wav" || e == ".aif" || e == ".aiff" || e == ".aifc";
}

namespace {

bool takesExtension(const Importer& importer, std::string_view extension)
{
    // The match is exact, so the extension must already be in the same case as the importer's
    // list; whyNotRead passes the lowered one.
    for (const char* own : importer.extensions)
        if (extension == own)
            return true;
    return false;
}

} // namespace

int recognizeFormat(BinaryFile& file, std::string_view path)
{
    const FileHead head = readFileHead(file, path);
    // A head under 12 bytes is unknown even when its extension names a format.
    if (head.size < 12)
        return kFormatUnknown;
    // The bytes decide where they can; the extension only where they do not.
    for (const Importer& importer : importers())
        if (importer.recognise && importer.recognise(head))
            return importer.format;
    // No byte test matched, so the first importer in importers() order that lists the extension
    // wins.
    for (const Importer& importer : importers())
        if (takesExtension(importer, head.extension))
            return importer.format;
    return kFormatUnknown;
}

int importByFormat(InstrumentLoader& loader, BinaryFile& file, const std::string& path)
{
    // Formats nothing reads yet load as empty instruments.
    const int format = recognizeFormat(file, path);
    const Importer* importer = importerFor(format);
    // The format is still returned and the loader is left untouched, so the caller ends up with an
    // empty instrument.
    if (!importer || !importer->import)
        return format;
    ImportRequest request;
    request.path = path;
    request.file = &file;
    request.tables = &loader.tables;
    request.requestedPreset = loader.requestedPreset;
    request.cacheFolder = loader.cacheFolder;
    request.options = loader.options;
    request.instrument = &loader.direct;
    request.progress = [&loader](int done, int total) {
        // Scales progress to thousandths, e.g. 3 of 4 gives 3*1000/4 = 750; int64_t keeps
        // done*1000 from overflowing, and max(total, 1) avoids dividing by a zero total.
        loader.setProgress(loader.progress, int(int64_t(done) * 1000 / std::max(total, 1)));
    };
    ImportResult result = importer->import(request);
    // Appended rather than replaced, so messages already in the loader are kept.
    loader.problems.insert(loader.problems.end(), result.problems.begin(), result.problems.end());
    loader.notes.insert(loader.notes.end(), result.notes.begin(), result.notes.end());
    loader.directFilled = result.builtInstrument;
    return format;
}

std::string whyNotRead(const std::string& path)
{
    const std::string e = lowerExtension(path);
    for (const Importer& importer : importers()) {
        if (!importer.whyNotRead || !takesExtension(importer, e))
            continue;
        // The file is opened once for each importer that claims the extension; the first non-empty
        // answer is returned.
        BinaryFile file(path);
        if (std::string said = importer.whyNotRead(readFileHead(file, path)); !said.empty())
            return said;
    }
    return "not an instrument file this version reads";
}

} // namespace tv
