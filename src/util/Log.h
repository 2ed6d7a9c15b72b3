// The diagnostic log, "logfile.txt": one time-stamped line per call, the file
// opened and closed for every line so that a crash loses nothing.
#pragma once

#include <string>

namespace tv {

// Sets the file every later line goes to (process-wide).
void setLogPath(const std::string& path);
const std::string& logPath();

// Appends "hh:mm:ss.mmm<TAB>text<CR><LF>". A file that cannot be opened is
// silently skipped.
void logLine(const char* text);
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tv
