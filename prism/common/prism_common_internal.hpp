// The parts of the clocks that tests drive directly.
#pragma once

#include <time.h>

#include <cstdint>

#include "prism/prism_common.hpp"

namespace Prism::detail {

// What one thread has learned about the real length of one short sleep step.
struct PreciseSleepStatistics {
    std::int64_t fixedSleepTotalCount = 1;  // samples taken plus one
    double mean = 0.0001;                   // seconds
    double m2 = 0.0;                        // running sum of squared deviations
    double fixedSleepEstimate = 0.0001;     // seconds left for the final spin
};

// The clock and the 100 µs sleep step of the precise sleep.
class PreciseSleepClock {
public:
    virtual ~PreciseSleepClock() = default;
    virtual Timer::TimePoint now() = 0;
    virtual void sleepStep() = 0;
};

void preciseSleepUntil(Timer::TimePoint target, PreciseSleepStatistics& statistics, PreciseSleepClock& clock);

// The request of a sleep of `milliseconds`.
timespec sleepRequest(std::uint32_t milliseconds);

}  // namespace Prism::detail
