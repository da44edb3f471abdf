// The formation save and the expansion notice patches, translated by the
// patch rule, against fake game routines: bytes written and calls made are
// compared with a model of the steps written here; the rumble skips answer
// only when built in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kesvara/pal_screen_patches.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/screen_hooks.hpp"
#include "screen_test_game.hpp"
#include "support/process.hpp"

namespace {

using screen_test::Call;
using screen_test::fakes;
using test_support::SyntheticGuestRam;

// ---- formation save --------------------------------------------------------

constexpr std::uint32_t save_step = 0x802A3464u;
// The step's current state, the byte the whole save step branches on. The step both reads it and
// writes the next state here, so a case has to set it again before every call.
constexpr std::uint32_t save_state = 0x8012DE51u;
// Read as a signed byte: 0xFF is -1, not 255. It picks the flag byte to look at and, for 0 and 1,
// opens the save choice without the flag.
constexpr std::uint32_t selector = 0x8012DE7Eu;
// Base of a byte array indexed by the signed selector, so index -1 is the byte just before this
// address.
constexpr std::uint32_t flags = 0x8012E62Bu;
constexpr std::uint32_t locked = 0x802AA049u;

// One combination of inputs for the save step. The first four fields are written to guest memory;
// choice and advance are what the faked routines return, and they are kept at 32 bits because the
// step looks at only part of each.
struct SaveCase {
    std::uint8_t state;
    std::int8_t p;
    std::uint8_t flag;      // at flags + p
    std::uint8_t lock;      // 0x802AA049
    std::uint32_t choice;   // v0 of the selection routine 0x803C949C
    std::uint32_t advance;  // v0 of 0x802A6C00
};

// The save step as its steps read, with the save choice for p = 0 and 1.
void model_save(SyntheticGuestRam& ram, std::vector<Call>& trace, const SaveCase& c) {
    // Records a call the step is expected to make, in order. Arguments left out are stored as 0
    // and are not compared, apart from the ones same_calls names.
    auto run = [&trace](std::uint32_t address, std::uint32_t a0 = 0, std::uint32_t a1 = 0) {
        trace.push_back({address, a0, a1});
    };
    // This call comes before the state is looked at, so it is expected in every state. For states
    // 0 and 2 it is the step's whole effect.
    run(0x801B7D90u);
    const std::uint8_t state = ram.byte(save_state);
    // Of the states above 4 only 9 does anything more: it goes back to state 1 and clears one
    // byte. States 5, 7, 10 and 0xFF leave memory as it was.
    if (state > 4) {
        if (state == 9) {
            ram.set_byte(save_state, 1);
            ram.set_byte(0x8012E67Eu, 0);
        }
        return;
    }
    if (state == 3 || state == 4) {
        const std::int8_t p = static_cast<std::int8_t>(ram.byte(selector));
        // The selector is widened with its sign before it is added, so -1 becomes 0xFFFFFFFF and
        // the sum wraps to flags - 1. Only the value 1 counts as flagged.
        const bool flagged = ram.byte(flags + static_cast<std::uint32_t>(std::int32_t{p})) == 1;
        // The lock is tested before the selector or its flag can matter: a locked step goes back
        // to state 1 with no call beyond the first one.
        if (ram.byte(locked) != 0) {
            ram.set_byte(save_state, 1);
            return;
        }
        // Selectors 0 and 1 open the choice whatever their flag says, while -1 and 2 need the flag
        // to be 1.
        if (flagged || p == 0 || p == 1) {
            // The translated call leaves a0 and a1 as the patch left them:
            // the trace's arguments are compared only where the Part gives them.
            run(0x803C949Cu);
            // Only the low 16 bits of the answer count: 0x10006 is handled as 6, and 0xFFFF stays
            // 65535 and falls in the group above 7.
            const std::uint16_t r = static_cast<std::uint16_t>(c.choice);
            // Answers 0 and 5 end in state 5 and leave the byte at 0x8012E668 untouched; every
            // other answer stores a value there and ends in state 7.
            if (r == 0 || r == 5) {
                ram.set_byte(save_state, 5);
                run(0x802A6C6Cu);
                run(0x801B3E84u, 0x802A3720u, 32);
                return;
            }
            // The stored answer is capped: 7 is kept as 7, while 8 and 0xFFFF are both stored as
            // 8.
            ram.set_byte(0x8012E668u, r > 7 ? 8 : static_cast<std::uint8_t>(r));
            run(0x802A6C58u);
            ram.set_byte(save_state, 7);
            // Answer 6 alone hands over a different first argument, although its state and the
            // other calls are the same as for its neighbours. A mix-up here shows only in the
            // argument comparison of same_calls.
            run(0x801B3E84u, r == 6 ? 0x802A38E8u : 0x802A3820u, 32);
            return;
        }
        // Reached with selector -1 or 2 when its flag is not 1. The selection routine is not
        // called on this path, so the case's choice has no influence.
        run(0x802A6CD4u);
        ram.set_byte(save_state, 8);
        ram.set_byte(0x802A9FC0u, ram.byte(0x802A9FC1u));
        run(0x802A6E04u);
        run(0x801ADA4Cu, 1028);
        run(0x801B3E84u, 0x802A37ACu, 16);
        return;
    }
    if (state == 1) {
        // The lock is set before the call and stays set afterwards. Unless something clears it,
        // the next run in state 3 or 4 falls back to state 1.
        ram.set_byte(locked, 1);
        run(0x802A6C00u);
        // Only the low byte of the answer decides: 1 leads to state 4, but 0x100 has a zero low
        // byte and leads to state 3 just as 0 does.
        const bool second = (c.advance & 0xFFu) != 0;
        ram.set_byte(save_state, second ? 4 : 3);
        ram.set_byte(0x802AA04Fu, second ? 1 : 0);
    }
}

// Arguments the Part gives: the step routine's two, 0x801ADA4C's one.
bool same_calls(const std::vector<Call>& got, const std::vector<Call>& want) {
    // Comparing the sizes first makes an extra or missing call fail and keeps the index into both
    // lists in range below.
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].address != want[i].address) return false;
        if (want[i].address == 0x801B3E84u && (got[i].a0 != want[i].a0 || got[i].a1 != want[i].a1)) return false;
        if (want[i].address == 0x801ADA4Cu && got[i].a0 != want[i].a0) return false;
    }
    return true;
}

