/*
 * Splits and tests stored paths that may use either separator. The name functions find the last
 * '/' or '\\' and copy one piece into a StringBuffer. The existence checks turn backslashes into
 * slashes through toNativePath, then ask std::filesystem with an error code, so failures come back
 * as false rather than exceptions.
 */
#include "util/Path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tv {

namespace {

constexpr std::string_view kSeparators = "/\\";

bool isSeparator(char c) noexcept
{
    return c == '/' || c == '\\';
}

StringBuffer toBuffer(std::string_view s)
{
    return StringBuffer(s.data(), s.size());
}

// The OS sees a path only up to its first zero byte; checking a stored
// path that carries one would answer for a different file.
bool statPath(std::string_view path, std::filesystem::file_status& status)
{
    // An empty path also answers false, so neither existence check ever reports on the current
    // folder.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::error_code ec;
    status = std::filesystem::status(toNativePath(path), ec);
    return !ec;
}

}  // namespace

StringBuffer folderOf(std::string_view path)
{
    const std::size_t sep = path.find_last_of(kSeparators);
    if (sep == std::string_view::npos) {
        return {};
    }
    // "Sounds\\piano.sf2" gives "Sounds\\", with its own separator kept.
    return toBuffer(path.substr(0, sep + 1));
}

StringBuffer fileNameOf(std::string_view path)
{
    const std::size_t sep = path.find_last_of(kSeparators);
    if (sep == std::string_view::npos) {
        return toBuffer(path);
    }
    return toBuffer(path.substr(sep + 1));
}

StringBuffer extensionOf(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::size_t sep = path.find_last_of(kSeparators);
    // For "kit.v2/snare" the dot at 3 lies before the separator at 6, so the result is empty.
    if (sep != std::string_view::npos && dot < sep) {
        return {};
    }
    return toBuffer(path.substr(dot));
}

bool folderExists(std::string_view path)
{
    std::filesystem::file_status status;
    return statPath(path, status) && std::filesystem::is_directory(status);
}

bool fileExists(std::string_view path)
{
    std::filesystem::file_status status;
    return statPath(path, status) && std::filesystem::exists(status)
        && !std::filesystem::is_directory(status);
}

std::string toNativePath(std::string_view path)
{
    std::string native(path);
    // Only backslashes change; ':' and every other byte stay as they are.
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

StringBuffer joinPath(std::string_view folder, std::string_view name)
{
    StringBuffer joined = toBuffer(folder);
    // An empty folder, or one ending in either separator, gets no added '/'. So
    // joinPath("Sounds\\", "a.sf2") gives "Sounds\\a.sf2".
    if (!folder.empty() && !isSeparator(folder.back())) {
        joined.append("/", 1);
    }
    joined.append(name.data(), name.size());
    return joined;
}

}  // namespace tv
