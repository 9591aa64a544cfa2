// The matching kernels: nearest-source distances for blocks of target descriptors, vectorised
// across pairs and never across the bins of one pair. Every lane of a register carries one
// (source, target) pair through exactly the scalar distance's operations, in its order, so the
// AVX-512, AVX2 and scalar kernels agree bit for bit; the one to run is chosen from the CPU.
#pragma once

#include "Include/Tavix.h"
#include "Tessik/ThreadPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace Quorvel {

// Sources go into registers eight at a time, targets six at a time.
inline constexpr unsigned int MatchLanes = 8;
inline constexpr unsigned int MatchTargets = 6;

struct alignas(64) MatchLaneBlock {
    double lanes[MatchLanes];
};

// Value v of a descriptor in distance order: a colour bin's three colour components, then its
// weight; totalWeight is not among them.
template <typename Descriptor> auto& PackedValue(Descriptor& d, unsigned int v) {
    if constexpr (std::remove_const_t<Descriptor>::IsColor) {
        auto& bin = d.bins[v / 4];
        return v % 4 < 3 ? bin.colorSum.coords[v % 4] : bin.weight;
    } else
        return d.bins[v];
}

// Squared Euclidean distance over the bins in storage order; totalWeight takes no part.
// Colour descriptors sum the colour part and the weight part separately and add them last.
template <typename Descriptor> double MatchDistance(const Descriptor& s, const Descriptor& t) {
    constexpr int bins = Descriptor::BinCount;
    if constexpr (!Descriptor::IsColor) {
        double d = 0.0;
        for (int k = 0; k < bins; k++) {
            const double delta = s.bins[k] - t.bins[k];
            d += delta * delta;
        }
        return d;
    } else {
        // Two independent running sums in one sweep: each is still formed bin by bin.
        double colorPart = 0.0, weightPart = 0.0;
        for (int k = 0; k < bins; k++) {
            const double d0 = s.bins[k].colorSum.coords[0] - t.bins[k].colorSum.coords[0];
            const double d1 = s.bins[k].colorSum.coords[1] - t.bins[k].colorSum.coords[1];
            const double d2 = s.bins[k].colorSum.coords[2] - t.bins[k].colorSum.coords[2];
            double e = d0 * d0;
            e += d1 * d1;
            e += d2 * d2;
            colorPart += e;
            const double dw = s.bins[k].weight - t.bins[k].weight;
            weightPart += dw * dw;
        }
        return colorPart + weightPart;
    }
}

// The source list transposed once per run: value v of sources 8b to 8b + 7 lies in one 64-byte
// block, so a kernel loads eight sources' values as one vector. Lanes past the last source hold
// NaN, whose distances are never chosen.
template <typename Descriptor> struct PackedSources {
    static constexpr unsigned int ValuesPerBin = Descriptor::IsColor ? 4 : 1;
    static constexpr unsigned int Values = Descriptor::BinCount * ValuesPerBin;

    std::uint32_t count = 0, blockCount = 0;
    // Left uninitialised here: the threads that fill it also take its page faults.
    std::unique_ptr<MatchLaneBlock[]> values;

    PackedSources() = default;
    explicit PackedSources(const std::vector<Descriptor>& source)
        : count(static_cast<std::uint32_t>(source.size())),
          blockCount(
              static_cast<std::uint32_t>((std::uint64_t(count) + MatchLanes - 1) / MatchLanes)),
          values(new MatchLaneBlock[std::size_t(blockCount) * Values]) {
        ThreadPool::ParallelFor(
            0, blockCount,
            [&](std::uint64_t b) {
                MatchLaneBlock* block = this->block(static_cast<std::uint32_t>(b));
                for (unsigned int l = 0; l < MatchLanes; l++) {
                    const std::uint64_t j = b * MatchLanes + l;
                    for (unsigned int v = 0; v < Values; v++)
                        block[v].lanes[l] = j < count ? PackedValue(source[j], v)
                                                      : std::numeric_limits<double>::quiet_NaN();
                }
            },
            ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
            ThreadPool::ScheduleType::Dynamic, 128);
    }

    const MatchLaneBlock* block(std::uint32_t b) const {
        return values.get() + std::size_t(b) * Values;
    }
    MatchLaneBlock* block(std::uint32_t b) { return values.get() + std::size_t(b) * Values; }
};

// Lowers nearest[j] to the smallest distance from targets[j] to the sources of blocks
// [firstBlock, endBlock); a distance replaces it only when strictly smaller.
template <typename Descriptor>
using MatchBlockKernel = void (*)(const PackedSources<Descriptor>& sources,
                                  std::uint32_t firstBlock, std::uint32_t endBlock,
                                  const Descriptor* const* targets, double* nearest);

