// The video-interface state and the guest's services that set it: mode,
// framebuffer, event, flags, special features and scale factors, and the
// derivation of the registers the VI Thread shows from a state.
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "event_messages.hpp"
#include "guest_code.hpp"
#include "oslayer/events.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "vi_state.hpp"

namespace oslayer {
namespace {

using internal::ViState;

// The two addresses lie 0x25800 bytes apart, which is 153600 bytes or 240 lines of 320 two-byte
// pixels.
constexpr std::uint32_t placeholder_framebuffer_even = 0x80700000;
constexpr std::uint32_t placeholder_framebuffer_odd = 0x80725800;
constexpr std::uint32_t placeholder_control = 0x311E;

// Offsets of the mode record's words (field block 0 only).
namespace mode_word {
constexpr int control = 1;
constexpr int width = 2;
constexpr int burst = 3;
constexpr int v_sync = 4;
constexpr int h_sync = 5;
constexpr int leap = 6;
constexpr int h_start = 7;
constexpr int x_scale = 8;
constexpr int origin = 10;
constexpr int y_scale = 11;
constexpr int v_start = 12;
constexpr int v_burst = 13;
constexpr int v_intr = 14;
}  // namespace mode_word

// Words 0 to 9 are common to both fields, and each field block adds five more, so the first 0x280
// is word 10, the origin offset. The words of block 1 have no index in mode_word and are not read
// here.
constexpr internal::ViModeWords dummy_mode_words{{
    0x02000000, placeholder_control, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0,
    0x280, 0x400, 0x002501FF, 0x000E0204, 2,  // field block 0
    0x280, 0x400, 0x002501FF, 0x000E0204, 2,  // field block 1
}};

// The flags are read, changed and written back under one lock, so two threads setting different
// flags cannot lose each other's change.
void set_vi_flag(std::uint32_t flag, bool active) {
    std::lock_guard lock(internal::message_mutex());
    std::uint32_t& flags = internal::vi_states().next_state().flags;
    flags = active ? (flags | flag) : (flags & ~flag);
}

// Factors outside 0..16, or not finite, are refused before the lock is taken.
void set_vi_scale(bool ViState::*is_set, float ViState::*factor, float scale) {
    // The range test alone would let a NaN through, because every comparison with it is false. The
    // bounds 0 and 16 themselves pass. They also keep the later conversion to an integer defined:
    // the largest product is 4095 * 16 = 65520.
    if (!std::isfinite(scale) || scale < 0.0f || scale > 16.0f) {
        throw std::invalid_argument("Invalid VI scale factor");
    }
    std::lock_guard lock(internal::message_mutex());
    ViState& next = internal::vi_states().next_state();
    next.*is_set = true;
    next.*factor = scale;
}

}  // namespace

namespace internal {

// Never destroyed: the VI Thread may still read it while the process exits.
ViStates& vi_states() {
    static ViStates* const states = new ViStates;
    return *states;
}

// Takes no lock itself, so that a caller already holding it can use it. The mode points at a
// constant with static lifetime, so the pointer stays valid however long the state keeps it.
void write_dummy_vi(bool odd) {
    ViState& next = vi_states().next_state();
    next.mode = dummy_mode_words.words;
    next.control = placeholder_control;
    next.framebuffer = odd ? placeholder_framebuffer_odd : placeholder_framebuffer_even;
}

const ViModeWords& dummy_mode() { return dummy_mode_words; }

// The state's mode must point to a record, as it is read here without a null check. The status
// comes from the state's own control word and not from the record, because osViSetSpecialFeatures
// changes only the former.
ViRegisterBlock derive_vi_registers(const ViState& state) {
    const std::uint32_t* mode = state.mode;
    ViRegisterBlock r{};
    const std::uint32_t physical = osVirtualToPhysical(state.framebuffer);
    const bool repeat_line = (state.flags & vi_flag_repeat_line) != 0;
    r.status = state.control;
    // Without repeat, the placeholder state gives 0x700000 + 0x280 = 0x700280. With repeat, the
    // mode's offset is left out and the picture starts at the framebuffer's first byte.
    r.origin = repeat_line ? physical : physical + mode[mode_word::origin];
    r.width = mode[mode_word::width];
    r.burst = mode[mode_word::burst];
    r.v_sync = mode[mode_word::v_sync];
    r.h_sync = mode[mode_word::h_sync];
    r.leap = mode[mode_word::leap];
    r.intr = mode[mode_word::v_intr];
    r.v_start = mode[mode_word::v_start];
    r.v_burst = mode[mode_word::v_burst];
    // A horizontal start and end of zero leaves no visible width, while the sync registers keep
    // the mode's timing.
    r.h_start = (state.flags & vi_flag_black) != 0 ? 0 : mode[mode_word::h_start];
    r.x_scale = mode[mode_word::x_scale];
    if (state.x_scale_set) {
        // Only the low 12 bits are the scale; the bits above them are kept. A mode value of 0x200
        // with a factor of 2.0 gives 0x400.
        const auto scaled = static_cast<std::uint32_t>(static_cast<float>(r.x_scale & 0xFFFu) * state.x_scale);
        r.x_scale = (r.x_scale & ~0xFFFu) | (scaled & 0xFFFu);
    }
    r.y_scale = mode[mode_word::y_scale];
    if (state.y_scale_set) {
        const auto scaled = static_cast<std::uint32_t>(static_cast<float>(r.y_scale & 0xFFFu) * state.y_scale);
        r.y_scale = (r.y_scale & ~0xFFFu) | scaled;
    }
    // Has to follow the scaling above, so that a factor set by the guest cannot bring back a step:
    // with a step of zero every output line shows the same framebuffer line.
    if (repeat_line) r.y_scale = 0;
    return r;
}

// Returns a copy, so the caller can go on reading it after the lock is released. The copied mode
// pointer still refers to the same record.
ViState next_vi_state() {
    std::lock_guard lock(message_mutex());
    return vi_states().next_state();
}

ViState current_vi_state() {
    std::lock_guard lock(message_mutex());
    return vi_states().current_state();
}

}  // namespace internal

void set_dummy_vi(bool odd) {
    std::lock_guard lock(internal::message_mutex());
    internal::write_dummy_vi(odd);
}

}  // namespace oslayer

