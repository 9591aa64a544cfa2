// Exact squared Euclidean distance transform of a 2-D bool grid: every cell gets the squared
// distance, in cells, to the nearest true cell. A row pass finds one-dimensional distances; a
// column pass takes, for each cell, the least (row distance + squared row offset) along its
// column, searching from the previous arg-min; a long stretch of a column whose nearest true
// cell lies far along it therefore costs time quadratic in its length.
#pragma once

#include "Tessik/RegularGrid.h"
#include "Tessik/ThreadPool.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace Quorvel {

template <typename T, unsigned int Dim> struct SquaredEDT;

template <> struct SquaredEDT<bool, 2> {
    // The wrapper offers res(0) (width), res(1) (height) and [i], true on the cells to which
    // distances are measured, for i = x + y * width; it is read from several threads at once.
    // The flag is not read. Where no cell is true, every cell holds width^2 + height^2.
    //
    // Distances are computed in 32 bits while width^2 + height^2 + (height - 1)^2 fits, as
    // then nothing can wrap; larger grids are computed in 64 bits, and a value above
    // 4294967295 (a distance or the no-true-cell value) is stored as 4294967295, so the order
    // of the stored values stays right and nothing wraps.
    //
    // threadCount is the pool's unless a caller needs another; it also sizes the per-thread
    // scratch of the column pass.
    template <typename Wrapper>
    static RegularGrid<2, unsigned int>
    Saito(const Wrapper& wrapper, bool, unsigned int threadCount = ThreadPool::DefaultThreadCount) {
        const unsigned int width = wrapper.res(0), height = wrapper.res(1);
        RegularGrid<2, unsigned int> result(width, height);
        const std::uint64_t w = width, h = height, below = h == 0 ? 0 : h - 1;
        // A grid without cells has no array: no pass may form an address in it.
        if (w == 0 || h == 0)
            return result;
        if (w <= 65535 && h <= 65535 && w * w + h * h + below * below <= Saturated)
            Transform<std::uint32_t>(wrapper, result, threadCount);
        else
            Transform<std::uint64_t>(wrapper, result, threadCount);
        return result;
    }

  private:
    static constexpr std::uint64_t Saturated = std::numeric_limits<unsigned int>::max();

    template <typename Distance> static unsigned int Store(Distance d) {
        return d > Saturated ? static_cast<unsigned int>(Saturated) : static_cast<unsigned int>(d);
    }

    template <typename Distance>
    static std::unique_ptr<Distance[]> Scratch(std::uint64_t slots, std::uint64_t height) {
        if (height != 0 &&
            slots > std::numeric_limits<std::size_t>::max() / sizeof(Distance) / height)
            throw std::bad_alloc();
        return std::make_unique_for_overwrite<Distance[]>(slots * height);
    }

    template <typename Distance, typename Wrapper>
    static void Transform(const Wrapper& wrapper, RegularGrid<2, unsigned int>& result,
                          unsigned int threadCount) {
        const std::uint64_t width = wrapper.res(0), height = wrapper.res(1);
        unsigned int* const cells = result.values;
        const unsigned int fill =
            width > 65535 || height > 65535
                ? static_cast<unsigned int>(Saturated)
                : Store(static_cast<std::uint64_t>(width * width + height * height));

        auto fillPass = [cells, fill](std::uint64_t i) { cells[i] = fill; };
        ThreadPool::ParallelFor(0, width * height, fillPass, threadCount,
                                ThreadPool::ParallelType::Async, ThreadPool::ScheduleType::Dynamic,
                                128);

        auto rowPass = [&wrapper, cells, width](unsigned int, std::uint64_t y) {
            const std::uint64_t start = y * width;
            unsigned int* const out = cells + start;
            bool seen = false;
            Distance c = 0;
            // The forward scan meets only fill values, which exceed every square of the row, so
            // one rule serves both scans.
            auto visit = [&](std::uint64_t j) {
                if (wrapper[start + j]) {
                    out[j] = 0;
                    c = 0;
                    seen = true;
                } else if (seen) {
                    c++;
                    if (c * c < out[j])
                        out[j] = Store(c * c);
                }
            };
            for (std::uint64_t j = 0; j < width; j++)
                visit(j);
            // Cells before the first true cell of the row still hold the fill value here.
            seen = false;
            c = 0;
            for (std::uint64_t j = width; j-- > 0;)
                visit(j);
        };
        ThreadPool::ParallelFor(0, height, rowPass, threadCount, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);

        const std::uint64_t slots = threadCount > 1 ? threadCount : 1;
        const std::unique_ptr<Distance[]> columnValues = Scratch<Distance>(slots, height);
        const std::unique_ptr<Distance[]> forwardMinima = Scratch<Distance>(slots, height);

        auto columnPass = [cells, width, &columnValues, &forwardMinima,
                           last = static_cast<std::int64_t>(height) - 1](unsigned int thread,
                                                                         std::uint64_t x) {
            // The backward scan overwrites the column while it still needs the row values.
            Distance* const rowValues = columnValues.get() + thread * (last + 1);
            Distance* const forward = forwardMinima.get() + thread * (last + 1);
            unsigned int* const column = cells + x;
            Distance v = 0;
            std::int64_t s = 0;
            bool found = false;
            // Row k takes over when it is at least as near to row j: on a tie the arg-min moves
            // on to k.
            auto consider = [&](std::int64_t j, std::int64_t k) {
                const Distance offset = static_cast<Distance>(j > k ? j - k : k - j);
                const Distance d = offset * offset + rowValues[k];
                if (d <= v) {
                    v = d;
                    s = k;
                    found = true;
                }
            };
            for (std::int64_t j = 0; j <= last; j++) {
                v = column[j * width];
                rowValues[j] = v;
                found = false;
                if (v != 0)
                    for (std::int64_t k = s; k <= j; k++)
                        consider(j, k);
                forward[j] = v;
                if (!found)
                    s = j;
            }
            s = last;
            for (std::int64_t j = last; j >= 0; j--) {
                v = forward[j];
                found = false;
                if (v != 0) {
                    for (std::int64_t k = s; k > j; k--)
                        consider(j, k);
                    column[j * width] = Store(v);
                }
                if (!found)
                    s = j;
            }
        };
        ThreadPool::ParallelFor(0, width, columnPass, threadCount, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);
    }
};

} // namespace Quorvel
