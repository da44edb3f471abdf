// The controller-screen hooks over the controller game (controller_game/):
// the screen's functions and the start of training in MIPS C at the game's
// addresses, translated by the game-generation tool and loaded into the
// section registry as the game's overlay copies load them. The platform's
// live ports are the test's own array; the configuration root a temporary
// folder.
#include "kesvara/controller_screen_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "controller_game/controller_game.hpp"
#include "input_ports_internal.hpp"
#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/football_controller_screen.hpp"
#include "kesvara/game_profile.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/port_preferences.hpp"
#include "kesvara/section_registry.hpp"
#include "runtime/config_path.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/temp_dir.hpp"

// The controller game carries no osPfsInitPak of its own; the pak hook, which
// alone calls it, is not used here.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }

namespace {

using kesvara::ControllerScheme;
using kesvara::FootballEditorSnapshot;
using kesvara::platform::PortPreferences;
using test_support::SyntheticGuestRam;

using namespace controller_game;

// The platform's live ports as the test holds them, and what the last
// installation saw of the game's record.
std::array<PortPreferences, 4> live_ports;
// Counts runs of the store callback, so a test can tell that a save reached the platform; SetUp
// resets it to 0.
int installs = 0;
// The store callback is registered once for the suite and captures nothing, so it finds the
// running test's memory through this pointer. SetUp sets it and TearDown clears it, so an
// installation has to happen between the two.
SyntheticGuestRam* current_ram = nullptr;
// The four ready flags as they stood during the last installation. SetUp doesn't clear them, so
// they mean something only after a test has seen installs go up.
std::array<std::uint8_t, 4> ready_at_install{};

// Everything but the scheme is the platform's default, so a test can compare whole arrays and
// notice a change to any other preference too.
std::array<PortPreferences, 4> stored_schemes(std::array<ControllerScheme, 4> schemes) {
    std::array<PortPreferences, 4> ports;
    for (std::size_t p = 0; p < ports.size(); ++p) {
        ports[p] = kesvara::platform::default_port_preferences();
        ports[p].football_scheme = schemes[p];
    }
    return ports;
}

const std::filesystem::path& config_root() {
    // Made on the first call and kept until the program ends, because the path is registered once
    // for the suite. The tests therefore share one folder.
    static const test_support::TempDir dir;
    return dir.path();
}
std::filesystem::path preferences_file() { return config_root() / "input-preferences.json"; }

// Looks in the hook library's own list, whatever overlay is loaded. Comparing the result with
// get_function shows whether the hook or the game's function answers at an address. Null means the
// library has no handler for it.
guest_function* hook_at(std::uint32_t address) {
    for (const kesvara::HookHandler& handler : kesvara::controller_screen_hook_handlers())
        if (handler.address == address) return handler.handler;
    return nullptr;
}

// The section registry, hooks, editor and live ports outlive a single test, while the guest memory
// belongs to the fixture object. SetUp therefore has to put the shared state back before each
// test.
class ControllerScreen : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A static local's initialiser runs once per process, so the registration isn't repeated
        // if the suite is set up again, as with repeated test runs.
        static const bool ready_once = [] {
            kesvara::register_generated_sections(kesvara::section_registry());
            kesvara::install_port_hooks();
            kesvara::platform::set_port_preference_access(
                {[] { return live_ports; },
                 [](const std::array<PortPreferences, 4>& ports) {
                     live_ports = ports;
                     ++installs;
                     // Copied inside the callback because the order matters: by the time the hook
                     // returns, the game's confirm may have set the flag, and the two orders would
                     // look alike.
                     for (std::uint32_t p = 0; p < 4; ++p) ready_at_install[p] = current_ram->byte(ready(p));
                 }});
            runtime::register_config_path(config_root());
            return true;
        }();
        (void)ready_once;
    }

    void SetUp() override {
        // Loading again also undoes what an earlier test did to the registry, such as putting the
        // other overlay at the screen's address or invalidating the update function.
        load(training_rom);
        load(screen_rom);
        current_ram = &ram;
        (void)kesvara::football_controller_editor().end();
        // A global flag, which a test may leave set; the tests that need it set do so themselves.
        kesvara::controller_save_failed = false;
        live_ports = stored_schemes({ControllerScheme::type1, ControllerScheme::type2, ControllerScheme::type3,
                                     ControllerScheme::free});
        installs = 0;
        // remove_all, because one test puts a directory at this path; it also accepts a path where
        // nothing exists.
        std::filesystem::remove_all(preferences_file());
        show_screen();
    }

    void TearDown() override {
        // The pads belong to the platform, not the fixture, so a control left pressed here would
        // reach the next test.
        for (auto& port : kesvara::platform::input_detail::ports()) port.physical_input = {};
        current_ram = nullptr;
    }

    // The members hide the namespace's functions of the same names, so these calls have to be
    // qualified.
    void show_screen() { controller_game::show_screen(ram); }
    void leave_screen() { controller_game::leave_screen(ram); }
    void select(std::uint32_t port, std::uint8_t cursor_state, std::uint8_t ready_flag = 0,
                std::uint8_t game_type = 1) {
        controller_game::select(ram, port, cursor_state, ready_flag, game_type);
    }

    // Runs whatever get_function answers, hook or game function, on a fresh context, and returns
    // the context so that the caller can read the result registers. If nothing answers, the test
    // is marked failed but goes on with the registers as set up here.
    guest_context call(std::uint32_t address, std::uint32_t a0 = 0) {
        guest_context ctx{};
        // Going through int32_t copies the sign bit into the upper half of a 64-bit register, as
        // MIPS keeps 32-bit values: 0x80400000 becomes 0xFFFFFFFF80400000.
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(a0));
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
        guest_function* const function = get_function(address);
        if (function == nullptr) {
            ADD_FAILURE() << "nothing answers " << std::hex << address;
            return ctx;
        }
        function(ram.rdram(), &ctx);
        return ctx;
    }

    // The game functions that ran since the last look, by their address's low half.
    std::vector<std::uint32_t> calls() {
        std::vector<std::uint32_t> out;
        // The guest stores at most 62 ids but goes on counting, so the log has to be read before
        // it fills. Index 62 would be at 0x803000FC, which log_call doesn't write, and index 63 at
        // 0x80300100, the sounds word.
        for (std::uint32_t i = 0; i < ram.word(call_log); ++i) out.push_back(ram.word(call_log + 4 + 4 * i));
        // Zeroing the count empties the log, so each look reports new calls only. Tests also call
        // this just to drop the calls of their preparation.
        ram.set_word(call_log, 0);
        return out;
    }

    // The snapshot is a value taken now; a test has to ask again after each further step.
    static FootballEditorSnapshot editor() { return kesvara::football_controller_editor().snapshot(); }

    SyntheticGuestRam ram;
};

