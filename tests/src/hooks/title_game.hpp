// The sections of the title tests' game, registered in the process-wide
// section registry once a program, since both title test files run in one:
// the resident section with the game's start-prompt and text routines,
// loaded, and an overlay over the text routine's address that a test loads
// when it wants another text routine there.
#pragma once

#include <cstdint>
#include <mutex>

#include "guest/guest.h"
#include "kesvara/section_registry.hpp"
#include "support/recording_drawing_routines.hpp"

namespace title_game {

// What the game's start-prompt routine does in the running test; nothing when
// null.
inline guest_function* start_prompt = nullptr;

inline void start_prompt_routine(std::uint8_t* rdram, guest_context* ctx) {
    if (start_prompt != nullptr) start_prompt(rdram, ctx);
}
inline void other_text_routine(std::uint8_t* rdram, guest_context* ctx) { test_support::recording_text(rdram, ctx); }

inline void register_game() {
    static std::once_flag once;
    std::call_once(once, [] {
        kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
        registry.add({"resident", 0x1000, 0x80000400u, 0x50000, 0x50000,
                      {{0x3EB4u - 0x400u, start_prompt_routine, 64, {}},
                       {0x48660u - 0x400u, test_support::recording_text, 764, {}}}});
        registry.add({"overlay_60000_80048000", 0x60000, 0x80048000u, 0x1000, 0x1000,
                      {{0x660u, other_text_routine, 764, {}}}});
        registry.apply_dma(0x1000, 0x80000400u, 0x50000);
    });
}

}  // namespace title_game
