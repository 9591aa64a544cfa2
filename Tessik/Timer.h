// Elapsed wall-clock seconds of a run, written with one decimal and " (s)". The clock is the
// wall clock, not a monotonic one, so a change of the system time shows in the reading.
#pragma once

#include <limits>
#include <sstream>
#include <string>

#include "Tessik/Platform.h"

namespace Quorvel {

struct Timer {
    // +infinity marks a stopped timer.
    double startSeconds;
    double accumulatedSeconds;

    Timer() { restart(); }

    void restart() {
        accumulatedSeconds = 0;
        startSeconds = CurrentSeconds();
    }

    std::string toString() const {
        const double elapsed = startSeconds == std::numeric_limits<double>::infinity()
                                   ? accumulatedSeconds
                                   : (CurrentSeconds() - startSeconds) + accumulatedSeconds;
        // A private stream, so no caller's stream changes its format.
        std::stringstream stream;
        stream.precision(1);
        stream << std::fixed << elapsed << " (s)";
        return stream.str();
    }

    static double CurrentSeconds() { return Platform::WallClockSeconds(); }
};

} // namespace Quorvel
