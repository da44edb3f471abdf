/*
 * Checks two pieces of menu state that outlive a single call: the drawing routines looked up in
 * the section registry, and the exit dialog's record. The first test takes one routine through
 * registering, loading and overwriting, asking for the function table afresh at each stage. The
 * second writes the shared record under its mutex, runs one draw, and reads back what changed.
 */
#include "kesvara/options_overlay.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "kesvara/platform/menu_routing.hpp"
#include "kesvara/section_registry.hpp"
#include "support/guest_memory.hpp"
#include "kesvara/tracking_hooks.hpp"

namespace {

void image_routine(std::uint8_t*, guest_context*) {}

TEST(NativeOptionsSkinFunctions, TakesTheImageRoutineFromTheLoadedSection) {
    const kesvara::PalOptionsSkinFunctions before = kesvara::native_options_skin_functions();
    EXPECT_EQ(before.initialize_sprite, &kesvara::track_initialize_sprite);
    EXPECT_EQ(before.attach_texture, nullptr);  // no section holds it yet
    EXPECT_EQ(before.draw_sprite, &kesvara::track_menu_sprite);
    EXPECT_EQ(before.draw_text, &kesvara::track_menu_text);

    kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
    // The routine sits at offset 0x7C2C - 0x400 = 0x782C in a section loaded at 0x80000400, so its
    // address is 0x80007C2C.
    registry.add({"resident", 0x1000, 0x80000400u, 0x10000, 0x10000, {{0x7C2Cu - 0x400u, image_routine, 100, {}}}});
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, nullptr);  // registered, not loaded
    registry.apply_dma(0x1000, 0x80000400u, 0x10000);
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, &image_routine);
    // These 8 bytes start 0x14 into the 100-byte routine, so overwriting part of it is enough to
    // lose it.
    registry.invalidate(0x80007C40u, 8);  // something else over its code
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, nullptr);
}

}  // namespace

namespace {

// Off the main menu nothing is drawn, and the record says so: an open dialog
// closes and holds the game's input until everything is let go.
TEST(MainSelectExit, LeavingTheMainMenuClosesTheDialog) {
    test_support::GuestMemory memory;
    guest_context ctx;
    test_support::reset_call_context(ctx);
    kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
    struct Case {
        bool available, asking, holding;
        bool holding_after;
    };
    // With the record available, holding afterwards is asking or holding beforehand; the last case
    // starts unavailable and must keep every field.
    for (const Case c : {Case{true, true, false, true}, Case{true, false, false, false}, Case{true, false, true, true},
                         Case{false, true, false, false}}) {
        {
            const std::lock_guard lock(menu.mutex);
            menu.available = c.available;
            menu.asking = c.asking;
            menu.holding = c.holding;
            // Non-default values, so that a reset of armed and previous shows, as does selection
            // being kept.
            menu.armed = true;
            menu.previous = 5;
            menu.selection = 1;
        }
        kesvara::draw_main_select_exit(memory.rdram(), &ctx);
        const std::lock_guard lock(menu.mutex);
        EXPECT_FALSE(menu.available);
        EXPECT_EQ(menu.holding, c.holding_after);
        EXPECT_EQ(menu.asking, c.available ? false : c.asking);  // a hidden record is left alone
        EXPECT_EQ(menu.armed, !c.available);
        EXPECT_EQ(menu.previous, c.available ? 0 : 5);
        EXPECT_EQ(menu.selection, 1);
    }
}

}  // namespace
