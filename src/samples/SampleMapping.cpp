#include "samples/SampleMapping.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tv {

namespace {

// Mappings of files start on page boundaries, 4096 bytes on most machines.
const std::size_t pageBytes = std::size_t(sysconf(_SC_PAGESIZE));

// Each mapping takes one slot, and at most three kernel mapping records
// (file pages, and zero pages before and after them where the file has
// none), a few more once crossfades make parts of it writable. The slots
// keep the process well under the system's limit of records (65530 by
// default) with a host's own mappings beside them; samples beyond them are
// copied.
constexpr int kGuardSlots = 8192;

struct GuardSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
};

GuardSlot guardSlots[kGuardSlots];
int guardFree[kGuardSlots];
int guardFreeCount = -1; // -1: the free list is not made yet
std::mutex guardMutex;

struct sigaction previousBusHandler;

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const GuardSlot& slot : guardSlots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin != 0 && at >= begin && at < slot.end.load(std::memory_order_acquire)) {
            // The file shrank under the mapping: the page reads zeros from
            // now on, and the read that faulted is made again.
            void* page = reinterpret_cast<void*>(at & ~uintptr_t(pageBytes - 1));
            if (mmap(page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return;
            break;
        }
    }
    if (previousBusHandler.sa_flags & SA_SIGINFO) {
        previousBusHandler.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
        previousBusHandler.sa_handler(signal);
        return;
    }
    // The fault is not ours: with the default action back, the read faults
    // again and ends the process as it would have without us.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void installBusHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousBusHandler);
}

int takeGuardSlot(const void* base, std::size_t bytes)
{
    static std::once_flag installed;
    std::call_once(installed, installBusHandler);
    std::lock_guard lock(guardMutex);
    if (guardFreeCount < 0) {
        for (int i = 0; i < kGuardSlots; ++i)
            guardFree[i] = kGuardSlots - 1 - i;
        guardFreeCount = kGuardSlots;
    }
    if (guardFreeCount == 0)
        return -1;
    const int slot = guardFree[--guardFreeCount];
    const auto begin = reinterpret_cast<uintptr_t>(base);
    guardSlots[slot].end.store(begin + bytes, std::memory_order_release);
    guardSlots[slot].begin.store(begin, std::memory_order_release);
    return slot;
}

void releaseGuardSlot(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard lock(guardMutex);
    guardSlots[slot].begin.store(0, std::memory_order_release);
    guardSlots[slot].end.store(0, std::memory_order_release);
    guardFree[guardFreeCount++] = slot;
}

// Filesystems whose pages fault in from a local device or memory.
bool localFilesystem(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x794C7630: // overlay
    case 0x2FC12FC1: // zfs
    case 0xCA451A4E: // bcachefs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
        return true;
    default: return false;
    }
}

} // namespace

bool mappableFile(int fd)
{
    struct stat info;
    struct statfs fs;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fstatfs(fd, &fs) == 0
        && localFilesystem(long(fs.f_type));
}

bool mapSampleRange(int fd, int64_t fileSize, int64_t fileOffset, int64_t fileBytes, std::size_t lead, std::size_t tail,
                    SampleMapping& out)
{
    out = SampleMapping();
    if (fd < 0 || fileOffset < 0 || fileBytes <= 0 || fileOffset + fileBytes > fileSize)
        return false;
    const int64_t page = int64_t(pageBytes);
    // The data starts at the file offset's place within its page, with room
    // for the lead before it.
    std::size_t before = std::size_t(fileOffset % page);
    if (before < lead)
        before += (lead - before + pageBytes - 1) / pageBytes * pageBytes;
    const std::size_t bytes = (before + std::size_t(fileBytes) + tail + pageBytes - 1) / pageBytes * pageBytes;
    const int64_t baseOffset = fileOffset - int64_t(before); // page-aligned, perhaps before the file

    // The file's pages over every page of the range that starts within the
    // file; the others stay zero. A range wholly within the file, as a
    // sample inside a sound font is, is one mapping of it.
    const int64_t pages = int64_t(bytes) / page;
    const int64_t first = baseOffset < 0 ? (-baseOffset + page - 1) / page : 0;
    const int64_t last = std::min(pages, (fileSize - baseOffset + page - 1) / page);
    if (last <= first)
        return false;
    const bool whole = first == 0 && last == pages;
    void* base = whole ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, off_t(baseOffset))
                       : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    const int slot = takeGuardSlot(base, bytes);
    if (slot < 0) {
        munmap(base, bytes);
        return false;
    }
    void* at = static_cast<uint8_t*>(base) + first * page;
    if (!whole
        && mmap(at, std::size_t(last - first) * pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                off_t(baseOffset + first * page))
            == MAP_FAILED) {
        releaseGuardSlot(slot);
        munmap(base, bytes);
        return false;
    }
    out.base = base;
    out.bytes = bytes;
    out.data = static_cast<uint8_t*>(base) + before;
    out.guardSlot = slot;
    return true;
}

void sealSampleMapping(const SampleMapping& mapping)
{
    if (!mapping.base)
        return;
    mprotect(mapping.base, mapping.bytes, PROT_READ);
#ifdef MADV_POPULATE_READ
    if (madvise(mapping.base, mapping.bytes, MADV_POPULATE_READ) == 0)
        return;
#endif
    // Kernels before 5.14 bring pages in on touch only.
    const auto* p = static_cast<const volatile uint8_t*>(mapping.base);
    uint8_t sink = 0;
    for (std::size_t at = 0; at < mapping.bytes; at += pageBytes)
        sink = uint8_t(sink | p[at]);
    (void)sink;
}

void makeMappingWritable(const SampleMapping& mapping, uint8_t* from, std::size_t bytes)
{
    auto* base = static_cast<uint8_t*>(mapping.base);
    if (!base || bytes == 0)
        return;
    uint8_t* begin = std::max(from, base);
    uint8_t* end = std::min(from + bytes, base + mapping.bytes);
    if (begin >= end)
        return;
    begin = base + std::size_t(begin - base) / pageBytes * pageBytes;
    end = base + (std::size_t(end - base) + pageBytes - 1) / pageBytes * pageBytes;
    if (mprotect(begin, std::size_t(end - begin), PROT_READ | PROT_WRITE) != 0)
        return;
    // Writing a byte as it stands makes the page private without changing
    // what any reader sees.
    for (uint8_t* page = begin; page < end; page += pageBytes)
        __atomic_fetch_or(page, uint8_t(0), __ATOMIC_RELAXED);
}

void unmapSampleRange(SampleMapping& mapping)
{
    if (!mapping.base)
        return;
    releaseGuardSlot(mapping.guardSlot);
    munmap(mapping.base, mapping.bytes);
    mapping = SampleMapping();
}

void clearBytes(uint8_t* p, std::size_t bytes)
{
    while (bytes > 0) {
        const std::size_t toPage = pageBytes - reinterpret_cast<uintptr_t>(p) % pageBytes;
        const std::size_t n = std::min(bytes, toPage);
        if (std::any_of(p, p + n, [](uint8_t b) { return b != 0; }))
            std::memset(p, 0, n);
        p += n;
        bytes -= n;
    }
}

} // namespace tv
