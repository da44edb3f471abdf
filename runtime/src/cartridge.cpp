/*
 * Keeps the cartridge image in one shared buffer, which has to be filled before any read. Reads
 * turn a cartridge address into an offset in that buffer and copy the bytes into guest RAM; the
 * single-word read is the same copy with four bytes.
 */
#include "runtime/cartridge.hpp"

#include "guest/guest_memory.hpp"

namespace runtime {
namespace {
// Written on the Game Start Thread before the game runs, read-only afterwards.
std::vector<std::uint8_t> rom;
constexpr std::uint32_t cartridge_base = 0x10000000u;
}  // namespace

void set_rom_contents(std::vector<std::uint8_t>&& new_rom) {
    rom = std::move(new_rom);
    rom.shrink_to_fit();
}

std::span<const std::uint8_t> get_rom() { return rom; }

bool is_rom_loaded() { return !rom.empty(); }

void do_rom_read(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t physical, std::size_t count) {
    if (count == 0) return;
    // Physical 0x10000040 with count 16 copies image bytes 0x40 to 0x4F.
    copy_to_guest(rdram, static_cast<std::uint32_t>(ram), {rom.data() + (physical - cartridge_base), count});
}

void do_rom_pio(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t physical) {
    do_rom_read(rdram, ram, physical, 4);
}

}  // namespace runtime
