// End-to-end runs of the built tool on the fixture images: the whole standard output, standard
// error and exit status of each run. Times are matched by pattern; totals are printed with six
// significant digits, which the varying order of the parallel additions never reaches here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string FixtureDir = TEST_SOURCE_DIR "/tests/fixtures/corvane";

struct RunResult {
    std::string out, err;
    int status; // exit status, or 128 + signal
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the tool in the fixture folder, so file names in messages stay short, with argv[0]
// "Corvane"; addressSpace, when not 0, caps the child's address space in bytes.
RunResult RunCorvane(const std::vector<std::string>& args, rlim_t addressSpace = 0) {
    char outPath[] = "/tmp/corvane-out-XXXXXX";
    char errPath[] = "/tmp/corvane-err-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    EXPECT_GE(outFd, 0);
    EXPECT_GE(errFd, 0);
    std::vector<std::string> words = {"Corvane"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(FixtureDir.c_str()) != 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
            _exit(126);
        const rlimit limit{addressSpace, addressSpace};
        if (addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(125);
        execv(CORVANE_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    RunResult run{ReadFile(outPath), ReadFile(errPath),
                  WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    unlink(outPath);
    unlink(errPath);
    return run;
}

std::string Error(int line, const std::string& function, const std::string& message) {
    return "[ERROR] Corvane/Corvane.cpp (Line " + std::to_string(line) + ")\n        " + function +
           "\n        " + message + "\n";
}

std::string Usage(const std::string& halfRes = "5", const std::string& fitDev = "1.000000",
                  const std::string& num = "-1 1000", const std::string& strat = "2 8") {
    return "Usage Corvane:\n"
           "\t --in <input source> <input target>\n"
           "\t[--mask <input source mask> <input target mask>]\n"
           "\t[--tavixHalfRes <Tavix radius resolution>=" +
           halfRes +
           "]\n"
           "\t[--tavixRadius <Tavix radius>=<Tavix half resolution>*2.000000]\n"
           "\t[--fitDev <fit deviation>=" +
           fitDev +
           "]\n"
           "\t[--tavixNum <number of source tavix descriptors, number of target tavix "
           "descriptors>=" +
           num +
           "]\n"
           "\t[--stratified <stratified source sampling resolution, stratified target sampling "
           "resolution>=" +
           strat +
           "]\n"
           "\t[--noColor]\n"
           "\t[--noNormalize]\n"
           "\t[--keepUnsupported]\n"
           "\t[--verbose]\n";
}

void ExpectRun(const RunResult& run, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, status);
}

bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Verbose lines end in a time, "<seconds>.<tenths> (s)"; every such time becomes "T (s)", so
// that the rest of the text can be compared exactly.
std::string WithoutTimes(const std::string& out) {
    std::istringstream lines(out);
    std::string result, line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.rfind(' ', line.size() >= 5 ? line.size() - 5 : 0);
        if (line.ends_with(" (s)") && space != std::string::npos) {
            const std::string time = line.substr(space + 1, line.size() - 4 - (space + 1));
            const std::size_t dot = time.find('.');
            if (dot != std::string::npos && dot + 2 == time.size() &&
                IsDigits(time.substr(0, dot)) && IsDigits(time.substr(dot + 1)))
                line = line.substr(0, space + 1) + "T (s)";
        }
        result += line + "\n";
    }
    return result;
}

void ExpectVerbose(const RunResult& run, const std::string& out) {
    EXPECT_EQ(WithoutTimes(run.out), out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(Corvane, UsageTextShowsTheValuesAfterTheParse) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::string wordWarning =
        "[WARNING] Tessik/CmdLineParser.h (Line 183)\n"
        "          Quorvel::CmdLineParse\n"
        "          Parameter name should be of the form --<name>: scene.png\n";
    const Case cases[] = {
        {{}, Usage(), ""},
        {{"--tavixHalfRes", "7"}, Usage("7"), ""},
        {{"--tavixNum", "3000000000", "5", "--stratified", "0", "4294967295", "--fitDev", "0.25"},
         Usage("5", "0.250000", "-1294967296 5", "0 -1"),
         ""},
        {{"--tavixRadius", "3.5", "--noColor", "--verbose"}, Usage(), ""},
        // A lone word after --in leaves it absent.
        {{"--in", "scene.png"}, Usage(), wordWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectRun(RunCorvane(c.args), c.out, c.err, 1);
    }
}

TEST(Corvane, HalfResolutionAboveSixteen) {
    for (const char* n : {"17", "4294967295"}) {
        SCOPED_TRACE(n);
        ExpectRun(RunCorvane({"--in", "scene.png", "shifted.png", "--tavixHalfRes", n}), "",
                  Error(268, "Execute", std::string("Max radius exceeded: ") + n + " : 16"), 1);
    }
}

// One line per target, in target order; a target without features adds nothing.
TEST(Corvane, PlainResultLines) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--in", "scene.png", "shifted.png"}, "0.181253\n"},
        {{"--in", "scene.png", "shifted.png:scene.png:other.png:black.png"},
         "0.181253\n0.0639695\n0.530735\n0\n"},
        {{"--in", "scene.png", "black.png"}, "0\n"},
        {{"--in", "scene.png", ""}, ""},
        {{"--in", "scene.png", "shifted.png", "--noColor"}, "0.0862533\n"},
        // Identical images, the same selection on both sides, and descriptors that do not
        // depend on the frames' random draws (one bin): every target descriptor is in the source.
        {{"--in", "scene.png", "scene.png", "--tavixHalfRes", "0", "--tavixRadius", "3",
          "--stratified", "2", "2", "--tavixNum", "4294967295", "4294967295"},
         "0\n"},
        {{"--in", "scene.png", "shifted.png", "--noNormalize"}, "22.558\n"},
        {{"--in", "scene.png", "shifted.png", "--stratified", "0", "0"}, "2.37629\n"},
        {{"--in", "scene.png", "shifted.png", "--stratified", "0", "0", "--noColor"}, "1.08488\n"},
        // The decoders feed the same pixels: a BMP source gives the PNG's result.
        {{"--in", "scene.bmp", "shifted.png"}, "0.181253\n"},
        // Without a mask the flag changes nothing.
        {{"--in", "scene.png", "shifted.png", "--keepUnsupported"}, "0.181253\n"},
        // fitDev 0 makes every gradient NaN: no descriptor, no feature, and the run goes on.
        {{"--in", "scene.png", "shifted.png", "--fitDev", "0"}, "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectRun(RunCorvane(c.args), c.out, "", 0);
    }
}

TEST(Corvane, IdenticalImagesAtHigherResolutionDifferOnlyInTheLastBits) {
    // The frames' random second axes leave rounding noise, nothing more.
    const RunResult run = RunCorvane({"--in", "scene.png", "scene.png", "--stratified", "1", "1",
                                      "--tavixNum", "4294967295", "4294967295"});
    ASSERT_EQ(run.status, 0);
    EXPECT_LT(std::strtod(run.out.c_str(), nullptr), 1e-20) << run.out;
}

TEST(Corvane, VerboseLines) {
    ExpectVerbose(RunCorvane({"--in", "scene.png", "shifted.png", "--verbose"}),
                  "Source features ( 432 ): T (s)\n"
                  "Target features ( 30 ): T (s)\n"
                  "Closest features ( 0.181253 ) T (s)\n");
    ExpectVerbose(RunCorvane({"--verbose", "--in", "scene.png", "shifted.png:black.png:other.png"}),
                  "Source features ( 432 ): T (s)\n"
                  "Target features[0] ( 30 ): T (s)\n"
                  "Closest features[0 ] ( 0.181253 ) T (s)\n"
                  "Target features[1] ( 0 ): T (s)\n"
                  "Closest features[1 ] ( 0 ) T (s)\n"
                  "Target features[2] ( 20 ): T (s)\n"
                  "Closest features[2 ] ( 0.530735 ) T (s)\n");
    ExpectVerbose(RunCorvane({"--in", "scene.png", "", "--verbose"}),
                  "Source features ( 432 ): T (s)\n");
    // Normalisation changes the total, not the counts.
    ExpectVerbose(RunCorvane({"--in", "scene.png", "shifted.png", "--verbose", "--noNormalize"}),
                  "Source features ( 432 ): T (s)\n"
                  "Target features ( 30 ): T (s)\n"
                  "Closest features ( 22.558 ) T (s)\n");
    ExpectVerbose(
        RunCorvane({"--in", "scene.png", "shifted.png", "--verbose", "--stratified", "0", "0"}),
        "Source features ( 1728 ): T (s)\n"
        "Target features ( 1000 ): T (s)\n"
        "Closest features ( 2.37629 ) T (s)\n");
}

TEST(Corvane, Masks) {
    // An empty mask entry: that target is extracted without a mask. A trailing ':' adds no
    // entry to either list.
    ExpectVerbose(RunCorvane({"--in", "scene.png", "shifted.png:shifted.png", "--mask", "mask.png",
                              ":mask.png", "--verbose"}),
                  "Source features ( 272 ): T (s)\n"
                  "Target features[0] ( 30 ): T (s)\n"
                  "Closest features[0 ] ( 0.318745 ) T (s)\n"
                  "Target features[1] ( 21 ): T (s)\n"
                  "Closest features[1 ] ( 0.132737 ) T (s)\n");
    ExpectRun(RunCorvane({"--in", "scene.png", "shifted.png:scene.png:", "--mask", "mask.png",
                          "mask.png:mask-white.png"}),
              "0.132737\n0.241524\n", "", 0);
    // A mask without a masked-out pixel changes nothing.
    ExpectRun(RunCorvane({"--in", "scene.png", "shifted.png", "--mask", "mask-white.png",
                          "mask-white.png"}),
              "0.181253\n", "", 0);
    // A PBM mask whose set pixels are the PNG mask's white ones.
    ExpectRun(RunCorvane({"--in", "scene.png", "shifted.png:shifted.png", "--mask", "mask.pbm",
                          ":mask.pbm"}),
              "0.318745\n0.132737\n", "", 0);
    // Kept unsupported descriptors: the mask still weights the fit, but nothing is cleared.
    ExpectVerbose(RunCorvane({"--in", "scene.png", "shifted.png:shifted.png", "--mask", "mask.png",
                              ":mask.png", "--verbose", "--keepUnsupported"}),
                  "Source features ( 424 ): T (s)\n"
                  "Target features[0] ( 30 ): T (s)\n"
                  "Closest features[0 ] ( 0.211457 ) T (s)\n"
                  "Target features[1] ( 30 ): T (s)\n"
                  "Closest features[1 ] ( 0.330904 ) T (s)\n");
}

TEST(Corvane, FatalErrorsOfTheRun) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::string noSource =
        Error(251, "Execute::<lambda_1>::operator ()", "Could not find a source feature");
    const std::string resolutions = "Image and mask resolutions don't match: ";
    const Case cases[] = {
        // The source list is empty; a target without features still gets its line.
        {{"--in", "scene.png", "shifted.png", "--tavixNum", "0", "1000"}, "", noSource},
        {{"--in", "scene.png", "black.png:shifted.png", "--tavixNum", "0", "1000"},
         "0\n",
         noSource},
        // Counts are compared after the source is extracted, targets first.
        {{"--in", "scene.png", "shifted.png:other.png", "--mask", "mask.png",
          "mask.png:mask.png:mask.png"},
         "",
         Error(225, "Execute", "Number of targets and masks don't match: 2 != 3")},
        {{"--in", "scene.png", "shifted.png", "--mask", "mask.png", ""},
         "",
         Error(225, "Execute", "Number of targets and masks don't match: 1 != 0")},
        {{"--in", "large.png", "x.png", "--mask", "mask-320x240.png", "y.png"},
         "",
         Error(171, "GetFeatures", resolutions + "640 x 480 != 320 x 240")},
        {{"--in", "large.png", "x.png", "--mask", "mask-480x640.png", "y.png"},
         "",
         Error(171, "GetFeatures", resolutions + "640 x 480 != 480 x 640")},
        {{"--in", "scene.png", "black.png:shifted.png", "--mask", "mask.png", ":mask-320x240.png"},
         "0\n",
         Error(171, "GetFeatures", resolutions + "48 x 36 != 320 x 240")},
        // A single ':' is one target with an empty name, which no reader takes.
        {{"--in", "scene.png", ":"},
         "",
         "[ERROR] Tessik/Image.h (Line 90)\n"
         "        Quorvel::ImageReader<8>::ReadColor\n"
         "        Unknown image file extension (expected png, jpeg, jpg, bmp or pbm): \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectRun(RunCorvane(c.args), c.out, c.err, 1);
    }
}

TEST(Corvane, LinesWrittenBeforeAFailureStay) {
    const RunResult noSource =
        RunCorvane({"--in", "scene.png", "shifted.png", "--tavixNum", "0", "1000", "--verbose"});
    EXPECT_EQ(WithoutTimes(noSource.out),
              "Source features ( 0 ): T (s)\nTarget features ( 30 ): T (s)\n");
    EXPECT_EQ(noSource.err,
              Error(251, "Execute::<lambda_1>::operator ()", "Could not find a source feature"));
    EXPECT_EQ(noSource.status, 1);

    const RunResult counts = RunCorvane({"--in", "scene.png", "shifted.png:other.png", "--mask",
                                         "mask.png", "a.png:b.png:c.png", "--verbose"});
    EXPECT_EQ(WithoutTimes(counts.out), "Source features ( 272 ): T (s)\n");
    EXPECT_EQ(counts.err, Error(225, "Execute", "Number of targets and masks don't match: 2 != 3"));
    EXPECT_EQ(counts.status, 1);
}

TEST(Corvane, EveryPipelineRuns) {
    // A radius of 4 keeps every disk well inside the image, so no two block winners tie.
    const char* const totals[2][17] = {
        {"0", "0.0114282", "0.0217148", "0.0278589", "0.0307789", "0.0384667", "0.0500634",
         "0.0575673", "0.0676398", "0.0769197", "0.0768953", "0.0807336", "0.0861146", "0.0883343",
         "0.0914491", "0.0937747", "0.105409"},
        {"0.00224754", "0.0392361", "0.069579", "0.0783638", "0.0795502", "0.0893549", "0.112842",
         "0.122527", "0.143242", "0.161635", "0.160017", "0.167783", "0.180302", "0.184047",
         "0.188783", "0.19524", "0.221264"},
    };
    for (int color = 0; color < 2; color++)
        for (int n = 0; n <= 16; n++) {
            SCOPED_TRACE(testing::Message() << "colour " << color << ", half resolution " << n);
            std::vector<std::string> args = {
                "--in",          "scene.png", "shifted.png", "--tavixHalfRes", std::to_string(n),
                "--tavixRadius", "4"};
            if (color == 0)
                args.push_back("--noColor");
            ExpectRun(RunCorvane(args), std::string(totals[color][n]) + "\n", "", 0);
        }
}

TEST(Corvane, OutOfMemoryEndsWithADiagnostic) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // The colour descriptor grid of a 640 x 480 image at half resolution 16 takes 10.7 GB.
    const RunResult run =
        RunCorvane({"--in", "large.png", "large.png", "--tavixHalfRes", "16"}, rlim_t(2) << 30);
    ExpectRun(run, "", Error(73, "main", "Out of memory"), 1);
}

TEST(Corvane, CappedAddressSpaceEndsInAResultOrADiagnostic) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // From too little room to load the image to enough for the run: whatever runs out first
    // (memory, a thread's stack, the image library's buffers) gives a diagnostic, never a signal
    // or a hang. Which one it is depends on when the previous loop's threads are gone.
    for (const rlim_t megabytes : {15, 20, 40, 60, 100, 400}) {
        SCOPED_TRACE(testing::Message() << megabytes << " MB");
        const RunResult run = RunCorvane(
            {"--in", "scene.png", "shifted.png", "--tavixHalfRes", "8"}, megabytes << 20);
        if (run.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.out.ends_with("\n") && std::stod(run.out) > 0) << run.out;
        } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.find("[ERROR]") != std::string::npos && run.err.ends_with("\n"))
                << run.err;
        }
    }
}

} // namespace