// The reference: one pair at a time through the scalar distance, each source lane unpacked
// into a record first.
template <typename Descriptor>
void MatchBlockScalar(const PackedSources<Descriptor>& sources, std::uint32_t firstBlock,
                      std::uint32_t endBlock, const Descriptor* const* targets, double* nearest) {
    Descriptor s;
    for (std::uint32_t b = firstBlock; b < endBlock; b++)
        for (unsigned int l = 0; l < MatchLanes; l++) {
            for (unsigned int v = 0; v < sources.Values; v++)
                PackedValue(s, v) = sources.block(b)[v].lanes[l];
            for (unsigned int j = 0; j < MatchTargets; j++) {
                const double d = MatchDistance(s, *targets[j]);
                if (d < nearest[j])
                    nearest[j] = d;
            }
        }
}

// Vectors of doubles as the compiler's generic vector types: their operators become the
// instructions of the kernel they are inlined into, so one definition serves every width.
using FourLanes = double __attribute__((vector_size(32)));
using EightLanes = double __attribute__((vector_size(64)));

// Sources of lanes [0, W) of a block, from s on, against G targets: every lane runs the scalar
// distance's operations in its order (multiplies and adds stay separate: no fused multiply-add
// may be formed here), and low takes a distance only where it is strictly smaller, which NaN
// never is.
template <typename V, unsigned int G, typename Descriptor>
[[gnu::always_inline]] inline void MatchPairs(const double* s, const Descriptor* const* targets,
                                              V* low) {
    constexpr int bins = Descriptor::BinCount;
    if constexpr (!Descriptor::IsColor) {
        V sum[G];
        for (unsigned int j = 0; j < G; j++)
            sum[j] = V{};
        for (int k = 0; k < bins; k++) {
            V v;
            std::memcpy(&v, s + MatchLanes * k, sizeof v);
#pragma GCC unroll 6
            for (unsigned int j = 0; j < G; j++) {
                const V delta = v - targets[j]->bins[k];
                sum[j] = sum[j] + delta * delta;
            }
        }
        for (unsigned int j = 0; j < G; j++)
            low[j] = sum[j] < low[j] ? sum[j] : low[j];
    } else {
        V colorPart[G], weightPart[G];
        for (unsigned int j = 0; j < G; j++)
            colorPart[j] = weightPart[j] = V{};
        for (int k = 0; k < bins; k++) {
            const double* bin = s + 4 * MatchLanes * k;
            V v0, v1, v2, vw;
            std::memcpy(&v0, bin, sizeof v0);
            std::memcpy(&v1, bin + MatchLanes, sizeof v1);
            std::memcpy(&v2, bin + 2 * MatchLanes, sizeof v2);
            std::memcpy(&vw, bin + 3 * MatchLanes, sizeof vw);
#pragma GCC unroll 6
            for (unsigned int j = 0; j < G; j++) {
                const auto& t = targets[j]->bins[k];
                const V d0 = v0 - t.colorSum.coords[0];
                const V d1 = v1 - t.colorSum.coords[1];
                const V d2 = v2 - t.colorSum.coords[2];
                V e = d0 * d0;
                e = e + d1 * d1;
                e = e + d2 * d2;
                colorPart[j] = colorPart[j] + e;
                const V dw = vw - t.weight;
                weightPart[j] = weightPart[j] + dw * dw;
            }
        }
        for (unsigned int j = 0; j < G; j++) {
            const V d = colorPart[j] + weightPart[j];
            low[j] = d < low[j] ? d : low[j];
        }
    }
}

// W sources by G targets per register block; a block of eight sources takes 8 / W passes, the
// six targets 6 / G.
template <typename V, unsigned int G, typename Descriptor>
[[gnu::always_inline]] inline void
MatchBlockLanes(const PackedSources<Descriptor>& sources, std::uint32_t firstBlock,
                std::uint32_t endBlock, const Descriptor* const* targets, double* nearest) {
    constexpr unsigned int W = sizeof(V) / sizeof(double);
    static_assert(MatchLanes % W == 0 && MatchTargets % G == 0);
    V low[MatchTargets];
    for (unsigned int j = 0; j < MatchTargets; j++)
        low[j] = V{} + std::numeric_limits<double>::infinity();
    for (std::uint32_t b = firstBlock; b < endBlock; b++)
        for (unsigned int lane = 0; lane < MatchLanes; lane += W)
            for (unsigned int j = 0; j < MatchTargets; j += G)
                MatchPairs<V, G>(sources.block(b)->lanes + lane, targets + j, low + j);
    for (unsigned int j = 0; j < MatchTargets; j++)
        for (unsigned int l = 0; l < W; l++)
            if (low[j][l] < nearest[j])
                nearest[j] = low[j][l];
}

