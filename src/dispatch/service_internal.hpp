// The checks of the port's cartridge DMA in their throwing form, apart from
// the copy itself, so that they can be exercised over arbitrary registers and
// records.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara::service_detail {

// The console's RAM, the cartridge image and the SRAM save memory.
inline constexpr std::uint64_t rdram_bytes = 0x800000u;
inline constexpr std::uint64_t rom_bytes = 0x1000000u;
inline constexpr std::uint64_t sram_bytes = 0x8000u;

// One accepted osEPiStartDma request.
struct CartridgeDma {
    enum class Kind { rom_copy, rom_empty, sram };
    Kind kind = Kind::rom_copy;
    std::int32_t queue = 0;         // reply queue (KSEG0)
    std::uint32_t ram = 0;          // guest RAM target (KSEG0)
    std::uint32_t device = 0;       // physical device address
    std::uint32_t rom_offset = 0;   // cartridge transfers: offset into the image
    std::uint32_t size = 0;
    std::uint32_t direction = 0;    // 0 device to RAM, 1 RAM to device
};

// Reads the PI handle (a0), the I/O message (a1) and the direction (a2) and
// checks them in order; throws std::invalid_argument with the first refusal.
// `rdram` must cover the page above the console's RAM, where the runtime
// keeps its cartridge handle.
CartridgeDma check_cartridge_dma(const std::uint8_t* rdram, gpr handle, gpr message, gpr direction);

// The accepted request carried out: an empty cartridge copy or an SRAM
// transfer through the runtime's PI routine; a cartridge copy under the
// section registry's mutex with the roster's names and the registry update,
// then the record of the last copy and its completion message.
void perform_cartridge_dma(std::uint8_t* rdram, const CartridgeDma& dma);

// The sample rates the platform's audio output plays, in Hz.
inline constexpr std::uint32_t lowest_playable_rate = 4000;
inline constexpr std::uint32_t highest_playable_rate = 192000;

// The audio rate the console sets for a requested frequency: the actual
// frequency, or -1 when the rate is refused (a divider of 131 or less, or an
// actual rate the platform cannot play).
std::int64_t audio_rate(std::uint32_t requested);

}  // namespace kesvara::service_detail
