/*
 * Writes one time-stamped line per call to the path set on the Log. The file is reopened in append
 * mode each time, under one process-wide mutex, and format only builds the text before handing it
 * to line.
 */
#include "util/Log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tv {

namespace {

// Instances of one module share its log file: whole lines, never mixed.
std::mutex& appendMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

void Log::line(const char* text) const
{
    if (path_.empty())
        return;
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The milliseconds come from the same clock reading as the seconds, so the stamp is
    // consistent. The time shown is local time.
    const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);

    std::lock_guard lock(appendMutex());
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (!file)
        return;
    std::fprintf(file, "%02i:%02i:%02i.%03i\t%s\r\n", local.tm_hour, local.tm_min, local.tm_sec, millis, text);
    std::fclose(file);
}

void Log::format(const char* format, ...) const
{
    char text[4096];
    va_list args;
    va_start(args, format);
    // Text longer than 4095 bytes is cut off, and vsnprintf still ends it with a zero byte.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    line(text);
}

} // namespace tv
