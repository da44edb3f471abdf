// The storage screens over fake game routines and a synthetic storage profile
// (resource words, and texts parsed from a synthetic storage-text file by the
// profile step's own parser).
#include "kesvara/storage_screens.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kesvara/pak_services.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/startup_loading.hpp"
#include "kesvara/storage_text_file.hpp"
#include "screen_test_game.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using screen_test::Call;
using screen_test::fakes;
using test_support::SyntheticGuestRam;

// The first seven addresses are routines and serve as template arguments of fakes in Game, so they
// have to be compile-time constants. The others name bytes, words or records that the tests set
// directly in the synthetic console memory.
constexpr std::uint32_t entry = 0x802B1CC8u;
constexpr std::uint32_t update = 0x802B1D84u;
constexpr std::uint32_t render = 0x80041A44u;
constexpr std::uint32_t schedule = 0x801B3960u;
constexpr std::uint32_t pak_file = 0x80060140u;
constexpr std::uint32_t opening = 0x802B2144u;
constexpr std::uint32_t selection = 0x802B2868u;
constexpr std::uint32_t state = 0x802B4819u;
constexpr std::uint32_t cursor = 0x802B4818u;
constexpr std::uint32_t condition = 0x8012E167u;
// The screen counts as the storage screen while the word at 0x80143D6C holds this address. Game
// puts eleven words here that equal those in the synthetic profile.
constexpr std::uint32_t resource = 0x802B4174u;
// Layers lie 1160 bytes apart, so layer k starts at first_layer + 1160 * k and the twelfth, k =
// 11, at 0x80143650.
constexpr std::uint32_t first_layer = 0x80140478u;

// ---- the synthetic profile ---------------------------------------------------

std::vector<std::uint8_t> bytes_for(std::size_t area, int form, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    // Values stay within 0x20 to 0x79. The factor 31 shifts each form, so two forms of one area
    // differ at every index: area 0 starts with 0x20, 0x3F and 0x5E for forms 0, 1 and 2. No value
    // has its top bit set, which lets a test flip that bit to get a byte that no synthetic form
    // contains.
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(0x20 + (area * 7 + form * 31 + i) % 90);
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A storage-text file with a distinct game text for every area.
std::string synthetic_text_file() {
    // Each line gives an address, a form name and the bytes in hex. In the selected line a pair of
    // dots is a byte that is not compared: 41 is byte 0, four dots are bytes 1 and 2, 42 is byte
    // 3, thirty dots are bytes 4 to 18, and 43 is byte 19, twenty bytes in all.
    std::string out = "# synthetic storage texts\n";
    char start[16];
    for (std::size_t i = 0; i < kesvara::pal_storage_text_areas.size(); ++i) {
        const kesvara::StorageTextArea& area = kesvara::pal_storage_text_areas[i];
        std::snprintf(start, sizeof start, "0x%08X", static_cast<unsigned>(area.start));
        // An area known only by selected bytes has no whole game text to list, so it is left out
        // here and its entry in areas keeps an empty game form.
        if (area.forms != kesvara::StorageTextForms::selected)
            out += std::string(start) + " game " + hex(bytes_for(i, 0, area.length)) + "\n";
    }
    // The selected area: the game's text told by bytes 0, 3 and 19 of the 20.
    out += "0x801F235C game-selected    41....42" + std::string(30, '.') + "43\n";
    return out;
}

// The game's texts read from the synthetic file; start-up wordings and
// replacements distinct synthetic bytes, the selected replacement told by
// bytes 2 and 4 of the 20 (inside the 16 it writes).
struct SyntheticProfile {
    // An empty vector means that the area has no such form. The profile shows the same thing as a
    // null pointer, and the tests skip or replace the form on that basis.
    struct Forms {
        std::vector<std::uint8_t> game, startup, replacement;
    };
    // The profile holds plain pointers into areas, values and compared of this same object. They
    // are valid only while the object stays where it was built, so it must not be copied or moved
    // after construction.
    SyntheticProfile() {
        const auto read = kesvara::profile::parse_storage_texts(synthetic_text_file());
        // The parse result is checked before anything else because the loops below read through
        // read.texts.
        CHILD_CHECK(read.texts.has_value());
        profile.resource = {true, resource, {}};
        // Game writes the same eleven products at the resource address. Changing the formula in
        // one place alone would make the screen's words differ from the profile's.
        for (std::uint32_t i = 0; i < 11; ++i) profile.resource.words[i] = 0x10203040u * (i + 1);
        profile.texts_present = true;
        // The data pointer of an empty vector need not be null, so a form that does not exist is
        // turned into nullptr explicitly.
        auto data = [](const std::vector<std::uint8_t>& v) { return v.empty() ? nullptr : v.data(); };
        for (std::size_t i = 0; i < areas.size(); ++i) {
            const kesvara::StorageTextArea& area = kesvara::pal_storage_text_areas[i];
            areas[i].game = read.texts->areas[i].game;
            // Areas of the other kinds keep an empty start-up form. For a wording area without
            // one, the tests expect the replacement to be shown.
            if (area.forms == kesvara::StorageTextForms::game_startup_replacement)
                areas[i].startup = bytes_for(i, 1, area.length);
            areas[i].replacement = bytes_for(i, 2, area.length);
            profile.areas[i] = {data(areas[i].game), data(areas[i].startup), data(areas[i].replacement)};
        }
        for (std::size_t i = 0; i < 20; ++i) {
            values[0][i] = read.texts->game_selected.values[i];
            compared[0][i] = read.texts->game_selected.compared[i];
        }
        // The area written starts two bytes into the twenty compared, so its bytes 0 and 2 are
        // bytes 2 and 4 of the selection. With area 5 and form 2 these are 0x27 and 0x29.
        values[1][2] = areas[5].replacement[0];
        values[1][4] = areas[5].replacement[2];
        compared[1][2] = compared[1][4] = 1;
        profile.game_selected = {values[0].data(), compared[0].data()};
        profile.replacement_selected = {values[1].data(), compared[1].data()};
    }
    std::array<Forms, kesvara::pal_storage_text_area_count> areas;
    std::array<std::array<std::uint8_t, 20>, 2> values{}, compared{};
    kesvara::PalStorageProfile profile{};
};

// Writes the area's form into guest memory, byte by byte.
void put(SyntheticGuestRam& ram, std::size_t area, const std::vector<std::uint8_t>& bytes) {
    // The count comes from the bytes given, not from the area's length, so the caller must pass a
    // whole form for the area to hold one.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ram.set_byte(kesvara::pal_storage_text_areas[area].start + static_cast<std::uint32_t>(i), bytes[i]);
}
std::vector<std::uint8_t> area_bytes(const SyntheticGuestRam& ram, std::size_t area) {
    const kesvara::StorageTextArea& a = kesvara::pal_storage_text_areas[area];
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < a.length; ++i) out.push_back(ram.byte(a.start + i));
    return out;
}

