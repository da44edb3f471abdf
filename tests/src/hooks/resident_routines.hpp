// The resident section holding the game's routines the menu drawing calls,
// registered where the dispatch finds them and loaded: the per-frame routine
// (when the test has one), the image routine, the sprite initialisation, and
// the sprite and text routines. Once a program: the first call's routines
// stay.
#pragma once

#include <mutex>
#include <vector>

#include "guest/guest.h"
#include "kesvara/section_registry.hpp"

namespace hooks_test {

struct ResidentRoutines {
    guest_function* per_frame = nullptr;  // none: not registered
    guest_function* attach_texture = nullptr;
    guest_function* initialize_sprite = nullptr;
    guest_function* draw_sprite = nullptr;
    guest_function* draw_text = nullptr;
};

inline void register_resident_routines(const ResidentRoutines& routines) {
    static std::once_flag once;
    std::call_once(once, [&] {
        kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
        std::vector<kesvara::SectionRegistry<guest_function>::Entry> entries;
        if (routines.per_frame != nullptr) entries.push_back({0x0BB8u - 0x400u, routines.per_frame, 64, {}});
        entries.push_back({0x7C2Cu - 0x400u, routines.attach_texture, 100, {}});
        entries.push_back({0x8A54u - 0x400u, routines.initialize_sprite, 96, {}});
        entries.push_back({0x41B50u - 0x400u, routines.draw_sprite, 2220, {}});
        entries.push_back({0x48660u - 0x400u, routines.draw_text, 764, {}});
        registry.add({"resident", 0x1000, 0x80000400u, 0x50000, 0x50000, std::move(entries)});
        registry.apply_dma(0x1000, 0x80000400u, 0x50000);
    });
}

}  // namespace hooks_test
