// The local linear fit of a 1024 x 768 gray grid at the default settings (sigma 1, radius 3:
// 29 neighbours per pixel) on every hardware thread, with unit weights and with mask weights.
#include "Tessik/LocalFit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

using namespace Quorvel;

namespace {

// Both benchmarks run on this grid size, so their items-per-second figures compare directly.
constexpr unsigned int Width = 1024, Height = 768;

// Every neighbour gets the same weight, which gives the unmasked case.
struct UnitWeight {
    double operator()(unsigned int, unsigned int) const { return 1.0; }
};

// Holds only a reference, so the mask must outlive every fit that uses this weight; masked-out
// pixels get weight 0.
struct MaskWeight {
    const RegularGrid<2, bool>& mask;
    double operator()(unsigned int x, unsigned int y) const { return mask(x, y) ? 1.0 : 0.0; }
};

RegularGrid<2, double> Gray() {
    RegularGrid<2, double> gray(Width, Height);
    // A fixed seed makes every run fit the same uniform values in [0, 1).
    std::mt19937 random(1);
    std::uniform_real_distribution<double> value(0, 1);
    for (std::uint64_t i = 0; i < gray.cellCount(); i++)
        gray[i] = value(random);
    return gray;
}

void Unit(benchmark::State& state) {
    const RegularGrid<2, double> gray = Gray();
    for (auto _ : state) {
        RegularGrid<2, Point<double, 3, double>> fit =
            LocalFit::Linear(gray, UnitWeight{}, 1.0, 3.0);
        benchmark::DoNotOptimize(fit.values);
    }
    // Counts pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * gray.cellCount());
}
// Wall-clock time is used because the fit spreads over several threads, and the calling thread's
// CPU time alone would undercount it.
BENCHMARK(Unit)->Name("Linear/unit")->Unit(benchmark::kMillisecond)->UseRealTime();

void Masked(benchmark::State& state) {
    const RegularGrid<2, double> gray = Gray();
    RegularGrid<2, bool> mask(Width, Height);
    for (unsigned int y = 0; y < Height; y++)
        for (unsigned int x = 0; x < Width; x++)
            mask(x, y) = (x / 64 + y / 64) % 4 != 0;
    for (auto _ : state) {
        RegularGrid<2, Point<double, 3, double>> fit =
            LocalFit::Linear(gray, MaskWeight{mask}, 1.0, 3.0);
        benchmark::DoNotOptimize(fit.values);
    }
    state.SetItemsProcessed(state.iterations() * gray.cellCount());
}
BENCHMARK(Masked)->Name("Linear/mask")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