// ---- the game --------------------------------------------------------------

struct Game {
    // Builds the fake sections, installs the hooks over them and makes the storage screen current.
    // What the hooks learn lasts for the whole process, so a test builds its Game inside in_child
    // and gets a first visit of its own.
    explicit Game(bool synthetic_profile = true) {
        screen_test::add(test_support::fake_resident_section(
            0x100000u, fakes<0x80009E90u, 0x80009EF0u, 0x8000C174u, 0x8000C474u, 0x8000C5E4u, 0x8000CC5Cu,
                             0x8000CD3Cu, render, 0x80041B50u, 0x80048660u, pak_file>()));
        screen_test::add(test_support::fake_overlay_section(0x2DEE70u, 0x801AD820u, 0x20000u,
                                                            fakes<schedule, 0x801B576Cu, 0x801B7E00u>()));
        screen_test::add(test_support::fake_overlay_section(
            0x481680u, 0x802B1070u, 0x4000u, fakes<entry, update, opening, selection, 0x802B3000u>()));
        screen_test::add(test_support::fake_overlay_section(0x32AE00u, 0x803AC000u, 0x20000u, fakes<0x803C3DDCu>()));
        // From here a call to a hooked address goes through the port's hook, and
        // screen_test::calls lists what still reaches a fake. An address missing from the list
        // therefore means that the port took the routine over, as with entry in the first test.
        kesvara::install_port_hooks();
        // The hooks are handed a pointer into this Game, so the Game has to live as long as hooked
        // routines are called. With false no profile is set, and the synthetic bytes serve merely
        // as test data.
        if (synthetic_profile) kesvara::storage_detail::use_pal_storage_profile(&synthetic.profile);
        // The storage screen is current.
        ram.set_word(0x8009E02Cu, 0x8013B418u);
        // This word and the eleven at resource identify the storage screen. A test that changes
        // the word simulates leaving for another screen.
        ram.set_word(0x80143D6Cu, resource);
        for (std::uint32_t i = 0; i < 11; ++i) ram.set_word(resource + 4 * i, 0x10203040u * (i + 1));
        // The state handler table: every input result leads to 0x802B3000.
        for (std::uint32_t i = 0; i < 4; ++i) ram.set_word(0x802B45E0u + 4 * i, 0x802B3000u);
    }
    // Calls one routine and returns the addresses of the fakes it reached, in order. The list is
    // cleared first, so it covers this run alone. The arguments stay readable in
    // screen_test::calls until the next run.
    std::vector<std::uint32_t> run(std::uint32_t address, std::uint32_t a0 = 0, std::uint32_t a1 = 0) {
        screen_test::calls.clear();
        screen_test::call(ram, address, a0, a1);
        std::vector<std::uint32_t> out;
        for (const Call& c : screen_test::calls) out.push_back(c.address);
        return out;
    }
    SyntheticProfile synthetic;
    SyntheticGuestRam ram;
};

std::size_t count(const std::vector<std::uint32_t>& calls, std::uint32_t address) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), address));
}

