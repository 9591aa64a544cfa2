// The tool's entry: fills the options, prints the usage text without --in, completes the radius
// default and runs the one of the 34 compiled pipelines that --noColor and --tavixHalfRes name.
// The usage text shows every value after the parse; unsigned values go through "%d" on purpose,
// so the default source count prints as -1.
#include "Corvane/Corvane.h"

#include <array>
#include <cstdio>
#include <utility>

using namespace Quorvel;

namespace {

constexpr unsigned int MaxHalfResolution = 16;

using Pipeline = int (*)();

template <unsigned int C, unsigned int... N>
constexpr std::array<Pipeline, sizeof...(N)>
PipelinesOf(std::integer_sequence<unsigned int, N...>) {
    return {&Execute<C, N>...};
}

constexpr std::array<std::array<Pipeline, MaxHalfResolution + 1>, 2> Pipelines = {
    PipelinesOf<0>(std::make_integer_sequence<unsigned int, MaxHalfResolution + 1>()),
    PipelinesOf<1>(std::make_integer_sequence<unsigned int, MaxHalfResolution + 1>())};

void PrintUsage(const char* program) {
    printf("Usage %s:\n", program);
    printf("\t --%s <input source> <input target>\n", in.name.c_str());
    printf("\t[--%s <input source mask> <input target mask>]\n", mask.name.c_str());
    printf("\t[--%s <Tavix radius resolution>=%d]\n", tavixHalfRes.name.c_str(),
           static_cast<int>(tavixHalfRes.value));
    printf("\t[--%s <Tavix radius>=<Tavix half resolution>*%f]\n", tavixRadius.name.c_str(), 2.0);
    printf("\t[--%s <fit deviation>=%f]\n", fitDev.name.c_str(), fitDev.value);
    printf("\t[--%s <number of source tavix descriptors, number of target tavix descriptors>=%d "
           "%d]\n",
           tavixNum.name.c_str(), static_cast<int>(tavixNum.values[0]),
           static_cast<int>(tavixNum.values[1]));
    printf("\t[--%s <stratified source sampling resolution, stratified target sampling "
           "resolution>=%d %d]\n",
           stratified.name.c_str(), static_cast<int>(stratified.values[0]),
           static_cast<int>(stratified.values[1]));
    printf("\t[--%s]\n", noColor.name.c_str());
    printf("\t[--%s]\n", noNormalize.name.c_str());
    printf("\t[--%s]\n", keepUnsupported.name.c_str());
    printf("\t[--%s]\n", verbose.name.c_str());
}

int Run(int argc, char** argv) {
    if (argc > 0)
        CmdLineParse(argc - 1, argv + 1, params);
    if (!in.present) {
        PrintUsage(argc > 0 ? argv[0] : "");
        return 1;
    }
    if (!tavixRadius.present)
        tavixRadius.value = 2.0 * tavixHalfRes.value;
    const unsigned int halfResolution = tavixHalfRes.value;
    if (halfResolution > MaxHalfResolution)
        ReportError(CorvaneSourceFile, 268, "Execute", "Max radius exceeded: ", halfResolution,
                    " : ", MaxHalfResolution);
    Pipelines[noColor.present ? 0 : 1][halfResolution]();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Platform::KeepFreedMemoryForReuse();
    // These reports are not in the report table: each has a line number of its own.
    return RunReportingExhaustion([argc, argv] { return Run(argc, argv); },
                                  "[ERROR] Corvane/Corvane.cpp (Line 73)\n"
                                  "        main\n"
                                  "        Out of memory\n",
                                  "[ERROR] Corvane/Corvane.cpp (Line 76)\n"
                                  "        main\n"
                                  "        System error: ");
}
