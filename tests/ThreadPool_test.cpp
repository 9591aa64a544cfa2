// Tests of the parallel loop: the chunk plan, which thread runs which indices under both
// schedules, the serial and empty cases, the exception rule and the end of the process from
// inside a loop. A traced two-argument kernel records, per thread index, the indices in the
// order that thread ran them, which is enough to rebuild the chunks that the loop handed out.
#include "Tessik/Diagnostics.h"
#include "Tessik/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace Quorvel;
using Schedule = ThreadPool::ScheduleType;

namespace {

struct Chunk {
    std::uint64_t first, last;
    bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Chunk& c) {
    return out << "[" << c.first << "," << c.last << ")";
}

// What one call did: how often each index ran, and each thread index's indices in run order.
struct Trace {
    Trace(std::uint64_t begin, std::uint64_t end, unsigned int slots)
        : begin(begin), calls(end - begin), byThread(slots), caller(std::this_thread::get_id()) {}

    void Record(unsigned int thread, std::uint64_t i) {
        calls[i - begin]++;
        // Thread 0 is the calling thread itself; every other index belongs to a task.
        if ((thread == 0) != (std::this_thread::get_id() == caller))
            wrongThread = true;
        if (thread >= byThread.size())
            threadOutOfRange = true;
        else
            byThread[thread].push_back(i);
    }

    unsigned int ThreadsUsed() const {
        unsigned int used = 0;
        for (unsigned int t = 0; t < byThread.size(); t++)
            if (!byThread[t].empty())
                used = t + 1;
        return used;
    }

    std::uint64_t begin;
    std::vector<std::atomic<int>> calls;
    std::vector<std::vector<std::uint64_t>> byThread;
    std::thread::id caller;
    std::atomic<bool> wrongThread{false}, threadOutOfRange{false};
};

// One kernel type for every traced call, so all of them share one task-handle list.
struct TracedKernel {
    Trace& trace;
    void operator()(unsigned int thread, std::uint64_t i) const { trace.Record(thread, i); }
};

const std::vector<std::future<void>>& TracedHandles() {
    return ThreadPool::TaskHandleList<TracedKernel>();
}

void RunTraced(Trace& trace, std::uint64_t begin, std::uint64_t end, unsigned int threadCount,
               Schedule schedule, std::uint64_t chunkSize = 128,
               ThreadPool::ParallelType type = ThreadPool::ParallelType::Async) {
    ThreadPool::ParallelFor(begin, end, TracedKernel{trace}, threadCount, type, schedule,
                            chunkSize);
}

void ExpectEveryIndexOnce(const Trace& trace) {
    std::uint64_t wrong = 0;
    for (const std::atomic<int>& c : trace.calls)
        wrong += c != 1;
    EXPECT_EQ(wrong, 0u) << "indices not run exactly once";
    EXPECT_FALSE(trace.wrongThread) << "thread 0 is not the calling thread, or a task is";
    EXPECT_FALSE(trace.threadOutOfRange);
}

// Under the static schedule consecutive chunks always belong to different threads, so the
// chunks are the maximal runs of indices that one thread ran in a row.
std::vector<Chunk> StaticChunks(const Trace& trace, std::vector<unsigned int>& owners) {
    std::vector<unsigned int> owner(trace.calls.size());
    for (unsigned int t = 0; t < trace.byThread.size(); t++)
        for (std::uint64_t i : trace.byThread[t])
            owner[i - trace.begin] = t;
    std::vector<Chunk> chunks;
    owners.clear();
    for (std::uint64_t j = 0; j < owner.size(); j++) {
        if (j == 0 || owner[j] != owner[j - 1]) {
            chunks.push_back({trace.begin + j, trace.begin + j});
            owners.push_back(owner[j]);
        }
        chunks.back().last++;
    }
    return chunks;
}

struct Plan {
    std::uint64_t length, count;
    unsigned int threads;
};

Plan ExpectedPlan(std::uint64_t range, unsigned int n, std::uint64_t chunkSize) {
    if (range > chunkSize * (n - 1))
        return {chunkSize, (range + chunkSize - 1) / chunkSize, n};
    const std::uint64_t length = (range + n - 1) / n;
    const auto threads = static_cast<unsigned int>((range + length - 1) / length);
    return {length, threads, threads};
}

// Every chunk's indices ran on one thread, one after another, in increasing order.
void ExpectChunksWhole(const Trace& trace, std::uint64_t end, const Plan& plan) {
    std::vector<unsigned int> owner(trace.calls.size());
    std::vector<std::uint64_t> position(trace.calls.size());
    for (unsigned int t = 0; t < trace.byThread.size(); t++)
        for (std::uint64_t p = 0; p < trace.byThread[t].size(); p++) {
            owner[trace.byThread[t][p] - trace.begin] = t;
            position[trace.byThread[t][p] - trace.begin] = p;
        }
    for (std::uint64_t k = 0; k < plan.count; k++) {
        const std::uint64_t first = trace.begin + k * plan.length;
        const std::uint64_t last = std::min(first + plan.length, end);
        for (std::uint64_t i = first + 1; i < last; i++) {
            const std::uint64_t j = i - trace.begin;
            if (owner[j] != owner[j - 1] || position[j] != position[j - 1] + 1) {
                ADD_FAILURE() << "chunk " << k << " split at index " << i;
                return;
            }
        }
    }
}

void ExpectHandlesEmpty(std::size_t size) {
    const std::vector<std::future<void>>& handles = TracedHandles();
    EXPECT_EQ(handles.size(), size);
    for (const std::future<void>& h : handles)
        EXPECT_FALSE(h.valid()) << "a task handle was left filled";
}

} // namespace

