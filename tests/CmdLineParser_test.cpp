// Option classes and the parser: number words read exactly as formatted extraction yields them,
// all-or-nothing value reading, and the parse of whole command lines compared by the state of
// every option and the whole standard-error text.
#include "Tessik/CmdLineParser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Quorvel;

namespace {

// Mutable copies of the words, as the parser gets them from main.
struct Words {
    std::vector<std::string> texts;
    std::vector<char*> pointers;

    // The pointers are taken only after texts holds every word, and texts is never resized
    // afterwards, so each pointer stays valid for the object's lifetime and points at a writable,
    // null-terminated buffer.
    explicit Words(std::vector<std::string> words) : texts(std::move(words)) {
        for (std::string& text : texts)
            pointers.push_back(text.data());
    }
    // With no words this may return a null pointer; the tests only pair that with a count of 0, so
    // nothing is read through it.
    char** argv() { return pointers.data(); }
    // The count covers the words alone: there is no program name in front and no terminating null
    // pointer, unlike main's argv.
    int argc() const { return static_cast<int>(pointers.size()); }
};

// Expected text of the unknown-option warning: three header lines ending in the word, then one
// tab-indented "--name" line per known option, in the order given; for instance word "--x" and
// names {"a", "b"} end in "\t--a\n\t--b\n".
std::string InvalidOption(const std::string& word, const std::vector<std::string>& names) {
    std::string text = "[WARNING] Tessik/CmdLineParser.h (Line 179)\n"
                       "          Quorvel::CmdLineParse\n"
                       "          Invalid option: " +
                       word + "\n";
    for (const std::string& name : names)
        text += "\t--" + name + "\n";
    return text;
}

// Expected text of the warning for a word that does not begin with "--"; unlike InvalidOption, no
// list of names follows.
std::string NotAnOptionName(const std::string& word) {
    return "[WARNING] Tessik/CmdLineParser.h (Line 183)\n"
           "          Quorvel::CmdLineParse\n"
           "          Parameter name should be of the form --<name>: " +
           word + "\n";
}

} // namespace

TEST(CmdLineParser, NumberWordsKeepWhatTheExtractionYields) {
    struct Case {
        const char* word;
        unsigned int asUnsigned;
        double asDouble;
    };
    // Each row gives the value extraction leaves: a leading number is kept ("12abc" gives 12,
    // "0x10" stops at the x), a word with no number gives 0, an out-of-range unsigned word gives
    // 4294967295, and an empty or blank word leaves the default 7.
    const Case cases[] = {
        {"12abc", 12u, 12.0},
        {"abc", 0u, 0.0},
        {"-1", 4294967295u, -1.0},
        {"1.5", 1u, 1.5},
        {"1e3", 1u, 1000.0},
        {"0x10", 0u, 0.0},
        {"4294967296", 4294967295u, 4294967296.0},
        // Nothing to extract: the value stays as it was.
        {"", 7u, 7.0},
        {"   ", 7u, 7.0},
    };
    // Fresh options on each pass, so every row starts from the defaults of 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("word \"") + c.word + "\"");
        CmdLineParameter<unsigned int> u("u", 7u);
        CmdLineParameter<double> d("d", 7.0);
        CmdLineParameterArray<unsigned int, 2> pair("p", {7u, 7u});
        Words one({c.word});
        // The pair takes two words, so the word is given twice and both elements must come out
        // equal.
        Words two({c.word, c.word});
        EXPECT_EQ(u.parseValues(one.argv(), one.argc()), 1);
        EXPECT_EQ(d.parseValues(one.argv(), one.argc()), 1);
        EXPECT_EQ(pair.parseValues(two.argv(), two.argc()), 2);
        EXPECT_EQ(u.value, c.asUnsigned);
        EXPECT_EQ(d.value, c.asDouble);
        EXPECT_EQ(pair.values[0], c.asUnsigned);
        EXPECT_EQ(pair.values[1], c.asUnsigned);
        // Presence is set once enough words are there, whether or not extraction made sense of
        // them.
        EXPECT_TRUE(u.present && d.present && pair.present);
    }
}

TEST(CmdLineParser, TooFewWordsChangeNothing) {
    CmdLineReadable flag("f");
    CmdLineParameter<unsigned int> u("u", 7u);
    CmdLineParameter<double> d("d", 0.5);
    CmdLineParameterArray<unsigned int, 2> pair("p", {2u, 8u});
    CmdLineParameterArray<std::string, 2> files("s", {"x", "y"});
    Words none({});
    Words one({"3"});

    EXPECT_FALSE(flag.present || u.present || d.present || pair.present || files.present);
    EXPECT_EQ(u.parseValues(none.argv(), 0), 0);
    EXPECT_EQ(d.parseValues(none.argv(), 0), 0);
    // One word is too few for a pair or for two strings: neither element is written, not even the
    // first, and 0 words are reported as consumed.
    EXPECT_EQ(pair.parseValues(one.argv(), 1), 0);
    EXPECT_EQ(files.parseValues(one.argv(), 1), 0);
    EXPECT_FALSE(u.present || d.present || pair.present || files.present);
    EXPECT_EQ(u.value, 7u);
    EXPECT_EQ(d.value, 0.5);
    EXPECT_EQ(pair.values[0], 2u);
    EXPECT_EQ(pair.values[1], 8u);
    EXPECT_EQ(files.values[0], "x");
    EXPECT_EQ(files.values[1], "y");

    // A flag takes no word, however many follow.
    EXPECT_EQ(flag.parseValues(one.argv(), 1), 0);
    EXPECT_TRUE(flag.present);

    // A later short occurrence keeps the presence that an earlier complete one set.
    Words full({"4", "5"});
    // A complete occurrence overwrites both elements; the short one after it must leave them as 4
    // and 5.
    EXPECT_EQ(pair.parseValues(full.argv(), 2), 2);
    EXPECT_EQ(pair.parseValues(one.argv(), 1), 0);
    EXPECT_TRUE(pair.present);
    EXPECT_EQ(pair.values[0], 4u);
    EXPECT_EQ(pair.values[1], 5u);
}

