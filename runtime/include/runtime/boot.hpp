// The boot of a game's code without its host side: overlays, the boot segment,
// patch data, the register layout and the boot values the console leaves.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace runtime {

// Where the boot puts things: the boot segment is image offset 0x1000 onward,
// 1 MiB, copied to the entry address; the patch data goes to 0x80801000.
inline constexpr std::uint32_t boot_rom_offset = 0x1000;
inline constexpr std::uint32_t boot_copy_size = 0x100000;
inline constexpr std::uint32_t boot_cart_address = 0x10000000u + boot_rom_offset;
inline constexpr std::uint32_t patch_data_address = 0x80801000u;

}  // namespace runtime

// Sets up the overlays, records the sections the boot copy brings in, copies
// the boot segment from the loaded cartridge image to the entry address,
// copies the patch data, gives the context the FR = 0 layout and writes the
// boot values (television type 1, cartridge base 0xB0000000, reset type 0,
// memory size 8 MiB). It loads no stored image and calls no callback: the
// cartridge image must be loaded already.
void init(std::uint8_t* rdram, guest_context* ctx, gpr entrypoint);
