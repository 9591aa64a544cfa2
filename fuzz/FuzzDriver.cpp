// Mutation fuzzing of the image readers with no fuzzing package: seed images of all four
// formats (committed fixtures, and files written here through libpng and libjpeg) are
// mutated, and every input is decoded by the reader program in a process of its own, since
// each reader failure ends its process by design. A fault is a signal, an exit status other
// than 0 or 1, a sanitizer report or a hang; its input is kept to become a regression fixture.
#include "tests/ImageWriters.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The child processes get this environment, which includes the sanitizer options that main sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

// main picks a random extension as rng() % 4, which relies on there being four entries here.
const char* const extensions[] = {"png", "jpg", "bmp", "pbm"};

// The extension is lower-case with no dot, and "jpeg" is stored as "jpg"; bytes hold the whole
// file.
struct Seed {
    std::string extension, bytes;
};

// hardware_concurrency may return 0, so max raises the default job count to at least 1.
struct Options {
    std::string reader, out;
    std::vector<std::string> seedFolders;
    double seconds = 55, timeout = 10;
    unsigned int jobs = std::max(1u, std::thread::hardware_concurrency());
    unsigned long long seed = 1;
};

// Exits with status 2, the same status as a failed spawn.
[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: fuzz_driver --reader PROGRAM --out FOLDER [--seeds FOLDER]... "
                         "[--seconds S] [--jobs N] [--timeout S] [--seed N]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        // Every option takes a value, so a name in the last position prints the usage message.
        if (i + 1 >= argc)
            Usage();
        const std::string value = argv[++i];
        if (name == "--reader")
            options.reader = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--seeds")
            options.seedFolders.push_back(value);
        else if (name == "--seconds")
            options.seconds = std::stod(value);
        else if (name == "--jobs")
            options.jobs = unsigned(std::stoul(value));
        else if (name == "--timeout")
            options.timeout = std::stod(value);
        else if (name == "--seed")
            options.seed = std::stoull(value);
        else
            Usage();
    }
    // A zero job count is rejected, since workers step through the seeds by the job count and none
    // would be started.
    if (options.reader.empty() || options.out.empty() || options.jobs == 0)
        Usage();
    return options;
}

