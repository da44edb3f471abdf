/*
 * Converts quarter-pixel rectangles and 16.16 fixed-point matrices to and from float, and supplies
 * the clocks, timers and sleeps built on Timer::current(). Matrix elements arrive as separate
 * integer and fraction halves, are joined into one 32-bit value and then scaled by 1/65536. The
 * precise sleep learns on each thread how long a short sleep really takes, and spins through the
 * last stretch. ProfilingTimer sums start/end intervals in milliseconds and stores them in a ring
 * of samples, with a default TimePoint meaning that no interval is running.
 */
#include "prism/prism_common.hpp"

#include <emmintrin.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "prism_common_internal.hpp"

namespace Prism {

// FixedRect

FixedRect FixedRect::intersection(const FixedRect& other) const {
    if (isNull() || other.isNull()) return FixedRect();
    // No overlap test: x ranges 0..40 and 80..120 pass ulx 80 and lrx 40 on to the constructor.
    return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                     std::min(lry, other.lry));
}

bool FixedRect::contains(std::int32_t x, std::int32_t y) const {
    // Both edges are inclusive, and x and y must be in the rectangle's own quarter-pixel units.
    return !isNull() && x >= ulx && x <= lrx && y >= uly && y <= lry;
}

bool FixedRect::fullyInside(const FixedRect& other) const {
    // True when `other` lies within this rectangle, shared edges included; nulls get no special
    // treatment.
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

namespace {

// A whole number of pixels, in single precision, back to quarter pixels,
// saturated to the 32-bit range.
std::int32_t pixelsToQuarters(float pixels) {
    const double quarters = double(pixels) * 4.0;
    if (quarters >= double(INT_MAX)) return INT_MAX;
    if (quarters <= double(INT_MIN)) return INT_MIN;
    return std::int32_t(quarters);
}

}  // namespace

// Rounds outwards to whole pixels both before and after scaling, so the result covers the scaled
// area. With a scale of 1.5, ulx 5 (1.25 pixels) becomes 1, then 1.5, floored to 1 and stored as
// 4; lrx 9 becomes 3, then 4.5, raised to 5 and stored as 20.
FixedRect FixedRect::scaled(float x, float y) const {
    if (isNull()) return FixedRect();
    const auto floorPixels = [](std::int32_t quarters, float scale) {
        return std::floor(float(quarters >> 2) * scale);
    };
    const auto ceilPixels = [](std::int32_t quarters, float scale) {
        // Widened to 64 bits because adding 3 near INT_MAX would overflow.
        return std::ceil(float((std::int64_t(quarters) + 3) >> 2) * scale);
    };
    return FixedRect(pixelsToQuarters(floorPixels(ulx, x)), pixelsToQuarters(floorPixels(uly, y)),
                     pixelsToQuarters(ceilPixels(lrx, x)), pixelsToQuarters(ceilPixels(lry, y)));
}

// FixedMatrix

namespace {

constexpr float fixedScale = 1.0f / 65536.0f;

std::int32_t fixedValue(std::int16_t integer, std::uint16_t fraction) {
    // Shifted as unsigned, so a negative integer half keeps its bit pattern: -1 with fraction
    // 0x8000 gives 0xFFFF8000, which is -0.5.
    return std::int32_t((std::uint32_t(std::uint16_t(integer)) << 16) | fraction);
}

// A float matrix element as signed 16.16, truncated toward zero; values
// outside the range saturate and NaN gives 0.
std::int32_t elementToFixed(float element) {
    const float f = element * 65536.0f;
    // Tested first, since NaN fails both range checks below and would reach the undefined integer
    // cast.
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT_MAX;
    if (f < -2147483648.0f) return INT_MIN;
    return std::int32_t(f);
}

}  // namespace

FixedMatrix FixedMatrix::fromBytes(const void* bytes) {
    FixedMatrix matrix;
    // Copying the bytes lets the source have any alignment; it must hold sizeof(FixedMatrix)
    // readable bytes.
    std::memcpy(&matrix, bytes, sizeof(matrix));
    return matrix;
}

hlslpp::float4x4 FixedMatrix::toMatrix4x4() const {
    hlslpp::float4x4 result;
    const __m128 scale = _mm_set1_ps(fixedScale);
    for (int half = 0; half < 2; half++) {
        // Eight elements (two rows) per pass: interleave fraction and integer
        // halves into 32-bit values, then swap each pair of columns back.
        const __m128i integers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(integer + 8 * half));
        const __m128i fractions = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fraction + 8 * half));
        // Fractions come first in the interleave to land in the low 16 bits. The shuffle swaps
        // columns 0 with 1 and 2 with 3, matching the `j ^ 1` in toFloat.
        const __m128i low = _mm_shuffle_epi32(_mm_unpacklo_epi16(fractions, integers), _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i high = _mm_shuffle_epi32(_mm_unpackhi_epi16(fractions, integers), _MM_SHUFFLE(2, 3, 0, 1));
        _mm_storeu_ps(&result[2 * half][0], _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
        _mm_storeu_ps(&result[2 * half + 1][0], _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
    }
    return result;
}

float FixedMatrix::toFloat(int i, int j) const {
    // Columns are stored swapped in pairs, so element (1, 2) is read from index 7, not 6.
    const int index = 4 * i + (j ^ 1);
    return fixedToFloat(integer[index], fraction[index]);
}

float FixedMatrix::fixedToFloat(std::int16_t integer, std::uint16_t fraction) {
    return float(fixedValue(integer, fraction)) * fixedScale;
}

// Replaces the upper 16 bits of the element's two's complement form and keeps the fraction:
// writing -2 into 1.5 gives -2 + 0.5 = -1.5. Here i and j are plain matrix indices, without the
// pair swap of the stored form.
void FixedMatrix::modifyMatrix4x4Integer(hlslpp::float4x4& matrix, int i, int j, std::int16_t integer) {
    const std::uint32_t fixed = std::uint32_t(elementToFixed(matrix[i][j]));
    const std::uint32_t updated = (std::uint32_t(std::uint16_t(integer)) << 16) | (fixed & 0xFFFFu);
    matrix[i][j] = float(std::int32_t(updated)) * fixedScale;
}

void FixedMatrix::modifyMatrix4x4Fraction(hlslpp::float4x4& matrix, int i, int j, std::uint16_t fraction) {
    const std::uint32_t fixed = std::uint32_t(elementToFixed(matrix[i][j]));
    const std::uint32_t updated = (fixed & 0xFFFF0000u) | fraction;
    // Only the low half changes: 0x4000 written into 1.5 (0x00018000) gives 0x00014000, which is
    // 1.25.
    matrix[i][j] = float(std::int32_t(updated)) * fixedScale;
}

// Timer

namespace {

double toSeconds(Timer::TimePoint::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Sleeps for a request, again for the time left when a signal interrupts it.
void sleepFor(timespec request) {
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

class SystemSleepClock final : public detail::PreciseSleepClock {
public:
    Timer::TimePoint now() override { return Timer::current(); }
    void sleepStep() override { sleepFor(timespec{0, 100000}); }
};

}  // namespace

void Timer::initialize() {}

Timer::TimePoint Timer::current() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

std::int64_t Timer::deltaMicroseconds(TimePoint from, TimePoint to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

void Timer::preciseSleepUntil(TimePoint time) {
    // Outlives the call, so later sleeps start from the learned step length; being per thread, it
    // needs no lock.
    thread_local detail::PreciseSleepStatistics statistics;
    SystemSleepClock clock;
    detail::preciseSleepUntil(time, statistics, clock);
}

void detail::preciseSleepUntil(Timer::TimePoint target, PreciseSleepStatistics& statistics,
                               PreciseSleepClock& clock) {
    const Timer::TimePoint now = clock.now();
    if (target <= now) return;

    double remaining = toSeconds(target - now);
    Timer::TimePoint stepStart = clock.now();
    // Another step is taken only while the time left exceeds the estimate of mean plus two
    // standard deviations, which makes overshooting the target unlikely.
    while (remaining > statistics.fixedSleepEstimate) {
        clock.sleepStep();
        const Timer::TimePoint stepEnd = clock.now();
        const double observed = toSeconds(stepEnd - stepStart);
        // Steps are measured end to start, so the bookkeeping between two sleeps is counted too.
        stepStart = stepEnd;

        // Long steps (a descheduled thread) shorten the wait but are no sample.
        if (observed < 0.002) {
            // The count starts at 1, with the initial mean standing as first sample, so the
            // division by count - 1 below never sees zero. From the defaults, a 0.16 ms step gives
            // a mean of 0.13 ms and an estimate of about 0.215 ms.
            statistics.fixedSleepTotalCount++;
            const double delta = observed - statistics.mean;
            statistics.mean += delta / double(statistics.fixedSleepTotalCount);
            statistics.m2 += delta * (observed - statistics.mean);
            statistics.fixedSleepEstimate =
                statistics.mean + 2.0 * std::sqrt(statistics.m2 / double(statistics.fixedSleepTotalCount - 1));
        }
        remaining -= observed;
    }

    // Reads the clock afresh, so drift in `remaining` can't end the wait early.
    while (clock.now() < target) {
    }
}

timespec detail::sleepRequest(std::uint32_t milliseconds) {
    // Split because nanosleep rejects a nanosecond part of a full second or more: 2500 ms becomes
    // 2 s and 500000000 ns.
    return timespec{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
}

// ElapsedTimer

ElapsedTimer::ElapsedTimer() { reset(); }

void ElapsedTimer::reset() { start = Timer::current(); }

std::uint64_t ElapsedTimer::elapsedMicroseconds() const {
    return std::uint64_t(Timer::deltaMicroseconds(start, Timer::current()));
}

double ElapsedTimer::elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }

double ElapsedTimer::elapsedSeconds() const { return double(elapsedMicroseconds()) / 1000000.0; }

// ProfilingTimer

ProfilingTimer::ProfilingTimer(std::uint32_t count) : samples(count, 0.0) {}

void ProfilingTimer::start() { startTime = Timer::current(); }

void ProfilingTimer::end() {
    // Adds rather than assigns, so several start/end pairs sum up until reset().
    accumulated += double(Timer::deltaMicroseconds(startTime, Timer::current())) / 1000.0;
    // Marks the timer as stopped, which logAndRestart() tests for.
    startTime = Timer::TimePoint{};
}

void ProfilingTimer::reset() { accumulated = 0.0; }

void ProfilingTimer::log() { log(accumulated); }

void ProfilingTimer::log(double value) {
    if (samples.empty()) return;
    samples[nextIndex] = value;
    // Wraps to overwrite the oldest sample; the empty check above also keeps this modulo from
    // dividing by zero.
    nextIndex = std::uint32_t((nextIndex + 1) % samples.size());
}

// Logs the time since the previous call. On a stopped timer it drops the accumulated time and logs
// an interval close to zero.
void ProfilingTimer::logAndRestart() {
    if (samples.empty()) return;
    if (startTime == Timer::TimePoint{}) {
        accumulated = 0.0;
        startTime = Timer::current();
    }
    // One reading both ends this interval and starts the next, so no time is lost between them.
    const Timer::TimePoint now = Timer::current();
    log(accumulated + double(Timer::deltaMicroseconds(startTime, now)) / 1000.0);
    accumulated = 0.0;
    startTime = now;
}

double ProfilingTimer::average() const {
    double sum = 0.0;
    for (double sample : samples) sum += sample;
    // Divides by the ring size, counting unfilled slots as 0: a single 8 ms sample in four slots
    // averages 2 ms.
    return sum / double(samples.size());
}

// Leaves startTime alone, so a running interval carries on.
void ProfilingTimer::clear() {
    std::fill(samples.begin(), samples.end(), 0.0);
    nextIndex = 0;
    accumulated = 0.0;
}

void ProfilingTimer::setCount(std::uint32_t count) {
    samples.assign(count, 0.0);
    // The old index could lie beyond a shorter ring.
    nextIndex = 0;
}

// Thread

void Thread::setCurrentThreadName(const std::string& name) { (void)::pthread_setname_np(::pthread_self(), name.c_str()); }

// The priority is accepted but has no effect here.
void Thread::setCurrentThreadPriority(Priority) {}

void Thread::sleepMilliseconds(std::uint32_t milliseconds) {
    if (milliseconds == 0) return;
    sleepFor(detail::sleepRequest(milliseconds));
}

}  // namespace Prism
