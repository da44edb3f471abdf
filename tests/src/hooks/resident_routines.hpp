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
#include "support/fake_game_routines.hpp"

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
        std::vector<test_support::FakeRoutine> entries;
        if (routines.per_frame != nullptr) entries.push_back({0x80000BB8u, routines.per_frame, 64});
        entries.push_back({0x80007C2Cu, routines.attach_texture, 100});
        entries.push_back({0x80008A54u, routines.initialize_sprite, 96});
        entries.push_back({0x80041B50u, routines.draw_sprite, 2220});
        entries.push_back({0x80048660u, routines.draw_text, 764});
        const test_support::FakeSection resident = test_support::fake_resident_section(0x50000, std::move(entries));
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
    });
}

}  // namespace hooks_test
