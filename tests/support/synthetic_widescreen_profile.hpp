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
#include "support/synthetic_widescreen_fixtures.hpp"
#include "synthetic_profile_values.hpp"

namespace test_support {

inline const kesvara::PalWidescreenProfile& synthetic_widescreen_profile() {
    using namespace synthetic_profile;
    static const kesvara::PalWidescreenProfile profile{
        pal_high_sprite_edges_code,
        pal_intro_canvas_code,
        pal_radar_piece_table,
        {pal_background_1_w, pal_background_2_w, pal_background_3_w, pal_background_4_w, pal_background_5_w,
         pal_background_6_w, pal_background_7_w, pal_background_8_w, pal_background_9_w, pal_background_10_w,
         pal_background_11_w, pal_background_12_w},
        {pal_background_1_v, pal_background_2_v, pal_background_3_v, pal_background_4_v, pal_background_5_v,
         pal_background_6_v, pal_background_7_v, pal_background_8_v, pal_background_9_v, pal_background_10_v,
         pal_background_11_v, pal_background_12_v},
        {pal_background_kind5_a, pal_background_kind5_b, pal_background_kind5_c, pal_background_kind5_d},
        pal_background_kind6_list,
        {pal_background_kind6_a1, pal_background_kind6_a2, pal_background_kind6_a3},
        {pal_background_kind6_b1, pal_background_kind6_b2, pal_background_kind6_b3},
        {pal_background_kind7_a, pal_background_kind7_b, pal_background_kind7_c, pal_background_kind7_d},
        {pal_background_kind8_a, pal_background_kind8_b},
        pal_intro_header,
        {{pal_intro_1_a, pal_intro_1_b, pal_intro_1_c, pal_intro_1_d, pal_intro_1_list},
         {pal_intro_2_a, pal_intro_2_b, pal_intro_2_c, pal_intro_2_d, pal_intro_2_list},
         {pal_intro_3_a, pal_intro_3_b, pal_intro_3_c, pal_intro_3_d, pal_intro_3_list}},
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

// Puts a supplied entry's fixture bytes where the game keeps them (or, for an
// intro list, at the given address).
inline void put_supplied(SyntheticGuestRam& ram, const std::string& name, std::uint32_t at = 0) {
    const SuppliedFixture& fixture = widescreen_fixture(name);
    put_guest_bytes(ram, at != 0 ? at : fixture.address, fixture.bytes.data(), fixture.bytes.size());
}

// The game's intro routine code at 0x801ADD44, from the synthetic image.
inline void put_intro_canvas_code(SyntheticGuestRam& ram) {
    put_image_entry(ram, synthetic_profile::pal_intro_canvas_code, 0x2C99E0u + 0x524u);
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
