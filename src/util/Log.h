// The diagnostic log, "logfile.txt": one time-stamped line per call, the file
// opened and closed for every line so that a crash loses nothing. Each
// plug-in instance has its own, beside its own module.
#pragma once

#include <string>

namespace tv {

class Log {
public:
    void setPath(const std::string& path) { path_ = path; }
    const std::string& path() const { return path_; }

    // Appends "hh:mm:ss.mmm<TAB>text<CR><LF>". A file that cannot be opened
    // is silently skipped.
    void line(const char* text) const;
    void format(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::string path_;
};

} // namespace tv
