// Overhead of the parallel loop per index: a kernel that only writes its own cell, run over a
// range through ParallelFor as the system calls it, beside the same kernel in a plain loop.
// The "per_index" counter is wall-clock seconds per index; a run with one thread shows the cost
// of the serial path, a run with every hardware thread the cost of tasks and chunk hand-out.
#include "Tessik/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Quorvel;

namespace {

void SetPerIndex(benchmark::State& state, std::uint64_t range) {
    state.counters["per_index"] = benchmark::Counter(static_cast<double>(range),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Arguments: range length, thread count (0 stands for ThreadPool::DefaultThreadCount).
void BM_ParallelForTrivialKernel(benchmark::State& state) {
    const auto range = static_cast<std::uint64_t>(state.range(0));
    const unsigned int threads = state.range(1) == 0 ? ThreadPool::DefaultThreadCount
                                                     : static_cast<unsigned int>(state.range(1));
    std::vector<std::uint64_t> out(range);
    std::uint64_t* cells = out.data();
    const auto kernel = [cells](std::uint64_t i) { cells[i] = i; };
    for (auto _ : state) {
        ThreadPool::ParallelFor(0, range, kernel, threads, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);
        benchmark::DoNotOptimize(cells);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    SetPerIndex(state, range);
}
BENCHMARK(BM_ParallelForTrivialKernel)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PlainLoopTrivialKernel(benchmark::State& state) {
    const auto range = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::uint64_t> out(range);
    std::uint64_t* cells = out.data();
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < range; i++)
            cells[i] = i;
        benchmark::DoNotOptimize(cells);
        benchmark::ClobberMemory();
    }
    SetPerIndex(state, range);
}
BENCHMARK(BM_PlainLoopTrivialKernel)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
