/*
 * Replaces a file by writing a fresh copy under a hidden temporary name in the same folder, then
 * renaming it over the target. Because both names share a folder, the rename does not cross file
 * systems. Every failure after the temporary file exists removes it and reports through the fail
 * lambda.
 */
#include "util/ReplaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tv {

std::string temporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> serial{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/kits/a.bank" this gives "/kits/.a.bank.part-<pid>-<n>". The counter keeps calls
    // running at the same time in one process apart.
    return folder + "." + name + ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
}

bool replaceFile(const std::string& path, std::initializer_list<FilePiece> pieces, bool sync, std::string* error)
{
    auto fail = [&](const char* what, int code) {
        if (error)
            *error = path + ": " + what + ": " + std::strerror(code);
        return false;
    };
    const std::string temporary = temporaryNameFor(path);
    // O_EXCL refuses a leftover file of the same name instead of writing into it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail("cannot write in its folder", errno);
    int code = 0;
    for (const FilePiece& piece : pieces) {
        const auto* at = static_cast<const char*>(piece.data);
        size_t left = piece.size;
        // Once code is set, the remaining pieces are skipped.
        while (code == 0 && left > 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n < 0 && errno == EINTR)
                continue;
            // A write of zero bytes becomes EIO, so the loop cannot spin forever.
            if (n <= 0) {
                code = n < 0 ? errno : EIO;
                break;
            }
            at += n;
            left -= size_t(n);
        }
    }
    if (code == 0 && sync && ::fsync(fd) != 0)
        code = errno;
    // close can report a write error that surfaced late, so its failure counts as well.
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write", code);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
        ::unlink(temporary.c_str());
        return fail("cannot put the file in place", code);
    }
    return true;
}

} // namespace tv
