/*
 * Checks two Platform services. Rand keeps a separate sequence on each thread, and every sequence
 * begins with the same fixed values. OpenForReading gives null for a missing file and returns a
 * file's bytes unchanged.
 */
#include "Tessik/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace Quorvel;

static std::vector<int> Draws(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back(Platform::Rand());
    return v;
}

// Each thread starts its own sequence at state 1, whatever the others draw.
TEST(Platform, RandSequenceStartsFreshOnEveryThread) {
    // The first five draws that every thread must see.
    const std::vector<int> first = {41, 18467, 6334, 26500, 19169};
    std::vector<std::vector<int>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&seen, t] { seen[t] = Draws(1000); });
    for (std::thread& t : threads)
        t.join();
    for (const std::vector<int>& s : seen) {
        EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 5), first);
        EXPECT_EQ(s, seen[0]);
        for (int r : s) {
            EXPECT_GE(r, 0);
            EXPECT_LE(r, Platform::RandMax);
        }
    }
}

TEST(Platform, OpenForReadingIsBinaryAndReportsFailureAsNull) {
    EXPECT_EQ(Platform::OpenForReading("/nonexistent/file.png"), nullptr);
    const std::string path = std::string(TEST_BINARY_DIR) + "/platform_bytes.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Carriage return, newline, 0x1A and a zero byte are what a text-mode stream could alter or
    // stop at.
    const unsigned char bytes[] = {'\r', '\n', 0x1A, 0, 0xFF};
    std::fwrite(bytes, 1, sizeof bytes, out);
    std::fclose(out);
    std::FILE* in = Platform::OpenForReading(path.c_str());
    ASSERT_NE(in, nullptr);
    // Room for more than five bytes, so a read of exactly five shows that nothing was added or
    // dropped.
    unsigned char back[8];
    EXPECT_EQ(std::fread(back, 1, sizeof back, in), sizeof bytes);
    EXPECT_EQ(0, std::memcmp(back, bytes, sizeof bytes));
    std::fclose(in);
}
