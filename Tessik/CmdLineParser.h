// Command-line option objects and the parser that fills them. An option knows its name, whether
// it was given and its values, which hold their defaults until read; the parser hands an option
// the words after its name and skips as many as the option took. Bad words only draw warnings:
// the parse always runs to the last word.
#pragma once

#include "Tessik/Diagnostics.h"

#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvel {

// Alone, a flag: it takes no word.
class CmdLineReadable {
  public:
    bool present;
    std::string name;

    explicit CmdLineReadable(const std::string& name) : present(false), name(name) {}
    virtual ~CmdLineReadable() = default;

    // argv holds the argc words after the option's own word; returns how many it took.
    virtual int parseValues(char** /*argv*/, int /*argc*/) {
        present = true;
        return 0;
    }
};

// Plain formatted extraction with the stream's state ignored: "12abc" is 12, "abc" is 0, "-1"
// wraps for unsigned and an overlong integer saturates. A word with nothing to extract (empty or
// blanks) leaves the value as it was, as the extraction itself does.
template <typename T> void ReadNumberWord(const char* word, T& value) {
    std::istringstream stream(word);
    stream >> value;
}

template <typename T> class CmdLineParameter : public CmdLineReadable {
    static_assert(std::is_same_v<T, unsigned int> || std::is_same_v<T, double>);

  public:
    T value;

    CmdLineParameter(const std::string& name, T defaultValue)
        : CmdLineReadable(name), value(defaultValue) {}

    int parseValues(char** argv, int argc) override {
        if (argc < 1)
            return 0;
        ReadNumberWord(argv[0], value);
        present = true;
        return 1;
    }
};

template <typename T, int Dim> class CmdLineParameterArray : public CmdLineReadable {
    static_assert(std::is_same_v<T, unsigned int> || std::is_same_v<T, std::string>);

  public:
    T values[Dim];

    CmdLineParameterArray(const std::string& name, const T (&defaultValues)[Dim])
        : CmdLineReadable(name) {
        for (int i = 0; i < Dim; i++)
            values[i] = defaultValues[i];
    }

    // All or nothing: a short tail of words leaves every value and the presence untouched.
    int parseValues(char** argv, int argc) override {
        if (argc < Dim)
            return 0;
        for (int i = 0; i < Dim; i++) {
            if constexpr (std::is_same_v<T, std::string>)
                values[i] = argv[i];
            else
                ReadNumberWord(argv[i], values[i]);
        }
        present = true;
        return Dim;
    }
};

// The list's order decides which option a name matches first and the order of the listing.
inline void CmdLineParse(int argc, char** argv, const std::vector<CmdLineReadable*>& params) {
    while (argc > 0) {
        char* word = argv[0];
        argv++;
        argc--;
        if (word[0] == '-' && word[1] == '-') {
            CmdLineReadable* option = nullptr;
            for (CmdLineReadable* candidate : params)
                if (candidate->name == word + 2) {
                    option = candidate;
                    break;
                }
            if (option) {
                const int taken = option->parseValues(argv, argc);
                argv += taken;
                argc -= taken;
            } else {
                ReportWarning("Tessik/CmdLineParser.h", 179, "Quorvel::CmdLineParse",
                              "Invalid option: ", word);
                // Written after the warning has released its lock.
                for (const CmdLineReadable* candidate : params)
                    std::cerr << "\t--" << candidate->name << std::endl;
            }
        } else
            ReportWarning("Tessik/CmdLineParser.h", 183, "Quorvel::CmdLineParse",
                          "Parameter name should be of the form --<name>: ", word);
    }
}

} // namespace Quorvel
