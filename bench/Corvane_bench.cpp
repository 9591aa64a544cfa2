// The tool's two costs: a whole run at the defaults (colour, half resolution 5) on a 640 x 480
// pair (the example landscape at full size), and the matching kernel alone, counted in
// descriptor comparisons per second. Peak memory is the process's resident high-water mark.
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

// The default target count against a source list of the size a 640 x 480 image gives.
template <unsigned int C, unsigned int N> void MatchingKernel(benchmark::State& state) {
    using Descriptor = Feature<C, N>;
    const std::vector<Descriptor> source = RandomFeatures<Descriptor>(state.range(0), 1);
    const std::vector<Descriptor> target = RandomFeatures<Descriptor>(1000, 2);
    for (auto _ : state) {
        double total = 0.0;
        ThreadPool::ParallelFor(0, target.size(), MatchKernel<Descriptor>{source, target, total},
                                ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);
        benchmark::DoNotOptimize(total);
    }
    state.counters["comparisons"] = benchmark::Counter(
        double(source.size()) * double(target.size()) * double(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(MatchingKernel<1, 5>)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MatchingKernel<0, 5>)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