// A file that cannot be opened gives an empty string, because the failed stream yields an empty
// iterator range.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the reader is started.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Encoder output of the kinds the PNG and JPEG readers meet, small so runs stay fast.
void WriteEncoderSeeds(const fs::path& folder) {
    using ImageWriters::PNGImage;
    // Each PNG seed is 11 x 7; palette images get four colours, and transparent ones get alpha for
    // the first two entries.
    const auto png = [&](const char* name, int colorType, int bitDepth, bool interlaced,
                         bool transparent) {
        PNGImage image;
        image.width = 11;
        image.height = 7;
        image.colorType = colorType;
        image.bitDepth = bitDepth;
        image.interlaced = interlaced;
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            image.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
        if (transparent)
            image.paletteAlpha = {0, 128};
        const std::size_t rowBytes = ImageWriters::PNGRowBytes(image);
        image.rows = ImageWriters::Pattern(unsigned(rowBytes), image.height, 1);
        // Pattern bytes are masked so every index stays inside the four-entry palette: at depth 8,
        // & 0x03 gives 0 to 3, and at depth 4, & 0x11 leaves each nibble at 0 or 1.
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            for (unsigned char& b : image.rows)
                b &= bitDepth == 8 ? 0x03 : 0x11;
        ImageWriters::WritePNG((folder / name).string(), image);
    };
    png("gray.png", PNG_COLOR_TYPE_GRAY, 8, false, false);
    png("gray-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false);
    png("rgb.png", PNG_COLOR_TYPE_RGB, 8, false, false);
    png("rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false);
    png("palette.png", PNG_COLOR_TYPE_PALETTE, 8, false, false);
    png("palette-trns.png", PNG_COLOR_TYPE_PALETTE, 8, false, true);
    png("palette4.png", PNG_COLOR_TYPE_PALETTE, 4, false, false);
    png("gray16.png", PNG_COLOR_TYPE_GRAY, 16, false, false);
    png("gray1.png", PNG_COLOR_TYPE_GRAY, 1, false, false);
    png("rgb-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, false);
    png("palette-interlaced.png", PNG_COLOR_TYPE_PALETTE, 8, true, true);

    // Each JPEG seed is 19 x 13 at quality 75; the two-component image is declared with an unknown
    // colour space.
    const auto jpeg = [&](const char* name, int components, J_COLOR_SPACE space, bool progressive) {
        ImageWriters::JPEGImage image;
        image.width = 19;
        image.height = 13;
        image.components = components;
        image.inColorSpace = space;
        image.progressive = progressive;
        image.quality = 75;
        image.pixels = ImageWriters::Pattern(image.width, image.height, unsigned(components));
        ImageWriters::WriteJPEG((folder / name).string(), image);
    };
    jpeg("gray.jpg", 1, JCS_GRAYSCALE, false);
    jpeg("rgb.jpg", 3, JCS_RGB, false);
    jpeg("progressive.jpg", 3, JCS_RGB, true);
    jpeg("cmyk.jpg", 4, JCS_CMYK, false);
    jpeg("two.jpg", 2, JCS_UNKNOWN, false);
}

std::vector<Seed> LoadSeeds(const std::vector<std::string>& folders) {
    std::vector<Seed> seeds;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            std::string extension = entry.path().extension().string();
            if (!extension.empty())
                extension.erase(0, 1);
            for (char& c : extension)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (extension == "jpeg")
                extension = "jpg";
            // Files whose extension is not one of the four formats are skipped.
            for (const char* known : extensions)
                if (extension == known)
                    seeds.push_back({extension, ReadBytes(entry.path())});
        }
    return seeds;
}

// Mutated chunks would mostly stop at libpng's checksum; fixing it lets them reach the
// decoder.
void FixPNGChecksums(std::string& data) {
    // Only data that begins with the eight-byte PNG signature is changed.
    if (data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return;
    std::size_t at = 8;
    // Chunks are walked in order: a 4-byte big-endian length, 4 bytes of type, the data, then a
    // 4-byte CRC over type and data. For example, a chunk at 8 with length 13 has its CRC at 29 to
    // 32, and the next chunk starts at 33.
    while (at + 12 <= data.size()) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(data[i])); };
        // The length is held in 64 bits, so at + 12 + length cannot wrap even for a mutated length
        // near 2^32.
        const std::uint64_t length =
            byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // The walk stops at the first chunk that runs past the end, so chunks after it keep
        // whatever checksum they have.
        if (at + 12 + length > data.size())
            return;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(data.data() + at + 4), uInt(length + 4));
        for (int k = 0; k < 4; k++)
            data[at + 8 + length + k] = char(crc >> (24 - 8 * k));
        at += 12 + length;
    }
}