// Sets up the save step's overlay and two more holding the routines it calls, then installs the
// hooks. The first two arguments of a section are the numbers in its name in the hook table:
// 0x3E83D0 and 0x8029EEA0 give overlay_3e83d0_8029eea0.
void formation_game() {
    screen_test::add(test_support::fake_overlay_section(
        0x2DEE70u, 0x801AD820u, 0x20000u,
        fakes<0x801ADA4Cu, 0x801AE594u, 0x801B3D1Cu, 0x801B3E84u, 0x801B7D90u, 0x801B9654u, 0x801B96D4u>()));
    screen_test::add(test_support::fake_overlay_section(
        0x3E83D0u, 0x8029EEA0u, 0xB000u,
        fakes<save_step, 0x802A6C00u, 0x802A6C58u, 0x802A6C6Cu, 0x802A6CD4u, 0x802A6E04u>()));
    screen_test::add(test_support::fake_overlay_section(0x572EB0u, 0x803C4F80u, 0x8000u, fakes<0x803C949Cu>()));
    kesvara::install_port_hooks();
}

// Runs the patch and model_save over 512 cases and compares all guest memory and the calls after
// each. States 3 and 4 give 176 cases each (4 selectors, 2 flags, 2 locks, 11 choices), state 1
// gives 48, and the other seven states give 16 each.
TEST(FormationSave, MatchesTheStepsWithTheSaveChoiceForSelectorsZeroAndOne) {
    test_support::expect_child_ok([] {
        formation_game();
        const std::uint8_t states[] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 0xFF};
        const std::int8_t selectors[] = {-1, 0, 1, 2};
        const std::uint32_t choices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF, 0x10006};
        int cases = 0, save_choices = 0, other_paths = 0;
        // One memory for the patch and one for the model, equal after every
        // case: each case sets its inputs in both.
        SyntheticGuestRam ram, expected;
        for (std::uint8_t state : states)
            for (std::int8_t p : selectors)
                for (std::uint8_t flag : {0, 1})
                    for (std::uint8_t lock : {0, 1})
                        // The choice matters in states 3 and 4, the advance in state 1.
                        for (std::uint32_t choice : (state == 3 || state == 4) ? std::vector<std::uint32_t>(
                                                                                     std::begin(choices), std::end(choices))
                                                                               : std::vector<std::uint32_t>{1})
                            for (std::uint32_t advance : state == 1 ? std::vector<std::uint32_t>{0u, 1u, 0x100u}
                                                                    : std::vector<std::uint32_t>{0u}) {
                                const SaveCase c{state, p, flag, lock, choice, advance};
                                for (SyntheticGuestRam* m : {&ram, &expected}) {
                                    // Clears the flag bytes of all four selectors first, since the
                                    // memory is carried over from the previous case. Clearing
                                    // after the flag is set would wipe it.
                                    for (std::int32_t q = -1; q <= 2; ++q)
                                        m->set_byte(flags + static_cast<std::uint32_t>(q), 0);
                                    m->set_byte(save_state, state);
                                    m->set_byte(selector, static_cast<std::uint8_t>(p));
                                    m->set_byte(flags + static_cast<std::uint32_t>(std::int32_t{p}), flag);
                                    m->set_byte(locked, lock);
                                    // The source of the copied byte changes with every case and
                                    // wraps at 256. A copy that was skipped would leave an older
                                    // case's value in one memory only, and the comparison would
                                    // catch it.
                                    m->set_byte(0x802A9FC1u, static_cast<std::uint8_t>(0x5A + cases));
                                    // This value and the next two are ones the step never writes
                                    // to these bytes, so both a missing write and an unwanted one
                                    // make the memories differ.
                                    m->set_byte(0x8012E67Eu, 0x33);
                                    m->set_byte(0x8012E668u, 0x44);
                                    m->set_byte(0x802AA04Fu, 0x22);
                                }
                                std::vector<Call> want;
                                model_save(expected, want, c);
                                // The call list is shared by all cases, so it has to be emptied
                                // before the patch runs.
                                screen_test::calls.clear();
                                screen_test::answers = {{0x803C949Cu, choice}, {0x802A6C00u, advance}};
                                screen_test::call(ram, save_step);
                                // Comparing all bytes, not just the known ones, also catches a
                                // write to an address the model does not mention.
                                if (!(ram.bytes() == expected.bytes() && same_calls(screen_test::calls, want))) {
                                    std::printf("case state %u p %d flag %u lock %u r %x advance %x\n", state, p, flag,
                                                lock, choice, advance);
                                    CHILD_CHECK(false);
                                }
                                ++cases;
                                // Counted from the model's calls, which the check above has just
                                // found equal to the patch's. The choice is opened in 132 cases
                                // and the other path is taken in 44.
                                if (std::any_of(want.begin(), want.end(),
                                                [](const Call& k) { return k.address == 0x803C949Cu; }))
                                    ++save_choices;
                                if (std::any_of(want.begin(), want.end(),
                                                [](const Call& k) { return k.address == 0x802A6CD4u; }))
                                    ++other_paths;
                            }
        // Both paths of states 3 and 4 were taken.
        CHILD_CHECK(cases > 0 && save_choices > 0 && other_paths > 0);
    });
}

