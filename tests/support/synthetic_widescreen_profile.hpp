// The widescreen proofs' profile in tests: the entries kesvara_profile wrote
// from the synthetic 16 MiB image and the supplied fixture ranges (see
// tests/src/profile), and the bytes those entries stand for, to be put into a
// synthetic guest RAM where the game keeps them. Needs the including test to
// define SYNTHETIC_PROFILE_DIR (the folder holding synthetic.z64 and the
// fixture files) and to see synthetic_profile_values.hpp.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kesvara/widescreen_profile.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "synthetic_profile_values.hpp"

namespace test_support {

inline const kesvara::PalWidescreenProfile& synthetic_widescreen_profile() {
    static const kesvara::PalWidescreenProfile profile{
        synthetic_profile::pal_high_sprite_edges_code,
        synthetic_profile::pal_intro_canvas_code,
        synthetic_profile::pal_radar_piece_table,
    };
    return profile;
}

inline std::vector<std::uint8_t> read_profile_fixture(const std::string& name) {
    std::ifstream in(std::string(SYNTHETIC_PROFILE_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the profile fixture " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes bytes at a guest address in guest byte order.
inline void put_guest_bytes(SyntheticGuestRam& ram, std::uint32_t address, const std::uint8_t* bytes,
                            std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ram.set_byte(address + static_cast<std::uint32_t>(i), bytes[i]);
}

// The synthetic image's bytes of an entry read from a code section at the
// given image offset, written where the game keeps them.
inline void put_image_entry(SyntheticGuestRam& ram, const kesvara::ProfileDigest& entry, std::uint32_t image_offset) {
    static const std::vector<std::uint8_t> image = read_profile_fixture("synthetic.z64");
    put_guest_bytes(ram, entry.address, image.data() + image_offset, entry.length);
}

// The game's code at 0x807AA008 that the high-resolution HUD proves.
inline void put_high_sprite_edges_code(SyntheticGuestRam& ram) {
    put_image_entry(ram, synthetic_profile::pal_high_sprite_edges_code, 0x515890u + 8u);
}

// The radar's piece table at 0x80261B44.
inline void put_radar_piece_table(SyntheticGuestRam& ram) {
    static const std::vector<std::uint8_t> fixture = read_profile_fixture("radar_fixture.bin");
    put_guest_bytes(ram, synthetic_profile::pal_radar_piece_table.address, fixture.data(), fixture.size());
}

// Puts the synthetic profile in place for the scope of a test.
class UseSyntheticWidescreenProfile {
public:
    UseSyntheticWidescreenProfile() {
        kesvara::profile_detail::use_pal_widescreen_profile(&synthetic_widescreen_profile());
    }
    ~UseSyntheticWidescreenProfile() { kesvara::profile_detail::use_pal_widescreen_profile(nullptr); }
    UseSyntheticWidescreenProfile(const UseSyntheticWidescreenProfile&) = delete;
    UseSyntheticWidescreenProfile& operator=(const UseSyntheticWidescreenProfile&) = delete;
};

}  // namespace test_support
