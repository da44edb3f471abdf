// Reading and writing the console's 8 MiB of RAM through a byte span that
// begins at physical address 0 (guest 0x80000000). Words lie at the span
// offset of their guest address in host order; halfwords at the address
// XOR 2 and bytes at the address XOR 3. Callers check the span's size and
// the address range before they read; these helpers do not.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace kesvara {

inline constexpr std::uint32_t guest_ram_base = 0x80000000u;
inline constexpr std::uint32_t guest_ram_end = 0x80800000u;
inline constexpr std::size_t guest_ram_bytes = 0x800000u;

using GuestRam = std::span<std::uint8_t>;
using ConstGuestRam = std::span<const std::uint8_t>;

// True when the span is the whole console RAM.
inline bool is_guest_ram(ConstGuestRam ram) { return ram.size() == guest_ram_bytes; }

// True when [address, address + size) lies inside guest RAM.
inline bool guest_range_inside(std::uint32_t address, std::uint32_t size) {
    return address >= guest_ram_base && std::uint64_t{address} + size <= guest_ram_end;
}

inline std::uint32_t span_word(ConstGuestRam ram, std::uint32_t address) {
    std::uint32_t value;
    std::memcpy(&value, ram.data() + (address - guest_ram_base), 4);
    return value;
}
inline std::uint16_t span_half(ConstGuestRam ram, std::uint32_t address) {
    std::uint16_t value;
    std::memcpy(&value, ram.data() + ((address ^ 2u) - guest_ram_base), 2);
    return value;
}
inline std::uint8_t span_byte(ConstGuestRam ram, std::uint32_t address) {
    return ram[(address ^ 3u) - guest_ram_base];
}
// Copies the whole words from `address` on into `out` (its size a multiple
// of 4) in guest byte order: each word's high byte first.
void copy_guest_words(ConstGuestRam ram, std::uint32_t address, std::span<std::uint8_t> out);

inline float span_f32(ConstGuestRam ram, std::uint32_t address) { return std::bit_cast<float>(span_word(ram, address)); }

inline void set_span_word(GuestRam ram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(ram.data() + (address - guest_ram_base), &value, 4);
}
inline void set_span_f32(GuestRam ram, std::uint32_t address, float value) {
    set_span_word(ram, address, std::bit_cast<std::uint32_t>(value));
}

}  // namespace kesvara
