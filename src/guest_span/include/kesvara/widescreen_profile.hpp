// The game-profile entries the widescreen proofs compare guest bytes against:
// integrity constants of the supported release that only its bytes supply.
// A build without them has every entry absent, and each proof refuses.
#pragma once

#include <cstdint>
#include <span>

#include "kesvara/profile_entry.hpp"

namespace kesvara {

struct PalWidescreenProfile {
    ProfileDigest high_sprite_edges_code;  // 692 bytes at 0x807AA008
    ProfileDigest intro_canvas_code;       // 816 bytes at 0x801ADD44
    ProfileDigest radar_piece_table;       // 168 bytes at 0x80261B44
    // Per background profile row: the image descriptor table W, the tile table V.
    ProfileDigest background_w[12];
    ProfileDigest background_v[12];
    ProfileDigest kind5[4];
    ProfileDigest kind6_list;
    ProfileDigest kind6_a[3];
    ProfileDigest kind6_b[3];
    ProfileDigest kind7[4];
    ProfileDigest kind8[2];
    ProfileDigest intro_header;
    // Per intro row: A, B, C, D and the row's list (length only; it lies where
    // the game writes it).
    ProfileDigest intro[3][5];
};

// The entries the proofs use: the build's own, or those a test put in place.
const PalWidescreenProfile& pal_widescreen_profile();

namespace profile_detail {
// The seam through which tests prove against a synthetic profile; null puts
// the build's own back. Not for use while proofs run on other threads.
void use_pal_widescreen_profile(const PalWidescreenProfile* profile);
}  // namespace profile_detail

// True when the `length` bytes from the guest address, in guest byte order,
// have the entry's digest; false for an absent entry or a range outside RAM.
bool matches_profile_digest(std::span<const std::uint8_t> ram, const ProfileDigest& entry);
// The same over bytes already in guest order.
bool matches_profile_digest(std::span<const std::uint8_t> bytes, const ProfileDigest& entry, std::uint32_t length);

}  // namespace kesvara
