// Feature extraction of one 640 x 480 image and its per-pixel stages: the descriptor grid's
// allocation (1.2 GB at the colour default), the stratified selection and the normalisation.
// The allocation is timed beside a one-thread value-initialisation of the same array, the way
// a plain array new builds it, so the two compare within one run on a shared machine.
#include "Corvane/Corvane.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvel;

namespace {

constexpr unsigned int Width = 640, Height = 480;
using Colour5 = Feature<1, 5>;

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void SetBytes(benchmark::State& state, std::uint64_t bytes) {
    state.counters["bytes"] =
        benchmark::Counter(double(bytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void DescriptorGridAllocation(benchmark::State& state) {
    for (auto _ : state) {
        RegularGrid<2, Colour5> grid(Width, Height);
        benchmark::DoNotOptimize(grid.values);
    }
    SetBytes(state, std::uint64_t(Width) * Height * sizeof(Colour5));
}
BENCHMARK(DescriptorGridAllocation)->Unit(benchmark::kMillisecond)->UseRealTime();

void DescriptorArrayValueInitialisedOnOneThread(benchmark::State& state) {
    for (auto _ : state) {
        const std::unique_ptr<Colour5[]> cells(new Colour5[std::size_t(Width) * Height]);
        benchmark::DoNotOptimize(cells.get());
    }
    SetBytes(state, std::uint64_t(Width) * Height * sizeof(Colour5));
}
BENCHMARK(DescriptorArrayValueInitialisedOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Weights as a textured image leaves them: most positive, some cleared to 0.
RegularGrid<2, Colour5> WeightedGrid() {
    RegularGrid<2, Colour5> grid(Width, Height);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> weight(0.0, 50.0);
    for (std::uint64_t i = 0; i < grid.cellCount(); i++) {
        const double w = weight(random);
        grid[i].totalWeight = w < 5.0 ? 0.0 : w;
        grid[i].bins[i % Colour5::BinCount].weight = w;
    }
    return grid;
}

// Arguments: block size and count, the source (2, all) and target (8, 1000) defaults.
void StratifiedSelection(benchmark::State& state) {
    const RegularGrid<2, Colour5> grid = WeightedGrid();
    const unsigned int stratRes = static_cast<unsigned int>(state.range(0));
    const unsigned int num = static_cast<unsigned int>(state.range(1));
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::vector<Colour5> list = GetStratifiedTop(grid, stratRes, num);
        kept = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(StratifiedSelection)
    ->Args({2, std::numeric_limits<unsigned int>::max()})
    ->Args({8, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A source list of the length that the default selection keeps on a 640 x 480 image.
void Normalisation(benchmark::State& state) {
    std::vector<Colour5> list(Width / 2 * (Height / 2));
    for (std::size_t i = 0; i < list.size(); i++) {
        list[i].totalWeight = 1.0 + double(i % 97);
        for (auto& bin : list[i].bins)
            bin.weight = 0.5;
    }
    for (auto _ : state) {
        Normalize(list);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(Normalisation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source extraction of a default run: colour or gray, half resolution 5, radius 10.
template <unsigned int C> void SourceExtraction(benchmark::State& state) {
    const std::string image = BENCH_SOURCE_DIR "/bench/data/scene-640x480.png";
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::vector<Feature<C, 5>> features = GetFeatures<C, 5>(
            image, "", 1.0, 3.0, 10.0, std::numeric_limits<unsigned int>::max(), 2, true);
        kept = features.size();
    }
    state.counters["kept"] = double(kept);
    state.counters["peak_MiB"] = PeakResidentMiB();
}
BENCHMARK(SourceExtraction<1>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(SourceExtraction<0>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
