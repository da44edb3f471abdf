/*
 * Answers the guest's controller and rumble services from the platform's input callbacks. Status
 * and pad reads walk the channels below a shared count, which is 0 until osContInit or osContSetCh
 * sets it, so before that they write nothing. Rumble works through a guest record that osMotorInit
 * fills and marks ready, and the later motor calls rely on that mark and on the channel stored
 * there. The guest services first call stop_at_quit, so that after a quit a guest thread ends
 * there before it touches guest memory.
 */
#include "oslayer/controllers.hpp"

#include <atomic>
#include <cmath>

#include "guest_code.hpp"
#include "oslayer/callbacks.hpp"
#include "guest/guest_memory.hpp"

namespace oslayer {
namespace {

// Written and read by guest threads only, one at a time; atomic so that the
// hand-over between their host threads needs no further thought.
std::atomic<std::int32_t> max_controllers{0};

const input::callbacks_t& callbacks() { return input::installed_callbacks(); }

// Device kind in the low word, pak kind in the high word; nothing connected
// when the platform cannot tell.
std::uint64_t device_info(std::int32_t channel) {
    return callbacks().device_info != nullptr ? callbacks().device_info(channel) : 0;
}

// Fills the status records of the served channels; sets the pattern bit of
// every connected channel when a pattern is given.
void fill_status_records(std::uint8_t* rdram, std::int32_t status, std::uint8_t* bitpattern) {
    const std::uint32_t base = static_cast<std::uint32_t>(status);
    const std::int32_t count = max_controllers.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t record = base + cont_status::stride * static_cast<std::uint32_t>(i);
        const std::uint64_t info = device_info(i);
        const std::uint32_t device = static_cast<std::uint32_t>(info);
        const std::uint32_t pak = static_cast<std::uint32_t>(info >> 32);
        // An absent device gets only its error byte written; the status and type fields keep
        // whatever the guest had in them.
        if (device == 0) {
            runtime::write_u8(rdram, record + cont_status::errno_, cont_no_response);
            continue;
        }
        runtime::write_u8(rdram, record + cont_status::errno_, 0);
        runtime::write_u8(rdram, record + cont_status::status, pak != 0 ? 1 : 0);
        runtime::write_u16(rdram, record + cont_status::type, device == 1 ? cont_type_normal : 0);
        // Bits are only ever added here, so the caller clears the byte first. Channels 0 and 2
        // connected give 5.
        if (bitpattern != nullptr) *bitpattern = static_cast<std::uint8_t>(*bitpattern | (1u << i));
    }
}

// The rumble services share the record check and the callback.
std::int32_t motor_set(std::uint8_t* rdram, std::int32_t pfs, bool on) {
    const std::uint32_t record = static_cast<std::uint32_t>(pfs);
    // Bit 8 is the ready mark osMotorInit writes last, once it has found a pak of kind 1. Without
    // it the stored channel is not used and the platform is not called.
    if ((runtime::read_u32(rdram, record + pfs_record::status) & 0x8u) == 0) return pfs_not_prepared;
    if (callbacks().set_rumble_state != nullptr) {
        const auto channel = static_cast<std::int32_t>(runtime::read_u32(rdram, record + pfs_record::channel));
        callbacks().set_rumble_state(channel, on);
    }
    // A missing rumble callback still counts as success, so the game sees a working motor that
    // does nothing.
    return pfs_ok;
}

}  // namespace

void measure_input_latency() {}

std::int32_t controller_channel_count() { return max_controllers.load(std::memory_order_relaxed); }

}  // namespace oslayer

extern "C" {

std::int32_t osContInit(std::uint8_t* rdram, std::int32_t, std::uint8_t* bitpattern, std::int32_t status) {
    oslayer::internal::stop_at_quit();
    oslayer::max_controllers.store(4, std::memory_order_relaxed);
    *bitpattern = 0;
    oslayer::fill_status_records(rdram, status, bitpattern);
    return 0;
}

std::int32_t osContReset(std::uint8_t*, std::int32_t, std::int32_t) {
    oslayer::internal::stop_at_quit();
    return 0;
}

std::int32_t osContSetCh(std::uint8_t*, std::uint8_t channels) {
    oslayer::internal::stop_at_quit();
    // Clamped to 4, the same count osContInit serves; a request for 0 makes the status and pad
    // reads skip every channel.
    oslayer::max_controllers.store(channels > 4 ? 4 : channels, std::memory_order_relaxed);
    return 0;
}

void osContGetQuery(std::uint8_t* rdram, std::int32_t status) {
    oslayer::internal::stop_at_quit();
    oslayer::fill_status_records(rdram, status, nullptr);
}

// The pads come as a host pointer and need room for as many entries as the current channel count.
void osContGetReadData(GuestContPad* pads) {
    oslayer::internal::stop_at_quit();
    const auto& cb = oslayer::callbacks();
    const std::int32_t count = oslayer::max_controllers.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (cb.read_controller == nullptr || !cb.read_controller(i, &buttons, &x, &y)) {
            // A failed read sets only the error field, so the buttons and stick keep their earlier
            // values and the game must check the error first.
            pads[i].errno_ = oslayer::cont_no_response;
            continue;
        }
        convert_to_n64_range(x, y, pads[i].stick_x, pads[i].stick_y);
        pads[i].buttons = buttons;
        pads[i].errno_ = 0;
    }
}