// The selection handler moves the state along a script, one value a step.
void script_states(SyntheticGuestRam& ram, std::vector<std::uint8_t> states) {
    // The lambda keeps its own copy of the script and its position, which run on across several
    // calls of the handler. The memory is held by reference and must outlive the action. Setting a
    // new script replaces the old one and starts from its first value.
    screen_test::actions[selection] = [&ram, states, next = std::size_t{0}](std::uint8_t*, guest_context*) mutable {
        // After the last value the handler leaves the state as it is, which the stepping sees as
        // no change and takes as its end.
        if (next < states.size()) ram.set_byte(state, states[next++]);
    };
}

// Runs the body in a child; an exception ends the child with a failure.
template <class Body>
void in_child(Body body) {
    // The pass, the installed hooks and the current profile are process-wide, and a pass that has
    // ended does not come back. A separate process for each body keeps one case from changing the
    // next.
    test_support::expect_child_ok([&body] {
        try {
            body();
        } catch (const std::exception& error) {
            std::printf("exception: %s\n", error.what());
            // std::_Exit runs no normal clean-up and need not flush stdio, so without this flush
            // the message could be lost.
            std::fflush(stdout);
            std::_Exit(3);
        }
    });
}

TEST(StorageScreens, FirstVisitTakesTheFirstChoiceAndShowsTheLoadingCaption) {
    in_child([] {
        Game game;
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 0);
        // One step: 0 -> 1 ends the steps (state 1 takes none) but not the pass.
        script_states(game.ram, {1});
        const auto calls = game.run(entry);
        // State 0 leads to the opening step and then the selection handler, both between the first
        // two setup calls and the last three. The whole list is compared, so an extra call or a
        // changed order fails as well.
        const std::vector<std::uint32_t> expected{0x8000C174u, 0x8000C474u, opening, selection,
                                                  0x8000C5E4u, 0x8000CD3Cu, 0x8000CC5Cu};
        CHILD_CHECK(calls == expected);
        CHILD_CHECK_EQ(screen_test::calls[1].a0, resource);
        // The last call hands over the update routine with 48 as its second argument, which is how
        // later frames get to update.
        CHILD_CHECK(screen_test::calls.back().a0 == update && screen_test::calls.back().a1 == 48);
        // The pass is now running in state 1 with condition 4, and both are needed for the
        // caption.
        CHILD_CHECK(kesvara_pal_storage_loading(game.ram.rdram()));
        // A condition byte other than 4 or 5: no caption, the pass goes on.
        game.ram.set_byte(condition, 3);
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        game.ram.set_byte(condition, 5);
        CHILD_CHECK(kesvara_pal_storage_loading(game.ram.rdram()));
    });
}

TEST(StorageScreens, ContinuationStepsWhileTheStateChangesAtMostThree) {
    struct Case {
        std::vector<std::uint8_t> script;  // states the handler moves to
        std::size_t steps;
    };
    const Case cases[] = {
        {{0}, 1},           // unchanged: one step
        {{4, 0, 4, 0}, 3},  // a chain stops after three
        {{2, 2}, 2},        // state 2 steps again, then stays
    };
    for (const Case& c : cases) {
        // Each case needs its own process, since only a first visit in the process can start the
        // pass and these steps belong to it.
        in_child([&c] {
            Game game;
            game.ram.set_byte(condition, 5);
            game.ram.set_byte(state, 0);
            script_states(game.ram, c.script);
            const auto calls = game.run(entry);
            CHILD_CHECK_EQ(count(calls, selection), c.steps);
        });
    }
}

TEST(StorageScreens, SecondVisitNeverStartsThePassButStateFifteenTakesTheOpeningStep) {
    in_child([] {
        Game game;
        // State 7 lies outside the pass, so this visit uses up the first visit without leaving a
        // pass running. Everything below is then behaviour of a later visit.
        game.ram.set_byte(state, 7);
        game.run(entry);  // the first visit, in a state that ends the pass
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 15);
        // Entry: the opening step in state 15, and again in the follow-up.
        CHILD_CHECK_EQ(count(game.run(entry), opening), 2u);
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        // Each update: the follow-up twice.
        CHILD_CHECK_EQ(count(game.run(update), opening), 2u);
        // States 14 and 16, or the skip byte, leave the opening step out.
        for (std::uint8_t s : {14, 16}) {
            game.ram.set_byte(state, s);
            CHILD_CHECK_EQ(count(game.run(entry), opening), 0u);
        }
        game.ram.set_byte(state, 3);
        game.ram.set_byte(0x8012E688u, 1);
        // The skip byte is cleared again before the last part. Left at 1, it would suppress the
        // opening step there for a reason that has nothing to do with the condition byte.
        CHILD_CHECK_EQ(count(game.run(entry), opening), 0u);
        // The condition byte off 4 and 5: state 15 takes only the entry's step.
        game.ram.set_byte(0x8012E688u, 0);
        game.ram.set_byte(condition, 3);
        game.ram.set_byte(state, 15);
        // With condition 4 the same entry took two opening steps, so the one missing here is the
        // follow-up's. The next run shows that the selection handler is not called either.
        CHILD_CHECK_EQ(count(game.run(entry), opening), 1u);
        CHILD_CHECK(count(game.run(entry), selection) == 0);
    });
}

