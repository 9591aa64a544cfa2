// The few services of the C runtime that the system was written against and that this
// platform spells differently: a millisecond wall clock, a never-seeded 15-bit random
// source with per-thread state, opening a file for binary reading, a raw write of a text to
// standard error, the hint that a large block of memory should be backed by huge pages, and
// keeping freed memory for reuse.
#pragma once

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace Quorvel::Platform {

// Seconds since the epoch with millisecond resolution, formed as whole milliseconds over
// 1000.0 plus whole seconds so the value matches a (time, millitm) record exactly.
inline double WallClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t time = ts.tv_sec;
    const unsigned short millitm = static_cast<unsigned short>(ts.tv_nsec / 1000000);
    return millitm / 1000.0 + static_cast<double>(time);
}

inline constexpr int RandMax = 32767;

// The classic linear congruential sequence, state starting at 1 on every thread, so
// concurrent callers neither block nor disturb each other's sequence.
inline std::uint32_t& RandState() {
    thread_local std::uint32_t state = 1;
    return state;
}

inline int Rand() {
    std::uint32_t& state = RandState();
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

// Null when the file cannot be opened.
inline std::FILE* OpenForReading(const char* path) {
    return std::fopen(path, "rb");
}

// Straight to the error descriptor: no stream, no buffer, no lock, no allocation.
inline void WriteToStandardError(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left != 0) {
        const ssize_t written = ::write(2, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Below this size a block cannot hold a whole 2 MB huge page at any alignment.
inline constexpr std::size_t HugePageWorthBytes = std::size_t(4) << 20;

// Asks for huge pages on the whole pages inside [data, data + bytes) before they are first
// touched, so a large grid takes one fault per 2 MB instead of one per 4 KB. Only a hint: the
// memory reads and writes the same either way, and where huge pages are not offered nothing
// happens.
inline void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || bytes < HugePageWorthBytes)
        return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Every image of a run builds grids of the same sizes. Freed blocks up to 2 GB stay with the
// process, so the next image's grids reuse pages that are already mapped instead of taking
// every page fault and the kernel's zeroing again; the peak stays what one image needs.
inline void KeepFreedMemoryForReuse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

} // namespace Quorvel::Platform
