// The matching application's pipeline, one instance per colour flag C and half resolution N:
// feature extraction (gradients, descriptors, the mask's unsupported cut, a selection), the
// stratified selection and the nearest-source matching total (its kernels in MatchKernels.h).
// Every sum is formed in a fixed order, the matching total's in target order.
#pragma once

#include "Corvane/MatchKernels.h"
#include "Corvane/Options.h"

#include "Include/Tavix.h"
#include "Tessik/Diagnostics.h"
#include "Tessik/Image.h"
#include "Tessik/LocalFit.h"
#include "Tessik/RegularGrid.h"
#include "Tessik/SquaredEDT.h"
#include "Tessik/ThreadPool.h"
#include "Tessik/Timer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel {

// Diagnostics name the application's source and fixed report lines, so their texts stay put
// when the code moves.
inline constexpr const char* CorvaneSourceFile = "Corvane/Corvane.cpp";

template <unsigned int C, unsigned int N>
using Feature = std::conditional_t<C == 0, Tavix::Descriptor<N>,
                                   Tavix::Descriptor<N, Point<double, 3, double>>>;

// The distance transform measures to the cells this view calls true: the masked-out pixels.
struct InverseMaskWrapper {
    const RegularGrid<2, bool>& mask;

    unsigned int res(unsigned int d) const { return mask.res(d); }
    bool operator[](std::uint64_t i) const { return !mask.values[i]; }
};

// Masked-out neighbours take no part in the local fit.
struct MaskWeight {
    const RegularGrid<2, bool>& mask;

    double operator()(unsigned int x, unsigned int y) const { return mask(x, y) ? 1.0 : 0.0; }
};

struct UnitWeight {
    double operator()(unsigned int, unsigned int) const { return 1.0; }
};

// Bands of one axis: ceil(length / stratRes) of them, spread evenly, so widths differ by at
// most one and none exceeds stratRes.
inline unsigned int BandCount(unsigned int length, unsigned int stratRes) {
    return length / stratRes + (length % stratRes != 0 ? 1u : 0u);
}

inline unsigned int BandStart(std::uint64_t band, unsigned int length, unsigned int bands) {
    return static_cast<unsigned int>(band * length / bands);
}

// A block winner stands for its cell until the cut: only the records that survive are copied.
struct BlockWinner {
    double weight;
    std::uint64_t cell;
};

// Sets the num heaviest apart and sorts only those, heaviest first.
inline void KeepHeaviest(std::vector<BlockWinner>& winners, unsigned int num) {
    const auto heavier = [](const BlockWinner& a, const BlockWinner& b) {
        return a.weight > b.weight;
    };
    const std::size_t k = std::min<std::size_t>(winners.size(), num);
    std::nth_element(winners.begin(), winners.begin() + k, winners.end(), heavier);
    winners.resize(k);
    std::sort(winners.begin(), winners.end(), heavier);
}

// A list of count all-zero records whose pages were first touched on every thread: the
// vector's own value-initialisation, on this thread alone, then finds them mapped. A large list
// holds hundreds of megabytes, and a first touch page by page on one thread costs far more
// than the writes.
template <typename Descriptor> std::vector<Descriptor> ZeroList(std::size_t count) {
    std::vector<Descriptor> list;
    list.reserve(count);
    ConstructOnEveryThread(list.data(), count);
    list.resize(count);
    return list;
}

// The winner of block (column j, row i): the first of the largest positive weights in
// row-major visiting order, or weight 0 when the block has no positive weight.
template <typename Descriptor> struct BlockScan {
    const RegularGrid<2, Descriptor>& grid;
    RegularGrid<2, BlockWinner>& winners;

    void operator()(std::uint64_t b) const {
        const unsigned int width = grid.res(0), height = grid.res(1);
        const unsigned int columns = winners.res(0), rows = winners.res(1);
        const std::uint64_t i = b / columns, j = b % columns;
        const unsigned int y0 = BandStart(i, height, rows), y1 = BandStart(i + 1, height, rows);
        const unsigned int x0 = BandStart(j, width, columns);
        const unsigned int x1 = BandStart(j + 1, width, columns);
        BlockWinner best{0.0, 0};
        for (unsigned int y = y0; y < y1; y++)
            for (unsigned int x = x0; x < x1; x++) {
                const std::uint64_t cell = x + std::uint64_t(y) * width;
                const double w = grid[cell].totalWeight;
                if (w > 0 && (best.weight == 0.0 || w > best.weight))
                    best = {w, cell};
            }
        winners[b] = best;
    }
};

