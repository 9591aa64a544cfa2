// What the reader tests share: a scratch folder for written files, the exact-text match of
// a failing read (standard error as a whole, exit status 1) and the decoded RGB buffer as
// a vector. Every failing read runs in a child process, since failures end the process.
#pragma once

#include "Tessik/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// A buffer that cannot be had must come back as null so the reader can say so; by default
// AddressSanitizer would end the process with its own report instead. A sanitizer report
// must show as a signal: its default exit status 1 is also a reader's failure status.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:abort_on_error=1";
}
extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1";
}

namespace ImageTestSupport {

inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = testing::TempDir() + "readers-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern + "/";
    }();
    return folder;
}

// Removed once all tests have run, in the test program itself and never in a death test's
// child, which ends inside its statement.
struct ScratchCleanup : testing::Environment {
    void TearDown() override { std::filesystem::remove_all(ScratchFolder()); }
};
inline testing::Environment* const scratchCleanup =
    testing::AddGlobalTestEnvironment(new ScratchCleanup);

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = ScratchFolder() + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Fixture(const std::string& name) {
    return std::string(TEST_SOURCE_DIR) + "/tests/fixtures/images/" + name;
}

// The whole text and nothing else, every regex character taken literally.
inline std::string Exactly(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// The three-line "[ERROR]" diagnostic as standard error shows it, line end included.
inline std::string ErrorLines(const std::string& source, int line, const std::string& function,
                              const std::string& message) {
    const std::string indent(8, ' ');
    return "[ERROR] " + source + " (Line " + std::to_string(line) + ")\n" + indent + function +
           "\n" + indent + message + "\n";
}

struct RGB {
    unsigned int width = 0, height = 0;
    std::vector<unsigned char> bytes;
};

inline RGB ReadRGB(const std::string& path) {
    RGB rgb;
    const std::unique_ptr<unsigned char[]> bytes(
        Quorvel::ImageReader<8>::ReadColor(path, rgb.width, rgb.height));
    rgb.bytes.assign(bytes.get(), bytes.get() + std::size_t(rgb.width) * rgb.height * 3);
    return rgb;
}

// For a death test's child: from here on the process may map only headroom bytes more, so
// a buffer sized by what a file claims rather than by what it holds fails to be had.
inline void CapAddressSpace(std::size_t headroom) {
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%llu", &pages) != 1)
        std::abort();
    std::fclose(statm);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::abort();
}

// Status 0 tells a read that wrongly succeeded from the failure expected.
[[noreturn]] inline void ReadAndExit(const std::string& path) {
    unsigned int width = 0, height = 0;
    delete[] Quorvel::ImageReader<8>::ReadColor(path, width, height);
    std::exit(0);
}

// The same after AddressSanitizer's own line on a failed allocation, when it writes one.
inline std::string ExactlyAfterAllocationNote(const std::string& text) {
    return "^(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?" +
           Exactly(text).substr(1);
}

// Every row straight through the reader, without ReadColor's whole-image buffer.
[[noreturn]] inline void ReadRowsAndExit(const std::string& path) {
    unsigned int width = 0, height = 0, channels = 0;
    const std::unique_ptr<Quorvel::ImageReader<8>> reader(
        Quorvel::GetImageReader(path, width, height, channels));
    std::vector<unsigned char> row(std::size_t(width) * channels);
    for (unsigned int y = 0; reader && y < height; y++)
        reader->nextRow(row.data());
    std::exit(0);
}

inline void ExpectReadFails(const std::string& path, const std::string& stderrText) {
    EXPECT_EXIT(ReadAndExit(path), testing::ExitedWithCode(1), Exactly(stderrText));
}

} // namespace ImageTestSupport
