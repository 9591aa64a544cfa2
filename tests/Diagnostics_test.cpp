/*
 * Checks the diagnostic helpers: the layout of composed messages and exception texts, warnings
 * that return, errors that end the process with status 1, and RunReportingExhaustion's fixed
 * last-resort texts. The file replaces the global operator new and delete so that a test can make
 * every allocation fail at once; the flag is set only inside death-test children, which also carry
 * the address-space cap, so the test process itself keeps working. Death tests compare the child's
 * whole standard error with anchored patterns.
 */
#include "Tessik/Diagnostics.h"
#include "Tessik/ThreadPool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvel;

// Once set, every allocation of the process fails, as when memory runs out in the middle of
// composing a report.
static std::atomic<bool> AllocationsFail(false);

// Checks the failure flag before any allocation; a zero-byte request is passed on as one byte.
void* operator new(std::size_t size) {
    if (AllocationsFail.load())
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Through a pointer the compiler cannot follow, which would otherwise take free() to meet
// pointers of new's own.
static void (*volatile Release)(void*) = std::free;
// Both deletes hand the pointer to the same release function, so memory from the replaced new is
// always freed with free(); the sized form ignores the size.
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}

// Lines after the first are indented by the tag's length plus one: "[WARNING]" has 9 characters,
// hence 10 spaces, and "[ERROR]" 7, hence 8; the composed text has no final line end, and negative
// numbers are printed as they are.
TEST(Diagnostics, ComposeMessageTexts) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {ComposeMessage("[WARNING]", "Tessik/CmdLineParser.h", 179, "Quorvel::CmdLineParse",
                        "Invalid option: ", "--foo"),
         "[WARNING] Tessik/CmdLineParser.h (Line 179)\n          Quorvel::CmdLineParse\n"
         "          Invalid option: --foo"},
        {ComposeMessage("[ERROR]", "Corvane/Corvane.cpp", 268, "Execute",
                        "Max radius exceeded: ", 17u, " : ", 16u),
         "[ERROR] Corvane/Corvane.cpp (Line 268)\n        Execute\n"
         "        Max radius exceeded: 17 : 16"},
        {ComposeMessage("[ERROR]", "Corvane/Corvane.cpp", 225, "Execute",
                        "Number of targets and masks don't match: ", std::uint64_t(3),
                        " != ", std::uint64_t(2)),
         "[ERROR] Corvane/Corvane.cpp (Line 225)\n        Execute\n"
         "        Number of targets and masks don't match: 3 != 2"},
        {ComposeMessage("[ERROR]", "f", -5, "g", "", -7),
         "[ERROR] f (Line -5)\n        g\n        -7"},
        {ComposeMessage("[ERROR]", "f", 1, "g", ""), "[ERROR] f (Line 1)\n        g\n        "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// "[EXCEPTION]" has 11 characters, so the indent is 12 spaces; what() returns the text without a
// final line end.
TEST(Diagnostics, ExceptionTextHasNoFinalLineEnd) {
    const Exception e("Include/Tavix.h", 155, "F", "Data grid has bad resolution: ", 4u, " x ", 3u,
                      " != ", 3u, " x ", 3u);
    EXPECT_STREQ(e.what(), "[EXCEPTION] Include/Tavix.h (Line 155)\n            F\n"
                           "            Data grid has bad resolution: 4 x 3 != 3 x 3");
    const Exception copy = e;
    EXPECT_EQ(copy.message, e.message);
}

// A warning appends a line end to the composed text and lets the caller go on.
TEST(Diagnostics, WarningGoesToStandardErrorAndReturns) {
    testing::internal::CaptureStderr();
    ReportWarning("Tessik/CmdLineParser.h", 183, "Quorvel::CmdLineParse",
                  "Parameter name should be of the form --<name>: ", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARNING] Tessik/CmdLineParser.h (Line 183)\n          Quorvel::CmdLineParse\n"
              "          Parameter name should be of the form --<name>: x\n");
}

