// The system's only source of concurrency: a loop over [begin, end) cut into chunks that the
// calling thread (thread 0) and up to threadCount - 1 asynchronous tasks take from one atomic
// counter. Every started task is joined before the call returns or rethrows, so the return is
// the barrier between passes; nothing here ever makes the end of the process wait for a task.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Quorvel {

class ThreadPool {
  public:
    enum class ParallelType : int { Async = 0, None = 1 };
    enum class ScheduleType : int { Static = 0, Dynamic = 1 };

    // Defined in this order so that the thread count is set before the name tables and before
    // anything of the application that includes this header.
    static inline const unsigned int DefaultThreadCount = [] {
        const unsigned int n = std::thread::hardware_concurrency();
        return n == 0 ? 1u : n;
    }();
    static inline const std::vector<std::string> ParallelTypeNames = {"async", "none"};
    static inline const std::vector<std::string> ScheduleTypeNames = {"static", "dynamic"};

    template <typename Kernel>
    static void ParallelFor(std::uint64_t begin, std::uint64_t end, Kernel&& kernel,
                            unsigned int threadCount, ParallelType parallelType,
                            ScheduleType scheduleType, std::uint64_t chunkSize);

  private:
    template <typename Kernel>
    static void Call(Kernel& kernel, unsigned int thread, std::uint64_t i) {
        if constexpr (std::is_invocable_v<Kernel&, unsigned int, std::uint64_t>)
            kernel(thread, i);
        else
            kernel(i);
    }

    // One per kernel type. Between calls it holds only empty handles, and an empty future
    // waits for nothing when the list is destroyed at process end.
    template <typename Kernel>
    static std::vector<std::future<void>>& TaskHandles() {
        static std::vector<std::future<void>> handles;
        return handles;
    }
};

template <typename Kernel>
void ThreadPool::ParallelFor(std::uint64_t begin, std::uint64_t end, Kernel&& kernel,
                             unsigned int threadCount, ParallelType parallelType,
                             ScheduleType scheduleType, std::uint64_t chunkSize) {
    using K = std::remove_reference_t<Kernel>;
    if (end == begin) return;
    // No call asks for anything but asynchronous tasks; None runs the loop serially.
    if (threadCount <= 1 || parallelType == ParallelType::None) {
        for (std::uint64_t i = begin; i < end; i++) Call<K>(kernel, 0, i);
        return;
    }

    const std::uint64_t range = end - begin;
    const std::uint64_t n = threadCount;
    std::uint64_t chunkLength, chunkCount;
    unsigned int threads;
    if (range > chunkSize * static_cast<std::uint64_t>(threadCount - 1)) {
        chunkLength = chunkSize;
        chunkCount = (range + chunkLength - 1) / chunkLength;
        threads = threadCount;
    } else {
        chunkLength = (range - 1 + n) / n;
        threads = static_cast<unsigned int>((range - 1 + chunkLength) / chunkLength);
        chunkCount = threads;
    }

    std::atomic<std::uint64_t> chunkCounter(0);
    std::function<void(unsigned int, std::uint64_t)> runChunk =
        [&kernel, begin, end, chunkLength](unsigned int thread, std::uint64_t k) {
            const std::uint64_t first = begin + k * chunkLength;
            const std::uint64_t last = first + chunkLength < end ? first + chunkLength : end;
            for (std::uint64_t i = first; i < last; i++) Call<K>(kernel, thread, i);
        };
    std::function<void(unsigned int)> staticWorker = [&runChunk, chunkCount,
                                                      threads](unsigned int t) {
        for (std::uint64_t k = t; k < chunkCount; k += threads) runChunk(t, k);
    };
    std::function<void(unsigned int)> dynamicWorker = [&runChunk, &chunkCounter,
                                                       chunkCount](unsigned int t) {
        for (;;) {
            const std::uint64_t k = chunkCounter.fetch_add(1);
            if (k >= chunkCount) return;
            runChunk(t, k);
        }
    };
    const std::function<void(unsigned int)> worker =
        scheduleType == ScheduleType::Static ? staticWorker : dynamicWorker;

    chunkCounter = 0;
    std::vector<std::future<void>>& handles = TaskHandles<K>();
    handles.resize(threads - 1);

    std::exception_ptr callerException;
    unsigned int started = 1;
    try {
        for (; started < threads; started++)
            handles[started - 1] = std::async(std::launch::async, worker, started);
    } catch (...) {
        callerException = std::current_exception();
    }
    if (!callerException) {
        try {
            worker(0);
        } catch (...) {
            callerException = std::current_exception();
        }
    }
    std::exception_ptr taskException;
    for (unsigned int t = 1; t < started; t++) {
        try {
            handles[t - 1].get();
        } catch (...) {
            if (!taskException) taskException = std::current_exception();
        }
    }
    if (callerException) std::rethrow_exception(callerException);
    if (taskException) std::rethrow_exception(taskException);
}

} // namespace Quorvel