// The two selectors side by side, with expected values written out instead of taken from the
// model. Neither the lock nor a flag is set here, so the results depend on a new memory reading 0
// for them.
TEST(FormationSave, SelectorOneOpensTheChoiceAndTwoTakesTheOtherPath) {
    test_support::expect_child_ok([] {
        formation_game();
        for (std::int8_t p : {1, 2}) {
            SyntheticGuestRam ram;
            ram.set_byte(save_state, 3);
            ram.set_byte(selector, static_cast<std::uint8_t>(p));
            screen_test::calls.clear();
            // Answer 6 is the one with its own step argument, so the last call for selector 1 also
            // shows that the answer reached the patch. Selector 2 never asks for it.
            screen_test::answers = {{0x803C949Cu, 6}};
            screen_test::call(ram, save_step);
            CHILD_CHECK_EQ(ram.byte(save_state), p == 1 ? 7 : 8);
            CHILD_CHECK_EQ(screen_test::calls.back().a0, p == 1 ? 0x802A38E8u : 0x802A37ACu);
        }
    });
}

// Stands for another overlay's routine at the same address. It records address 0, which no routine
// in the model has, so its entry cannot be mistaken for a call made by the patch.
void other_save_step(std::uint8_t* rdram, guest_context* ctx) {
    screen_test::calls.push_back({0, static_cast<std::uint32_t>(ctx->r4), 0});
    (void)rdram;
}