TEST(ThreadPool, DefaultThreadCountIsTheHardwareCountOrOne) {
    EXPECT_EQ(ThreadPool::ThreadCountForHardware(0), 1u);
    EXPECT_EQ(ThreadPool::ThreadCountForHardware(1), 1u);
    EXPECT_EQ(ThreadPool::ThreadCountForHardware(12), 12u);
    EXPECT_EQ(ThreadPool::DefaultThreadCount,
              ThreadPool::ThreadCountForHardware(std::thread::hardware_concurrency()));
}

TEST(ThreadPool, NameTablesFollowTheEnumValues) {
    using P = ThreadPool::ParallelType;
    EXPECT_EQ(ThreadPool::ParallelTypeNames, (std::vector<std::string>{"async", "none"}));
    EXPECT_EQ(ThreadPool::ScheduleTypeNames, (std::vector<std::string>{"static", "dynamic"}));
    EXPECT_EQ(ThreadPool::ParallelTypeNames[static_cast<int>(P::None)], "none");
    EXPECT_EQ(ThreadPool::ScheduleTypeNames[static_cast<int>(Schedule::Dynamic)], "dynamic");
    EXPECT_EQ(static_cast<int>(P::Async), 0);
    EXPECT_EQ(static_cast<int>(Schedule::Static), 0);
    static_assert(sizeof(P) == sizeof(int) && sizeof(Schedule) == sizeof(int));
}

