// The few services of the C runtime that the system was written against and that this
// platform spells differently: a millisecond wall clock, a never-seeded 15-bit random
// source with per-thread state, opening a file for binary reading, and a raw write of a
// text to standard error.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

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

} // namespace Quorvel::Platform
