// Hook rows of the storage, rumble, formation, stage and controller-screen
// hooks, one group per function; their handlers live in the hook library,
// which installs them at start. The dispatcher's profile gathers the groups.
#pragma once

#include <array>
#include <cstddef>

#include "kesvara/game_profile_rows.hpp"

namespace kesvara {

// The storage screen: its entry, its per-frame update, the display-layer
// drawing, the game's scheduling and its controller-pak file routine.
constexpr std::array<HookRow, 5> storage_screen_rows() {
    return {{
        {0x80041A44u, "resident", nullptr},
        {0x80060140u, "resident", nullptr},
        {0x801B3960u, "overlay_2dee70_801ad820", nullptr},
        {0x802B1CC8u, "overlay_481680_802b1070", nullptr},
        {0x802B1D84u, "overlay_481680_802b1070", nullptr},
    }};
}

// The five menu steps that check for rumble paks, and the storage screen's
// opening decision.
constexpr std::array<HookRow, 6> rumble_screen_rows() {
    return {{
        {0x802B1FDCu, "overlay_481680_802b1070", nullptr},
        {0x802B5574u, "overlay_3fc9f0_802b35b0", nullptr},
        {0x802BA770u, "overlay_401910_802b8500", nullptr},
        {0x802BE1B8u, "overlay_401910_802b8500", nullptr},
        {0x802C6D34u, "overlay_40c7a0_802c3490", nullptr},
        {0x803D2F34u, "overlay_57f870_803d1a30", nullptr},
    }};
}

// The formation screen's save step.
constexpr std::array<HookRow, 1> formation_save_rows() {
    return {{{0x802A3464u, "overlay_3e83d0_8029eea0", nullptr}}};
}

// The five stage setters, the replay's start and end, the players'
// placement, the replay's ball correction and the Options screen's selection.
constexpr std::array<HookRow, 10> stage_hook_rows() {
    return {{
        {0x800036ACu, nullptr, nullptr},
        {0x80003710u, nullptr, nullptr},
        {0x800037BCu, nullptr, nullptr},
        {0x80003868u, nullptr, nullptr},
        {0x80003914u, nullptr, nullptr},
        {0x801E68F0u, "overlay_287ab0_801db100", nullptr},
        {0x801E78F4u, "overlay_287ab0_801db100", nullptr},
        {0x802388C8u, "overlay_4a6820_80230590", nullptr},
        {0x802B718Cu, "overlay_386080_802b57e0", nullptr},
        {0x8029F2D8u, "overlay_3b47e0_8029eea0", nullptr},
    }};
}

// The controller screen's update, confirm, type steps and "all ports ready"
// step; the start of training; the four football controller stages of a
// match.
constexpr std::array<HookRow, 10> controller_screen_rows() {
    return {{
        {0x802C48F4u, "overlay_40c7a0_802c3490", nullptr},
        {0x802C49B8u, "overlay_40c7a0_802c3490", nullptr},
        {0x802C4C40u, "overlay_40c7a0_802c3490", nullptr},
        {0x802C4D88u, "overlay_40c7a0_802c3490", nullptr},
        {0x802C53A4u, "overlay_40c7a0_802c3490", nullptr},
        {0x802BE3E4u, "overlay_401910_802b8500", nullptr},
        {0x801D4880u, "overlay_25aaf0_801ad820", nullptr},
        {0x801D4CC0u, "overlay_25aaf0_801ad820", nullptr},
        {0x801D5A74u, "overlay_25aaf0_801ad820", nullptr},
        {0x801D5E1Cu, "overlay_25aaf0_801ad820", nullptr},
    }};
}

}  // namespace kesvara