TEST(FormationSave, AnotherOverlayAtTheAddressRunsTheGamesRoutine) {
    test_support::expect_child_ok([] {
        formation_game();
        // The overlay loaded from 0x427BF0 replaces the formation overlay; its
        // routine at the address is its own.
        screen_test::add(test_support::fake_overlay_section(0x427BF0u, 0x8029EEA0u, 0xB000u,
                                                            {{save_step, other_save_step}}));
        SyntheticGuestRam ram;
        // State 3 is chosen because the patch would leave it on every path, for 1, 5, 7 or 8.
        // Finding 3 afterwards shows that the patch did not run.
        ram.set_byte(save_state, 3);
        screen_test::calls.clear();
        screen_test::call(ram, save_step);
        // Exactly one entry is expected. The patch would have recorded its first call, to
        // 0x801B7D90, instead.
        const std::vector<Call> game_only{{0, 0, 0}};
        CHILD_CHECK(screen_test::calls == game_only);
        CHILD_CHECK_EQ(ram.byte(save_state), 3);
    });
}

// ---- expansion notice ------------------------------------------------------

constexpr std::uint32_t expansion_opening = 0x802B1FDCu;
constexpr std::uint32_t screen_state = 0x802B4819u;
// The last byte of the first 4 MiB of guest memory: 0x80000000 + 0x400000 - 1.
constexpr std::uint32_t marker = 0x803FFFFFu;

// The opening decision as its steps read, without the notice for 8 MiB.
void model_opening(SyntheticGuestRam& ram) {
    // These writes, and the one to 0x8009DE50 below, happen on every path, before any return.
    ram.set_byte(0x8012E167u, 5);
    ram.set_half(0x8009DE08u, 0);
    ram.set_byte(0x802B4818u, 0);
    const bool bit = (ram.word(0x8013B428u) & 0x20000000u) != 0;
    const bool cold = ram.word(0x8000030Cu) == 0;
    ram.set_byte(0x8009DE50u, 1);
    bool last_choice = false;
    if (ram.byte(0x8013B429u) != 1) {
        // The notice appears when the marker is not yet 201, or on a cold start without the bit.
        // Writing 201 means that a later pass gets beyond the marker test, unless it is again cold
        // and without the bit.
        if (ram.byte(marker) != 201 || (cold && !bit)) {
            ram.set_byte(screen_state, 16);
            ram.set_byte(marker, 201);
            return;
        }
        last_choice = cold;
    }
    if (!last_choice && !bit) {
        ram.set_byte(screen_state, 15);
        return;
    }
    // With the bit set the mode decides: 2 and 7 give state 15, the others 0. Without the bit the
    // result was already 15 above.
    const std::uint8_t mode = ram.byte(0x8012E67Au);
    ram.set_byte(screen_state, mode == 2 || mode == 7 ? 15 : 0);
}