TEST(StorageScreens, StatesOutsideThePassEndItForGood) {
    // The list has values just past the running states, values between them and one far outside,
    // so that a test for a simple range or for one final state would not satisfy it.
    for (std::uint8_t ending : {3, 6, 9, 14, 16, 200}) {
        in_child([ending] {
            Game game;
            game.ram.set_byte(condition, 4);
            game.ram.set_byte(state, 1);
            game.run(entry);
            CHILD_CHECK(kesvara_pal_storage_loading(game.ram.rdram()));
            game.ram.set_byte(state, ending);
            // No routine runs between the change of state and this query, so the query itself
            // notices that the state has left the pass and ends it. It is more than a read, and
            // calling it at another moment can change what follows.
            CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
            game.ram.set_byte(state, 1);
            // State 1 showed the caption a moment ago. It no longer does, because the end is
            // remembered and not worked out again from the state.
            CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        });
    }
    // State 2 with the word at 0x800C1124 set moves to state 3 and ends it;
    // without the word it goes on. Another screen ends it too.
    in_child([] {
        Game game;
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 1);
        game.run(entry);
        game.ram.set_byte(state, 2);
        CHILD_CHECK(kesvara_pal_storage_loading(game.ram.rdram()));
        game.ram.set_word(0x800C1124u, 1);
        // The query also writes the game's state byte here: with the word set, state 2 becomes 3,
        // which is one of the states that end the pass.
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        CHILD_CHECK_EQ(game.ram.byte(state), 3);
    });
    in_child([] {
        Game game;
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 1);
        game.run(entry);
        game.ram.set_word(0x80143D6Cu, resource + 12);
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        game.ram.set_word(0x80143D6Cu, resource);
        // Putting the word back does not bring the pass back, so leaving the screen even once is
        // final.
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
    });
}

TEST(StorageScreens, WithoutTheProfileNoPassAndNoText) {
    in_child([] {
        Game game(false);
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 0);
        CHILD_CHECK_EQ(count(game.run(entry), selection), 0u);
        CHILD_CHECK(!kesvara_pal_storage_loading(game.ram.rdram()));
        // The area holds a full game text and the record points at it, so the missing profile is
        // what makes the rewrite fail.
        put(game.ram, 0, game.synthetic.areas[0].game);
        game.ram.set_word(0x80200000u + 0x14, 0x801EEF18u);
        CHILD_CHECK(!kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull));
    });
}

TEST(StorageScreens, TheTwelveLayersAreHiddenWithTheTextStateStillWritten) {
    in_child([] {
        Game game;
        game.ram.set_byte(condition, 3);  // hidden whatever the condition byte
        game.ram.set_byte(state, 1);
        game.run(entry);
        // Thirteen turns cover the twelve hidden layers and the address one stride past them,
        // which shows that the hiding stops at the twelfth.
        for (std::uint32_t k = 0; k < 13; ++k) {
            const std::uint32_t layer = first_layer + 1160 * k + (k == 12 ? 0 : 0);
            // Two elements: a sprite and a text.
            game.ram.set_byte(layer + 0x484, 2);
            game.ram.set_word(layer, 0x80300000u);
            game.ram.set_word(layer + 4, 0x80300010u);
            game.ram.set_byte(0x80300004u, 1);
            game.ram.set_byte(0x80300014u, 2);
            game.ram.set_word(0x800BDB20u, 0);
            game.ram.set_word(0x800BDB24u, 0);
            // The last word starts with a pattern that is neither 0xFFFF nor 0 in its halves, so
            // the check below proves that both halves were written, the zero half included.
            game.ram.set_word(0x800BDB28u, 0x12345678u);
            const auto calls = game.run(render, layer);
            if (k < 12) {
                CHILD_CHECK(calls.empty());
                // A layer that is not drawn still has to leave this word and the four halves after
                // it as its text element would, since they are shared state outside the layer.
                CHILD_CHECK_EQ(game.ram.word(0x800BDB20u), 0x80041980u);
                CHILD_CHECK(game.ram.half(0x800BDB24u) == 0xFFFF && game.ram.half(0x800BDB26u) == 0xFFFF &&
                            game.ram.half(0x800BDB28u) == 0xFFFF && game.ram.half(0x800BDB2Au) == 0);
            } else {
                // Past the twelfth: the game draws it.
                const std::vector<std::uint32_t> game_only{render};
                CHILD_CHECK(calls == game_only);
            }
        }
        // An address between two layers is drawn by the game.
        const std::vector<std::uint32_t> game_only{render};
        // Being inside the range of the layers is not enough: the address must be exactly a
        // multiple of 1160 bytes from the first.
        CHILD_CHECK(game.run(render, first_layer + 4) == game_only);
        // Once the pass ends every layer is the game's.
        game.ram.set_byte(state, 9);
        CHILD_CHECK(game.run(render, first_layer) == game_only);
    });
}

