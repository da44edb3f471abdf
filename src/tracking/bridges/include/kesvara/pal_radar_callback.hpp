// The port's replacement of the game's radar draw (guest 0x802A5290), taken
// by the dispatcher only while the verified radar overlay is loaded there.
// The rules by which the radar's guest calls that draw marks are captured:
// the model an entity record stands for, and the texture rectangles a call
// appends to the radar bank.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/pal_radar_interpolation.hpp"

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx);

namespace kesvara::pal_radar_detail {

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
