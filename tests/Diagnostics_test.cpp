#include "Tessik/Diagnostics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvel;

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

TEST(Diagnostics, ExceptionTextHasNoFinalLineEnd) {
    const Exception e("Include/Tavix.h", 155, "F", "Data grid has bad resolution: ", 4u, " x ", 3u,
                      " != ", 3u, " x ", 3u);
    EXPECT_STREQ(e.what(), "[EXCEPTION] Include/Tavix.h (Line 155)\n            F\n"
                           "            Data grid has bad resolution: 4 x 3 != 3 x 3");
    const Exception copy = e;
    EXPECT_EQ(copy.message, e.message);
}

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
    const ssize_t got = pread(outFd, buffer, sizeof buffer - 1, 0);
    close(outFd);
    unlink(outPath);
    EXPECT_EQ(std::string(buffer, got > 0 ? std::size_t(got) : 0), "partial result");
}

TEST(DiagnosticsDeathTest, ManyThreadsReportingAtOnceGiveOneText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
