// Widening the values the game culls its 3D scene against, for a 16:9
// picture: the camera bounds, the far-plane extents and the four camera corner
// rays, each by a factor that depends on the game's screen mode; and the test
// that keeps a football player drawn that the game's own test would drop.
//
// Every operation takes the console RAM as a span (see guest_span.hpp) and
// refuses any other size. The adjustments prove that the values still have
// their 4:3 shape before they write anything; a refusal writes nothing.
// Results: true when guest memory is as it should be for the setting (with
// 4:3 there is nothing to do), false when the operation refused.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// Where the adjustments read and write, and the factor.
struct WidescreenGuestLayout {
    std::uint32_t aspect;         // the game's projection aspect (f32), 4/3 in its own state
    std::uint32_t camera_width;   // f32
    std::uint32_t camera_height;  // f32
    std::uint32_t far_width;      // f32
    std::uint32_t far_height;     // f32
    std::uint32_t corner_rays_x;  // 4 x f32
    std::uint32_t corner_rays_y;  // 4 x f32
    std::uint32_t corner_rays_z;  // 4 x f32
    float factor;
};

// The layout of this game with the given factor.
WidescreenGuestLayout pal_widescreen_layout(float factor);

// 4/3 on the low-resolution screen, 1.4555556 on the high-resolution screen,
// 0 when the screen mode is not recognised.
float pal_widescreen_projection_scale(std::span<const std::uint8_t> ram);

// Widens camera_width and far_width.
bool apply_widescreen_culling(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout);
// Widens far_width alone.
bool apply_widescreen_far_extents(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout);
// True when far_width is already widened, otherwise apply_widescreen_far_extents.
bool ensure_widescreen_far_extents(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout);
// Spreads the four corner rays about the midpoints of their pairs.
bool apply_widescreen_world_corners(std::span<std::uint8_t> ram, bool widescreen, const WidescreenGuestLayout& layout);

// True when the player record whose address the register value holds may be
// kept drawn: the state, the pools and the player's model are consistent.
bool pal_player_culling_disabled(std::span<const std::uint8_t> ram, std::uint64_t player);

}  // namespace kesvara
