#include "util/Log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tv {

namespace {

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& logPathStorage()
{
    static std::string path;
    return path;
}

} // namespace

void setLogPath(const std::string& path)
{
    std::lock_guard lock(logMutex());
    logPathStorage() = path;
}

const std::string& logPath()
{
    return logPathStorage();
}

void logLine(const char* text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);

    std::lock_guard lock(logMutex());
    const std::string& path = logPathStorage();
    if (path.empty())
        return;
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return;
    std::fprintf(file, "%02i:%02i:%02i.%03i\t%s\r\n", local.tm_hour, local.tm_min, local.tm_sec, millis, text);
    std::fclose(file);
}

void logFormat(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logLine(text);
}

} // namespace tv
