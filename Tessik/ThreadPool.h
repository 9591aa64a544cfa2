// The system's only source of concurrency: a loop over [begin, end) cut into chunks of
// consecutive indices that the calling thread (thread 0) and up to threadCount - 1 tasks take
// from one atomic counter. Every started task is joined before the call returns or rethrows, so
// the return is the barrier between passes. A task's future never waits when it is destroyed,
// so a process that ends in the middle of a loop waits for none of its tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel {

class ThreadPool {
  public:
    enum class ParallelType : int { Async = 0, None = 1 };
    enum class ScheduleType : int { Static = 0, Dynamic = 1 };

    // A platform that cannot tell how many hardware threads it has reports 0.
    static constexpr unsigned int ThreadCountForHardware(unsigned int reported) {
        return reported == 0 ? 1u : reported;
    }

    // Declared in this order so that the thread count is set, and then the name tables built,
    // before anything that the including file defines after this header.
    static inline const unsigned int DefaultThreadCount =
        ThreadCountForHardware(std::thread::hardware_concurrency());
    static inline const std::vector<std::string> ParallelTypeNames = {"async", "none"};
    static inline const std::vector<std::string> ScheduleTypeNames = {"static", "dynamic"};

    template <typename Kernel>
    static void ParallelFor(std::uint64_t begin, std::uint64_t end, Kernel&& kernel,
                            unsigned int threadCount, ParallelType parallelType,
                            ScheduleType scheduleType, std::uint64_t chunkSize);

    // The task-handle list that the loops over one kernel type share.
    template <typename Kernel> static const std::vector<std::future<void>>& TaskHandleList() {
        return TaskHandles<std::remove_cvref_t<Kernel>>();
    }

  private:
    using Worker = std::function<void(unsigned int)>;

    template <typename Kernel>
    static void Call(Kernel& kernel, unsigned int thread, std::uint64_t i) {
        if constexpr (std::is_invocable_v<Kernel&, unsigned int, std::uint64_t>)
            kernel(thread, i);
        else
            kernel(i);
    }

    template <typename Kernel> static std::vector<std::future<void>>& TaskHandles() {
        static std::vector<std::future<void>> handles;
        return handles;
    }

    // Unlike the future of std::async, a packaged task's future does not join in its destructor:
    // releasing a handle list at process end can never wait for a task.
    static std::future<void> StartTask(const Worker& worker, unsigned int thread) {
        std::packaged_task<void()> task([worker, thread] { worker(thread); });
        std::future<void> done = task.get_future();
        std::thread(std::move(task)).detach();
        return done;
    }
};

template <typename Kernel>
void ThreadPool::ParallelFor(std::uint64_t begin, std::uint64_t end, Kernel&& kernel,
                             unsigned int threadCount, ParallelType parallelType,
                             ScheduleType scheduleType, std::uint64_t chunkSize) {
    using K = std::remove_reference_t<Kernel>;
    if (end == begin)
        return;
    // No call asks for anything but asynchronous tasks; None runs the loop serially.
    if (threadCount <= 1 || parallelType == ParallelType::None) {
        for (std::uint64_t i = begin; i < end; i++)
            Call<K>(kernel, 0, i);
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
    const std::function<void(unsigned int, std::uint64_t)> runChunk =
        [&kernel, begin, end, chunkLength](unsigned int thread, std::uint64_t k) {
            const std::uint64_t first = begin + k * chunkLength;
            const std::uint64_t last = end - first > chunkLength ? first + chunkLength : end;
            for (std::uint64_t i = first; i < last; i++)
                Call<K>(kernel, thread, i);
        };
    const Worker staticWorker = [&runChunk, chunkCount, threads](unsigned int t) {
        for (std::uint64_t k = t; k < chunkCount; k += threads)
            runChunk(t, k);
    };
    const Worker dynamicWorker = [&runChunk, &chunkCounter, chunkCount](unsigned int t) {
        for (;;) {
            const std::uint64_t k = chunkCounter.fetch_add(1);
            if (k >= chunkCount)
                return;
            runChunk(t, k);
        }
    };
    const Worker worker = scheduleType == ScheduleType::Static ? staticWorker : dynamicWorker;

    std::vector<std::future<void>>& handles = TaskHandles<std::remove_cvref_t<Kernel>>();
    handles.resize(threads - 1);

    // A task that cannot be started counts as a failure of the calling thread's own share.
    std::exception_ptr callerException;
    unsigned int started = 1;
    try {
        for (; started < threads; started++)
            handles[started - 1] = StartTask(worker, started);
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
    // Every started task is waited for before anything is rethrown: the tasks still use the
    // chunk runner and the counter on this stack.
    std::exception_ptr taskException;
    for (unsigned int t = 1; t < started; t++) {
        try {
            handles[t - 1].get();
        } catch (...) {
            if (!taskException)
                taskException = std::current_exception();
        }
    }
    if (callerException)
        std::rethrow_exception(callerException);
    if (taskException)
        std::rethrow_exception(taskException);
}

} // namespace Quorvel
