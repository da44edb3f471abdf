// Host helpers called by live-generated code: rounding and conversion of
// floating-point values and the guest's floating-point control/status word.
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "recompiler/live_generator.hpp"

namespace recompiler {

namespace {

// A value with no integer of the width converts to the smallest one, as the
// host's own conversions give it.
std::int32_t to_word(double value) {
    if (!(value >= -2147483648.0 && value < 2147483648.0)) return INT32_MIN;
    return std::int32_t(value);
}
std::int64_t to_long(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
    return std::int64_t(value);
}

}  // namespace

// The processor rounds halfway cases of round.w/round.l to even.
std::int32_t do_round_w_s(float value) { return to_word(roundevenf(value)); }
std::int32_t do_round_w_d(double value) { return to_word(roundeven(value)); }
std::int64_t do_round_l_s(float value) { return to_long(roundevenf(value)); }
std::int64_t do_round_l_d(double value) { return to_long(roundeven(value)); }
std::int32_t do_ceil_w_s(float value) { return to_word(std::ceil(value)); }
std::int32_t do_ceil_w_d(double value) { return to_word(std::ceil(value)); }
std::int64_t do_ceil_l_s(float value) { return to_long(std::ceil(value)); }
std::int64_t do_ceil_l_d(double value) { return to_long(std::ceil(value)); }
std::int32_t do_floor_w_s(float value) { return to_word(std::floor(value)); }
std::int32_t do_floor_w_d(double value) { return to_word(std::floor(value)); }
std::int64_t do_floor_l_s(float value) { return to_long(std::floor(value)); }
std::int64_t do_floor_l_d(double value) { return to_long(std::floor(value)); }
std::int32_t do_cvt_w_s(float value) { return std::int32_t(std::lrintf(value)); }
std::int32_t do_cvt_w_d(double value) { return std::int32_t(std::lrint(value)); }
std::int64_t do_cvt_l_s(float value) { return std::llrintf(value); }
std::int64_t do_cvt_l_d(double value) { return std::llrint(value); }

}  // namespace recompiler

extern "C" std::uint32_t get_cop1_cs(void) {
    switch (std::fegetround()) {
        case FE_TOWARDZERO: return 1;
        case FE_UPWARD: return 2;
        case FE_DOWNWARD: return 3;
        default: return 0;
    }
}

extern "C" void set_cop1_cs(std::uint32_t value) {
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[value & 3]);
}