// Compares the patch with model_opening over 144 cases (2 memory values, 3 markers, 3 reset words,
// 2 bits, 4 modes). When the memory byte is 1 the marker must also stay as it was.
TEST(ExpansionNotice, TheOpeningDecisionNeverShowsTheNoticeWithTheExpansion) {
    test_support::expect_child_ok([] {
        screen_test::add(test_support::fake_overlay_section(0x481680u, 0x802B1070u, 0x4000u, fakes<expansion_opening>()));
        kesvara::install_port_hooks();
        int notices = 0;
        SyntheticGuestRam ram, expected;
        for (std::uint8_t memory : {0, 1})
            for (std::uint8_t mark : {0, 200, 201})
                for (std::uint32_t reset : {0u, 1u, 2u})
                    for (bool bit : {false, true})
                        for (std::uint8_t mode : {0, 2, 3, 7}) {
                            for (SyntheticGuestRam* m : {&ram, &expected}) {
                                // This word has to be written first: the memory byte set next is
                                // its second byte, and the word write would put it back to 0.
                                m->set_word(0x8013B428u, (bit ? 0x20000000u : 0u) | 0x40u);
                                m->set_byte(0x8013B429u, memory);
                                m->set_byte(marker, mark);
                                m->set_word(0x8000030Cu, reset);
                                m->set_byte(0x8012E67Au, mode);
                                // From here on each starting value differs from whatever the
                                // decision writes there, so a write that was left out cannot pass
                                // unnoticed.
                                m->set_byte(0x8012E167u, 1);
                                m->set_half(0x8009DE08u, 0x1234);
                                m->set_byte(0x802B4818u, 1);
                                m->set_byte(0x8009DE50u, 0);
                                m->set_byte(screen_state, 9);
                            }
                            model_opening(expected);
                            screen_test::calls.clear();
                            screen_test::call(ram, expansion_opening);
                            if (!(ram.bytes() == expected.bytes() && screen_test::calls.empty())) {
                                std::printf("case memory %u marker %u reset %u bit %d mode %u\n", memory, mark, reset,
                                            bit, mode);
                                CHILD_CHECK(false);
                            }
                            if (memory == 1) CHILD_CHECK(ram.byte(marker) == mark && ram.byte(screen_state) != 14);
                            // Counts 52 cases, all with memory 0: 48 whose marker is not 201, and
                            // 4 with marker 201, reset word 0 and no bit.
                            if (ram.byte(screen_state) == 16) ++notices;
                        }
        // Less than 8 MiB still shows the game's notice.
        CHILD_CHECK(notices > 0);
    });
}

// ---- rumble skips ----------------------------------------------------------

TEST(RumbleSkips, EachStepIsTheSkipWhenBuiltInAndTheGamesOtherwise) {
    // Each faked address is one of the rumble rows that the hook table test lists without a
    // handler, spread over four overlays.
    test_support::expect_child_ok([] {
        screen_test::add(test_support::fake_overlay_section(0x3FC9F0u, 0x802B35B0u, 0x2000u, fakes<0x802B5574u>()));
        screen_test::add(test_support::fake_overlay_section(0x401910u, 0x802B8500u, 0x6000u,
                                                            fakes<0x802BA770u, 0x802BE1B8u>()));
        screen_test::add(test_support::fake_overlay_section(0x40C7A0u, 0x802C3490u, 0x4000u, fakes<0x802C6D34u>()));
        screen_test::add(test_support::fake_overlay_section(0x57F870u, 0x803D1A30u, 0x2000u, fakes<0x803D2F34u>()));
        kesvara::install_port_hooks();
        for (const kesvara::PalPatch& patch : kesvara::pal_rumble_skip_patches()) {
            // The registry gives the game's own routine even where a skip is installed, while
            // get_function gives what a call would really run. Comparing the two tells the cases
            // apart.
            guest_function* const game = kesvara::section_registry().find(patch.address);
            CHILD_CHECK(game != nullptr);
            guest_function* const expected = patch.routine != nullptr ? patch.routine : game;
            CHILD_CHECK(get_function(patch.address) == expected);
        }
    });
}

}  // namespace

// ---- the hook table ----------------------------------------------------------

#include "kesvara/stage_hooks.hpp"
#include "kesvara/storage_screens.hpp"