// Chunk size 128. Under the static schedule chunk k also belongs to thread k mod T.
TEST(ThreadPool, ChunkPlanTable) {
    struct Row {
        std::uint64_t range;
        unsigned int n;
        std::uint64_t length, count;
        unsigned int threads;
        Chunk lastChunk;
    };
    const Row rows[] = {
        {1000, 8, 128, 8, 8, {896, 1000}},
        {897, 8, 128, 8, 8, {896, 897}},
        {896, 8, 112, 8, 8, {784, 896}},
        {100, 8, 13, 8, 8, {91, 100}},
        {129, 2, 128, 2, 2, {128, 129}},
        {128, 2, 64, 2, 2, {64, 128}},
        {10, 4, 3, 4, 4, {9, 10}},
        {9, 8, 2, 5, 5, {8, 9}},
        {5, 4, 2, 3, 3, {4, 5}},
        {1, 16, 1, 1, 1, {0, 1}},
        {2000, 8, 128, 16, 8, {1920, 2000}},
    };
    for (const Row& row : rows)
        for (std::uint64_t begin : {std::uint64_t(0), std::uint64_t(5000)}) {
            SCOPED_TRACE(testing::Message()
                         << "R " << row.range << " n " << row.n << " begin " << begin);
            Trace trace(begin, begin + row.range, row.n);
            RunTraced(trace, begin, begin + row.range, row.n, Schedule::Static);
            ExpectEveryIndexOnce(trace);

            std::vector<unsigned int> owners;
            const std::vector<Chunk> chunks = StaticChunks(trace, owners);
            ASSERT_EQ(chunks.size(), row.count);
            for (std::uint64_t k = 0; k < row.count; k++) {
                const Chunk want =
                    k + 1 < row.count
                        ? Chunk{begin + k * row.length, begin + (k + 1) * row.length}
                        : Chunk{begin + row.lastChunk.first, begin + row.lastChunk.last};
                EXPECT_EQ(chunks[k], want) << "chunk " << k;
                EXPECT_EQ(owners[k], k % row.threads) << "chunk " << k;
            }
            EXPECT_EQ(trace.ThreadsUsed(), row.threads);
            ExpectHandlesEmpty(row.threads - 1);
        }
}

TEST(ThreadPool, EveryIndexOnceWithWholeChunksOnEitherSchedule) {
    const std::uint64_t ranges[] = {1, 2, 3, 5, 9, 100, 127, 128, 129, 385, 1000, 4097};
    const unsigned int counts[] = {2, 3, 8, 16};
    const std::uint64_t chunkSizes[] = {1, 7, 128};
    const std::uint64_t begins[] = {0, std::uint64_t(1) << 40};
    for (Schedule schedule : {Schedule::Static, Schedule::Dynamic})
        for (std::uint64_t range : ranges)
            for (unsigned int n : counts)
                for (std::uint64_t chunkSize : chunkSizes)
                    for (std::uint64_t begin : begins) {
                        SCOPED_TRACE(testing::Message()
                                     << "schedule " << static_cast<int>(schedule) << " R " << range
                                     << " n " << n << " chunk " << chunkSize << " begin " << begin);
                        const Plan plan = ExpectedPlan(range, n, chunkSize);
                        Trace trace(begin, begin + range, plan.threads);
                        RunTraced(trace, begin, begin + range, n, schedule, chunkSize);
                        ExpectEveryIndexOnce(trace);
                        ExpectChunksWhole(trace, begin + range, plan);
                        if (schedule == Schedule::Static) {
                            EXPECT_EQ(trace.ThreadsUsed(), plan.threads);
                        }
                        ExpectHandlesEmpty(plan.threads - 1);
                    }
}

// The serial path and the empty range leave the task-handle list as the last parallel call
// of the same kernel type left it.
TEST(ThreadPool, SerialCasesRunInOrderOnTheCallingThread) {
    struct Case {
        unsigned int threadCount;
        ThreadPool::ParallelType type;
    };
    const Case cases[] = {{0, ThreadPool::ParallelType::Async},
                          {1, ThreadPool::ParallelType::Async},
                          {8, ThreadPool::ParallelType::None}};
    for (const Case& c : cases)
        for (Schedule schedule : {Schedule::Static, Schedule::Dynamic}) {
            SCOPED_TRACE(testing::Message() << "threadCount " << c.threadCount << " type "
                                            << static_cast<int>(c.type));
            Trace warmUp(0, 1000, 8);
            RunTraced(warmUp, 0, 1000, 8, Schedule::Dynamic);
            ExpectHandlesEmpty(7);

            Trace trace(20, 1020, 8);
            RunTraced(trace, 20, 1020, c.threadCount, schedule, 128, c.type);
            ExpectEveryIndexOnce(trace);
            std::vector<std::uint64_t> inOrder(1000);
            for (std::uint64_t j = 0; j < 1000; j++)
                inOrder[j] = 20 + j;
            EXPECT_EQ(trace.byThread[0], inOrder);
            ExpectHandlesEmpty(7);
        }

    std::uint64_t seen = 0;
    const auto single = [&seen](std::uint64_t i) { seen = seen * 10 + i; };
    for (unsigned int n : {0u, 1u}) {
        seen = 0;
        ThreadPool::ParallelFor(1, 6, single, n, ThreadPool::ParallelType::Async, Schedule::Dynamic,
                                128);
        EXPECT_EQ(seen, 12345u);
    }
}

