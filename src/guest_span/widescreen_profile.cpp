#include "kesvara/widescreen_profile.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_profile_values.hpp"

namespace kesvara {
namespace {

constexpr PalWidescreenProfile built_in{
    pal_profile::pal_high_sprite_edges_code,
    pal_profile::pal_intro_canvas_code,
    pal_profile::pal_radar_piece_table,
};

std::atomic<const PalWidescreenProfile*> active{&built_in};

}  // namespace

const PalWidescreenProfile& pal_widescreen_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
void use_pal_widescreen_profile(const PalWidescreenProfile* profile) {
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

bool matches_profile_digest(std::span<const std::uint8_t> ram, const ProfileDigest& entry) {
    if (!entry.present || !is_guest_ram(ram) || entry.length == 0 || !guest_range_inside(entry.address, entry.length))
        return false;
    // The bytes in guest order, as the image holds them.
    std::array<std::uint8_t, 4096> local;
    std::vector<std::uint8_t> large;
    std::uint8_t* bytes = local.data();
    try {
        if (entry.length > local.size()) {
            large.resize(entry.length);
            bytes = large.data();
        }
        for (std::uint32_t i = 0; i < entry.length; ++i) bytes[i] = span_byte(ram, entry.address + i);
        const std::string hex = base::sha256_hex({bytes, entry.length});
        static constexpr char digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < 32; ++i) {
            if (hex[2 * i] != digits[entry.sha256[i] >> 4] || hex[2 * i + 1] != digits[entry.sha256[i] & 15])
                return false;
        }
        return true;
    } catch (const std::exception&) {
        // A failure to hash counts as a mismatch.
        return false;
    }
}

}  // namespace kesvara