using oslayer::internal::message_mutex;
using oslayer::internal::vi_states;

extern "C" {

// Like the other services here, checks for the quit before taking the lock, so that a stop cannot
// happen while this call holds it. The queue is kept as a guest address, which is why the memory
// pointer goes unused.
void osViSetEvent(std::uint8_t*, std::int32_t mq, std::int32_t msg, std::uint32_t retrace_count) {
    oslayer::internal::stop_at_quit();
    std::lock_guard lock(message_mutex());
    auto& next = vi_states().next_state();
    next.event_queue = mq;
    next.event_message = static_cast<std::uint32_t>(msg);
    next.retrace_count = retrace_count;
}

// Only records the address. A second call before the states change over replaces the first, whose
// framebuffer is then never applied.
void osViSwapBuffer(std::uint8_t*, std::int32_t framebuffer) {
    oslayer::internal::stop_at_quit();
    std::lock_guard lock(message_mutex());
    vi_states().next_state().framebuffer = static_cast<std::uint32_t>(framebuffer);
}

// Keeps a pointer into guest memory and copies only the control word. The record must therefore
// stay in place while a state refers to it. Scale factors and special features set earlier are
// dropped, so a guest that wants them has to set them after the mode.
void osViSetMode(std::uint8_t* rdram, std::int32_t mode) {
    oslayer::internal::stop_at_quit();
    const auto* record =
        reinterpret_cast<const std::uint32_t*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(mode)));
    std::lock_guard lock(message_mutex());
    auto& next = vi_states().next_state();
    next.mode = record;
    next.x_scale_set = false;
    next.y_scale_set = false;
    next.control = record[oslayer::mode_word::control];
}

void osViSetSpecialFeatures(std::uint32_t features) {
    oslayer::internal::stop_at_quit();
    std::lock_guard lock(message_mutex());
    auto& next = vi_states().next_state();
    std::uint32_t control = next.control;
    // Each pair of feature bits switches one control bit on and off. The tests run in order, so
    // when both bits of a pair are given, off wins: features 0x03 leaves 0x8 clear.
    if (features & 0x01) control |= 0x8;
    if (features & 0x02) control &= ~0x8u;
    if (features & 0x04) control |= 0x4;
    if (features & 0x08) control &= ~0x4u;
    if (features & 0x10) control |= 0x10;
    if (features & 0x20) control &= ~0x10u;
    // With the placeholder control 0x311E this gives 0x1301E. Feature 0x80 later takes 0x10000
    // away and fetches the 0x300 bits back from the mode record, which gives 0x311E again.
    if (features & 0x40) {
        control &= ~0x300u;
        control |= 0x10000;
    }
    if (features & 0x80) {
        control &= ~0x10000u;
        // The cleared bits are not remembered anywhere but in the mode record, so without a mode
        // they stay as they are.
        if (next.mode != nullptr) control |= next.mode[oslayer::mode_word::control] & 0x300u;
    }
    next.control = control;
}

void osViBlack(std::uint8_t active) {
    oslayer::internal::stop_at_quit();
    oslayer::set_vi_flag(oslayer::internal::vi_flag_black, active != 0);
}

void osViRepeatLine(std::uint8_t active) {
    oslayer::internal::stop_at_quit();
    oslayer::set_vi_flag(oslayer::internal::vi_flag_repeat_line, active != 0);
}

void osViSetXScale(float scale) {
    oslayer::internal::stop_at_quit();
    oslayer::set_vi_scale(&oslayer::internal::ViState::x_scale_set, &oslayer::internal::ViState::x_scale, scale);
}

void osViSetYScale(float scale) {
    oslayer::internal::stop_at_quit();
    oslayer::set_vi_scale(&oslayer::internal::ViState::y_scale_set, &oslayer::internal::ViState::y_scale, scale);
}

// Reads the state that osViSwapBuffer writes, so a new framebuffer is answered here before
// osViGetCurrentFramebuffer reports it.
std::uint32_t osViGetNextFramebuffer() {
    oslayer::internal::stop_at_quit();
    std::lock_guard lock(message_mutex());
    return vi_states().next_state().framebuffer;
}

std::uint32_t osViGetCurrentFramebuffer() {
    oslayer::internal::stop_at_quit();
    std::lock_guard lock(message_mutex());
    return vi_states().current_state().framebuffer;
}

}
