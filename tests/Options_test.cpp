// The tool's option objects, the order of `params` and list splitting. The objects are
// process-wide, so every test starts from copies taken before any test ran.
#include "Corvane/Options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace Quorvel;

// Pinning each option's declared type here means a change in Options.h fails to compile in this
// file. Otherwise it would show up as a runtime mismatch in Snapshot, which copies through
// decltype, or in State, which reads `value` for single options and `values[0]` and `values[1]`
// for pairs.
static_assert(std::is_same_v<decltype(in), CmdLineParameterArray<std::string, 2>>);
static_assert(std::is_same_v<decltype(mask), CmdLineParameterArray<std::string, 2>>);
static_assert(std::is_same_v<decltype(fitDev), CmdLineParameter<double>>);
static_assert(std::is_same_v<decltype(tavixHalfRes), CmdLineParameter<unsigned int>>);
static_assert(std::is_same_v<decltype(tavixRadius), CmdLineParameter<double>>);
static_assert(std::is_same_v<decltype(tavixNum), CmdLineParameterArray<unsigned int, 2>>);
static_assert(std::is_same_v<decltype(noColor), CmdLineReadable>);
static_assert(std::is_same_v<decltype(stratified), CmdLineParameterArray<unsigned int, 2>>);
static_assert(std::is_same_v<decltype(noNormalize), CmdLineReadable>);
static_assert(std::is_same_v<decltype(keepUnsupported), CmdLineReadable>);
static_assert(std::is_same_v<decltype(verbose), CmdLineReadable>);

namespace {

// Defined after the option objects in this file, so built after them.
struct Snapshot {
    // Each member is copy-initialised from its option object when `initial` is constructed during
    // static initialisation, so the copies hold the values from before any test or parse ran.
    decltype(in) inCopy = in;
    decltype(mask) maskCopy = mask;
    decltype(fitDev) fitDevCopy = fitDev;
    decltype(tavixHalfRes) tavixHalfResCopy = tavixHalfRes;
    decltype(tavixRadius) tavixRadiusCopy = tavixRadius;
    decltype(tavixNum) tavixNumCopy = tavixNum;
    decltype(noColor) noColorCopy = noColor;
    decltype(stratified) stratifiedCopy = stratified;
    decltype(noNormalize) noNormalizeCopy = noNormalize;
    decltype(keepUnsupported) keepUnsupportedCopy = keepUnsupported;
    decltype(verbose) verboseCopy = verbose;

    // Assigns every copy back, presence flags included, so a parse in one test cannot leak into
    // the next. A new option needs a line here, in the members above, in State, in `defaults`, in
    // `listing` and in the `order` vector.
    void restore() const {
        in = inCopy;
        mask = maskCopy;
        fitDev = fitDevCopy;
        tavixHalfRes = tavixHalfResCopy;
        tavixRadius = tavixRadiusCopy;
        tavixNum = tavixNumCopy;
        noColor = noColorCopy;
        stratified = stratifiedCopy;
        noNormalize = noNormalizeCopy;
        keepUnsupported = keepUnsupportedCopy;
        verbose = verboseCopy;
    }
};
// Restoring from this in TearDown as well as SetUp leaves the globals at their starting values for
// tests outside this fixture too, such as OptionsSplitList.
const Snapshot initial;

class Options : public testing::Test {
  protected:
    void SetUp() override { initial.restore(); }
    void TearDown() override { initial.restore(); }
};

// The mark prefixes every State entry, so comparing against `defaults` checks presence as well as
// value.
const char* Mark(const CmdLineReadable& option) {
    return option.present ? "+" : "-";
}

// Every option in `params` order as name, presence mark and values, keyed by name.
std::map<std::string, std::string> State() {
    // Precision 17 prints a double with enough digits to tell it from its neighbours. Short values
    // still print plainly: 1.5 gives "1.5" and 7.25 gives "7.25".
    auto text = [](const auto&... parts) {
        std::ostringstream stream;
        stream.precision(17);
        ((stream << parts), ...);
        return stream.str();
    };
    // Array options show both values joined by a comma, so `--in a b` gives "+a,b".
    return {
        {"in", text(Mark(in), in.values[0], ",", in.values[1])},
        {"mask", text(Mark(mask), mask.values[0], ",", mask.values[1])},
        {"fitDev", text(Mark(fitDev), fitDev.value)},
        {"tavixHalfRes", text(Mark(tavixHalfRes), tavixHalfRes.value)},
        {"tavixRadius", text(Mark(tavixRadius), tavixRadius.value)},
        {"tavixNum", text(Mark(tavixNum), tavixNum.values[0], ",", tavixNum.values[1])},
        {"noColor", Mark(noColor)},
        {"stratified", text(Mark(stratified), stratified.values[0], ",", stratified.values[1])},
        {"noNormalize", Mark(noNormalize)},
        {"keepUnsupported", Mark(keepUnsupported)},
        {"verbose", Mark(verbose)},
    };
}

// Every option starts absent. A leading "-" is the absence mark, not a sign: "-1" is an absent
// fitDev holding 1, as the checks on fitDev.value and tavixRadius.value confirm. 4294967295 is the
// largest 32-bit unsigned value.
const std::map<std::string, std::string> defaults = {
    {"in", "-,"},          {"mask", "-,"},
    {"fitDev", "-1"},      {"tavixHalfRes", "-5"},
    {"tavixRadius", "-0"}, {"tavixNum", "-4294967295,1000"},
    {"noColor", "-"},      {"stratified", "-2,8"},
    {"noNormalize", "-"},  {"keepUnsupported", "-"},
    {"verbose", "-"},
};

// Each name is written as a tab, "--", the name and a newline, in `params` order. The parser
// prints the same text after an invalid option, as the third parse case expects.
const char* const listing = "\t--in\n\t--mask\n\t--fitDev\n\t--tavixHalfRes\n\t--tavixRadius\n"
                            "\t--tavixNum\n\t--noColor\n\t--stratified\n\t--noNormalize\n"
                            "\t--keepUnsupported\n\t--verbose\n";

} // namespace

