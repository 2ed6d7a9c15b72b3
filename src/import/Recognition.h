// Which reader handles a file: instrument files by their first bytes and
// extension, sample files by extension alone.
#pragma once

#include <string>
#include <string_view>

namespace tv {

class BinaryFile;
class InstrumentLoader;

// The format code of an instrument file (see FormatCode); -1 when unknown or
// shorter than 12 bytes.
int recognizeFormat(BinaryFile& file, std::string_view path);

// Recognises the file and runs its importer into the loader's tables. Formats
// nothing reads leave the tables empty.
int importByFormat(InstrumentLoader& loader, BinaryFile& file, const std::string& path);

// Why nothing could be loaded from a file, for a user: a Kontakt file of a
// later version says which; otherwise "not an instrument file this version
// reads".
std::string whyNotRead(const std::string& path);

// ".wav", ".aif", ".aiff", ".aifc" in any case.
bool isSampleFile(std::string_view path);

// The extension from the last dot after the last separator, lower-cased
// (".sf2"), or empty.
std::string lowerExtension(std::string_view path);

} // namespace tv