using Calls = std::vector<std::uint32_t>;

TEST_F(ControllerScreen, HooksAnswerOnlyWhileTheScreenOverlayIsLoadedAndVerified) {
    const std::uint32_t screen_functions[] = {update, confirm, previous, next, all_ready};
    for (std::uint32_t address : screen_functions) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        ASSERT_NE(hook_at(address), nullptr);
        EXPECT_EQ(get_function(address), hook_at(address));
    }
    // Training lies in its own overlay, so its hook doesn't depend on which overlay is at the
    // screen's address.
    EXPECT_EQ(get_function(training), hook_at(training));
    EXPECT_TRUE(kesvara::original_controller_screen(ram.rdram(), false));

    // Another overlay over the screen: its own functions answer, and the screen
    // is not showing whatever the object list says.
    load(other_rom);
    // The other overlay has functions at the same five addresses, so an address match alone would
    // wrongly pick the hook. The registry's own lookup gives the plain function that has to answer
    // instead.
    for (std::uint32_t address : screen_functions) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        guest_function* const loaded = kesvara::section_registry().find(address);
        ASSERT_NE(loaded, nullptr);
        EXPECT_NE(loaded, hook_at(address));
        EXPECT_EQ(get_function(address), loaded);
    }
    // The object list still holds the screen's object with 0x802C48C0, so the refusal comes from
    // the loaded code, not from the list.
    EXPECT_FALSE(kesvara::original_controller_screen(ram.rdram(), true));
    select(0, 1);
    call(next);
    call(confirm);
    // The ids are those of other.c, 0xAD88 for next and 0xA9B8 for confirm, not the screen's
    // 0x4D88 and 0x49B8.
    EXPECT_EQ(calls(), (Calls{0xAD88u, 0xA9B8u}));
    EXPECT_FALSE(editor().active);

    // The screen back, then its update overwritten: the other functions are
    // still the hooks', but the screen is not taken as showing, and the hooks
    // leave everything to the game.
    load(screen_rom);
    EXPECT_EQ(get_function(next), hook_at(next));
    EXPECT_TRUE(kesvara::original_controller_screen(ram.rdram(), false));
    // Four bytes at the update's start are enough to drop that function from the registry, while
    // next keeps its hook.
    kesvara::section_registry().invalidate(update, 4);
    EXPECT_EQ(kesvara::section_registry().find(update), nullptr);
    EXPECT_EQ(get_function(next), hook_at(next));
    EXPECT_FALSE(kesvara::original_controller_screen(ram.rdram(), true));
    call(next);
    EXPECT_EQ(calls(), Calls{0x4D88u});
    // select stored type 1 and the game's step made it 2. In an open editing pass the hook would
    // have put 1 back.
    EXPECT_EQ(ram.byte(type(0)), 2);
    EXPECT_FALSE(editor().active);
}