TEST(ThreadPool, EmptyRangeCallsNothingAndKeepsTheHandles) {
    Trace warmUp(0, 1000, 8);
    RunTraced(warmUp, 0, 1000, 8, Schedule::Dynamic);
    for (unsigned int n : {0u, 1u, 8u}) {
        Trace trace(77, 77, 8);
        RunTraced(trace, 77, 77, n, Schedule::Dynamic);
        EXPECT_EQ(trace.ThreadsUsed(), 0u);
        ExpectHandlesEmpty(7);
    }
}

TEST(ThreadPool, TwoCallsInARowShrinkTheHandleList) {
    Trace first(0, 1000, 8);
    RunTraced(first, 0, 1000, 8, Schedule::Dynamic);
    ExpectEveryIndexOnce(first);
    ExpectHandlesEmpty(7);

    Trace second(0, 3, 8);
    RunTraced(second, 0, 3, 8, Schedule::Dynamic);
    ExpectEveryIndexOnce(second);
    ExpectChunksWhole(second, 3, {1, 3, 3});
    EXPECT_LE(second.ThreadsUsed(), 3u);
    ExpectHandlesEmpty(2);
}

// The kernel is the caller's own object, never a copy, and the form it accepts is the one called.
TEST(ThreadPool, KernelFormsAndTheCallersObject) {
    struct Uncopyable {
        Uncopyable() = default;
        Uncopyable(const Uncopyable&) = delete;
        int operator()(std::uint64_t i) const {
            if (this != self)
                wrongObject = true;
            sum += i;
            return 1;
        }
        const Uncopyable* self = this;
        mutable std::atomic<bool> wrongObject{false};
        mutable std::atomic<std::uint64_t> sum{0};
    };
    for (unsigned int n : {1u, 8u}) {
        Uncopyable kernel;
        ThreadPool::ParallelFor(0, 10000, kernel, n, ThreadPool::ParallelType::Async,
                                Schedule::Dynamic, 128);
        EXPECT_FALSE(kernel.wrongObject);
        EXPECT_EQ(kernel.sum, 10000u * 9999u / 2);
    }

    std::atomic<std::uint64_t> genericSum{0};
    ThreadPool::ParallelFor(
        0, 1000,
        [&genericSum](auto i) {
            static_assert(std::is_same_v<decltype(i), std::uint64_t>);
            genericSum += i;
        },
        4, ThreadPool::ParallelType::Async, Schedule::Dynamic, 128);
    EXPECT_EQ(genericSum, 1000u * 999u / 2);
}