TEST(DiagnosticsDeathTest, ErrorEndsWithStatusOneAndKeepsEarlierOutput) {
    // A death test sees only standard error, so the child sends its unflushed standard output
    // to a file of its own, which is read after the child has ended; the child must be a fork
    // that shares this file.
    GTEST_FLAG_SET(death_test_style, "fast");
    char outPath[] = "/tmp/diagnostics-out-XXXXXX";
    const int outFd = mkstemp(outPath);
    ASSERT_GE(outFd, 0);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(outFd, 1);
            std::cout << "partial";
            std::printf(" result");
            ReportError("Corvane/Corvane.cpp", 268, "Execute", "Max radius exceeded: ", 17u, " : ",
                        16u);
        },
        testing::ExitedWithCode(1),
        "^\\[ERROR\\] Corvane/Corvane.cpp \\(Line 268\\)\n        Execute\n"
        "        Max radius exceeded: 17 : 16\n$");
    char buffer[64] = {};
    // pread reads from offset 0 whatever the shared file position is after the child's writes; the
    // zeroed buffer and the guard below handle a failed read.
    const ssize_t got = pread(outFd, buffer, sizeof buffer - 1, 0);
    close(outFd);
    unlink(outPath);
    EXPECT_EQ(std::string(buffer, got > 0 ? std::size_t(got) : 0), "partial result");
}

TEST(DiagnosticsDeathTest, ManyThreadsReportingAtOnceGiveOneText) {
    // The threadsafe style starts the child afresh rather than forking this process as it stands,
    // before the child spawns its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Thirty-two threads report at once; the anchored pattern admits exactly one whole message, so
    // the other reports must print nothing at all.
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < 32; t++)
                threads.emplace_back([] {
                    ReportError("Corvane/Corvane.cpp", 251, "Execute::<lambda_1>::operator ()",
                                "Could not find a source feature");
                });
            for (std::thread& t : threads)
                t.join();
        },
        testing::ExitedWithCode(1),
        "^\\[ERROR\\] Corvane/Corvane.cpp \\(Line 251\\)\n        Execute::<lambda_1>::operator "
        "\\(\\)\n        Could not find a source feature\n$");
}

constexpr const char* OutOfMemoryText = "[ERROR] Corvane/Corvane.cpp (Line 73)\n"
                                        "        main\n"
                                        "        Out of memory\n";
constexpr const char* SystemErrorHead = "[ERROR] Corvane/Corvane.cpp (Line 76)\n"
                                        "        main\n"
                                        "        System error: ";

TEST(DiagnosticsDeathTest, ExhaustionInsideAReportStillEndsWithOneFixedText) {
    // The report's text cannot be allocated, so the report keeps its lock; the last resort must
    // not wait for it. A hang would end the child by the alarm instead.
    EXPECT_EXIT(
        {
            alarm(30);
            RunReportingExhaustion(
                [] {
                    // Set inside the child only, so from here on even the report's own text cannot
                    // be allocated.
                    AllocationsFail.store(true);
                    ReportError("Corvane/Corvane.cpp", 251, "Execute::<lambda_1>::operator ()",
                                "Could not find a source feature");
                    // Gives the body the int result type that RunReportingExhaustion passes
                    // through.
                    return 0;
                },
                OutOfMemoryText, SystemErrorHead);
        },
        testing::ExitedWithCode(1),
        "^\\[ERROR\\] Corvane/Corvane.cpp \\(Line 73\\)\n        main\n        Out of memory\n$");
}

// Leaves room for a few small allocations but not for a thread's stack.
void CapAddressSpaceNearItsSize() {
    // The first field of statm is the process's total size in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    // The cap is that size plus 1 MiB: 10000 pages of 4096 bytes, for instance, give 40960000 +
    // 1048576 bytes.
    const rlim_t cap = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
}

// The body does nothing, so within the capped space the only step that can fail is the start of
// the four threads.
void RunALoopOnFourThreads() {
    ThreadPool::ParallelFor(
        0, 1u << 20, [](std::uint64_t) {}, 4, ThreadPool::ParallelType::Async,
        ThreadPool::ScheduleType::Dynamic, 128);
}

// Under the cap a thread cannot get its stack, and the wrapper prints the system-error head
// followed by the system's description of the failure.
TEST(DiagnosticsDeathTest, ThreadThatCannotStartEndsWithAFixedText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    EXPECT_EXIT(
        {
            alarm(30);
            CapAddressSpaceNearItsSize();
            RunReportingExhaustion(
                [] {
                    RunALoopOnFourThreads();
                    return 0;
                },
                OutOfMemoryText, SystemErrorHead);
        },
        testing::ExitedWithCode(1),
        "^\\[ERROR\\] Corvane/Corvane.cpp \\(Line 76\\)\n        main\n"
        "        System error: Resource temporarily unavailable\n$");
}

// When the body returns normally, its return value comes back unchanged and neither fixed text is
// printed.
TEST(Diagnostics, BodyThatCompletesGivesItsStatus) {
    EXPECT_EQ(RunReportingExhaustion([] { return 7; }, OutOfMemoryText, SystemErrorHead), 7);
}