// The controller screen's and training's rows wait for handlers, each only
// while its overlay is loaded; the hook library fills them.
TEST(ControllerScreenRows, TheRowsAreConditionalOnTheirOverlays) {
    struct Row {
        std::uint32_t address;
        const char* section;
        guest_function* handler;
    };
    const Row rows[] = {
        {update, "overlay_40c7a0_802c3490", kesvara::update_original_controller},
        {confirm, "overlay_40c7a0_802c3490", kesvara::select_original_controller_action},
        {previous, "overlay_40c7a0_802c3490", kesvara::previous_original_controller_type},
        {next, "overlay_40c7a0_802c3490", kesvara::next_original_controller_type},
        {all_ready, "overlay_40c7a0_802c3490", kesvara::trace_controller_ready},
        {training, "overlay_401910_802b8500", kesvara::trace_training_begin},
    };
    const auto& table = kesvara::PalGameProfile::hooks;
    for (const Row& expected : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.address);
        const auto* row = std::find_if(table.begin(), table.end(),
                                       [&](const kesvara::HookRow& r) { return r.address == expected.address; });
        // Has to stop the test here, since the lines below dereference the row.
        ASSERT_NE(row, table.end());
        ASSERT_NE(row->section, nullptr);
        EXPECT_STREQ(row->section, expected.section);
        // The game profile's row names the address and section but holds no handler; the handler
        // comes from the hook library's list, matched by address.
        EXPECT_EQ(row->handler, nullptr);
        EXPECT_EQ(hook_at(expected.address), expected.handler);
    }
    // Catches a handler added to the library without a row in the list above.
    EXPECT_EQ(kesvara::controller_screen_hook_handlers().size(), 6u);
}

