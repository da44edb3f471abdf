// Guest memory as the menu tracker reads it: words in host order at their
// physical offset, halfwords at the offset XOR 2, bytes at the offset XOR 3,
// and the address rule that turns arguments and stored pointers into
// physical offsets within the console's 8 MiB.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace kesvara::menu_detail {

inline constexpr std::uint32_t guest_memory_size = 0x800000;

inline bool is_guest_memory(std::span<const std::uint8_t> rdram) { return rdram.size() == guest_memory_size; }

// Callers keep `physical` + 4 within the span.
inline std::uint32_t read_word(std::span<const std::uint8_t> rdram, std::uint32_t physical) {
    std::uint32_t value;
    std::memcpy(&value, rdram.data() + physical, 4);
    return value;
}
inline std::uint16_t read_half(std::span<const std::uint8_t> rdram, std::uint32_t physical) {
    std::uint16_t value;
    std::memcpy(&value, rdram.data() + (physical ^ 2u), 2);
    return value;
}
inline std::uint8_t read_byte(std::span<const std::uint8_t> rdram, std::uint32_t physical) {
    return rdram[physical ^ 3u];
}

// A 32-bit guest value: physical below 8 MiB, or a KSEG0/KSEG1 address within
// the segment's first 8 MiB.
inline std::optional<std::uint32_t> physical_word(std::uint32_t value) {
    if (value < guest_memory_size) return value;
    if ((value & 0xDF800000u) == 0x80000000u) return value & 0x7FFFFFu;
    return std::nullopt;
}

// A 64-bit argument: zero-extended or sign-extended 32-bit values only.
inline std::optional<std::uint32_t> physical_argument(std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    const bool widened = value <= 0xFFFFFFFFull;
    const bool sign_extended = (value >> 31) == 0x1FFFFFFFFull;
    if (!widened && !sign_extended) return std::nullopt;
    return physical_word(low);
}

// The word at a guest address (KSEG0 or physical) known to lie in the span.
inline std::uint32_t guest_word(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    return read_word(rdram, address & 0x7FFFFFu);
}
inline std::uint8_t guest_byte(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    return read_byte(rdram, address & 0x7FFFFFu);
}
inline std::uint16_t guest_half(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    return read_half(rdram, address & 0x7FFFFFu);
}

}  // namespace kesvara::menu_detail