namespace {

// Checks two things that must agree: the profile's rows, which give address and section but no
// handler, and the handler groups, which give the routine for an address. A hook added to one side
// has to be added to the other and to this list.
TEST(ScreenHookRows, TheProfileRowsAndTheirHandlersAreTheTables) {
    struct Expected {
        std::uint32_t address;
        const char* section;  // null: always
        guest_function* handler;
    };
    using namespace kesvara;
    // 22 rows. The five with a null handler are the rumble steps, whose routine depends on the
    // build and is looked up below.
    const Expected rows[] = {
        {0x80041A44u, "resident", kesvara_pal_automatic_storage_render},
        {0x80060140u, "resident", write_original_save_file},
        {0x801B3960u, "overlay_2dee70_801ad820", schedule_automatic_storage},
        {0x802B1CC8u, "overlay_481680_802b1070", kesvara_pal_automatic_storage_ui},
        {0x802B1D84u, "overlay_481680_802b1070", kesvara_pal_automatic_storage_update},
        {0x802B1FDCu, "overlay_481680_802b1070", kesvara_pal_skip_expansion_notice},
        {0x802B5574u, "overlay_3fc9f0_802b35b0", nullptr},
        {0x802BA770u, "overlay_401910_802b8500", nullptr},
        {0x802BE1B8u, "overlay_401910_802b8500", nullptr},
        {0x802C6D34u, "overlay_40c7a0_802c3490", nullptr},
        {0x803D2F34u, "overlay_57f870_803d1a30", nullptr},
        {0x802A3464u, "overlay_3e83d0_8029eea0", kesvara_pal_formation_save},
        {0x800036ACu, nullptr, transition_stage<0x800036ACu>},
        {0x80003710u, nullptr, transition_stage<0x80003710u>},
        {0x800037BCu, nullptr, transition_stage<0x800037BCu>},
        {0x80003868u, nullptr, transition_stage<0x80003868u>},
        {0x80003914u, nullptr, transition_stage<0x80003914u>},
        {0x801E68F0u, "overlay_287ab0_801db100", begin_recorded_replay},
        {0x801E78F4u, "overlay_287ab0_801db100", leave_recorded_replay},
        {0x802388C8u, "overlay_4a6820_80230590", place_original_players},
        {0x802B718Cu, "overlay_386080_802b57e0", correct_recorded_ball_position},
        {0x8029F2D8u, "overlay_3b47e0_8029eea0", select_original_pc_settings},
    };
    std::vector<HookHandler> handlers;
    for (auto group : {storage_screen_handlers(), rumble_screen_handlers(), formation_save_handlers(),
                       stage_hook_handlers()})
        handlers.insert(handlers.end(), group.begin(), group.end());
    std::size_t rumble_built = 0;
    for (const PalPatch& patch : pal_rumble_skip_patches()) rumble_built += patch.routine != nullptr;
    // The 22 rows less the five rumble steps make 17; each rumble skip that is built in adds one.
    // The total catches a handler that belongs to none of the rows here.
    EXPECT_EQ(handlers.size(), 17u + rumble_built);
    for (const Expected& expected : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.address);
        const auto* row = std::find_if(PalGameProfile::hooks.begin(), PalGameProfile::hooks.end(),
                                       [&](const HookRow& r) { return r.address == expected.address; });
        // Stops the test here, since the checks below read through row and it must not be the end
        // position.
        ASSERT_NE(row, PalGameProfile::hooks.end());
        EXPECT_EQ(row->handler, nullptr);
        // A null section is turned into a word before the comparison, because a std::string cannot
        // be made from a null pointer.
        EXPECT_EQ(std::string(row->section == nullptr ? "always" : row->section),
                  std::string(expected.section == nullptr ? "always" : expected.section));
        const auto handler = std::find_if(handlers.begin(), handlers.end(),
                                          [&](const HookHandler& h) { return h.address == expected.address; });
        guest_function* want = expected.handler;
        // For a rumble address the patch list replaces the null from the table, and it stays null
        // when the skip is not built in.
        for (const PalPatch& patch : pal_rumble_skip_patches())
            if (patch.address == expected.address) want = patch.routine;
        if (want == nullptr) {
            // A skip that is not built in must have no entry at all in the groups; an entry with a
            // null routine would fail here.
            EXPECT_EQ(handler, handlers.end());
        } else {
            ASSERT_NE(handler, handlers.end());
            EXPECT_EQ(handler->handler, want);
        }
    }
}

}  // namespace