namespace {

struct Thrown {
    unsigned int thread;
};

// Static schedule, one index per thread: thread t runs index t. The throwers throw in the
// order listed, each after the one before it; every other thread waits for all of them, so an
// early return would find it unfinished.
unsigned int ThrowInOrder(const std::vector<unsigned int>& throwers, unsigned int n,
                          std::vector<std::atomic<bool>>& finished) {
    std::atomic<std::size_t> thrown{0};
    const auto kernel = [&](unsigned int thread, std::uint64_t) {
        const auto at = std::find(throwers.begin(), throwers.end(), thread);
        const std::size_t turn = at == throwers.end() ? throwers.size() : at - throwers.begin();
        while (thrown < turn)
            std::this_thread::yield();
        if (at != throwers.end()) {
            thrown++;
            throw Thrown{thread};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finished[thread] = true;
    };
    try {
        ThreadPool::ParallelFor(0, n, kernel, n, ThreadPool::ParallelType::Async, Schedule::Static,
                                128);
    } catch (const Thrown& e) {
        return e.thread;
    }
    ADD_FAILURE() << "nothing was rethrown";
    return n;
}

} // namespace

TEST(ThreadPool, RethrowsTheCallersExceptionElseTheLowestTasks) {
    struct Case {
        std::vector<unsigned int> throwers;
        unsigned int expected;
    };
    const Case cases[] = {
        {{0}, 0}, {{5}, 5}, {{4, 0}, 0}, {{0, 3, 5}, 0}, {{6, 2}, 2}, {{3, 1, 7}, 1}, {{7}, 7},
    };
    const unsigned int n = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first thrower " << c.throwers[0]);
        std::vector<std::atomic<bool>> finished(n);
        EXPECT_EQ(ThrowInOrder(c.throwers, n, finished), c.expected);
        for (unsigned int t = 0; t < n; t++)
            if (std::find(c.throwers.begin(), c.throwers.end(), t) == c.throwers.end()) {
                EXPECT_TRUE(finished[t]) << "returned before thread " << t << " ended";
            }
    }
}