TEST(StorageScreens, CountsOfTheFourStartUpRoutinesOnlyDuringThePass) {
    in_child([] {
        Game game;
        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 1);
        // The fifth routine is the one that is not listed. Its address lies between two listed
        // ones, so the hook has to compare single addresses and not a range.
        const std::uint32_t routines[] = {0x802B22F8u, 0x802B2758u, 0x802B2780u, 0x802B27C8u, 0x802B2790u};
        for (bool pass : {false, true}) {
            // In the first turn the condition and state bytes already fit the pass, but entry has
            // not run. The count of 9 then passes unchanged, so it is the running pass that
            // matters and not the bytes.
            if (pass) game.run(entry);
            for (std::uint32_t routine : routines) {
                game.run(schedule, routine, 9);
                const bool listed = routine != 0x802B2790u;
                // The game's schedule routine is still called once in every case. The hook changes
                // the count it receives, from 9 to 1, and does not replace the call.
                CHILD_CHECK_EQ(screen_test::calls.size(), 1u);
                CHILD_CHECK_EQ(screen_test::calls[0].a1, pass && listed ? 1u : 9u);
            }
        }
    });
}

TEST(StorageScreens, TheWordingReplacesOnlyTheWholeGameText) {
    in_child([] {
        Game game;
        const auto& areas = game.synthetic.areas;
        // State 9 is outside the pass, and the wording is replaced all the same, so it does not
        // depend on a pass being under way.
        game.ram.set_byte(state, 9);
        for (std::size_t w = 0; w < kesvara::pal_storage_wording_areas.size(); ++w) {
            const std::size_t a = kesvara::pal_storage_wording_areas[w];
            std::vector<std::uint8_t> off = areas[a].game;
            // The changed position moves with w, for example index 5 for w = 1 and index 15 for w
            // = 3 in a text long enough, so the mismatches do not all fall on the same byte.
            // Flipping one bit is the smallest difference there can be.
            off[w * 5 % off.size()] ^= 1;  // one byte off in the odd areas
            put(game.ram, a, w % 2 == 0 ? areas[a].game : off);
        }
        // A single update has to handle all the wording areas, which is why they are filled before
        // it and checked after it.
        game.run(update);
        for (std::size_t w = 0; w < kesvara::pal_storage_wording_areas.size(); ++w) {
            const std::size_t a = kesvara::pal_storage_wording_areas[w];
            const auto& startup = areas[a].startup.empty() ? areas[a].replacement : areas[a].startup;
            if (w % 2 == 0) {
                CHILD_CHECK(area_bytes(game.ram, a) == startup);
            } else {
                CHILD_CHECK(area_bytes(game.ram, a) != startup && area_bytes(game.ram, a) != areas[a].game);
            }
        }
    });
}

TEST(StorageScreens, TextsAreRewrittenOnceThenRecognised) {
    in_child([] {
        Game game;
        const auto& areas = game.synthetic.areas;
        constexpr std::uint32_t record = 0x80200000u;
        const std::uint64_t guest_record = 0xFFFFFFFF80200000ull;
        for (const kesvara::StorageTextKey& key : kesvara::pal_storage_text_keys) {
            // The selected area has no whole game text to put in place and is covered by its own
            // test below.
            if (key.area == kesvara::pal_storage_selected_area) continue;
            // A key holds the pointer without its segment bits, while the record holds a full
            // KSEG0 address, so 0x80000000 is added.
            game.ram.set_word(record + 0x14, 0x80000000u | key.pointer);
            for (int form : {0, 1}) {
                const auto& bytes = form == 0 ? areas[key.area].game : areas[key.area].startup;
                if (bytes.empty()) continue;
                put(game.ram, key.area, bytes);
                // The result is true both when the text was rewritten now and when it already is
                // the replacement, so the area's bytes have to be compared separately.
                CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), guest_record));
                CHILD_CHECK(area_bytes(game.ram, key.area) == areas[key.area].replacement);
                // Drawn again: recognised as rewritten, the area as it was.
                CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), guest_record));
                CHILD_CHECK(area_bytes(game.ram, key.area) == areas[key.area].replacement);
            }
            // One byte off any form: left alone.
            std::vector<std::uint8_t> off = areas[key.area].game;
            // Synthetic bytes stay below 0x80, so this last byte fits none of the forms. Changing
            // the last one shows that the comparison runs to the end of the area.
            off.back() ^= 0x80;
            put(game.ram, key.area, off);
            CHILD_CHECK(!kesvara_pal_storage_text(game.ram.rdram(), guest_record));
            CHILD_CHECK(area_bytes(game.ram, key.area) == off);
        }
    });
}