// Eight sources by six targets in the 32 AVX-512 registers.
template <typename Descriptor>
[[gnu::target("avx512f"), gnu::flatten]] void
MatchBlockAvx512(const PackedSources<Descriptor>& sources, std::uint32_t firstBlock,
                 std::uint32_t endBlock, const Descriptor* const* targets, double* nearest) {
    MatchBlockLanes<EightLanes, MatchTargets>(sources, firstBlock, endBlock, targets, nearest);
}

// Four sources at a time; colour runs three targets at once so that its running sums stay in
// the sixteen AVX2 registers.
template <typename Descriptor>
[[gnu::target("avx2"), gnu::flatten]] void
MatchBlockAvx2(const PackedSources<Descriptor>& sources, std::uint32_t firstBlock,
               std::uint32_t endBlock, const Descriptor* const* targets, double* nearest) {
    MatchBlockLanes<FourLanes, Descriptor::IsColor ? 3 : MatchTargets>(sources, firstBlock,
                                                                       endBlock, targets, nearest);
}

template <typename Descriptor> struct MatchKernelChoice {
    const char* name;
    bool supported;
    MatchBlockKernel<Descriptor> kernel;
};

// Fastest first; the scalar kernel runs everywhere.
template <typename Descriptor> std::array<MatchKernelChoice<Descriptor>, 3> MatchKernelChoices() {
    return {{{"avx512", __builtin_cpu_supports("avx512f") != 0, &MatchBlockAvx512<Descriptor>},
             {"avx2", __builtin_cpu_supports("avx2") != 0, &MatchBlockAvx2<Descriptor>},
             {"scalar", true, &MatchBlockScalar<Descriptor>}}};
}

template <typename Descriptor> MatchBlockKernel<Descriptor> ChosenMatchKernel() {
    static const MatchBlockKernel<Descriptor> chosen = [] {
        for (const MatchKernelChoice<Descriptor>& c : MatchKernelChoices<Descriptor>())
            if (c.supported)
                return c.kernel;
        return &MatchBlockScalar<Descriptor>;
    }();
    return chosen;
}

// The nearest-source distance of every target, +infinity where no source was strictly nearer.
// The work is cut into tiles of sources that stay in a core's cache while a group of targets
// passes over them; tiles meet in an atomic minimum per target, which gives the same bits in any
// order: a distance is a sum of squares from +0.0, never -0.0, so equal minima are equal bits.
template <typename Descriptor>
std::vector<double> NearestDistances(const PackedSources<Descriptor>& sources,
                                     const std::vector<Descriptor>& target,
                                     MatchBlockKernel<Descriptor> kernel) {
    constexpr std::size_t tileBytes = 512 * 1024;
    constexpr std::uint64_t groupTargets = 32 * MatchTargets;
    const std::uint32_t tileBlocks = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, tileBytes / (sizeof(MatchLaneBlock) * sources.Values)));
    const std::uint64_t tiles = (sources.blockCount + tileBlocks - 1) / tileBlocks;
    const std::uint64_t groups = (target.size() + groupTargets - 1) / groupTargets;
    std::vector<double> nearest(target.size(), std::numeric_limits<double>::infinity());
    // Tiles are coarse and of equal cost, so they are handed out one at a time.
    ThreadPool::ParallelFor(
        0, tiles * groups,
        [&](std::uint64_t item) {
            const std::uint32_t first = static_cast<std::uint32_t>(item / groups * tileBlocks);
            const std::uint32_t end = std::min(first + tileBlocks, sources.blockCount);
            const std::uint64_t groupEnd =
                std::min<std::uint64_t>(target.size(), (item % groups + 1) * groupTargets);
            for (std::uint64_t i = item % groups * groupTargets; i < groupEnd; i += MatchTargets) {
                const unsigned int n =
                    static_cast<unsigned int>(std::min<std::uint64_t>(MatchTargets, groupEnd - i));
                // A short block repeats its last target; the repeats' results are dropped.
                const Descriptor* block[MatchTargets];
                double low[MatchTargets];
                for (unsigned int j = 0; j < MatchTargets; j++) {
                    block[j] = &target[i + std::min(j, n - 1)];
                    low[j] = std::numeric_limits<double>::infinity();
                }
                kernel(sources, first, end, block, low);
                for (unsigned int j = 0; j < n; j++) {
                    std::atomic_ref<double> shared(nearest[i + j]);
                    double current = shared.load();
                    while (low[j] < current && !shared.compare_exchange_weak(current, low[j])) {
                    }
                }
            }
        },
        ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 1);
    return nearest;
}

} // namespace Quorvel
