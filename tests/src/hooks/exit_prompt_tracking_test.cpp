// The exit prompt's texts and glyphs as the menu-sprite tracking sees them:
// the hooks report to a runtime of the test's own (the process runtime waits
// for the game image's digest), whose snapshot names each rectangle the
// prompt's draws append. The game's sprite and text routines run the
// translated fakes and then append one texture rectangle each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kesvara/options_overlay.hpp"
#include "kesvara/pal_main_exit.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"
#include "resident_routines.hpp"
#include "tracked_menu_sprites.hpp"

namespace {

using hooks_test::rectangles;
using hooks_test::tracked;
using test_support::DrawingGuest;
using Commands = std::unordered_map<std::uint32_t, std::uint32_t>;

constexpr std::uint64_t main_exit_id = 0x4D41494E45584954ull;  // "MAINEXIT"

guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;

void register_game() {
    hooks_test::register_resident_routines({nullptr, hooks_test::linking_attach_routine, initialize_sprite,
                                            hooks_test::rectangle_sprite_routine, hooks_test::rectangle_text_routine});
}

void set_record(bool open, std::uint8_t selection) {
    kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
    const std::lock_guard lock(menu.mutex);
    menu.asking = open;
    menu.selection = selection;
    menu.holding = false;
}

struct MainMenu : test_support::ProvenMainSelect {
    MainMenu() : ProvenMainSelect(register_game) {
        // The stack the drawing borrows holds zeros: the word after a text
        // record, which the tracking reads, is then an address.
        guest.put(0x800A0000u, std::vector<std::uint8_t>(0x4400, 0));
    }
    void begin_frame() {
        guest.head(DrawingGuest::buffer + 8);
        tracked->begin_frame(guest.ram());
        rectangles.clear();
    }
    // The element ids of the frame, as a task of its display list takes them.
    Commands commands() {
        const kesvara::TransformTaskFingerprint task{DrawingGuest::buffer + 8, 0x80069AD0u, 0x80099EF0u, 0x100};
        tracked->submit(1, task, guest.ram());
        const auto snapshot = tracked->consume(task, guest.ram());
        EXPECT_NE(snapshot, nullptr);
        return snapshot ? snapshot->commands : Commands{};
    }
    // The prompt drawn directly, under the scope the test names (0: none).
    bool draw_under(std::uint64_t id) {
        const kesvara::platform::ExitPrompts named = kesvara::platform::main_exit_prompts();
        std::array<kesvara::PromptGlyphRequest, 3> requests;
        for (std::size_t i = 0; i < 3; ++i)
            requests[i] = {static_cast<std::uint8_t>(named.prompts[i].family), named.prompts[i].symbol, named.port};
        const kesvara::PalOptionsSkinFunctions routines = kesvara::native_options_skin_functions();
        const kesvara::PalPromptSpriteFunctions functions{routines.initialize_sprite, routines.attach_texture,
                                                          routines.draw_sprite, routines.draw_text};
        const kesvara::MainExitView view = {true, kesvara::main_exit_menu().asking, kesvara::main_exit_menu().selection};
        if (id == 0) return kesvara::draw_pal_main_exit(guest.ram(), ctx, view, requests, functions);
        const kesvara::MenuSpriteSemanticScope scope(id);
        return kesvara::draw_pal_main_exit(guest.ram(), ctx, view, requests, functions);
    }
};

// Each rectangle the frame's draws appended, with the ids from `first` on in order.
Commands numbered(std::uint32_t first) {
    Commands out;
    for (std::uint32_t at : rectangles) out.emplace(at, first++);
    return out;
}

TEST(ExitPromptTracking, TextsAndGlyphsAreOneElementEachUnderMainExit) {
    struct Case {
        const char* name;
        bool open;
        std::size_t draws;  // glyphs and texts of the row, or of the dialog
    };
    const Case cases[] = {{"row", false, 3}, {"dialog", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracked = std::make_unique<kesvara::menu_detail::Runtime>(true, 1);
        MainMenu m;
        set_record(c.open, 0);
        m.begin_frame();
        kesvara::draw_main_select_exit(m.guest.rdram(), &m.ctx);
        ASSERT_EQ(rectangles.size(), c.draws);
        const Commands first = numbered(1);
        EXPECT_EQ(m.commands(), first);

        // The next frame: the same elements keep their ids.
        m.begin_frame();
        kesvara::draw_main_select_exit(m.guest.rdram(), &m.ctx);
        EXPECT_EQ(m.commands(), first);

        // The same draws under the MAINEXIT name are those elements; under
        // another name they are others, and with no name they are not tracked->
        m.begin_frame();
        ASSERT_TRUE(m.draw_under(main_exit_id));
        EXPECT_EQ(m.commands(), first);
        m.begin_frame();
        ASSERT_TRUE(m.draw_under(main_exit_id + 1));
        EXPECT_EQ(m.commands(), numbered(1 + c.draws));
        m.begin_frame();
        ASSERT_TRUE(m.draw_under(0));
        EXPECT_EQ(rectangles.size(), c.draws);
        EXPECT_TRUE(m.commands().empty());
    }
}

}  // namespace