// Applies one to four mutations, each one of eleven kinds, then caps the result at 65536 bytes.
// Only three results in four get their PNG checksums repaired, so some bad-checksum inputs still
// reach the reader.
std::string Mutate(std::string data, const std::vector<Seed>& seeds, Rng& rng) {
    static const std::uint32_t interesting[] = {
        0,      1,      2,      7,     8,      16,      0x7F,       0x80,       0xFF,      0x100,
        0x7FFF, 0x8000, 0xFFFF, 65500, 100000, 1 << 24, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // Returns 0 when n is 0, which avoids taking a remainder by zero on empty data; on empty
    // input, case 4 then erases nothing at 0.
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
    const int count = 1 + int(rng() % 4);
    for (int m = 0; m < count; m++) {
        const std::size_t size = data.size();
        switch (rng() % 11) {
        case 0: // one bit
            if (size)
                data[below(size)] ^= char(1 << (rng() % 8));
            break;
        case 1: // one byte, any value
            if (size)
                data[below(size)] = char(rng());
            break;
        case 2: { // a header field: 1, 2 or 4 bytes of an interesting value, either byte order
            // The width is 1, 2 or 4 bytes.
            const std::size_t width = std::size_t(1) << (rng() % 3);
            if (size < width)
                break;
            // Positions are limited to the first 64 bytes, where header fields lie, and to size -
            // width, so the write stays inside the data; for size 10 and width 4, at is between 0
            // and 6.
            const std::size_t at = below(std::min<std::size_t>(size - width + 1, 64));
            const std::uint32_t value = interesting[below(std::size(interesting))];
            const bool bigEndian = rng() % 2;
            for (std::size_t k = 0; k < width; k++)
                data[at + k] = char(value >> (8 * (bigEndian ? width - 1 - k : k)));
            break;
        }
        case 3: // cut the end off
            // The new length is from 0 to size, so the data can also stay whole.
            data.resize(below(size + 1));
            break;
        case 4: { // drop a block
            const std::size_t at = below(size),
                              length = below(std::min<std::size_t>(size - at, 64) + 1);
            data.erase(at, length);
            break;
        }
        case 5: { // repeat a block
            if (!size)
                break;
            const std::size_t from = below(size),
                              length = 1 + below(std::min<std::size_t>(size - from, 256));
            data.insert(below(size + 1), data.substr(from, length));
            break;
        }
        case 6: { // random bytes in between
            std::string bytes(1 + below(16), '\0');
            for (char& c : bytes)
                c = char(rng());
            data.insert(below(size + 1), bytes);
            break;
        }
        case 7: { // the head of this input and the tail of another
            // Splices in part of a random seed, which may be this input's own seed.
            const Seed& other = seeds[below(seeds.size())];
            data =
                data.substr(0, below(size + 1)) + other.bytes.substr(below(other.bytes.size() + 1));
            break;
        }
        case 8: { // a decimal number, for the text headers
            static const char* const numbers[] = {
                "0",          "1",          "-1",          "9",  "2147483647",
                "2147483648", "4294967296", "99999999999", "+3", "-"};
            data.insert(below(size + 1), numbers[below(std::size(numbers))]);
            break;
        }
        case 9: { // whitespace, a comment or a pixel character, for the text formats
            static const char* const pieces[] = {" ", "\n", "\t", "#",  "# comment\n", "#\n",
                                                 "0", "1",  "2",  "P1", "P4"};
            data.insert(below(size + 1), pieces[below(std::size(pieces))]);
            break;
        }
        default: // a byte from the ends of the range
            if (size)
                data[below(size)] = char(rng() % 2 ? 0xFF : 0x00);
            break;
        }
    }
    if (data.size() > (1 << 16))
        data.resize(1 << 16);
    // One input in four keeps its mutated checksums, so libpng's checksum failures are still
    // exercised.
    if (rng() % 4 != 0)
        FixPNGChecksums(data);
    return data;
}

// completed is true only for exit status 0 with no fault; exit status 1 sets neither field.
struct Verdict {
    bool fault, completed;
    std::string why;
};

// Runs the reader on one input in a child process, killed when it overruns the time out.
Verdict RunReader(const Options& options, const std::string& input, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The reader gets no input and its output is discarded; only stderr is kept, in the job's log,
    // which is truncated each run so an earlier report is not found again.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copies are made because argv needs non-const char pointers.
    std::string program = options.reader, file = input;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, which is why strerror takes
    // spawned.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "fuzz: cannot run %s: %s\n", program.c_str(), std::strerror(spawned));
        std::exit(2);
    }
    const Clock::time_point start = Clock::now();
    int status = 0;
    // Polls every millisecond without blocking; after a timeout the child is killed, then reaped
    // by a blocking wait.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > options.timeout) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {true, false, "hang"};
        }
        usleep(1000);
    }
    // The signal case comes first because WEXITSTATUS only means something after a normal exit.
    if (WIFSIGNALED(status))
        return {true, false, "signal " + std::to_string(WTERMSIG(status))};
    if (WEXITSTATUS(status) > 1)
        return {true, false, "exit status " + std::to_string(WEXITSTATUS(status))};
    // The log is checked only when the exit status is 0 or 1, to catch reports that did not change
    // the exit status.
    const std::string text = ReadBytes(log);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "runtime error:", "UndefinedBehaviorSanitizer", "DEADLYSIGNAL"})
        if (text.find(report) != std::string::npos)
            return {true, false, "sanitizer report"};
    return {false, WEXITSTATUS(status) == 0, ""};
}

} // namespace