// One winner per block, then the num heaviest winners, heaviest first. Blocks are scanned
// independently on all threads; their winners are then listed in block order on this thread,
// so the cut sees the same list whatever the number of threads.
template <typename Descriptor>
std::vector<Descriptor> GetStratifiedTop(const RegularGrid<2, Descriptor>& grid,
                                         unsigned int stratRes, unsigned int num) {
    std::vector<BlockWinner> winners;
    const unsigned int rows = BandCount(grid.res(1), stratRes);
    if (rows != 0) {
        RegularGrid<2, BlockWinner> blocks(BandCount(grid.res(0), stratRes), rows);
        ThreadPool::ParallelFor(0, blocks.cellCount(), BlockScan<Descriptor>{grid, blocks},
                                ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);
        for (std::uint64_t b = 0; b < blocks.cellCount(); b++)
            if (blocks[b].weight != 0.0)
                winners.push_back(blocks[b]);
    }
    KeepHeaviest(winners, num);
    std::vector<Descriptor> list = ZeroList<Descriptor>(winners.size());
    ThreadPool::ParallelFor(
        0, list.size(),
        [&list, &winners, &grid](std::uint64_t k) { list[k] = grid[winners[k].cell]; },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
    return list;
}

// Resets every descriptor whose disk of the given radius holds a masked-out pixel. A NaN
// radius fails the ordered test and clears nothing; so does a mask without a masked-out pixel,
// whose distance grid holds only the fill value W^2 + H^2 that no radius should reach.
template <typename Descriptor>
void ClearUnsupported(RegularGrid<2, Descriptor>& descriptors, const RegularGrid<2, bool>& mask,
                      double radius) {
    const std::uint64_t count = mask.cellCount();
    std::atomic<bool> maskedOut(false);
    ThreadPool::ParallelFor(
        0, count,
        [&mask, &maskedOut](std::uint64_t i) {
            if (!mask.values[i])
                maskedOut.store(true, std::memory_order_relaxed);
        },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
    if (!maskedOut.load())
        return;
    const double squaredRadius = radius * radius;
    const RegularGrid<2, unsigned int> distances =
        SquaredEDT<bool, 2>::Saito(InverseMaskWrapper{mask}, false);
    ThreadPool::ParallelFor(
        0, count,
        [&descriptors, &distances, squaredRadius](std::uint64_t i) {
            if (squaredRadius >= static_cast<double>(distances[i]))
                descriptors[i] = Descriptor();
        },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
}

// The feature list of one image: gradients of the local fit (masked-out pixels weigh nothing
// and keep no gradient), descriptors, the unsupported cut and the selection.
template <unsigned int C, unsigned int N>
std::vector<Feature<C, N>>
GetFeatures(std::string imageFileName, std::string maskFileName, double fitDev, double fitRadius,
            double radius, unsigned int num, unsigned int stratRes, bool dropUnsupported) {
    using Descriptor = Feature<C, N>;
    const RegularGrid<2, double> gray = ReadGrayGrid(imageFileName);
    const unsigned int width = gray.res(0), height = gray.res(1);
    RegularGrid<2, bool> maskGrid;
    const bool masked = !maskFileName.empty();
    if (masked) {
        maskGrid = ReadMaskGrid(maskFileName);
        if (maskGrid.res(0) != width || maskGrid.res(1) != height)
            ReportError(CorvaneSourceFile, 171, "GetFeatures",
                        "Image and mask resolutions don't match: ", width, " x ", height,
                        " != ", maskGrid.res(0), " x ", maskGrid.res(1));
    }

    RegularGrid<2, Point<double, 2, double>> gradients(width, height);
    {
        const RegularGrid<2, Point<double, 3, double>> fit =
            masked ? LocalFit::Linear(gray, MaskWeight{maskGrid}, fitDev, fitRadius)
                   : LocalFit::Linear(gray, UnitWeight{}, fitDev, fitRadius);
        ThreadPool::ParallelFor(
            0, gray.cellCount(),
            [&gradients, &fit, &maskGrid, masked](std::uint64_t i) {
                gradients[i].coords[0] = fit[i].coords[1];
                gradients[i].coords[1] = fit[i].coords[2];
                if (masked) {
                    // A product, not a replacement: masked-out components become signed zeros,
                    // and NaN where they were not finite.
                    const double f = maskGrid[i] ? 1.0 : 0.0;
                    gradients[i].coords[0] *= f;
                    gradients[i].coords[1] *= f;
                }
            },
            ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
            ThreadPool::ScheduleType::Dynamic, 128);
    }

    RegularGrid<2, Descriptor> descriptors;
    if constexpr (C == 0)
        descriptors = Descriptor::Get(gradients, radius);
    else
        descriptors = Descriptor::Get(gradients, ReadColorGrid(imageFileName), radius);

    if (dropUnsupported && masked)
        ClearUnsupported(descriptors, maskGrid, radius);

    if (stratRes != 0)
        return GetStratifiedTop(descriptors, stratRes, num);
    return Tavix::GetTop(descriptors, num);
}

// The sum of every target descriptor's nearest-source distance, added in target order.
template <typename Descriptor>
double MatchTotal(const PackedSources<Descriptor>& sources, const std::vector<Descriptor>& target,
                  MatchBlockKernel<Descriptor> kernel = ChosenMatchKernel<Descriptor>()) {
    double total = 0.0;
    for (const double nearest : NearestDistances(sources, target, kernel)) {
        if (nearest == std::numeric_limits<double>::infinity())
            ReportError(CorvaneSourceFile, 251, "Execute::<lambda_1>::operator ()",
                        "Could not find a source feature");
        total += nearest;
    }
    return total;
}

// Every record is normalised on its own, so the records are shared out over all threads.
template <typename Descriptor> void Normalize(std::vector<Descriptor>& list) {
    ThreadPool::ParallelFor(
        0, list.size(), [&list](std::uint64_t i) { list[i] = list[i].normalized(); },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
}

// One run: the source once, then for every target its features, the parallel matching and
// its result line. Options are read only; every line is flushed as it is written.
template <unsigned int C, unsigned int N> int Execute() {
    using Descriptor = Feature<C, N>;
    Timer timer;
    const double fitRadius = 3.0 * fitDev.value;
    const bool dropUnsupported = !keepUnsupported.present;

    std::vector<Descriptor> source = GetFeatures<C, N>(
        in.values[0], mask.present ? mask.values[0] : std::string(), fitDev.value, fitRadius,
        tavixRadius.value, tavixNum.values[0], stratified.values[0], dropUnsupported);
    if (!noNormalize.present)
        Normalize(source);
    if (verbose.present)
        std::cout << "Source features ( " << std::uint64_t(source.size())
                  << " ): " << timer.toString() << std::endl;

    const std::vector<std::string> targets = SplitList(in.values[1]);
    std::vector<std::string> targetMasks;
    if (mask.present) {
        targetMasks = SplitList(mask.values[1]);
        if (targets.size() != targetMasks.size())
            ReportError(CorvaneSourceFile, 225, "Execute",
                        "Number of targets and masks don't match: ", std::uint64_t(targets.size()),
                        " != ", std::uint64_t(targetMasks.size()));
    }

    // The matching reads only the transposed copy, so the records go before any target comes.
    const PackedSources<Descriptor> packedSource(source);
    std::vector<Descriptor>().swap(source);

    const bool several = targets.size() > 1;
    for (std::uint32_t i = 0; i < targets.size(); i++) {
        timer.restart();
        std::vector<Descriptor> target = GetFeatures<C, N>(
            targets[i], mask.present ? targetMasks[i] : std::string(), fitDev.value, fitRadius,
            tavixRadius.value, tavixNum.values[1], stratified.values[1], dropUnsupported);
        if (!noNormalize.present)
            Normalize(target);
        if (verbose.present) {
            if (several)
                std::cout << "Target features[" << i << "] ( " << std::uint64_t(target.size())
                          << " ): " << timer.toString() << std::endl;
            else
                std::cout << "Target features ( " << std::uint64_t(target.size())
                          << " ): " << timer.toString() << std::endl;
        }

        const double total = MatchTotal(packedSource, target);

        if (!verbose.present)
            std::cout << total << std::endl;
        else if (several)
            std::cout << "Closest features[" << i << " ] ( " << total << " ) " << timer.toString()
                      << std::endl;
        else
            std::cout << "Closest features ( " << total << " ) " << timer.toString() << std::endl;
    }
    return 0;
}

} // namespace Quorvel