// String elements take the words verbatim: a leading "--" is not taken as a new option, inner and
// outer spaces are kept, and only as many words as elements are consumed ("rest" is left).
TEST(CmdLineParser, StringValuesAreTheWordsWhole) {
    CmdLineParameterArray<std::string, 2> files("s", {"", ""});
    Words words({"--a", " b:c ", "rest"});
    EXPECT_EQ(files.parseValues(words.argv(), words.argc()), 2);
    EXPECT_TRUE(files.present);
    EXPECT_EQ(files.values[0], "--a");
    EXPECT_EQ(files.values[1], " b:c ");
}

TEST(CmdLineParser, ParsesCommandLines) {
    const std::vector<std::string> names = {"flag", "num", "real", "pair", "files"};
    // State text: option name, "+" if present or "-" if not, then its value or values; these are
    // the values the options are built with below.
    const std::string defaults = "flag- num-7 real-0.5 pair-2,8 files-x,y";
    struct Case {
        std::vector<std::string> words;
        std::string state, errors;
    };
    // Rows show that a word is consumed as a value before any check for "--", so "--num --flag"
    // reads "--flag" as the number (giving 0) and leaves the flag absent; an option short of words
    // stays absent and its words are rescanned as names; names match only exactly.
    const Case cases[] = {
        {{}, defaults, ""},
        {{"--foo"}, defaults, InvalidOption("--foo", names)},
        {{"--"}, defaults, InvalidOption("--", names)},
        {{"foo"}, defaults, NotAnOptionName("foo")},
        {{"-flag"}, defaults, NotAnOptionName("-flag")},
        {{"-"}, defaults, NotAnOptionName("-")},
        {{""}, defaults, NotAnOptionName("")},
        {{"--num"}, defaults, ""},
        {{"--flag", "--num"}, "flag+ num-7 real-0.5 pair-2,8 files-x,y", ""},
        {{"--pair", "3"}, defaults, NotAnOptionName("3")},
        {{"--pair", "--flag"}, "flag+ num-7 real-0.5 pair-2,8 files-x,y", ""},
        {{"--pair", "--foo"}, defaults, InvalidOption("--foo", names)},
        {{"--flag", "foo"}, "flag+ num-7 real-0.5 pair-2,8 files-x,y", NotAnOptionName("foo")},
        {{"--num", "--flag"}, "flag- num+0 real-0.5 pair-2,8 files-x,y", ""},
        {{"--num", "3", "--num", "7"}, "flag- num+7 real-0.5 pair-2,8 files-x,y", ""},
        {{"--pair", "1", "2", "--pair", "3"},
         "flag- num-7 real-0.5 pair+1,2 files-x,y",
         NotAnOptionName("3")},
        {{"--files", "--num", "--flag", "--real", "2.5"},
         "flag- num-7 real+2.5 pair-2,8 files+--num,--flag",
         ""},
        {{"--foo", "--real", "-3", "x"},
         "flag- num-7 real+-3 pair-2,8 files-x,y",
         InvalidOption("--foo", names) + NotAnOptionName("x")},
        {{"--Flag", "--fla", "--flag=1", "--num=3"},
         defaults,
         InvalidOption("--Flag", names) + InvalidOption("--fla", names) +
             InvalidOption("--flag=1", names) + InvalidOption("--num=3", names)},
        {{"---flag"}, defaults, InvalidOption("---flag", names)},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        SCOPED_TRACE("words " + line);
        CmdLineReadable flag("flag");
        CmdLineParameter<unsigned int> num("num", 7u);
        CmdLineParameter<double> real("real", 0.5);
        CmdLineParameterArray<unsigned int, 2> pair("pair", {2u, 8u});
        CmdLineParameterArray<std::string, 2> files("files", {"x", "y"});
        Words words(c.words);

        // Only the parse runs while standard error is captured, so the compared text holds nothing
        // but its warnings.
        testing::internal::CaptureStderr();
        CmdLineParse(words.argc(), words.argv(), {&flag, &num, &real, &pair, &files});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);

        auto mark = [](const CmdLineReadable& o) { return o.present ? "+" : "-"; };
        std::ostringstream state;
        // Seventeen significant digits pin the exact double, while general notation still prints
        // 0.5 as "0.5" and 2.5 as "2.5".
        state.precision(17);
        state << "flag" << mark(flag) << " num" << mark(num) << num.value << " real" << mark(real)
              << real.value << " pair" << mark(pair) << pair.values[0] << "," << pair.values[1]
              << " files" << mark(files) << files.values[0] << "," << files.values[1];
        EXPECT_EQ(state.str(), c.state);
    }
}

// Two options share a name: the parse gives the words to the first in the list, leaves the second
// untouched and warns about nothing.
TEST(CmdLineParser, FirstListedOptionOfANameWins) {
    CmdLineParameter<unsigned int> first("n", 1u);
    CmdLineParameter<unsigned int> second("n", 2u);
    Words words({"--n", "9"});
    testing::internal::CaptureStderr();
    CmdLineParse(words.argc(), words.argv(), {&first, &second});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(first.present);
    EXPECT_EQ(first.value, 9u);
    EXPECT_FALSE(second.present);
    EXPECT_EQ(second.value, 2u);
}
