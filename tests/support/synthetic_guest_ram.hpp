// The synthetic guest memory of the port's game-facing tests: the console's
// 8 MiB of RAM owned by the test, written and read by guest address with the
// memory rule (words in host order at their offset, halfwords at the address
// XOR 2, bytes at the address XOR 3), and the game state a test sets up in it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace test_support {

class SyntheticGuestRam {
public:
    static constexpr std::uint32_t base = 0x80000000u;
    static constexpr std::size_t size = 0x800000u;

    SyntheticGuestRam() : bytes_(size, 0) {}

    std::uint8_t* rdram() { return bytes_.data(); }
    std::span<std::uint8_t> span() { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value;
        std::memcpy(&value, at(address, 4), 4);
        return value;
    }
    void set_word(std::uint32_t address, std::uint32_t value) { std::memcpy(at(address, 4), &value, 4); }
    float f32(std::uint32_t address) const { return std::bit_cast<float>(word(address)); }
    void set_f32(std::uint32_t address, float value) { set_word(address, std::bit_cast<std::uint32_t>(value)); }
    std::uint16_t half(std::uint32_t address) const {
        std::uint16_t value;
        std::memcpy(&value, at(address ^ 2u, 2), 2);
        return value;
    }
    void set_half(std::uint32_t address, std::uint16_t value) { std::memcpy(at(address ^ 2u, 2), &value, 2); }
    std::uint8_t byte(std::uint32_t address) const { return *at(address ^ 3u, 1); }
    void set_byte(std::uint32_t address, std::uint8_t value) { *at(address ^ 3u, 1) = value; }

private:
    std::uint8_t* at(std::uint32_t address, std::uint32_t length) {
        return const_cast<std::uint8_t*>(std::as_const(*this).at(address, length));
    }
    const std::uint8_t* at(std::uint32_t address, std::uint32_t length) const {
        if (address < base || std::uint64_t{address} - base + length > size)
            throw std::out_of_range("guest address outside the synthetic RAM");
        return bytes_.data() + (address - base);
    }

    std::vector<std::uint8_t> bytes_;
};

// The game's screen modes as its main state record and video-mode record
// describe them.
enum class PalScreen { low_resolution, high_resolution };

inline constexpr std::uint32_t pal_state_pointer = 0x8009E02Cu;
inline constexpr std::uint32_t pal_main_state = 0x8013B418u;
inline constexpr std::uint32_t pal_video_mode = 0x80099040u;
inline constexpr std::uint32_t pal_high_resolution_video_mode[20] = {
    0x18000000u, 0x0000305Eu, 0x00000500u, 0x04541E3Au, 0x00000270u, 0x00170C69u, 0x0C6F0C6Du,
    0x008802F7u, 0x00000400u, 0x00000000u, 0x00000519u, 0x00000400u, 0x0043024Cu, 0x0009026Bu,
    0x00000002u, 0x00000519u, 0x00000400u, 0x0043024Cu, 0x000D0269u, 0x00000002u};

// Points the state pointer at the main record and gives it the screen: the
// high-resolution flag, width and height, the framebuffer, and in high
// resolution the video mode the game sets for it.
inline void set_pal_screen(SyntheticGuestRam& ram, PalScreen screen) {
    ram.set_word(pal_state_pointer, pal_main_state);
    if (screen == PalScreen::low_resolution) {
        ram.set_byte(pal_main_state + 0x12, 0);
        ram.set_half(pal_main_state + 0x14, 320);
        ram.set_half(pal_main_state + 0x16, 240);
        return;
    }
    ram.set_byte(pal_main_state + 0x12, 1);
    ram.set_half(pal_main_state + 0x14, 640);
    ram.set_half(pal_main_state + 0x16, 544);
    ram.set_word(pal_main_state + 0x18, 0x80700000u);
    for (std::uint32_t i = 0; i < 20; ++i) ram.set_word(pal_video_mode + 4 * i, pal_high_resolution_video_mode[i]);
}

// Sets the stages of nesting levels 0 and 3 in the main record.
inline void set_pal_stages(SyntheticGuestRam& ram, std::uint8_t level0, std::uint8_t level3) {
    ram.set_byte(pal_main_state + 0x2E, level0);
    ram.set_byte(pal_main_state + 0x34, level3);
}

// The game's display-list buffer at 0x800D0320 in use, with the write pointer
// `used` bytes after its first command slot.
inline constexpr std::uint32_t pal_gfx_base = 0x800D0320u;
inline constexpr std::uint32_t pal_gfx_pointer = 0x8009E0C8u;
inline void set_pal_gfx(SyntheticGuestRam& ram, std::uint32_t used, std::uint32_t base = pal_gfx_base) {
    ram.set_word(0x800A4AA4u, base);
    ram.set_word(pal_gfx_pointer, base + 8 + used);
}

// The state of a match as the HUD placement proves it: the main record with
// the match stages, the replay bytes clear, and the match's screen.
inline void set_pal_match(SyntheticGuestRam& ram, PalScreen screen) {
    set_pal_screen(ram, screen);
    set_pal_stages(ram, 6, 4);
    ram.set_byte(0x8013B452u, 0);
    ram.set_byte(0x8012DE27u, 0);
    ram.set_word(0x80143D6Cu, 0x80261E68u);
}

}  // namespace test_support
