// The cartridge image the runtime serves, and copies from it into guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace runtime {

// Replaces the whole image; spans taken earlier from get_rom become invalid.
void set_rom_contents(std::vector<std::uint8_t>&& new_rom);
std::span<const std::uint8_t> get_rom();
bool is_rom_loaded();

// Copies count bytes of the image at physical address (0x10000000 + offset)
// to the guest address ram (a sign-extended register value).
void do_rom_read(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t physical, std::size_t count);
// The same for one 32-bit word.
void do_rom_pio(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t physical);

}  // namespace runtime
