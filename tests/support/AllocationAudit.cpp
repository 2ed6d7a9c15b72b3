// Counts every allocation, free, mutex lock, file open and memory map the
// process makes while a test asks for it: linked into the test programs that
// check the audio thread's calls, as it replaces the C library's and the
// C++ runtime's own entry points for the whole program.
#include "support/AllocationAudit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// AddressSanitizer owns malloc and free; the malloc family is counted only
// where glibc's allocator is the one in use.
#if defined(__SANITIZE_ADDRESS__)
#define TV_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#ifndef TV_SANITIZER_OWNS_MALLOC
#define TV_SANITIZER_OWNS_MALLOC 0
#endif

namespace tv::test {

std::atomic<bool> gCounting{false};
thread_local bool tCounting = false;
std::atomic<int> gAllocations{0};
std::atomic<int> gFrees{0};
std::atomic<int> gFileOpens{0};
std::atomic<int> gMaps{0};
std::atomic<int> gLocks{0};
std::atomic<int> gThrowAfter{-1};

void resetCounts()
{
    gAllocations = gFrees = gFileOpens = gMaps = gLocks = 0;
}

} // namespace tv::test

namespace {

using namespace tv::test;

void count(std::atomic<int>& counter)
{
    if (gCounting.load(std::memory_order_relaxed) || tCounting)
        counter.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of a libc function. Looked up on first use: static
// constructors of other objects may call it before ours run.
template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

#if !TV_SANITIZER_OWNS_MALLOC
// glibc's own entry points: no dlsym, so nothing to bootstrap, and memory
// from any of them may be freed by any other.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

extern "C" void* malloc(size_t size) noexcept
{
    count(gAllocations);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size) noexcept
{
    count(gAllocations);
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size) noexcept
{
    count(gAllocations);
    return __libc_realloc(p, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    count(gAllocations);
    return __libc_memalign(alignment, size);
}

extern "C" void* memalign(size_t alignment, size_t size) noexcept
{
    count(gAllocations);
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    count(gAllocations);
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

// Freeing nothing is harmless; returning memory to the allocator is not.
extern "C" void free(void* p) noexcept
{
    if (p)
        count(gFrees);
    __libc_free(p);
}
#endif

namespace {

using namespace tv::test;

void* rawAllocate(std::size_t size, std::size_t alignment)
{
#if TV_SANITIZER_OWNS_MALLOC
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    // Not aligned_alloc: the sanitizer insists on sizes that are a multiple
    // of the alignment.
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#else
    return alignment <= alignof(std::max_align_t) ? __libc_malloc(size) : __libc_memalign(alignment, size);
#endif
}

void* countedNew(std::size_t size, std::size_t alignment = 0)
{
    count(gAllocations);
    if (gThrowAfter.load(std::memory_order_relaxed) >= 0 && gThrowAfter.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = rawAllocate(size ? size : 1, alignment))
        return p;
    throw std::bad_alloc();
}

void* countedNewOrNull(std::size_t size, std::size_t alignment = 0) noexcept
{
    count(gAllocations);
    return rawAllocate(size ? size : 1, alignment);
}

void countedDelete(void* p) noexcept
{
    if (p)
        count(gFrees);
#if TV_SANITIZER_OWNS_MALLOC
    std::free(p);
#else
    __libc_free(p);
#endif
}

} // namespace

// Every variant, so that none falls through to a library's own operator.
void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedNewOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedNewOrNull(size); }
void* operator new(std::size_t size, std::align_val_t a) { return countedNew(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedNew(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedNewOrNull(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedNewOrNull(size, std::size_t(a));
}
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }

// Every mutex a test thread takes while counting is counted too.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (gCounting || tCounting)
        ++gLocks;
    return next(mutex);
}

// Files: the mode argument exists only when the flags create a file.
namespace {
int modeOf(int flags, va_list args)
{
    return __OPEN_NEEDS_MODE(flags) ? va_arg(args, int) : 0;
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    count(gFileOpens);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    count(gFileOpens);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    count(gFileOpens);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder, path, flags, mode);
}

extern "C" FILE* fopen(const char* path, const char* mode)
{
    count(gFileOpens);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode)
{
    count(gFileOpens);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    count(gMaps);
    static const auto real = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return real(address, length, protection, flags, fd, offset);
}

extern "C" void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept
{
    count(gMaps);
    static const auto real = next<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    return real(address, length, protection, flags, fd, offset);
}
