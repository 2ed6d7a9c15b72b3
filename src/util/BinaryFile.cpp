/*
 * Wraps a read-only POSIX descriptor with the file size recorded at open and a separate position
 * for sequential reads. Positioned reads use pread, which leaves the descriptor's offset alone, so
 * position_ alone tracks read(); readWholeFile builds on them.
 */
#include "util/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/Path.h"

namespace tv {

BinaryFile::BinaryFile(BinaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), position_(other.position_)
{
}

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept
{
    if (this != &other) {
        // Closing first releases this object's own descriptor; the source is set to -1 so its
        // destructor closes nothing.
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        position_ = other.position_;
    }
    return *this;
}

bool BinaryFile::open(std::string_view path)
{
    close();
    const std::string native = toNativePath(path);
    // An empty native path, or one with an embedded NUL that c_str() would cut short, is refused.
    if (native.empty() || native.find('\0') != std::string::npos)
        return false;
    fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    struct stat info {};
    // A directory can open read-only, so fstat rejects it here; size_ is a snapshot from this
    // moment.
    if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        close();
        return false;
    }
    size_ = info.st_size;
    position_ = 0;
    return true;
}

void BinaryFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    position_ = 0;
}

size_t BinaryFile::readAt(int64_t offset, void* buffer, size_t count) const
{
    if (fd_ < 0 || offset < 0 || count == 0)
        return 0;
    size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    // pread may return fewer bytes than asked, so this loops; EINTR retries, while 0 (end of file)
    // or another error stops with what was read so far.
    while (done < count) {
        const ssize_t got = ::pread(fd_, out + done, count - done, off_t(offset + int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

size_t BinaryFile::read(void* buffer, size_t count)
{
    const size_t got = readAt(position_, buffer, count);
    position_ += int64_t(got);
    return got;
}

bool readWholeFile(std::string_view path, std::string& text)
{
    BinaryFile file(path);
    if (!file.isOpen())
        return false;
    text.resize(size_t(file.size()));
    // Shrinks the text to the bytes actually read, in case the file got shorter after it was
    // opened.
    text.resize(file.readAt(0, text.data(), text.size()));
    return true;
}

} // namespace tv