TEST(StorageScreens, TheSelectedEntryIsToldBySelectedBytes) {
    in_child([] {
        Game game;
        const std::vector<std::uint8_t>& replacement = game.synthetic.areas[5].replacement;
        game.ram.set_word(0x80200000u + 0x14, 0x801F235Fu);
        auto text = [&game] { return kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull); };
        CHILD_CHECK(!text());
        // These are bytes 0, 3 and 19 counted from 0x801F235C. The other seventeen are left unset,
        // because the selection must not depend on them.
        game.ram.set_byte(0x801F235Cu, 0x41);
        game.ram.set_byte(0x801F235Fu, 0x42);
        game.ram.set_byte(0x801F236Fu, 0x43);
        CHILD_CHECK(text());
        CHILD_CHECK(area_bytes(game.ram, 5) == replacement);
        // The bytes around the 16 it writes stay as they were.
        CHILD_CHECK(game.ram.byte(0x801F235Cu) == 0x41 && game.ram.byte(0x801F236Fu) == 0x43);
        // Byte 3 was overwritten by the rewrite and byte 0 is cleared here, so the game's
        // selection cannot match any more. The next draw can succeed only through the
        // replacement's bytes 2 and 4.
        game.ram.set_byte(0x801F235Cu, 0);
        CHILD_CHECK(text());  // now recognised as the replacement
        // This address is byte 4 of the twenty, where the replacement's third byte stands. One
        // compared byte that is off is enough for the entry to be refused.
        game.ram.set_byte(0x801F2360u, static_cast<std::uint8_t>(replacement[2] + 1));
        CHILD_CHECK(!text());
    });
}

// A build's profile holds the game's texts only: a drawn game text becomes the
// port's own replacement behind the game's lead bytes, and the storage
// screen's wording the port's start-up wording.
TEST(StorageScreens, TheGamesTextsBecomeThePortsOwnTexts) {
    in_child([] {
        Game game;
        const auto& areas = game.synthetic.areas;
        std::array<const std::uint8_t*, kesvara::pal_storage_text_area_count> texts{};
        // The area without a whole game text is passed as null. It is described by the
        // game_selected argument instead.
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = areas[i].game.empty() ? nullptr : areas[i].game.data();
        // The hooks go on using the profile through the pointer given below, so it and the forms
        // behind it are static and stay valid for the rest of the child.
        static kesvara::storage_detail::PalStoragePortForms forms;
        static kesvara::PalStorageProfile profile;
        profile = kesvara::storage_detail::pal_storage_profile_over(true, texts, game.synthetic.profile.game_selected,
                                                                     forms);
        // The resource words are not among the arguments above, so they are added here for the
        // storage screen to be recognised. The new profile then takes the place of the one that
        // Game installed.
        profile.resource = game.synthetic.profile.resource;
        kesvara::storage_detail::use_pal_storage_profile(&profile);
        // Builds the expected area: the lead bytes as the game had them, followed by the port's
        // part. Comparing vectors compares their sizes too, so lead and part together must fill
        // the area exactly.
        auto port_form = [&areas](std::size_t area, const std::vector<std::uint8_t>& part) {
            std::vector<std::uint8_t> out(areas[area].game.begin(),
                                          areas[area].game.begin() + kesvara::pal_storage_text_lead(area));
            out.insert(out.end(), part.begin(), part.end());
            return out;
        };
        constexpr std::uint32_t record = 0x80200000u;
        // Area 3 begins three bytes before its text pointer; area 11 at it.
        const std::pair<std::size_t, std::uint32_t> drawn[] = {{3, 0x801F2290u}, {11, 0x802DD664u}};
        for (const auto& [area, pointer] : drawn) {
            put(game.ram, area, areas[area].game);
            game.ram.set_word(record + 0x14, pointer);
            CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull));
            CHILD_CHECK(area_bytes(game.ram, area) == port_form(area, kesvara::pal_storage_port_replacement(area)));
            CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull));
        }
        // The selected area: the lead byte the game's selection does not
        // compare is a blank, the rest the port's.
        game.ram.set_byte(0x801F235Cu, 0x41);
        game.ram.set_byte(0x801F235Fu, 0x42);
        game.ram.set_byte(0x801F236Fu, 0x43);
        game.ram.set_word(record + 0x14, 0x801F235Fu);
        CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull));
        // The zero is byte 2 of the twenty, at 0x801F235E, where the area begins. The port's part
        // follows from 0x801F235F, the address that the record points at.
        std::vector<std::uint8_t> selected{0};
        const std::vector<std::uint8_t> part = kesvara::pal_storage_port_replacement(5);
        selected.insert(selected.end(), part.begin(), part.end());
        CHILD_CHECK(area_bytes(game.ram, 5) == selected);
        game.ram.set_byte(0x801F235Cu, 0);
        CHILD_CHECK(kesvara_pal_storage_text(game.ram.rdram(), 0xFFFFFFFF80200000ull));  // the port's, recognised
        // The wording: area 10 has its own start-up wording, area 12 shows
        // its replacement.
        put(game.ram, 10, areas[10].game);
        put(game.ram, 12, areas[12].game);
        game.ram.set_byte(state, 9);
        // State 9 again, so the wording comes from the plain update and not from a pass. Both
        // areas are done in this one call.
        game.run(update);
        CHILD_CHECK(area_bytes(game.ram, 10) == port_form(10, kesvara::pal_storage_port_startup(10)));
        CHILD_CHECK(area_bytes(game.ram, 12) == port_form(12, kesvara::pal_storage_port_replacement(12)));
    });
}

