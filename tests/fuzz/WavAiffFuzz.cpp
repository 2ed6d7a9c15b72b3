// WAV and AIFF headers come from whatever files a user drops on us. The
// readers only take files, so each input is written over one file of this
// process and read back by all four of them.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/wav_aiff/SampleFileInfo.h"
#include "samples/ImportTables.h"
#include "util/BinaryFile.h"

namespace {

std::string& inputPath()
{
    static std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string p = std::string(folder && *folder ? folder : "/tmp") + "/tarvidonix-wavaiff-fuzz-"
            + std::to_string(getpid());
        std::atexit([] { ::unlink(inputPath().c_str()); });
        return p;
    }();
    return path;
}

void writeInput(const uint8_t* data, size_t size)
{
    const int fd = ::open(inputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        __builtin_trap();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            __builtin_trap();
        done += size_t(n);
    }
    ::close(fd);
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// What the single-sample loader relies on: data inside the file in whole
// frames, and a loop inside the data.
void checkInfo(const tv::SampleFileInfo& info, int32_t frames, int64_t fileSize)
{
    check(frames >= 0 && info.dataBytes >= 0 && info.dataOffset >= 0);
    check(int64_t(info.dataOffset) + info.dataBytes <= fileSize);
    if (frames > 0)
        check(info.channels > 0 && int64_t(frames) * (info.bits / 8) * info.channels == info.dataBytes);
    if (info.loopOn)
        check(info.loopStart >= 0 && info.loopStart < info.loopEnd && info.loopEnd <= frames);
}

void checkSfz(const tv::ImportSample& sample, bool ok, int64_t fileSize)
{
    if (!ok)
        return;
    check(sample.channels > 0 && sample.bits >= 8 && sample.bits <= 64 && sample.dataBytes > 0);
    check(int64_t(sample.dataOffset) + sample.dataBytes <= fileSize);
    check(sample.dataBytes % (sample.bits / 8 * sample.channels) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput(data, size);
    tv::BinaryFile file(inputPath());
    check(file.isOpen() && file.size() == int64_t(size));

    tv::SampleFileInfo info;
    checkInfo(info, tv::readSampleFileInfo(file, info), file.size());
    checkInfo(info, tv::readAiffInfo(file, info), file.size());

    tv::ImportSample wave;
    file.seek(12);
    checkSfz(wave, tv::readSfzWaveHeader(wave, file), file.size());
    tv::ImportSample aiff;
    file.seek(12);
    checkSfz(aiff, tv::readSfzAiffHeader(aiff, file), file.size());

    const int16_t key = tv::noteFromFileName(std::string_view(reinterpret_cast<const char*>(data), size));
    check(key >= -1 && key <= 127);
    return 0;
}