// A throw ends only its own worker: the rest of its chunk (and, under the static schedule, its
// later chunks) is not run, and every other chunk still runs exactly once.
TEST(ThreadPool, ThrowingWorkerStopsAndTheOthersFinish) {
    struct Case {
        Schedule schedule;
        std::uint64_t throwAt;
        std::set<std::uint64_t> skippedChunks; // of 128 indices, besides the rest of throwAt's
    };
    const Case cases[] = {
        {Schedule::Dynamic, 500, {}},
        {Schedule::Dynamic, 0, {}},
        {Schedule::Static, 3 * 128 + 10, {11}},
        {Schedule::Static, 10, {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "throw at " << c.throwAt);
        std::vector<std::atomic<int>> calls(2000);
        const auto kernel = [&calls, &c](std::uint64_t i) {
            calls[i]++;
            if (i == c.throwAt)
                throw Thrown{0};
        };
        EXPECT_THROW(ThreadPool::ParallelFor(0, 2000, kernel, 8, ThreadPool::ParallelType::Async,
                                             c.schedule, 128),
                     Thrown);
        const std::uint64_t chunkEnd = (c.throwAt / 128 + 1) * 128;
        for (std::uint64_t i = 0; i < 2000; i++) {
            const bool skipped = (i > c.throwAt && i < chunkEnd) || c.skippedChunks.count(i / 128);
            ASSERT_EQ(calls[i], skipped ? 0 : 1) << "index " << i;
        }
    }
}

// Thread 1 stalls in its first chunk until every other chunk has run, which only the dynamic
// schedule allows; the time limit only keeps a broken schedule from hanging the test.
TEST(ThreadPool, DynamicScheduleLetsOtherThreadsTakeASlowTasksShare) {
    const std::uint64_t range = 1280;
    std::atomic<std::uint64_t> done{0};
    std::vector<std::atomic<unsigned int>> ranBy(range);
    bool stalled = false; // touched by thread 1 only
    const auto kernel = [&](unsigned int thread, std::uint64_t i) {
        if (thread == 1 && !stalled) {
            stalled = true;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (done < range - 128 && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        }
        ranBy[i] = thread;
        done++;
    };
    ThreadPool::ParallelFor(0, range, kernel, 2, ThreadPool::ParallelType::Async, Schedule::Dynamic,
                            128);
    std::uint64_t byTask = 0;
    for (const std::atomic<unsigned int>& t : ranBy)
        byTask += t == 1;
    EXPECT_EQ(done, range);
    EXPECT_LE(byTask, 128u);
}

namespace {

// Keeps a thread busy until the process is gone; a process that outlives the limit has hung.
void RunUntilTheProcessEnds() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    std::fputs("process did not end", stderr);
    std::_Exit(4);
}

// Leaves room in the address space for a few thread stacks only, starts a loop that wants 63
// tasks and ends the process with 0 when the start failure was handled as it must be: the
// started tasks joined and their handles emptied, nothing of the caller's share run, and the
// failure rethrown. Otherwise it says what went wrong and ends with 2.
void StartTasksUntilTheAddressSpaceRunsOut() {
    const unsigned int n = 64;
    Trace trace(0, n, n);
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long kib = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            kib = std::stoull(line.substr(7));
    const rlim_t limit = (kib + 40 * 1024) * 1024;
    const rlimit room{limit, limit};
    setrlimit(RLIMIT_AS, &room);

    std::string failure;
    try {
        RunTraced(trace, 0, n, n, Schedule::Static);
        failure = "no start failure;";
    } catch (const std::system_error&) {
    }
    const unsigned int used = trace.ThreadsUsed();
    if (!trace.byThread[0].empty())
        failure += " caller ran its share;";
    if (used < 2 || used >= n)
        failure += " tasks started: " + std::to_string(used) + ";";
    for (unsigned int t = 1; t < used; t++)
        if (trace.byThread[t] != std::vector<std::uint64_t>{t})
            failure += " task " + std::to_string(t) + " not joined;";
    for (const std::future<void>& h : TracedHandles())
        if (h.valid())
            failure += " handle left filled;";
    std::fputs(failure.c_str(), stderr);
    std::_Exit(failure.empty() ? 0 : 2);
}

// Sixteen threads, one index each: the odd ones report at the same moment, the even ones
// (the calling thread among them) keep running.
void ReportOnHalfTheThreads() {
    static std::atomic<unsigned int> reporters{0};
    const auto kernel = [](std::uint64_t i) {
        if (i % 2 == 0)
            RunUntilTheProcessEnds();
        reporters++;
        while (reporters < 8)
            std::this_thread::yield();
        ReportError("Corvane/Corvane.cpp", 251, "Execute::<lambda_1>::operator ()",
                    "Could not find a source feature");
    };
    ThreadPool::ParallelFor(0, 16, kernel, 16, ThreadPool::ParallelType::Async, Schedule::Static,
                            128);
}

// Task 2 takes the ordinary exit sequence, which releases the task-handle lists while the
// loop's other threads still run.
void ExitFromATask() {
    static std::atomic<unsigned int> running{0};
    const auto kernel = [](unsigned int thread, std::uint64_t) {
        running++;
        if (thread != 2)
            RunUntilTheProcessEnds();
        while (running < 4)
            std::this_thread::yield();
        std::exit(3);
    };
    ThreadPool::ParallelFor(0, 4, kernel, 4, ThreadPool::ParallelType::Async, Schedule::Static,
                            128);
}

} // namespace

TEST(ThreadPoolDeathTest, TaskThatCannotStartIsRethrownAfterTheOthersAreJoined) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartTasksUntilTheAddressSpaceRunsOut(), testing::ExitedWithCode(0), "^$");
}

TEST(ThreadPoolDeathTest, FatalReportsOnSeveralTasksGiveOneTextAndEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReportOnHalfTheThreads(), testing::ExitedWithCode(1),
                "^\\[ERROR\\] Corvane/Corvane.cpp \\(Line 251\\)\n        "
                "Execute::<lambda_1>::operator \\(\\)\n        Could not find a source feature\n$");
}

TEST(ThreadPoolDeathTest, ExitDuringALoopWaitsForNoTask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitFromATask(), testing::ExitedWithCode(3), "^$");
}