TEST(StorageScreens, TextRecordsOutsideTheRulesAreNeverRewritten) {
    in_child([] {
        Game game;
        const auto& game_text = game.synthetic.areas[0].game;
        struct Case {
            std::uint64_t record;
            std::uint32_t pointer;
            std::uint8_t flag;  // record +5
            bool rewritten;
        };
        const Case cases[] = {
            {0xFFFFFFFF80200000ull, 0x801EEF18u, 0, true},
            {0xFFFFFFFF807FFFDCull, 0x801EEF18u, 0, true},    // its 36 bytes end at 8 MiB
            {0xFFFFFFFF807FFFE0ull, 0x801EEF18u, 0, false},   // past it
            {0xFFFFFFFF80200000ull, 0x801EEF18u, 1, false},   // +5 set
            {0xFFFFFFFF80200000ull, 0xA01EEF18u, 0, false},   // pointer in KSEG1
            {0xFFFFFFFF80200000ull, 0x001EEF18u, 0, false},   // physical pointer
            {0xFFFFFFFF80200000ull, 0x801EEF19u, 0, false},   // no entry
            {0xFFFFFFFF80200002ull, 0x801EEF18u, 0, false},   // unaligned record
            {0x0000000080200000ull, 0x801EEF18u, 0, false},   // not sign-extended
            {0xFFFFFFFFA0200000ull, 0x801EEF18u, 0, false},   // KSEG1 record
        };
        for (const Case& c : cases) {
            // A case that succeeds leaves the replacement in the area, and that would be
            // recognised as a success in the next one. The game's text is therefore restored each
            // time.
            put(game.ram, 0, game_text);
            // The low 32 bits, rounded down to a word, give the place where the fields are
            // written. For the unaligned record they land at 0x80200000, so a proper record lies
            // there and the odd address is what is refused.
            const auto at = static_cast<std::uint32_t>(c.record) & ~3u;
            // The KSEG1 record falls outside this range and nothing is written for it. The fields
            // of the case before it are still at the same physical place and are valid, so the
            // refusal comes from the address alone.
            if (at >= 0x80000000u && at < 0x807FFFE0u) {
                game.ram.set_byte(at + 5, c.flag);
                game.ram.set_word(at + 0x14, c.pointer);
            }
            if (at == 0x807FFFE0u) game.ram.set_byte(at + 5, 0);
            CHILD_CHECK_EQ(kesvara_pal_storage_text(game.ram.rdram(), c.record), c.rewritten);
            // The text must change exactly when the call reports true, so a refusal that had
            // already written something would fail here.
            CHILD_CHECK_EQ(area_bytes(game.ram, 0) != game_text, c.rewritten);
        }
    });
}

// ---- the pak file write ----------------------------------------------------

TEST(StorageScreens, PakFileWritesThroughTheHookAreOneTransaction) {
    in_child([] {
        test_support::TempDir folder;
        kesvara::configure_paks(folder.path(), true);
        // The write goes through channel 0, so port 0 has to be connected before the first run.
        kesvara::set_pak_port_connected(0, true);
        Game game;
        constexpr std::uint32_t pfs = 0x80400000u, queue = 0x80100000u, buffer = 0x80300000u;
        game.ram.set_word(pfs + 8, 0);  // channel
        const std::filesystem::path image = folder / "controller-pak-1.mpk";
        const std::filesystem::path backup = folder / "controller-pak-1.mpk.bak";
        auto read = [](const std::filesystem::path& path) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        const auto before = read(image);
        // The fake routine reads this by reference when it is called, so each part below sets the
        // script and then calls run.
        struct Script {
            std::uint32_t result;
            bool unplug, throws;
        } script{};
        // The game's routine: one block written through the pak service, then its result.
        screen_test::actions[pak_file] = [&](std::uint8_t* rdram, guest_context* ctx) {
            for (std::uint32_t i = 0; i < 32; ++i) game.ram.set_byte(buffer + i, 0x5A);
            guest_context call{};
            // A 32-bit address is held sign-extended in a 64-bit register, hence the cast through
            // int32_t before the widening.
            call.r4 = static_cast<gpr>(static_cast<std::int32_t>(queue));
            // Block 7 of 32 bytes starts at byte 224 of the image, which is where the last check
            // looks for 0x5A.
            call.r6 = 7;
            call.r7 = static_cast<gpr>(static_cast<std::int32_t>(buffer));
            call.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80200000u));
            kesvara::pak_service_lookup(0x80062000u)(rdram, &call);
            // The pak is pulled after its block was written and before the routine returns, so the
            // loss has to be noticed at the end of the transaction.
            if (script.unplug) kesvara::set_pak_port_connected(0, false);
            if (script.throws) throw std::runtime_error("writer failed");
            ctx->r2 = script.result;
        };
        auto run = [&] {
            guest_context ctx{};
            ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(pfs));
            ctx.r6 = 1;
            ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80200000u));
            // The call goes through get_function to reach the hook, as the game's own call would.
            // Calling the fake directly would leave out the transaction.
            get_function(pak_file)(game.ram.rdram(), &ctx);
            return static_cast<std::uint32_t>(ctx.r2);
        };
        script = {7, false, false};
        // The routine's own error code comes back unchanged, and the block that it had already
        // written does not reach the image file.
        CHILD_CHECK_EQ(run(), 7u);
        CHILD_CHECK(read(image) == before);
        script = {0, false, true};
        bool thrown = false;
        try {
            run();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        // The exception passes through the hook to the caller, and the block is dropped just as
        // with an error code.
        CHILD_CHECK(thrown && read(image) == before);
        script = {0, true, false};
        // The routine reported 0, but with the pak gone the hook answers 4 instead, so the game
        // does not take the write for done.
        CHILD_CHECK_EQ(run(), 4u);
        CHILD_CHECK(read(image) == before);
        kesvara::set_pak_port_connected(0, true);
        script = {0, false, false};
        CHILD_CHECK_EQ(run(), 0u);
        // The backup holds the image as it was before this write, and the image itself has the new
        // block. This is the one run of the four that changes the file.
        CHILD_CHECK(read(backup) == before);
        CHILD_CHECK(read(image) != before && read(image)[7 * 32] == 0x5A);
        // The paks are shut down while their folder still exists, since folder is removed when the
        // body ends.
        kesvara::shutdown_paks();
    });
}

