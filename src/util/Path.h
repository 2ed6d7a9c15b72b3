#pragma once

#include <string>
#include <string_view>

#include "util/StringBuffer.h"

namespace tv {

// Stored paths may come from Windows machines, so both '/' and '\\' count
// as separators. ':' does not: on Linux it is an ordinary file-name
// character, and "C:foo" is a file name, not a drive and a name.

// Everything up to and including the last separator; empty without one.
StringBuffer folderOf(std::string_view path);
// Everything after the last separator; the whole path without one.
StringBuffer fileNameOf(std::string_view path);
// From the last dot of the file name, dot included (".sf2"); empty when the
// file name has no dot, even if a folder name does.
StringBuffer extensionOf(std::string_view path);

// Both accept either separator and never throw on file-system errors; a
// path naming a file is not a folder and a folder is not a file.
bool folderExists(std::string_view path);
bool fileExists(std::string_view path);

// "Sounds\\piano.sf2" -> "Sounds/piano.sf2", so stored relative paths open.
std::string toNativePath(std::string_view path);

// Adds one '/' unless the folder already ends in a separator. An empty
// folder yields the name alone, so a relative name stays relative.
StringBuffer joinPath(std::string_view folder, std::string_view name);

}  // namespace tv
