// The port's replacement of the game's radar draw (guest 0x802A5290), taken
// by the dispatcher only while the verified radar overlay is loaded there. Its
// body is the game's routine translated once more with the calls that draw
// marks made through kesvara_pal_radar_call (the profile row "wrap_calls
// overlay_376010_802a4380 0x802A5290 kesvara_pal_radar_body
// kesvara_pal_radar_call <its seven calls>"); while it draws bank 0 or 1 of a
// verified radar object, every mark rectangle is captured with its model.
// The rules by which the radar's guest calls that draw marks are captured:
// the model an entity record stands for, and the texture rectangles a call
// appends to the radar bank.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/pal_radar_interpolation.hpp"

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx);

// The wrapper of the radar routine's calls at `site`: makes the guest call to
// `callee` and captures the marks it draws.
extern "C" void kesvara_pal_radar_call(std::uint8_t* rdram, guest_context* ctx, std::uint32_t site,
                                       std::uint32_t callee);

namespace kesvara {

// The radar routine's four calls through a register, in address order: the
// two marker loops, the optional marker and the final marker.
struct RadarRegisterSites {
    std::uint32_t loop1 = 0;
    std::uint32_t loop2 = 0;
    std::uint32_t optional = 0;
    std::uint32_t final_marker = 0;
};

// Gives the callback its body (the wrapped copy of the radar routine) and the
// routine's register call sites, and installs it into the dispatcher's radar
// row. Called once at start, before any guest thread runs, and only when the
// translated game carries the copy; otherwise the row stays off. A null body
// throws std::invalid_argument.
void install_pal_radar_callback(guest_function* body, const RadarRegisterSites& sites);

}  // namespace kesvara

namespace kesvara::pal_radar_detail {

// Where a finished capture goes and which bank retirements are announced to:
// the menu runtime, unless a test has put another sink in place.
struct RadarSink {
    void (*observe)(std::span<const std::uint8_t> rdram, const PalRadarCapture& capture);
    void (*retire)(std::uint32_t bank);
};
// Puts `sink` in place (null: the menu runtime's) and returns the one before.
const RadarSink* set_radar_sink(const RadarSink* sink);

inline constexpr std::uint32_t entity_records = 0x801313D0u;
inline constexpr std::uint32_t entity_stride = 312;
inline constexpr std::uint32_t entity_count = 28;

// The model an entity record stands for: for p the address of one of the 28
// entity records, the word at the address stored at p + 156; 0 otherwise.
std::uint32_t entity_owner(std::span<const std::uint8_t> rdram, std::uint32_t p);

// Emits to `capture` every texture rectangle the radar appended from `start`
// to `end` (its write position before and after one guest call), each with
// `tag` and `code`; nothing when the positions are not a plausible append.
void capture_appended(std::span<const std::uint8_t> rdram, PalRadarCapture& capture, std::uint32_t start,
                      std::uint32_t end, const TransformTag& tag, std::uint32_t code);

}  // namespace kesvara::pal_radar_detail
