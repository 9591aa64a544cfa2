// The two value types that carry all image data: fixed-size Points and move-only
// two-dimensional grids that own one array of cells, cell (x, y) at x + y * width.
// The cell count is a 64-bit product; a byte count beyond the address range is an
// allocation failure, never a wrapped size. Cells of a class type start as their default
// construction (all zero), built on every thread so that the first touch of a large grid's
// pages is spread over them; cells of a plain type are left for the builder to write.
#pragma once

#include "Tessik/Platform.h"
#include "Tessik/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace Quorvel {

template <typename T, unsigned int Dim, typename Real = T> struct Point {
    T coords[Dim];

    Point() {
        for (unsigned int k = 0; k < Dim; k++)
            coords[k] = T(0);
    }
    template <typename... Ts>
    requires(sizeof...(Ts) == Dim && Dim > 0) Point(Ts... values)
        : coords{static_cast<T>(values)...} {}

    T& operator[](unsigned int k) { return coords[k]; }
    const T& operator[](unsigned int k) const { return coords[k]; }

    Point& operator+=(const Point& p) {
        for (unsigned int k = 0; k < Dim; k++)
            coords[k] += p.coords[k];
        return *this;
    }
    Point& operator-=(const Point& p) {
        for (unsigned int k = 0; k < Dim; k++)
            coords[k] -= p.coords[k];
        return *this;
    }
    Point& operator*=(Real s) {
        for (unsigned int k = 0; k < Dim; k++)
            coords[k] *= s;
        return *this;
    }
    // Multiplication by the reciprocal, not division per coordinate: the last bit differs.
    Point& operator/=(Real s) { return *this *= Real(1) / s; }

    Point operator+(const Point& p) const { return Point(*this) += p; }
    Point operator-(const Point& p) const { return Point(*this) -= p; }
    Point operator-() const { return Point(*this) *= Real(-1); }
    Point operator*(Real s) const { return Point(*this) *= s; }
    Point operator/(Real s) const { return Point(*this) /= s; }
    friend Point operator*(Real s, const Point& p) { return p * s; }

    // Summed from 0 in coordinate order.
    static Real Dot(const Point& a, const Point& b) {
        Real dot = Real(0);
        for (unsigned int k = 0; k < Dim; k++)
            dot += a.coords[k] * b.coords[k];
        return dot;
    }
    static Real SquaredNorm(const Point& a) { return Dot(a, a); }
};

// Default-constructs n cells in raw storage on every thread, so that the first touch of a
// large block's pages, and the kernel's zeroing of them, is spread over the threads; large
// blocks ask for huge pages first.
template <typename T> void ConstructOnEveryThread(T* cells, std::uint64_t n) {
    Platform::AdviseHugePages(cells, static_cast<std::size_t>(n) * sizeof(T));
    ThreadPool::ParallelFor(
        0, n, [cells](std::uint64_t i) { ::new (static_cast<void*>(cells + i)) T(); },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
}

template <unsigned int Dim, typename T> struct RegularGrid {
    static_assert(Dim == 2, "only two-dimensional grids are used");
    // The array is raw storage released without running destructors.
    static_assert(std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    unsigned int resolution[Dim];
    T* values;

    RegularGrid() : resolution{0, 0}, values(nullptr) {}

    RegularGrid(unsigned int width, unsigned int height) : resolution{0, 0}, values(nullptr) {
        resolution[0] = width;
        resolution[1] = height;
        const std::uint64_t n = cellCount();
        if (n == 0)
            return;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
        T* const cells = static_cast<T*>(::operator new[](bytes));
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
            try {
                ConstructOnEveryThread(cells, n);
            } catch (...) {
                ::operator delete[](cells);
                throw;
            }
        } else {
            Platform::AdviseHugePages(cells, bytes);
        }
        values = cells;
    }
    explicit RegularGrid(const unsigned int (&res)[Dim]) : RegularGrid(res[0], res[1]) {}

    RegularGrid(const RegularGrid&) = delete;
    RegularGrid& operator=(const RegularGrid&) = delete;

    RegularGrid(RegularGrid&& g) noexcept
        : resolution{g.resolution[0], g.resolution[1]}, values(g.values) {
        g.values = nullptr;
        g.resolution[0] = g.resolution[1] = 0;
    }
    // The target's former cells are released at once; the source is left without cells.
    RegularGrid& operator=(RegularGrid&& g) noexcept {
        if (this != &g) {
            ::operator delete[](values);
            resolution[0] = g.resolution[0];
            resolution[1] = g.resolution[1];
            values = g.values;
            g.values = nullptr;
            g.resolution[0] = g.resolution[1] = 0;
        }
        return *this;
    }

    ~RegularGrid() {
        ::operator delete[](values);
        values = nullptr;
    }

    unsigned int res(unsigned int d) const { return resolution[d]; }
    std::uint64_t cellCount() const {
        return static_cast<std::uint64_t>(resolution[0]) *
               static_cast<std::uint64_t>(resolution[1]);
    }

    T& operator[](std::uint64_t i) { return values[i]; }
    const T& operator[](std::uint64_t i) const { return values[i]; }
    T& operator()(unsigned int x, unsigned int y) {
        return values[x + static_cast<std::uint64_t>(y) * resolution[0]];
    }
    const T& operator()(unsigned int x, unsigned int y) const {
        return values[x + static_cast<std::uint64_t>(y) * resolution[0]];
    }
};

} // namespace Quorvel