std::int32_t osMotorInit(std::uint8_t* rdram, std::int32_t mq, std::int32_t pfs, std::int32_t channel) {
    oslayer::internal::stop_at_quit();
    using namespace oslayer;
    const std::uint32_t record = static_cast<std::uint32_t>(pfs);
    runtime::write_u32(rdram, record + pfs_record::channel, static_cast<std::uint32_t>(channel));
    runtime::write_u8(rdram, record + pfs_record::marker, 0xFF);
    // Cleared before the probe, so that a record which was ready earlier is refused by the motor
    // calls if the pak has since gone or changed.
    runtime::write_u32(rdram, record + pfs_record::status, 0);
    runtime::write_u32(rdram, record + pfs_record::queue, static_cast<std::uint32_t>(mq));
    const std::uint64_t info = device_info(channel);
    // The low word must be device kind 1; only then is the high word's pak kind looked at, so a
    // missing controller is reported ahead of a missing pak.
    if (static_cast<std::uint32_t>(info) != 1) return pfs_no_controller;
    const std::uint32_t pak = static_cast<std::uint32_t>(info >> 32);
    if (pak == 0) return pfs_no_pak;
    if (pak != 1) return pfs_other_pak;
    runtime::write_u32(rdram, record + pfs_record::status, 8);
    return pfs_ok;
}

std::int32_t osMotorStart(std::uint8_t* rdram, std::int32_t pfs) {
    oslayer::internal::stop_at_quit();
    return oslayer::motor_set(rdram, pfs, true);
}
std::int32_t osMotorStop(std::uint8_t* rdram, std::int32_t pfs) {
    oslayer::internal::stop_at_quit();
    return oslayer::motor_set(rdram, pfs, false);
}
std::int32_t __osMotorAccess(std::uint8_t* rdram, std::int32_t pfs, std::uint32_t flag) {
    oslayer::internal::stop_at_quit();
    // Any nonzero flag turns the motor on.
    return oslayer::motor_set(rdram, pfs, flag != 0);
}

// Maps a stick position in the unit circle onto an octagon, keeping its direction and scaling its
// length to the edge in that direction. A full push along an axis gives about 82, a full diagonal
// 69 on each axis.
void convert_to_n64_range(float x, float y, std::int8_t& out_x, std::int8_t& out_y) {
    // A stick that reports no number is read as centred.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        x = 0.0f;
        y = 0.0f;
    }
    constexpr float two_pi = 6.2831855f;
    constexpr float half_pi = 1.5707964f;
    constexpr float quarter_pi = 0.7853982f;
    constexpr float pi = 3.1415927f;
    // Angle of the octagon's edge against the radius at its corner.
    constexpr float edge_angle = 1.3941457f;
    // Distance from the centre to the octagon's edge at right angles.
    constexpr double edge_distance = 80.72390081142709;

    float magnitude = std::sqrt(x * x + y * y);
    // Input beyond the unit circle is pulled back to its rim. This bounds the radius to about 98,
    // which fits the signed 8-bit results.
    if (magnitude > 1.0f) magnitude = 1.0f;
    const float angle = std::atan2(y, x);
    // The octagon repeats every quarter turn and mirrors about each 45 degree line, so one eighth
    // of it is enough: 60 degrees folds to 30. Adding a full turn first keeps fmod's result from
    // being negative.
    float folded = std::fmod(angle + two_pi, half_pi);
    if (folded > quarter_pi) folded = half_pi - folded;
    // Third angle of the triangle formed by the centre, a corner on the axis and the point where
    // the stick's direction meets the edge. The law of sines then gives the distance to that
    // point.
    const float opposite = pi - folded - edge_angle;
    const double s = std::sin(static_cast<double>(opposite));
    const float radius = static_cast<float>(edge_distance / s) * magnitude;
    // The unfolded angle restores the true quadrant, and the cast truncates toward zero: 69.58
    // becomes 69 and -69.58 becomes -69.
    out_x = static_cast<std::int8_t>(static_cast<int>(std::cos(angle) * radius));
    out_y = static_cast<std::int8_t>(static_cast<int>(std::sin(angle) * radius));
}

}  // extern "C"