// "Loading game" through the game's text routine while the storage check is
// in its loading state, and nothing before or after it.
TEST(StorageScreens, TheLoadingTextIsDrawnOnlyInTheLoadingState) {
    in_child([] {
        Game game;
        SyntheticGuestRam& ram = game.ram;
        // A display list being built, the low-resolution screen record.
        ram.set_word(0x800A4AA4u, 0x800D0320u);
        ram.set_byte(0x8013B418u + 0x12, 0);
        ram.set_word(0x8013B418u + 0x14, 0x014000F0u);
        guest_context ctx{};
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x800A3000u));
        // The pointer leads into ctx itself, so ctx must stay in place. The frame lambda uses it
        // by reference and does not copy it.
        ctx.f_odd = &ctx.f0.u32l + 1;
        // The text routine's record: position, size and the codes it points at.
        std::vector<std::string> lines;
        screen_test::actions[0x80048660u] = [&lines, &ram](std::uint8_t*, guest_context* c) {
            const auto record = static_cast<std::uint32_t>(c->r4);
            std::string text;
            // Code 255 ends the text. The limit of 40 characters keeps the loop short if no such
            // code follows.
            for (std::uint32_t at = ram.word(record + 0x14); ram.byte(at) != 255 && text.size() < 40; ++at) {
                // Code 0 is a blank, 1 to 10 are the digits 0 to 9, 11 to 36 the capitals and 37
                // to 62 the small letters. For example, 22 gives L and 51 gives o.
                const std::uint8_t code = ram.byte(at);
                text += code == 0 ? ' ' : code <= 10 ? char('0' + code - 1) : code <= 36 ? char('A' + code - 11)
                      : code <= 62 ? char('a' + code - 37) : '?';
            }
            char line[80];
            std::snprintf(line, sizeof line, "%d,%d size %d %s", static_cast<std::int16_t>(ram.half(record + 0x0E)),
                          static_cast<std::int16_t>(ram.half(record + 0x10)), ram.half(record + 0x0C), text.c_str());
            lines.emplace_back(line);
        };
        const auto frame = [&] {
            lines.clear();
            // The display list pointer goes back to the same place for every frame, so the frames
            // do not build on each other's output.
            ram.set_word(0x8009E0C8u, 0x800D0328u);
            kesvara::draw_startup_loading(ram.rdram(), &ctx);
            return lines;
        };
        const std::vector<std::string> none, loading{"124,112 size 8 Loading game"};

        game.ram.set_byte(condition, 4);
        game.ram.set_byte(state, 0);
        // Condition 4 and state 0 are set, but entry has not run, so the bytes alone do not bring
        // up the text.
        CHILD_CHECK(frame() == none);  // the check has not started
        script_states(game.ram, {1});
        game.run(entry);
        CHILD_CHECK(frame() == loading);
        game.ram.set_byte(condition, 3);  // the pak not ready: no caption
        CHILD_CHECK(frame() == none);
        game.ram.set_byte(condition, 5);
        CHILD_CHECK(frame() == loading);
        game.ram.set_byte(state, 9);  // the check is over
        CHILD_CHECK(frame() == none);
        game.ram.set_byte(state, 1);
        // State 1 drew the text earlier. The frame in state 9 ended the pass for good, so drawing
        // follows the same memory as the query.
        CHILD_CHECK(frame() == none);
        // The action holds lines by reference, so it is removed before lines goes out of scope.
        screen_test::actions.erase(0x80048660u);
    });
}

}  // namespace
