// Value types and utilities shared by the whole renderer: fixed-point screen
// rectangles, the console's fixed-point matrix, clocks, timers and thread helpers.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "prism/hlslpp.hpp"

namespace Prism {

// A rectangle in quarter pixels (10.2 fixed point), edges not normalised. The
// default is the null rectangle, so that merging a first rectangle into it
// yields that rectangle.
struct FixedRect {
    std::int32_t ulx = INT_MAX;
    std::int32_t uly = INT_MAX;
    std::int32_t lrx = INT_MIN;
    std::int32_t lry = INT_MIN;

    FixedRect() = default;
    FixedRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry)
        : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

    void reset() { *this = FixedRect(); }
    bool isNull() const { return ulx > lrx || uly > lry; }
    bool isEmpty() const { return ulx >= lrx || uly >= lry; }

    void merge(const FixedRect& other) {
        ulx = std::min(ulx, other.ulx);
        uly = std::min(uly, other.uly);
        lrx = std::max(lrx, other.lrx);
        lry = std::max(lry, other.lry);
    }
    FixedRect intersection(const FixedRect& other) const;
    bool contains(std::int32_t x, std::int32_t y) const;
    // True when `other` lies within this rectangle, edges included.
    bool fullyInside(const FixedRect& other) const;

    // Edges in whole pixels: rounded up, or down (towards minus infinity).
    std::int32_t left(bool roundUp) const { return toPixels(ulx, roundUp); }
    std::int32_t top(bool roundUp) const { return toPixels(uly, roundUp); }
    std::int32_t right(bool roundUp) const { return toPixels(lrx, roundUp); }
    std::int32_t bottom(bool roundUp) const { return toPixels(lry, roundUp); }
    std::int32_t width(bool leftRoundUp, bool rightRoundUp) const { return right(rightRoundUp) - left(leftRoundUp); }
    std::int32_t height(bool topRoundUp, bool bottomRoundUp) const { return bottom(bottomRoundUp) - top(topRoundUp); }

    // Scaled by x horizontally and y vertically: the upper-left corner rounded
    // down and the lower-right corner rounded up to whole pixels, before and
    // after scaling. A null rectangle stays null; corners beyond the 32-bit
    // range saturate.
    FixedRect scaled(float x, float y) const;

    friend bool operator==(const FixedRect&, const FixedRect&) = default;

private:
    static std::int32_t toPixels(std::int32_t coordinate, bool roundUp) {
        return std::int32_t((std::int64_t(coordinate) + (roundUp ? 3 : 0)) >> 2);
    }
};

// The console's 4×4 fixed-point matrix exactly as it lies in the host's copy
// of RDRAM: sixteen signed 16-bit integer parts, then sixteen unsigned 16-bit
// fractions, row by row, each 32-bit word in host order. A word holds the even
// column in its upper half, so element (i, j) sits at halfword 4·i + (j ^ 1).
struct FixedMatrix {
    std::int16_t integer[16];
    std::uint16_t fraction[16];

    // The matrix stored at `bytes` (64 bytes, any alignment).
    static FixedMatrix fromBytes(const void* bytes);

    // All sixteen elements at once.
    hlslpp::float4x4 toMatrix4x4() const;
    float toFloat(int i, int j) const;
    static float fixedToFloat(std::int16_t integer, std::uint16_t fraction);

    // Replace one 16-bit half of element (i, j) (true row and column) of a
    // float matrix. A float outside the signed 16.16 range saturates first
    // (NaN counts as 0).
    static void modifyMatrix4x4Integer(hlslpp::float4x4& matrix, int i, int j, std::int16_t integer);
    static void modifyMatrix4x4Fraction(hlslpp::float4x4& matrix, int i, int j, std::uint16_t fraction);
};

static_assert(sizeof(FixedMatrix) == 64);

// The clock of every renderer timer: steady, in nanoseconds.
class Timer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

    static void initialize();
    static TimePoint current();
    // (to - from) in whole microseconds, truncated toward zero.
    static std::int64_t deltaMicroseconds(TimePoint from, TimePoint to);
    // Returns at or just after `time`: sleeps in 100 µs steps while more than
    // this thread's learned step estimate remains, then spins.
    static void preciseSleepUntil(TimePoint time);
};

class ElapsedTimer {
public:
    ElapsedTimer();
    void reset();
    std::uint64_t elapsedMicroseconds() const;
    double elapsedMilliseconds() const;
    double elapsedSeconds() const;

private:
    Timer::TimePoint start;
};

// A ring of timing samples in milliseconds.
class ProfilingTimer {
public:
    ProfilingTimer() = default;
    explicit ProfilingTimer(std::uint32_t count);

    void start();
    void end();
    void reset();
    // The logging operations do nothing on a timer without samples.
    void log();
    void log(double value);
    void logAndRestart();
    std::uint32_t index() const { return nextIndex; }
    std::size_t size() const { return samples.size(); }
    const double* data() const { return samples.data(); }
    double average() const;
    void clear();
    // The ring becomes `count` zero samples and restarts at index 0.
    void setCount(std::uint32_t count);

private:
    std::vector<double> samples;
    std::uint32_t nextIndex = 0;
    double accumulated = 0.0;
    Timer::TimePoint startTime{};  // the zero time point: not started
};

class Thread {
public:
    // The priority argument of setCurrentThreadPriority; it has no effect here.
    enum class Priority : std::int32_t {};

    // Names the calling thread; a name the system refuses is left unapplied.
    static void setCurrentThreadName(const std::string& name);
    static void setCurrentThreadPriority(Priority priority);
    static void sleepMilliseconds(std::uint32_t milliseconds);
};

}  // namespace Prism