TEST_F(Options, DefaultsNamesAndListOrder) {
    EXPECT_EQ(State(), defaults);
    EXPECT_EQ(fitDev.value, 1.0);
    EXPECT_EQ(tavixRadius.value, 0.0);

    // Comparing the pointers checks membership and order together, and that order fixes the order
    // of the listing.
    const std::vector<CmdLineReadable*> order = {
        &in,      &mask,       &fitDev,      &tavixHalfRes,    &tavixRadius, &tavixNum,
        &noColor, &stratified, &noNormalize, &keepUnsupported, &verbose};
    EXPECT_EQ(params, order);
    std::string names;
    for (const CmdLineReadable* option : params)
        names += "\t--" + option->name + "\n";
    EXPECT_EQ(names, listing);
}

TEST_F(Options, ParseThroughParams) {
    struct Case {
        std::vector<std::string> words;
        std::map<std::string, std::string> changed;
        std::string errors;
    };
    // These strings include the header line and the line number inside CmdLineParser.h, so editing
    // that header changes these expectations.
    const std::string notAName = "[WARNING] Tessik/CmdLineParser.h (Line 183)\n"
                                 "          Quorvel::CmdLineParse\n"
                                 "          Parameter name should be of the form --<name>: ";
    const std::string invalid = "[WARNING] Tessik/CmdLineParser.h (Line 179)\n"
                                "          Quorvel::CmdLineParse\n"
                                "          Invalid option: ";
    // In the first case `--in` has one word where it takes two. The expected result leaves `in`
    // absent and reports the leftover "a". An unknown, case-mismatched name is reported with the
    // listing, and parsing goes on to set `verbose`. Colon lists are stored whole; only SplitList
    // cuts them.
    const Case cases[] = {
        {{"--in", "a"}, {}, notAName + "a\n"},
        {{"--noColor", "--in", "a", "b"}, {{"noColor", "+"}, {"in", "+a,b"}}, ""},
        {{"--NoColor", "--verbose"}, {{"verbose", "+"}}, invalid + "--NoColor\n" + listing},
        {{"--stratified", "0", "0", "--tavixNum", "0", "1000"},
         {{"stratified", "+0,0"}, {"tavixNum", "+0,1000"}},
         ""},
        {{"--in", "s.png", "t1.png:t2.png", "--mask", "m.png", "n1.png:n2.png", "--fitDev", "1.5",
          "--tavixHalfRes", "3", "--tavixRadius", "7.25", "--noNormalize", "--keepUnsupported"},
         {{"in", "+s.png,t1.png:t2.png"},
          {"mask", "+m.png,n1.png:n2.png"},
          {"fitDev", "+1.5"},
          {"tavixHalfRes", "+3"},
          {"tavixRadius", "+7.25"},
          {"noNormalize", "+"},
          {"keepUnsupported", "+"}},
         ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        SCOPED_TRACE("words " + line);
        // Every case runs inside one test, so without this each parse would start from the
        // previous case's values.
        initial.restore();
        // The parser takes `char*`, so the words are copied into strings that stay alive until the
        // parse is done.
        std::vector<std::string> texts = c.words;
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());

        // Warnings go to stderr and are compared exactly; an empty expectation means no warning
        // was printed.
        testing::internal::CaptureStderr();
        CmdLineParse(static_cast<int>(argv.size()), argv.data(), params);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);

        // The expected state is `defaults` with only the listed entries replaced, so any option
        // that changes unexpectedly fails the comparison.
        std::map<std::string, std::string> want = defaults;
        for (const auto& [name, text] : c.changed)
            want[name] = text;
        EXPECT_EQ(State(), want);
    }
}

TEST(OptionsSplitList, CutsAtEveryColon) {
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    // Only one empty piece at the very end is dropped. "a:" gives {"a"} and "a::" gives {"a", ""},
    // but leading and inner empty pieces are kept. Empty text gives no items, spaces are not
    // trimmed, and a drive-letter path is cut at its colon.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {"a:", {"a"}},
        {"a::b", {"a", "", "b"}},
        {":a", {"", "a"}},
        {":", {""}},
        {"a::", {"a", ""}},
        {"t1.png::t2.png", {"t1.png", "", "t2.png"}},
        {"C:\\x.png", {"C", "\\x.png"}},
        {" a : b ", {" a ", " b "}},
    };
    for (const Case& c : cases) {
        // The quotes make empty text and text with spaces visible in the trace.
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(SplitList(c.text), c.items);
    }
}
