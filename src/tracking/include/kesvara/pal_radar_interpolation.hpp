// The radar's marks as menu elements: while the game draws its radar into one
// of its two radar banks, each mark rectangle is recorded with the model it
// stands for; the finished list is verified and its bytes kept, so that a bank
// the game rebuilds or overwrites later can be told apart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kesvara/transform_records.hpp"

namespace kesvara {

inline constexpr std::uint32_t pal_radar_bank0 = 0x802B4408u;
inline constexpr std::uint32_t pal_radar_bank_size = 2400;
inline constexpr std::uint32_t pal_radar_bank1 = pal_radar_bank0 + pal_radar_bank_size;
inline constexpr std::uint32_t pal_radar_write_position = 0x802B4400u;

struct PalRadarMark {
    std::uint32_t command = 0;  // guest address of the mark's 0xE4 command
    TransformTag tag;           // the model the mark stands for
    std::uint32_t code = 0;
};

struct PalRadarCapture {
    bool active = false;
    bool finished = false;
    std::uint32_t bank = 0;  // guest address of the bank being captured
    TransformTag tag;        // the radar object's model
    std::vector<PalRadarMark> marks;
    std::vector<std::uint8_t> bank_bytes;  // the bank up to the end of its list, kept by finish

    // Starts a capture of bank `bank_index` (0 or 1) at `bank_address` for the
    // radar object `tag`; false, and inactive, when anything does not fit.
    bool begin(std::span<const std::uint8_t> rdram, TransformTag tag, std::uint32_t bank_index,
               std::uint32_t bank_address);
    // One mark rectangle at `command`, the bank's write position now `end`;
    // a rectangle that does not fit aborts the capture.
    bool emit(std::span<const std::uint8_t> rdram, std::uint32_t command, std::uint32_t end, TransformTag tag,
              std::uint32_t code);
    // The radar has ended its list at `end`: the list must hold exactly the
    // marks as texture rectangles.
    bool finish(std::span<const std::uint8_t> rdram, std::uint32_t end);
    // The finished bank still holds the bytes it had at finish.
    bool unchanged(std::span<const std::uint8_t> rdram) const;
    // Unchanged, and the graphics task at `data_pointer` reaches the bank.
    bool reachable(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer) const;
};

}  // namespace kesvara
