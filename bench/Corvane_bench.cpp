// The tool's two costs: a whole run at the defaults (colour, half resolution 5) on a 640 x 480
// pair (the example landscape at full size), and the matching kernels alone, counted in
// subtract-square-add terms per second. Peak memory is the process's resident high-water mark.
#include "Corvane/Corvane.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <iostream>
#include <random>
#include <sstream>
#include <vector>

using namespace Quorvel;

namespace {

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void WholeRunAtDefaults(benchmark::State& state) {
    in.present = true;
    in.values[0] = BENCH_SOURCE_DIR "/bench/data/scene-640x480.png";
    in.values[1] = BENCH_SOURCE_DIR "/bench/data/scene-shifted-640x480.png";
    tavixRadius.value = 2.0 * tavixHalfRes.value;
    std::ostringstream lines;
    std::streambuf* const standardOutput = std::cout.rdbuf(lines.rdbuf());
    for (auto _ : state)
        Execute<1, 5>();
    std::cout.rdbuf(standardOutput);
    state.counters["peak_MiB"] = PeakResidentMiB();
}
BENCHMARK(WholeRunAtDefaults)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

template <typename Descriptor>
std::vector<Descriptor> RandomFeatures(std::size_t count, unsigned int seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(0.0, 0.02);
    std::vector<Descriptor> list(count);
    for (Descriptor& d : list) {
        d.totalWeight = 1.0;
        for (auto& bin : d.bins) {
            if constexpr (Descriptor::IsColor) {
                for (double& c : bin.colorSum.coords)
                    c = value(random);
                bin.weight = value(random);
            } else
                bin = value(random);
        }
    }
    return list;
}

// Matching alone on a source list of the size a 640 x 480 image gives, counted in subtract-
// square-add terms (values per descriptor per pair), with each kernel this machine runs.
template <unsigned int C, unsigned int N> void MatchingKernel(benchmark::State& state) {
    using Descriptor = Feature<C, N>;
    const auto choice = MatchKernelChoices<Descriptor>()[state.range(0)];
    if (!choice.supported) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    const std::vector<Descriptor> source = RandomFeatures<Descriptor>(state.range(1), 1);
    const std::vector<Descriptor> target = RandomFeatures<Descriptor>(state.range(2), 2);
    const PackedSources<Descriptor> packed(source);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchTotal(packed, target, choice.kernel));
    state.SetLabel(choice.name);
    state.counters["terms"] =
        benchmark::Counter(double(source.size()) * double(target.size()) *
                               PackedSources<Descriptor>::Values * double(state.iterations()),
                           benchmark::Counter::kIsRate);
}
// Kernel (0 AVX-512, 1 AVX2, 2 scalar), sources, targets; the scalar kernel on fewer targets.
// Three repetitions, as the comparison with OpenCV takes the best of three.
void KernelRuns(benchmark::internal::Benchmark* b) {
    b->Args({0, 76800, 4000})
        ->Args({1, 76800, 4000})
        ->Args({2, 76800, 240})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
}
BENCHMARK(MatchingKernel<1, 5>)->Apply(KernelRuns);
BENCHMARK(MatchingKernel<0, 5>)->Apply(KernelRuns);

} // namespace