TEST_F(ControllerScreen, TheScreenTestWalksTheWholeObjectList) {
    // One object record as the loop writes it: the link is the record's first word, the handler
    // lies at offset 12 and the following word at 16.
    struct Object {
        std::uint32_t address;
        std::uint32_t handler;
        std::uint32_t following = 0;
    };
    struct Case {
        const char* name;
        std::vector<Object> objects;
        std::uint32_t last_link;  // the last object's link, or the head of an empty list
        // The expected answer when the second argument is false; with_lead_in is the one when it
        // is true. They differ only for 0x8000C96C followed by 0x802C48C0.
        bool showing;
        bool with_lead_in;
    };
    // Records are 116 bytes, so record 219 lies at 0x801ED3AC and is still accepted, while 220 at
    // 0x801ED420 is past the pool. The cases with a bad link or a loop after the screen's object
    // expect false: finding the screen isn't enough, the rest of the list has to be sound as well.
    const Case cases[] = {
        {"empty list", {}, 0, false, false},
        {"the screen's update", {{record(2), 0x802C48F4u}}, 0, true, true},
        {"the screen running", {{record(0), 0x802C48C0u}}, 0, true, true},
        {"the last record of the pool", {{record(6), 0x80001000u}, {record(219), 0x802C48C0u}}, 0, true, true},
        {"the entry before the screen", {{record(5), 0x8000CDD0u, 0x802C48C0u}}, 0, true, true},
        {"the entry before something else", {{record(5), 0x8000CDD0u, 0x802C48F0u}}, 0, false, false},
        {"the lead-in", {{record(7), 0x8000C96Cu, 0x802C48C0u}}, 0, false, true},
        {"the lead-in before something else", {{record(7), 0x8000C96Cu, 0x8000CDD0u}}, 0, false, false},
        {"another object followed by the screen", {{record(1), 0x80001234u, 0x802C48C0u}}, 0, false, false},
        {"the screen, then a link past the pool", {{record(3), 0x802C48C0u}}, record(220), false, false},
        {"the screen, then a link inside a record", {{record(3), 0x802C48C0u}}, record(8) + 4, false, false},
        {"the screen, then a link below the pool", {{record(3), 0x802C48C0u}}, record(0) - 116, false, false},
        {"the screen, then a link back to it", {{record(3), 0x802C48C0u}, {record(8), 0}}, record(3), false, false},
        {"a head past the pool", {}, record(220), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address of the word that has to point to the next object: the list head at first,
        // then the first word of the record just written.
        std::uint32_t link = list_head;
        for (const Object& object : c.objects) {
            ram.set_word(link, object.address);
            ram.set_word(object.address + 12, object.handler);
            ram.set_word(object.address + 16, object.following);
            link = object.address;
        }
        // With no objects this writes the head itself. The records SetUp linked stay in memory,
        // record 9 with the screen's handler among them, but the list no longer reaches them.
        ram.set_word(link, c.last_link);
        EXPECT_EQ(kesvara::original_controller_screen(ram.rdram(), false), c.showing);
        EXPECT_EQ(kesvara::original_controller_screen(ram.rdram(), true), c.with_lead_in);
        // Records are reused between cases, so a handler left behind could make a later case look
        // like the screen.
        for (const Object& object : c.objects) ram.set_word(object.address + 12, 0);
    }
}

TEST_F(ControllerScreen, SteppingCyclesTheSchemeAndLeavesTheGamesTypeAsItWas) {
    struct Case {
        std::uint32_t routine;
        ControllerScheme after_one;
        ControllerScheme after_two;
    };
    // Port 2 stores type3.
    for (const Case& c : {Case{next, ControllerScheme::type4, ControllerScheme::type5},
                          Case{previous, ControllerScheme::type2, ControllerScheme::type1}}) {
        // Ending the pass drops the edits of the previous round, so both rounds start from the
        // stored type3.
        SCOPED_TRACE(testing::Message() << std::hex << c.routine);
        (void)kesvara::football_controller_editor().end();
        calls();
        ram.set_word(sounds, 0);
        // Set beforehand so that finding it false below proves that opening the pass cleared it.
        kesvara::controller_save_failed = true;
        // Type 1 is the middle of 0 to 2, so a step the hook failed to undo would show in either
        // direction, as 2 or 0.
        select(2, 1, 0, 1);
        call(c.routine);
        FootballEditorSnapshot after = editor();
        EXPECT_TRUE(after.active);
        EXPECT_EQ(after.port, 2u);
        EXPECT_EQ(after.ports[2].scheme, c.after_one);
        EXPECT_FALSE(kesvara::controller_save_failed);
        // The game's step ran, with its sound, and its type is as it was.
        EXPECT_EQ(calls(), Calls{c.routine & 0xFFFFu});
        EXPECT_EQ(ram.word(sounds), 1u);
        EXPECT_EQ(ram.byte(type(2)), 1);
        // The pass stays open: the second step goes on from the first.
        call(c.routine);
        after = editor();
        EXPECT_EQ(after.ports[2].scheme, c.after_two);
        EXPECT_EQ(after.ports[0].scheme, ControllerScheme::type1);
        EXPECT_EQ(after.ports[1].scheme, ControllerScheme::type2);
        EXPECT_EQ(after.ports[3].scheme, ControllerScheme::free);
        EXPECT_EQ(ram.byte(type(2)), 1);
        // Steps change the editor's copy alone; the live ports wait for a confirm.
        EXPECT_EQ(installs, 0);
    }
}

TEST_F(ControllerScreen, SteppingAnywhereButAnOpenTypeChoiceIsTheGamesAlone) {
    struct Case {
        const char* name;
        std::uint32_t port;
        std::uint8_t cursor_state;
        std::uint8_t ready_flag;
        bool showing = true;
    };
    // Each case breaks one condition of an open type choice: cursor 1, ready flag 0, a port up to
    // 3 and the screen showing.
    const Case cases[] = {
        {"ready port", 1, 1, 1},
        {"cursor on confirm", 1, 0, 0},
        {"cursor elsewhere", 1, 2, 0},
        {"no such port", 4, 1, 0},
        {"screen not showing", 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        for (std::uint32_t routine : {previous, next}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << routine);
            // Memory carries over from case to case, so the list is set either way.
            if (c.showing) show_screen(); else leave_screen();
            select(c.port, c.cursor_state, c.ready_flag, 1);
            call(routine);
            EXPECT_EQ(calls(), Calls{routine & 0xFFFFu});
            if (c.port <= 3) {
                // select stored type 1, so the game's own step leaves 2 or 0, and here the hook
                // doesn't restore it.
                EXPECT_EQ(ram.byte(type(c.port)), routine == next ? 2 : 0);
            }
            EXPECT_FALSE(editor().active);
        }
    }
}

TEST_F(ControllerScreen, ConfirmingWritesAndInstallsThePortThenTheGameMarksItReady) {
    // Port 0 stepped but not confirmed; port 1 stepped and confirmed.
    select(0, 1);
    call(next);
    select(1, 1);
    call(next);
    // Cursor 0 is the confirm position; with the ready flag still 0, the next confirm saves the
    // port.
    select(1, 0);
    calls();
    call(confirm);
    EXPECT_EQ(calls(), Calls{0x49B8u});
    EXPECT_EQ(ram.byte(ready(1)), 1);
    ASSERT_EQ(installs, 1);
    EXPECT_EQ(ready_at_install[1], 0) << "installed before the game marked the port ready";

    // Port 1 went from type2 to type3. Port 0 was stepped too but never confirmed, so it keeps
    // type1 both in the file and in the live ports.
    std::array<PortPreferences, 4> expected = stored_schemes(
        {ControllerScheme::type1, ControllerScheme::type3, ControllerScheme::type3, ControllerScheme::free});
    EXPECT_EQ(kesvara::load_input_preferences(config_root()).ports, expected);
    EXPECT_EQ(live_ports, expected);
    EXPECT_FALSE(kesvara::controller_save_failed);

    // A ready port, an unknown port or a screen not showing: the game's
    // confirm alone, and nothing saved.
    struct Case {
        const char* name;
        std::uint32_t port;
        std::uint8_t ready_flag;
        bool showing;
    };
    for (const Case& c : {Case{"ready port", 1, 1, true}, Case{"no such port", 5, 0, true},
                          Case{"screen not showing", 2, 0, false}}) {
        SCOPED_TRACE(c.name);
        if (c.showing) show_screen(); else leave_screen();
        select(c.port, 0, c.ready_flag);
        call(confirm);
        EXPECT_EQ(calls(), Calls{0x49B8u});
        EXPECT_EQ(installs, 1);
    }
    // Port 2 was the case without a showing screen: the hook saved nothing, yet the game still
    // marked the port ready.
    EXPECT_EQ(ram.byte(ready(2)), 1) << "the game's own confirm";
}

TEST_F(ControllerScreen, AFailedSaveKeepsThePortUnconfirmedAndTheMessageUntilAGoodSave) {
    // A directory at the file's path makes the save fail without depending on permissions.
    std::filesystem::create_directory(preferences_file());
    select(0, 1);
    call(next);
    select(0, 0);
    calls();
    testing::internal::CaptureStderr();
    call(confirm);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = "[Controls] Save failed: ";
    // rfind from position 0 tests for a prefix. The next two checks ask for some reason text after
    // it and for a single newline at the very end, so exactly one line was printed.
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
    EXPECT_GT(printed.size(), line.size() + 1);
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    EXPECT_TRUE(calls().empty()) << "the game's confirm did not run";
    EXPECT_EQ(ram.byte(ready(0)), 0);
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(kesvara::controller_save_failed);

    // Frames of the screen keep the message; so does confirming the type choice.
    call(update);
    select(0, 1);
    call(confirm);
    // With the cursor on 1 the game's confirm runs and just moves the cursor to 0, so no save is
    // tried and the flag has no cause to change.
    EXPECT_EQ(calls(), (Calls{0x48F4u, 0x49B8u}));
    EXPECT_TRUE(kesvara::controller_save_failed);
    EXPECT_EQ(editor().ports[0].scheme, ControllerScheme::type2) << "the edit is kept for the next try";

    // remove refuses a directory that isn't empty, so this also shows that the failed save left
    // nothing inside.
    std::filesystem::remove(preferences_file());
    select(0, 0);
    call(confirm);
    EXPECT_FALSE(kesvara::controller_save_failed);
    EXPECT_EQ(calls(), Calls{0x49B8u});
    EXPECT_EQ(ram.byte(ready(0)), 1);
    EXPECT_EQ(kesvara::load_input_preferences(config_root()).ports[0].football_scheme, ControllerScheme::type2);
}

TEST_F(ControllerScreen, TheFreeSchemeOnTheTypeChoiceOpensTheEditorWhichTheUpdateFeeds) {
    // A preset scheme on the type choice: the game's confirm only.
    select(2, 1);
    call(confirm);
    EXPECT_EQ(calls(), Calls{0x49B8u});
    EXPECT_FALSE(editor().free_mode);
    EXPECT_EQ(ram.byte(cursor(2)), 0);

    // Port 3 stores the free scheme; the game moves the cursor to the confirm
    // position, and the editor opens for the type choice it was on.
    select(3, 1);
    call(confirm);
    EXPECT_EQ(calls(), Calls{0x49B8u});
    EXPECT_EQ(ram.byte(cursor(3)), 0);
    FootballEditorSnapshot open = editor();
    EXPECT_TRUE(open.free_mode);
    EXPECT_EQ(open.port, 3u);
    EXPECT_EQ(open.action, 0u);

    // The update feeds port 3's pad to the editor instead of running the game's.
    auto& pad = kesvara::platform::input_detail::ports()[3].physical_input;
    // Each press below comes after an update with a released pad, so it reaches the editor as a
    // new press.
    pad = {};
    call(update);
    pad.next = true;
    call(update);
    EXPECT_EQ(editor().action, 1u);
    pad = {};
    call(update);
    pad.finish = true;
    call(update);
    EXPECT_FALSE(editor().free_mode);
    // None of the four updates reached the game, not even the one whose finish press closed the
    // editor; the game's update runs again from the next one.
    EXPECT_TRUE(calls().empty());
    pad = {};
    call(update);
    EXPECT_EQ(calls(), Calls{0x48F4u});
}

TEST_F(ControllerScreen, LeavingTheScreenRestoresTheStoredSchemes) {
    select(0, 1);
    call(next);
    EXPECT_EQ(editor().ports[0].scheme, ControllerScheme::type2);
    // The overlay pass ends the editing pass in a frame without the screen.
    leave_screen();
    // The screen test just answers the question and ends nothing, so the test ends the pass itself
    // in the overlay pass's place.
    ASSERT_FALSE(kesvara::original_controller_screen(ram.rdram(), true));
    (void)kesvara::football_controller_editor().end();
    show_screen();
    // The update finds no open pass and opens one from the live ports, which still hold type1
    // because the step to type2 was never confirmed.
    call(update);
    const FootballEditorSnapshot back = editor();
    EXPECT_TRUE(back.active);
    EXPECT_EQ(back.ports[0].scheme, ControllerScheme::type1);
    EXPECT_EQ(calls(), (Calls{0x4D88u, 0x48F4u}));
}

TEST_F(ControllerScreen, TheEditingPassOpensOnceAndClearsTheFailureFlagOnlyWhenItOpens) {
    // Replaces the source of the active port, which decides the port the pass opens on. The
    // setting outlives the test, so the last line puts the platform's own source back.
    kesvara::set_controller_screen_active_port([] { return std::uint32_t{2}; });
    kesvara::controller_save_failed = true;
    kesvara::ensure_controller_editor();
    FootballEditorSnapshot opened = editor();
    EXPECT_TRUE(opened.active);
    EXPECT_EQ(opened.port, 2u);
    EXPECT_EQ(opened.ports[3].scheme, ControllerScheme::free);
    EXPECT_FALSE(kesvara::controller_save_failed);

    // With the pass open, neither the flag nor the edits change.
    ASSERT_TRUE(kesvara::football_controller_editor().cycle_scheme(1));
    kesvara::controller_save_failed = true;
    // Changes the stored scheme behind the open pass. Port 2 was just cycled from type3 to type4,
    // so reading the ports again would show up as type1.
    live_ports[2].football_scheme = ControllerScheme::type1;
    kesvara::ensure_controller_editor();
    EXPECT_TRUE(kesvara::controller_save_failed);
    EXPECT_EQ(editor().ports[2].scheme, ControllerScheme::type4);

    // Stored settings the editor refuses: no pass, and the flag cleared.
    (void)kesvara::football_controller_editor().end();
    // Gives every action the same control, a set of bindings the editor doesn't accept.
    live_ports[1].free_football_bindings.fill(kesvara::PhysicalControl::south);
    kesvara::ensure_controller_editor();
    EXPECT_FALSE(editor().active);
    EXPECT_FALSE(kesvara::controller_save_failed);
    kesvara::set_controller_screen_active_port(kesvara::platform::active_input_port);
}

TEST_F(ControllerScreen, SavingRefusesWithoutAPassInTheFreeEditorOrForAPortAbove3) {
    kesvara::controller_save_failed = true;
    EXPECT_FALSE(kesvara::save_original_controller_port(0)) << "no pass";
    kesvara::ensure_controller_editor();
    // Opening the pass has just cleared the flag; it is set again so that the final check shows
    // that a refused save leaves it alone.
    kesvara::controller_save_failed = true;
    EXPECT_FALSE(kesvara::save_original_controller_port(4));
    // Port 3 is the one whose stored scheme is free.
    ASSERT_TRUE(kesvara::football_controller_editor().select_port(3));
    ASSERT_TRUE(kesvara::football_controller_editor().open_free());
    EXPECT_FALSE(kesvara::save_original_controller_port(3)) << "free-binding editor open";
    EXPECT_FALSE(std::filesystem::exists(preferences_file()));
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(kesvara::controller_save_failed);
}

// A keyboard player's rows, built from the screen's own sources over the
// platform, name for every action the key whose console button the game
// reads for that action under the port's controller type.
TEST_F(ControllerScreen, KeyboardRowsNameTheKeyThatPlaysEachAction) {
    // The console button of each action (pass, shoot, dash, lob, through,
    // one two, curve, cursor) under the game's three controller types.
    enum Button { a, b, z, r, c_up, c_down, c_left, c_right };
    // Indexed by game type, then action; the button's value in turn indexes the key names. Shoot
    // under game type 1 is c_left, which is 6, so its key is "J".
    constexpr Button actions[3][8] = {
        {a, b, c_down, c_left, c_up, c_right, z, r},
        {a, c_left, b, c_down, c_up, c_right, z, r},
        {c_down, c_up, c_left, c_right, b, a, z, r},
    };
    // The port-0 key of each of those buttons.
    const char* const keys[] = {"Z", "X", "Left Shift", "E", "I", "K", "J", "L"};
    // Checked first because the key names below hold only while port 0 has no pad.
    ASSERT_EQ(kesvara::platform::prompt(0, kesvara::platform::Action::start).family, 4u) << "no pad: the keyboard";
    for (std::uint8_t game_type = 0; game_type < 3; ++game_type) {
        ram.set_byte(type(0), game_type);
        kesvara::PalControllerScreenView view;
        ASSERT_TRUE(kesvara::build_pal_controller_screen_view(ram.span(), kesvara::native_controller_screen_sources(),
                                                              view));
        ASSERT_EQ(view.port, 0u);
        for (std::size_t action = 0; action < 8; ++action) {
            EXPECT_EQ(view.rows[action].glyph_family, 4u);
            EXPECT_EQ(view.rows[action].glyph, keys[actions[game_type][action]])
                << "game type " << int{game_type} << " " << view.rows[action].text;
        }
    }
}

TEST_F(ControllerScreen, TheReadyAndTrainingStepsAreTracedAroundTheGamesFunction) {
    struct Case {
        std::uint32_t address;
        const char* name;
        std::uint32_t a0;
        std::uint32_t result;
    };
    std::uint64_t number = 0;
    // The ready function returns a fixed value, while training returns its argument plus one, 0x41
    // giving 0x42, which shows that a0 reached the game's function through the hook and v0 came
    // back.
    for (const Case& c : {Case{all_ready, "ControllerReady", 0x1234u, 0x5EADu},
                          Case{training, "BeginTraining", 0x41u, 0x42u}}) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const guest_context after = call(c.address, c.a0);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<std::uint32_t>(after.r2), c.result);
        EXPECT_EQ(calls(), Calls{c.address & 0xFFFFu});
        // The number can't be known beforehand, as earlier tests may have made traces too. It is
        // read from the output, and the second case then has to follow the first by one.
        unsigned long long seen = 0;
        ASSERT_EQ(std::sscanf(printed.c_str(), "[Load] %llu", &seen), 1) << printed;
        if (number != 0) {
            EXPECT_EQ(seen, number + 1);
        }
        number = seen;
        char expected[256];
        // Both lines of a call share one number. The enter line shows v0 as zero because the
        // context starts zeroed; the return line is built from the registers after the call, since
        // the game's function may change them.
        std::snprintf(expected, sizeof expected,
                      "[Load] %llu %s %08X enter sp=80400000 a0=%08X v0=00000000\n"
                      "[Load] %llu %s %08X return sp=%08X a0=%08X v0=%08X\n",
                      seen, c.name, c.address, c.a0, seen, c.name, c.address,
                      static_cast<std::uint32_t>(after.r29), static_cast<std::uint32_t>(after.r4), c.result);
        EXPECT_EQ(printed, expected);
    }
}

}  // namespace
