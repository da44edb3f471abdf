// The match clock's adjuster and its two hooks, and the frame step's paced
// state with a stand-in frame-step patch built by the patch rule from
// tests/src/hooks/stand_in_patches (the real patch comes with the profile).
#include "kesvara/match_clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_patch_helpers.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/port_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"

// Tests the match clock's adjuster on its own, then the clock and frame-step hooks as the process
// dispatcher hands them out. The adjuster tests put a clock into synthetic RAM and surround a
// modelled game tick with before_tick and after_tick, once reset_after_init has accepted the
// layout. The hook tests build a Game inside a child process, because they change the process-wide
// section registry and some expect the program to exit. Game's fake routines work on its RAM
// through globals and write their addresses to a trace, which the frame-step test compares with
// the expected order of calls.
extern "C" void kesvara_pal_native_frame_pace(std::uint8_t* rdram, guest_context* ctx);

namespace {

// This program's frame-step patch: the stand-in in place of the build's.
const kesvara::PalPatchStandIns stand_ins{.native_frame_pace = kesvara_pal_native_frame_pace};
// The initialiser runs during static initialisation, before a test can install the hooks.
// stand_ins is defined above in the same source file, so it is ready by then, and it is passed by
// address, so it has to stay at namespace scope.
[[maybe_unused]] const kesvara::PalPatchStandIns* const replaced = kesvara::set_pal_patch_stand_ins(&stand_ins);

using kesvara::NtscMatchClock;
using test_support::SyntheticGuestRam;

// The clock is four adjacent halfwords: units and ticks of the first pair, then units and ticks of
// the second. set_clock takes its arguments in the same order.
constexpr std::uint32_t first_units = 0x8012DDD6u;
constexpr std::uint32_t first_ticks = 0x8012DDD8u;
constexpr std::uint32_t second_units = 0x8012DDDAu;
constexpr std::uint32_t second_ticks = 0x8012DDDCu;

constexpr std::uint32_t clock_init = 0x801DB94Cu;
constexpr std::uint32_t clock_tick = 0x801DC14Cu;
constexpr std::uint32_t frame_step = 0x80000C30u;

// Both lines are searched for as whole text in a child's error output, so a change of wording in
// the program has to be repeated here.
const char* const timing_line = "[Timing] Match-clock observation unavailable; retaining original clock state.\n";
const char* const layout_line =
    "[Runtime] Original PAL match-clock initialization differs from its verified layout\n";

void set_clock(SyntheticGuestRam& ram, std::uint16_t units1, std::uint16_t ticks1, std::uint16_t units2,
               std::uint16_t ticks2) {
    ram.set_half(first_units, units1);
    ram.set_half(first_ticks, ticks1);
    ram.set_half(second_units, units2);
    ram.set_half(second_ticks, ticks2);
}

// The game's countdown of one pair: ticks 25 to 0, then the next unit. A game
// that restarts the ticks after its last unit is modelled by `restart_last`.
void count_down(SyntheticGuestRam& ram, std::uint32_t units, std::uint32_t ticks, bool restart_last = false) {
    // A unit lasts 26 ticks: from 25, twenty-five calls bring the ticks to 0 and the next one
    // takes a unit. From 3 units and 0 ticks, one call gives 2 units and 25 ticks.
    const std::uint16_t t = ram.half(ticks);
    if (t > 0) {
        ram.set_half(ticks, static_cast<std::uint16_t>(t - 1));
        return;
    }
    // The subtraction is cut to 16 bits, so a call at 0 units and 0 ticks would give 65535 units.
    // The tests stop counting before that happens.
    const auto u = static_cast<std::uint16_t>(ram.half(units) - 1);
    ram.set_half(units, u);
    // Without restart_last the clock comes to rest at 0 units and 0 ticks, so the last wrap can't
    // be mistaken for a shortened one, which leaves 24.
    if (u > 0 || restart_last) ram.set_half(ticks, 25);
}

int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Runs ticks until the first pair has no units left; per pair, the wraps
// (numbered from 1) after which the adjuster left 24 ticks.
struct Shortened {
    std::vector<int> first;
    std::vector<int> second;
    int ticks = 0;  // ticks the first pair's units took
};
// Plays the hook's part for one whole clock: the snapshot is taken before the game's countdown and
// handed back after it, and a refused tick fails the test. With second_advances false the second
// pair stays still, which shows whether the pairs are counted separately.
Shortened run_clock(SyntheticGuestRam& ram, NtscMatchClock& clock, bool second_advances, bool restart_last = false) {
    Shortened out;
    int wraps[2] = {0, 0};
    // The bound of 10000 ticks applies only with restart_last, where a clock that is started again
    // could otherwise keep the loop running.
    while (ram.half(first_units) > 0 && !(restart_last && out.ticks > 10000)) {
        const std::uint16_t before[2] = {ram.half(first_units), ram.half(second_units)};
        const NtscMatchClock::Snapshot snapshot = clock.before_tick(ram.span());
        count_down(ram, first_units, first_ticks, restart_last);
        if (second_advances) count_down(ram, second_units, second_ticks, restart_last);
        EXPECT_TRUE(clock.after_tick(ram.span(), snapshot));
        ++out.ticks;
        // The middle term numbers the wrap and is never zero; it is reached only when the units
        // changed, so ordinary ticks leave the number alone. From 18 units, the fifth wrap leaves
        // 13 units and, once shortened, 24 ticks.
        if (ram.half(first_units) != before[0] && ++wraps[0] && ram.half(first_ticks) == 24)
            out.first.push_back(wraps[0]);
        if (ram.half(second_units) != before[1] && ++wraps[1] && ram.half(second_ticks) == 24)
            out.second.push_back(wraps[1]);
        if (restart_last && before[0] == 1 && ram.half(first_units) == 0) break;
    }
    return out;
}

// With 18 units, wraps 5, 11 and 17 leave 13, 7 and 1 units, each with 24 ticks instead of 25. The
// eighteenth wrap ends the clock.
TEST(NtscMatchClock, ShortensTheFifthWrapAndEverySixthAfter) {
    struct Case {
        bool second_advances;
        std::vector<int> second;
    };
    for (const Case& c : {Case{false, {}}, Case{true, {5, 11, 17}}}) {
        SCOPED_TRACE(c.second_advances);
        SyntheticGuestRam ram;
        NtscMatchClock clock;
        set_clock(ram, 18, 25, 18, 25);
        ASSERT_TRUE(clock.reset_after_init(ram.span()));
        const Shortened shortened = run_clock(ram, clock, c.second_advances);
        EXPECT_EQ(shortened.first, (std::vector<int>{5, 11, 17}));
        EXPECT_EQ(shortened.second, c.second);
        // 18 units of 26 ticks, three of them one tick shorter.
        EXPECT_EQ(shortened.ticks, 18 * 26 - 3);
        // The second pair was never ticked, so wraps of the first must not make the adjuster write
        // to it.
        if (!c.second_advances) {
            EXPECT_EQ(ram.half(second_units), 18);
            EXPECT_EQ(ram.half(second_ticks), 25);
        }
    }
}

TEST(NtscMatchClock, AWrapToNoUnitsIsNeverCounted) {
    // Five units: four counted wraps, then the last one (1 to 0), which the
    // game here restarts at 25 ticks; a sixth unit would have been shortened.
    SyntheticGuestRam ram;
    NtscMatchClock clock;
    set_clock(ram, 5, 25, 5, 25);
    ASSERT_TRUE(clock.reset_after_init(ram.span()));
    const Shortened shortened = run_clock(ram, clock, false, true);
    EXPECT_TRUE(shortened.first.empty());
    EXPECT_EQ(ram.half(first_units), 0);
    // A value of 24 here would mean that the wrap from 1 to 0 had been counted as the fifth.
    EXPECT_EQ(ram.half(first_ticks), 25);
}

TEST(NtscMatchClock, ATickWithoutAWrapOnlyAdvancesTheSequence) {
    SyntheticGuestRam ram;
    NtscMatchClock clock;
    set_clock(ram, 9, 25, 9, 25);
    ASSERT_TRUE(clock.reset_after_init(ram.span()));
    const NtscMatchClock::Snapshot snapshot = clock.before_tick(ram.span());
    ASSERT_TRUE(snapshot.valid);
    count_down(ram, first_units, first_ticks);
    // Copied after the game's own tick, so the comparison below sees only what after_tick itself
    // writes.
    const std::vector<std::uint8_t> copy = ram.bytes();
    EXPECT_TRUE(clock.after_tick(ram.span(), snapshot));
    EXPECT_EQ(ram.bytes(), copy);
    EXPECT_EQ(clock.before_tick(ram.span()).sequence, snapshot.sequence + 1);
    // The snapshot served its tick and is refused for another.
    EXPECT_FALSE(clock.after_tick(ram.span(), snapshot));
}

// Each setup returns a snapshot that after_tick has to refuse, and a refusal has to leave the
// whole RAM as the game's tick left it, not just the clock.
TEST(NtscMatchClock, RefusedTicksChangeNothing) {
    using Setup = NtscMatchClock::Snapshot (*)(SyntheticGuestRam&, NtscMatchClock&);
    struct Case {
        const char* name;
        Setup setup;  // arms as it needs, takes the snapshot and lets the game tick
    };
    const Case cases[] = {
        {"not armed",
         [](SyntheticGuestRam& ram, NtscMatchClock& clock) {
             const auto s = clock.before_tick(ram.span());
             count_down(ram, first_units, first_ticks);
             return s;
         }},
        {"snapshot from before an initialisation",
         [](SyntheticGuestRam& ram, NtscMatchClock& clock) {
             clock.reset_after_init(ram.span());
             const auto s = clock.before_tick(ram.span());
             // The second initialisation succeeds, since the clock still stands at 8 units and 25
             // ticks. The adjuster is therefore armed, and the refusal comes from the snapshot's
             // age. The tick that follows is a real wrap, from 8 to 7 units.
             clock.reset_after_init(ram.span());
             ram.set_half(first_ticks, 0);
             count_down(ram, first_units, first_ticks);
             return s;
         }},
        {"26 ticks before",
         [](SyntheticGuestRam& ram, NtscMatchClock& clock) {
             clock.reset_after_init(ram.span());
             // Set after arming, because initialisation refuses a pair at 26 ticks. Only the first
             // pair ticks afterwards, so a bad count in the pair that stands still is enough to
             // refuse the tick.
             ram.set_half(second_ticks, 26);
             const auto s = clock.before_tick(ram.span());
             count_down(ram, first_units, first_ticks);
             return s;
         }},
        {"26 ticks after",
         [](SyntheticGuestRam& ram, NtscMatchClock& clock) {
             clock.reset_after_init(ram.span());
             ram.set_half(first_ticks, 0);
             const auto s = clock.before_tick(ram.span());
             // The wrap is written by hand because count_down would restart the ticks at 25, which
             // is a valid result.
             ram.set_half(first_units, 7);
             ram.set_half(first_ticks, 26);
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticGuestRam ram;
        NtscMatchClock clock;
        set_clock(ram, 8, 25, 8, 25);
        const NtscMatchClock::Snapshot snapshot = c.setup(ram, clock);
        const std::vector<std::uint8_t> copy = ram.bytes();
        EXPECT_FALSE(clock.after_tick(ram.span(), snapshot));
        EXPECT_EQ(ram.bytes(), copy);
    }
    // A span other than the whole RAM is refused.
    SyntheticGuestRam ram;
    NtscMatchClock clock;
    set_clock(ram, 8, 25, 8, 25);
    ASSERT_TRUE(clock.reset_after_init(ram.span()));
    // The clock's fields lie at offsets 0x12DDD6 to 0x12DDDD, well inside these 4 MiB, so the span
    // is refused for its size and not because a field is out of reach.
    EXPECT_FALSE(clock.before_tick(ram.span().first(0x400000)).valid);
    const NtscMatchClock::Snapshot snapshot = clock.before_tick(ram.span());
    EXPECT_FALSE(clock.after_tick(ram.span().first(0x400000), snapshot));
}

TEST(NtscMatchClock, InitialisationChecksTheLayout) {
    struct Case {
        std::uint16_t units1, ticks1, units2, ticks2;
        bool armed;
    };
    const Case cases[] = {
        {10, 25, 10, 25, true}, {0, 25, 0, 25, false}, {10, 25, 9, 25, false},
        {10, 24, 10, 25, false}, {10, 25, 10, 26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units1 << ' ' << c.ticks1 << ' ' << c.units2 << ' ' << c.ticks2);
        SyntheticGuestRam ram;
        NtscMatchClock clock;
        set_clock(ram, 10, 25, 10, 25);
        // Arming with a good layout first makes the check after the second call meaningful: a
        // failed initialisation has to disarm an adjuster that was already running.
        ASSERT_TRUE(clock.reset_after_init(ram.span()));
        set_clock(ram, c.units1, c.ticks1, c.units2, c.ticks2);
        EXPECT_EQ(clock.reset_after_init(ram.span()), c.armed);
        // A failed initialisation leaves the adjuster idle.
        EXPECT_EQ(clock.before_tick(ram.span()).valid, c.armed);
    }
    SyntheticGuestRam ram;
    NtscMatchClock clock;
    set_clock(ram, 10, 25, 10, 25);
    // 0x7FFFFC is one word short of 8 MiB; even that small a difference is refused, although the
    // clock's fields are all present.
    EXPECT_FALSE(clock.reset_after_init(ram.span().first(0x7FFFFC)));
}

// The game: its clock routines in the overlay they belong to, and a frame
// step with the routines it calls in the resident section, loaded in the
// process's registry; the process dispatcher gives the hooks.
struct ClockLayout {
    std::uint16_t units1 = 12, ticks1 = 25, units2 = 12, ticks2 = 25;
};
// What the fake initialisation writes. The default is a layout the hook accepts, and a test that
// wants another sets it in its child process, so the next test starts from the default again.
ClockLayout init_layout;
// The fake routines have the guest's calling signature and can't be given a Game, so they reach
// its RAM through this pointer. It is valid only while the Game that set it exists.
SyntheticGuestRam* game_ram = nullptr;
std::vector<std::uint32_t> trace;

void game_clock_init(std::uint8_t*, guest_context*) {
    set_clock(*game_ram, init_layout.units1, init_layout.ticks1, init_layout.units2, init_layout.ticks2);
}
void game_clock_tick(std::uint8_t*, guest_context*) {
    count_down(*game_ram, first_units, first_ticks);
    count_down(*game_ram, second_units, second_ticks);
}

// One instantiation for each address, so a routine records which address it stands for and its
// function pointer can be compared with what get_function returns.
template <std::uint32_t Address>
void traced(std::uint8_t*, guest_context*) {
    trace.push_back(Address);
}

// What the game's routine at 0x8003F470 changes of the state in the middle of
// the frame (none by default).
void (*middle_change)(SyntheticGuestRam&) = nullptr;
void game_middle(std::uint8_t*, guest_context*) {
    trace.push_back(0x8003F470u);
    if (middle_change != nullptr) middle_change(*game_ram);
}

const test_support::FakeSection clock_overlay = test_support::fake_overlay_section(
    0x287AB0u, 0x801DB100u, 0x2000u, {{clock_init, game_clock_init}, {clock_tick, game_clock_tick}});

struct Game {
    // Needs a fresh process, since it registers and loads its sections in the shared registry. It
    // also empties the trace, so the trace holds only this game's calls.
    Game() {
        game_ram = &ram;
        trace.clear();
        const test_support::FakeSection resident = test_support::fake_resident_section(
            0x40000u, {{frame_step, traced<frame_step>},
                       {0x80001128u, traced<0x80001128u>},
                       {0x80002D90u, traced<0x80002D90u>},
                       {0x8000453Cu, traced<0x8000453Cu>},
                       {0x80031E74u, traced<0x80031E74u>},
                       {0x8003EDECu, traced<0x8003EDECu>},
                       {0x8003F470u, game_middle}});
        for (const test_support::FakeSection* section : {&resident, &clock_overlay}) {
            test_support::register_fake_section(kesvara::section_registry(), *section);
            test_support::load_fake_section(kesvara::section_registry(), *section);
        }
        kesvara::install_port_hooks();
        // The cast through a signed 32-bit value sign-extends the address, as the console's MIPS
        // processor holds 32-bit addresses in its registers.
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
    }
    void call(std::uint32_t address) { get_function(address)(ram.rdram(), &ctx); }
    SyntheticGuestRam ram;
    guest_context ctx{};
};

TEST(MatchClockHooks, TheHooksShortenTheGamesClock) {
    const test_support::ChildResult result = test_support::run_in_child([] {
        Game game;
        CHILD_CHECK(get_function(clock_init) == &kesvara::initialize_ntsc_match_clock);
        CHILD_CHECK(get_function(clock_tick) == &kesvara::tick_ntsc_match_clock);
        game.call(clock_init);
        CHILD_CHECK_EQ(game.ram.half(first_units), 12);
        std::vector<int> shortened;
        // Stopping at 6 units covers six wraps from 12. Only the fifth, which leaves 7 units, is
        // shortened; the next would be the eleventh.
        for (int wrap = 0; game.ram.half(first_units) > 6;) {
            const std::uint16_t units = game.ram.half(first_units);
            game.call(clock_tick);
            if (game.ram.half(first_units) != units) {
                ++wrap;
                // Both pairs start equal and tick together, so the hook has to shorten them at the
                // same wrap.
                CHILD_CHECK_EQ(game.ram.half(second_ticks), game.ram.half(first_ticks));
                if (game.ram.half(first_ticks) == 24) shortened.push_back(wrap);
            }
        }
        CHILD_CHECK(shortened == std::vector<int>{5});
    });
    test_support::expect_no_sanitizer_report(result);
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
    EXPECT_EQ(count(result.stderr_text, "[Timing]"), 0);
}

TEST(MatchClockHooks, AnUnexpectedLayoutStopsTheProgram) {
    // The three layouts are no units, pairs that differ, and equal pairs that don't start at 25
    // ticks.
    for (const ClockLayout layout : {ClockLayout{0, 25, 0, 25}, ClockLayout{12, 25, 11, 25}, ClockLayout{12, 24, 12, 24}}) {
        SCOPED_TRACE(testing::Message() << layout.units1 << ' ' << layout.units2 << ' ' << layout.ticks1);
        const test_support::ChildResult result = test_support::run_in_child([layout] {
            Game game;
            init_layout = layout;
            game.call(clock_init);
            // Reached only if the hook returns; the missing text and the exit status of 1 together
            // show that the program ended inside the call.
            std::printf("returned\n");
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stdout_text.find("returned"), std::string::npos);
        EXPECT_EQ(count(result.stderr_text, layout_line), 1) << result.stderr_text;
    }
}

TEST(MatchClockHooks, RefusedTicksKeepTheGamesClockAndWarnOnce) {
    const test_support::ChildResult result = test_support::run_in_child([] {
        Game game;
        // Never initialised: the adjuster is idle, every tick refused.
        set_clock(game.ram, 3, 0, 3, 0);
        // The game's countdown still runs when the adjuster refuses: 3 units and 0 ticks become 2
        // and 25, then 2 and 24, then 2 and 23.
        for (int i = 0; i < 3; ++i) game.call(clock_tick);
        CHILD_CHECK_EQ(game.ram.half(first_units), 2);
        CHILD_CHECK_EQ(game.ram.half(first_ticks), 23);
        // A tick count the game left above 25 is refused too, silently now.
        game.call(clock_init);
        game.ram.set_half(first_ticks, 27);
        game.call(clock_tick);
        CHILD_CHECK_EQ(game.ram.half(first_ticks), 26);
    });
    test_support::expect_no_sanitizer_report(result);
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text;
    // Four ticks were refused, for two different reasons, yet the warning appears once for the
    // process.
    EXPECT_EQ(count(result.stderr_text, timing_line), 1) << result.stderr_text;
}

TEST(MatchClockHooks, AnotherOverlayThereGetsItsOwnRoutines) {
    test_support::expect_child_ok([] {
        Game game;
        // Covers the same guest addresses as the clock overlay but comes from another place in the
        // ROM. Once it is loaded, the dispatcher has to return its routines, so the hooks follow
        // the overlay and not the bare address.
        const auto other = test_support::fake_overlay_section(
            0x300000u, 0x801DB100u, 0x2000u, {{clock_init, traced<clock_init>}, {clock_tick, traced<clock_tick>}});
        test_support::register_fake_section(kesvara::section_registry(), other);
        test_support::load_fake_section(kesvara::section_registry(), other);
        CHILD_CHECK(get_function(clock_init) == &traced<clock_init>);
        CHILD_CHECK(get_function(clock_tick) == &traced<clock_tick>);
    });
}

TEST(PacedState, HoldsOnlyInTheMatchInHighResolution) {
    using Change = void (*)(SyntheticGuestRam&);
    struct Case {
        const char* name;
        Change change;
        bool paced;
    };
    // The first case is the paced match as set up below; each later one changes a single value, so
    // each condition is shown to be needed by itself.
    const Case cases[] = {
        {"match in high resolution", [](SyntheticGuestRam&) {}, true},
        {"other state record", [](SyntheticGuestRam& r) { r.set_word(0x8009E02Cu, 0x8013B000u); }, false},
        {"low resolution", [](SyntheticGuestRam& r) { r.set_byte(0x8013B42Au, 0); }, false},
        {"level 0 stage 5", [](SyntheticGuestRam& r) { r.set_byte(0x8013B446u, 5); }, false},
        {"level 3 stage 3", [](SyntheticGuestRam& r) { r.set_byte(0x8013B44Cu, 3); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticGuestRam ram;
        test_support::set_pal_screen(ram, test_support::PalScreen::high_resolution);
        test_support::set_pal_stages(ram, 6, 4);
        c.change(ram);
        EXPECT_EQ(kesvara_pal_paced_state(ram.rdram()), c.paced);
    }
}

TEST(FramePace, TheSecondPassLosesTheModeStepAndModelPassOnlyInThePacedState) {
    using Change = void (*)(SyntheticGuestRam&);
    struct Case {
        const char* name;
        Change entry;   // the state on entry, from a paced match
        Change middle;  // what the frame's first pass changes
        // How the frame goes on after its first pass: without the calls to 0x80002D90 and
        // 0x80031E74, with them, or with no second pass at all.
        enum { skipped, full, none } second;
    };
    // The second and third cases are paced at only one end of the first pass, and both get the
    // full second pass. The calls are dropped only when the state is paced on entry and still
    // paced afterwards.
    const Case cases[] = {
        {"paced throughout", [](SyntheticGuestRam&) {}, nullptr, Case::skipped},
        {"paced on entry only", [](SyntheticGuestRam&) {},
         [](SyntheticGuestRam& r) { r.set_byte(0x8013B446u, 5); }, Case::full},
        {"paced at the closing part only", [](SyntheticGuestRam& r) { r.set_byte(0x8013B44Cu, 3); },
         [](SyntheticGuestRam& r) { r.set_byte(0x8013B44Cu, 4); }, Case::full},
        {"state record elsewhere", [](SyntheticGuestRam& r) { r.set_word(0x8009E02Cu, 0x80150000u); }, nullptr,
         Case::full},
        {"high branch switched off", [](SyntheticGuestRam& r) { r.set_byte(0x8006CE70u, 1); }, nullptr, Case::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_child_ok([&c] {
            Game game;
            CHILD_CHECK(get_function(frame_step) == &kesvara_pal_native_frame_pace);
            test_support::set_pal_screen(game.ram, test_support::PalScreen::high_resolution);
            test_support::set_pal_stages(game.ram, 6, 4);
            c.entry(game.ram);
            // Set in the child process only, so it needs no resetting between cases.
            middle_change = c.middle;
            game.call(frame_step);
            // The first pass is the same in every case. The state changes in its third call,
            // 0x8003F470, after the entry state could be read and before the second pass begins.
            std::vector<std::uint32_t> expected{0x8000453Cu, 0x80002D90u, 0x8003F470u, 0x8003EDECu, 0x80031E74u};
            if (c.second == Case::skipped) expected.insert(expected.end(), {0x8000453Cu, 0x80001128u});
            if (c.second == Case::full)
                expected.insert(expected.end(), {0x8000453Cu, 0x80002D90u, 0x80031E74u, 0x80001128u});
            CHILD_CHECK(trace == expected);
        });
    }
}

}  // namespace
