// What the port takes from the game it runs: the guest addresses it answers
// itself and the code sections those answers depend on. The dispatcher is
// instantiated over one profile, so that its tests of an address are
// comparisons against the profile's constants; tests instantiate it over a
// synthetic profile of the same shape.
//
// A profile is a type with
//   static constexpr std::array<HookRow, N> hooks;        distinct addresses
//   static constexpr std::array<std::uint32_t, M> pak_services;
//   static guest_function* pak_service(std::uint32_t);    for those addresses
//   static constexpr std::array<std::uint32_t, K> bound_services;
//   static guest_function* bound_service(std::uint32_t);  for those addresses
//
// Values that only the game image can supply (the translated code, the image
// digest) are build settings, gathered in cmake/game_profile.cmake.
#pragma once

#include <array>
#include <cstdint>

#include "guest/guest.h"
#include "kesvara/debug_console.hpp"
#include "kesvara/game_profile_rows.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/reviewed_services.hpp"
#include "kesvara/screen_hook_rows.hpp"

namespace kesvara {

// The installed lookup of the game's controller-pak routines (the storage's
// pak services); none until the program installs one.
using PakServiceLookup = guest_function* (*)(std::uint32_t guest_address);
void install_pak_service_lookup(PakServiceLookup lookup);
guest_function* installed_pak_service(std::uint32_t guest_address);

// The supported PAL release.
struct PalGameProfile {
    // Rows whose handlers live in this library carry them; the others are
    // filled by the hook library at start.
    static constexpr std::array<HookRow, 35> listed_rows{{
        {0x800019FCu, "resident", nullptr},                          // the game's full-screen fill
        {0x80003B88u, nullptr, debug_console_callback},              // the game's debug text output
        {0x80022D90u, nullptr, nullptr},                             // its far-plane visibility test
        {0x80023488u, nullptr, nullptr},                             // its visibility update
        {0x80024A10u, nullptr, nullptr},                             // its camera corner rays
        {0x80035CC0u, nullptr, nullptr},                             // its sky
        {0x8005CD50u, "resident", clear_original_guest_memory},      // its memory clearing
        {0x80060DD0u, nullptr, init_controller_pak},                 // osPfsInitPak
        {0x801ADD44u, "overlay_2c99e0_801ad820", nullptr},           // its intro pictures
        {0x8023A510u, "overlay_4a6820_80230590", nullptr},           // the score flags
        {0x802A4DC0u, "overlay_376010_802a4380", nullptr},           // the training radar marker
        {0x802A4F78u, "overlay_376010_802a4380", nullptr},           // the projected radar marker
        {0x802A5290u, "overlay_376010_802a4380", nullptr},           // the radar, captured for interpolation
        // Timing: the frame step and the match clock.
        {0x80000C30u, "resident", nullptr},                          // its frame step
        {0x80000BB8u, nullptr, nullptr},                             // its per-frame menu routine, with the overlays
        {0x801DB94Cu, "overlay_287ab0_801db100", nullptr},           // the match clock's initialisation
        {0x801DC14Cu, "overlay_287ab0_801db100", nullptr},           // the match clock's tick
        // Detail levels and high resolution.
        {0x80008C30u, "resident", nullptr},                          // its high-resolution initialiser
        {0x8001D480u, "resident", nullptr},                          // its framebuffer allocator
        {0x800300D0u, nullptr, nullptr},                             // its model detail level
        {0x80037498u, nullptr, nullptr},                             // its player shadows
        {0x802A472Cu, "overlay_376010_802a4380", nullptr},           // the ball's draw
        {0x807AA008u, "overlay_515890_807aa000", nullptr},           // the three-piece sprites
        // Tracking: the routines whose objects interpolation follows.
        {0x80008A54u, nullptr, nullptr},                             // sprite record initialisation
        {0x80023344u, "resident", nullptr},                          // its player culling test
        {0x80025910u, nullptr, nullptr},                             // its matrix arena's frame start
        {0x80025958u, nullptr, nullptr},                             // its model matrix build
        {0x80025D70u, nullptr, nullptr},                             // its child matrix build
        {0x8002AC08u, nullptr, nullptr},                             // its model allocation
        {0x8002AD28u, nullptr, nullptr},                             // its model release
        {0x8002AE80u, nullptr, nullptr},                             // its child model allocation
        {0x80041B50u, nullptr, nullptr},                             // its menu sprite draw
        {0x80048528u, "resident", nullptr},                          // text record initialisation
        {0x80048660u, nullptr, nullptr},                             // its menu text draw
        {0x80003EB4u, nullptr, nullptr},                             // its title start prompt
    }};
    static constexpr auto hooks = join_hook_rows(listed_rows,
                                                 storage_screen_rows(),
                                                 rumble_screen_rows(),
                                                 formation_save_rows(),
                                                 stage_hook_rows(),
                                                 controller_screen_rows());

    // The game's controller-pak status, read, write and plug routines.
    static constexpr std::array<std::uint32_t, 4> pak_services{0x80061100u, 0x80061E10u, 0x80062000u,
                                                               0x800608E0u};
    static guest_function* pak_service(std::uint32_t address) { return installed_pak_service(address); }

    // Console-library routines answered by reviewed service wrappers.
    static constexpr std::array<std::uint32_t, reviewed_addresses.size()> bound_services = reviewed_addresses;
    static guest_function* bound_service(std::uint32_t address) { return reviewed_service(address); }

    // The resident section's first function.
    static constexpr std::uint32_t entry_point = 0x80000400u;
};

}  // namespace kesvara
