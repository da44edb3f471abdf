#include "kesvara/options_overlay.hpp"

#include <gtest/gtest.h>

#include "kesvara/section_registry.hpp"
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
    registry.add({"resident", 0x1000, 0x80000400u, 0x10000, 0x10000, {{0x7C2Cu - 0x400u, image_routine, 100, {}}}});
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, nullptr);  // registered, not loaded
    registry.apply_dma(0x1000, 0x80000400u, 0x10000);
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, &image_routine);
    registry.invalidate(0x80007C40u, 8);  // something else over its code
    EXPECT_EQ(kesvara::native_options_skin_functions().attach_texture, nullptr);
}

}  // namespace