// Sets the sanitizer options, prepares the output folder and seeds, runs the workers until the
// deadline or ten faults, and exits 1 if any fault was found.
int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // Reports must show as signals (the default exit status 1 is also a reader's failure),
    // and a buffer too large for the limit comes back as null for the reader to report.
    setenv("ASAN_OPTIONS",
           "abort_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=256:"
           "detect_leaks=1",
           1);
    setenv("UBSAN_OPTIONS", "abort_on_error=1:halt_on_error=1:print_stacktrace=1", 1);

    const fs::path out = fs::absolute(options.out);
    // Each run starts from an empty output folder, so inputs kept by an earlier run are deleted.
    fs::remove_all(out);
    fs::create_directories(out / "seeds");
    fs::create_directories(out / "work");
    WriteEncoderSeeds(out / "seeds");
    std::vector<std::string> folders = options.seedFolders;
    folders.push_back((out / "seeds").string());
    // The user's folders come first, then the seeds generated here.
    const std::vector<Seed> seeds = LoadSeeds(folders);
    std::printf("fuzz: %zu seeds, %u jobs, %.0f s, seed %llu\n", seeds.size(), options.jobs,
                options.seconds, options.seed);
    std::fflush(stdout);

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(long(options.seconds * 1000));
    // The counters are shared by all workers; the mutex only keeps printed lines from
    // interleaving.
    std::atomic<unsigned long> runs{0}, completed{0}, faults{0};
    std::mutex reportLock;
    std::vector<std::thread> workers;
    for (unsigned int job = 0; job < options.jobs; job++)
        workers.emplace_back([&, job] {
            // Each job has its own stream from --seed and its job number, so a given seed and job
            // count mutate in the same order again.
            Rng rng(options.seed * 1000003 + job);
            // Each job has its own log and its own input file, so jobs never overwrite each
            // other's files.
            const std::string log = (out / "work" / ("stderr-" + std::to_string(job))).string();
            // Every seed once as it is, then mutations until the time is up.
            for (std::size_t n = job; Clock::now() < deadline && faults < 10; n += options.jobs) {
                const Seed& seed = seeds[n < seeds.size() ? n : rng() % seeds.size()];
                const std::string data =
                    n < seeds.size() ? seed.bytes : Mutate(seed.bytes, seeds, rng);
                // Now and then under another format's name, so each reader meets the others' files.
                const std::string extension =
                    rng() % 10 == 0 ? extensions[rng() % 4] : seed.extension;
                const fs::path input =
                    out / "work" / ("input-" + std::to_string(job) + "." + extension);
                WriteBytes(input, data);
                const Verdict verdict = RunReader(options, input.string(), log);
                runs++;
                if (verdict.completed)
                    completed++;
                if (!verdict.fault)
                    continue;
                // Incrementing the atomic gives each kept fault a number of its own across
                // threads.
                const unsigned long number = ++faults;
                const fs::path kept = out / ("fault-" + std::to_string(number) + "." + extension);
                // The input and log are copied before this job's next run overwrites them.
                fs::copy_file(input, kept, fs::copy_options::overwrite_existing);
                fs::copy_file(log, kept.string() + ".log", fs::copy_options::overwrite_existing);
                const std::lock_guard<std::mutex> guard(reportLock);
                std::printf("fuzz: fault (%s): %s\n", verdict.why.c_str(), kept.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    std::printf(
        "fuzz: %lu inputs (%lu read to the end, the others ended by a reader), %lu faults\n",
        runs.load(), completed.load(), faults.load());
    if (faults > 0)
        std::printf(
            "fuzz: once fixed, keep each fault input in tests/fixtures/images/fuzz-found/\n");
    // A nonzero exit status tells a calling script that faults were found.
    return faults > 0 ? 1 : 0;
}
