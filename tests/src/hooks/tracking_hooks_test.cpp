// The tracking hooks and the two shadow hooks against a recorder of the
// trackers' entry points (tracking_recorder.cpp): what reaches the trackers,
// in which order around the game's routine, with which arguments; the
// matrix arena's extension; the player kept drawn by the culling query.
#include "kesvara/tracking_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "guest/guest.h"
#include "kesvara/detail_hooks.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_patches.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "tracking_recorder.hpp"

namespace {

using test_support::SyntheticGuestRam;
using tracking_recorder::Call;
using tracking_recorder::calls;

constexpr std::uint32_t shadows = 0x80037498u;
// Lies in the overlay loaded at 0x802A4380, 0x3AC bytes from its start, while the shadow routine
// above is in the resident section.
constexpr std::uint32_t ball = 0x802A472Cu;

// Declared ahead because the table below takes its address.
void game_shadow_patch(std::uint8_t*, guest_context* ctx);

// This program's shadow patch: a stand-in that logs and leaves a0 changed.
const kesvara::PalPatchStandIns stand_ins{.max_detail_shadows = game_shadow_patch};
[[maybe_unused]] const kesvara::PalPatchStandIns* const replaced = kesvara::set_pal_patch_stand_ins(&stand_ins);

// The rows of the hooks tested here, as the game's profile has them.
struct TrackingProfile {
    // A row that names a section holds only while that section is the one loaded at the address; a
    // null name sets no such condition. Rows and the fake sections in Game must list the same
    // addresses, or a call has no game routine to reach.
    static constexpr std::array<kesvara::HookRow, 13> hooks{{
        {0x80008A54u, nullptr, kesvara::track_initialize_sprite},
        {0x80023344u, "resident", kesvara::retain_football_player},
        {0x80025910u, nullptr, kesvara::track_matrix_arena},
        {0x80025958u, nullptr, kesvara::track_model_matrix},
        {0x80025D70u, nullptr, kesvara::track_child_matrix},
        {0x8002AC08u, nullptr, kesvara::track_model_allocation},
        {0x8002AD28u, nullptr, kesvara::track_model_release},
        {0x8002AE80u, nullptr, kesvara::track_child_allocation},
        {0x80041B50u, nullptr, kesvara::track_menu_sprite},
        {0x80048528u, "resident", kesvara::track_initialize_text},
        {0x80048660u, nullptr, kesvara::track_menu_text},
        {shadows, nullptr, kesvara::draw_max_detail_shadows},
        {ball, "overlay_376010_802a4380", kesvara::draw_ball_with_projected_shadow},
    }};
    // No services are bound here, so what resolves is either a hook row or a routine of a loaded
    // section.
    static constexpr std::array<std::uint32_t, 0> pak_services{};
    static guest_function* pak_service(std::uint32_t) { return nullptr; }
    static constexpr std::array<std::uint32_t, 0> bound_services{};
    static guest_function* bound_service(std::uint32_t) { return nullptr; }
};

// Goes through a signed 32-bit value, so 0x80150000 becomes 0xFFFFFFFF80150000, the form in which
// the registers hold guest addresses.
gpr sign_extended(std::uint32_t address) { return static_cast<gpr>(static_cast<std::int32_t>(address)); }

// The game's routines: each logs itself; allocations answer a new record,
// the others leave their argument register changed, as routines may.
bool throw_draw = false;
gpr game_result = 0;
// One instance per address, because a plain function pointer carries no data and the log must tell
// which routine ran.
template <std::uint32_t Address>
void game_routine(std::uint8_t*, guest_context* ctx) {
    calls().push_back({"game", Address});
    // These three answer in r2. The rest overwrite a0 with 0x1234, so a hook that read the record
    // only after the routine would report 0x1234 and fail the comparison.
    if (Address == 0x8002AC08u || Address == 0x8002AE80u || Address == 0x80023344u) {
        ctx->r2 = game_result;
    } else {
        ctx->r4 = 0x1234;
    }
    // Thrown after the call is logged and a0 is changed, so the hook must have kept the
    // observation from before the draw.
    if ((Address == 0x80041B50u || Address == 0x80048660u) && throw_draw) throw std::runtime_error("draw");
}
void game_shadow_patch(std::uint8_t*, guest_context* ctx) {
    calls().push_back({"shadow patch", static_cast<std::uint64_t>(ctx->r4)});
    ctx->r4 = 0x1234;
}

// Prints both lists before failing, because the check alone would not show which call differs.
void check_calls(const std::vector<Call>& expected) {
    if (calls() == expected) return;
    for (const Call& c : calls())
        std::printf("got %s %llx %llx %d\n", c.what.c_str(), static_cast<unsigned long long>(c.value),
                    static_cast<unsigned long long>(c.extra), c.whole_ram);
    for (const Call& c : expected)
        std::printf("want %s %llx %llx %d\n", c.what.c_str(), static_cast<unsigned long long>(c.value),
                    static_cast<unsigned long long>(c.extra), c.whole_ram);
    CHILD_CHECK(calls() == expected);
}

// A game with its resident section and one overlay loaded, and the profile's hooks in front of
// them. It works on the process-wide section registry and call log, so the tests build it inside a
// child process.
struct Game {
    Game() {
        const test_support::FakeSection resident = test_support::fake_resident_section(
            0x50000u, {{0x80008A54u, game_routine<0x80008A54u>},
                       {0x80023344u, game_routine<0x80023344u>},
                       {0x80025910u, game_routine<0x80025910u>},
                       {0x80025958u, game_routine<0x80025958u>},
                       {0x80025D70u, game_routine<0x80025D70u>},
                       {0x8002AC08u, game_routine<0x8002AC08u>},
                       {0x8002AD28u, game_routine<0x8002AD28u>},
                       {0x8002AE80u, game_routine<0x8002AE80u>},
                       {0x80037498u, game_routine<0x80037498u>},
                       {0x80041B50u, game_routine<0x80041B50u>},
                       {0x80048528u, game_routine<0x80048528u>},
                       {0x80048660u, game_routine<0x80048660u>}});
        const test_support::FakeSection overlay =
            test_support::fake_overlay_section(0x376010u, 0x802A4380u, 0x2000u, {{ball, game_routine<ball>}});
        for (const test_support::FakeSection* section : {&resident, &overlay}) {
            // A section is registered before it is loaded, so the registry knows it when the load
            // names it.
            test_support::register_fake_section(kesvara::section_registry(), *section);
            test_support::load_fake_section(kesvara::section_registry(), *section);
        }
        calls().clear();
    }
    // Resolves the address anew on each call, so the hook is chosen by the sections loaded at that
    // moment, and fails the child when nothing resolves.
    void call(std::uint32_t address, std::uint32_t a0) {
        guest_function* hook = dispatch.resolve(address);
        CHILD_CHECK(hook != nullptr);
        ctx.r4 = sign_extended(a0);
        hook(ram.rdram(), &ctx);
    }
    // Built before the constructor's body loads any section, so it depends on the registry being
    // consulted at resolve time.
    kesvara::GuestDispatch<TrackingProfile> dispatch{kesvara::section_registry()};
    SyntheticGuestRam ram;
    guest_context ctx{};
};

// The same record in two widths: reports carry the full register, while a menu observation keeps
// the lower 32 bits.
constexpr std::uint64_t a0 = 0xFFFFFFFF80150000ull;
constexpr std::uint32_t a0_word = 0x80150000u;

TEST(TrackingHooks, EachHookReportsAroundTheGamesRoutine) {
    struct Case {
        std::uint32_t address;
        std::vector<Call> expected;
    };
    // The value the fake allocators return in r2; the allocation reports must carry this and not
    // the a0 of the call.
    const std::uint64_t allocated = 0xFFFFFFFF80160000ull;
    // Releases are reported before the routine runs and allocations after it, so the record is
    // live at each report. For the matrix hooks the first number is the builder, 1 or 2, but in
    // the after-report it is the observation's token, which is 1 in both since a fresh process
    // counts from 0. The shadow row has no game entry, because the patch runs in place of the
    // routine.
    const Case cases[] = {
        // The record as the call passed it, though the routine changes a0.
        {0x80008A54u, {{"game", 0x80008A54u}, {"sprite initialization", a0}}},
        {0x80048528u, {{"game", 0x80048528u}, {"text initialization", a0}}},
        {0x8002AC08u, {{"game", 0x8002AC08u}, {"transform allocation", allocated}, {"shadow allocation", allocated}}},
        {0x8002AE80u, {{"game", 0x8002AE80u}, {"transform allocation", allocated}, {"shadow allocation", allocated}}},
        {0x8002AD28u, {{"transform release", a0}, {"shadow release", a0}, {"game", 0x8002AD28u}}},
        {0x80025958u, {{"matrix before", a0, 1, true}, {"game", 0x80025958u}, {"matrix after", a0, 1, true}}},
        {0x80025D70u, {{"matrix before", a0, 2, true}, {"game", 0x80025D70u}, {"matrix after", a0, 1, true}}},
        {0x80025910u, {{"game", 0x80025910u}, {"transform frame", 0, 0, true}, {"shadow frame", 0, 0, true}}},
        {0x80041B50u, {{"sprite before", a0, 1, true}, {"game", 0x80041B50u}, {"sprite after", a0_word, 1, true}}},
        {0x80048660u, {{"text before", a0, 1, true}, {"game", 0x80048660u}, {"sprite after", a0_word, 1, true}}},
        {ball, {{"restore ball shadow", a0, 0, true}, {"game", ball}, {"project shadow", a0, 0, true},
                {"shadow vertices", a0, 0, true}}},
        {shadows, {{"shadow patch", a0}, {"project shadow", a0, 0, true}, {"shadow vertices", a0, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        // The log, the token counter and the registry belong to the process, so a child for each
        // case keeps one from affecting the next.
        test_support::expect_child_ok([&c] {
            Game game;
            game_result = sign_extended(0x80160000u);
            game.call(c.address, a0_word);
            check_calls(c.expected);
        });
    }
}

TEST(TrackingHooks, AThrowingMenuDrawStillGetsItsAfterObservation) {
    for (const std::uint32_t address : {0x80041B50u, 0x80048660u}) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        test_support::expect_child_ok([address] {
            Game game;
            // Needs no reset, as the flag ends with the child process.
            throw_draw = true;
            bool thrown = false;
            try {
                game.call(address, a0_word);
            } catch (const std::runtime_error&) {
                thrown = true;
            }
            // The hook must report and then let the exception through, not swallow it.
            CHILD_CHECK(thrown);
            // Before-observation, game routine and after-observation: the throw may neither drop
            // the last nor repeat it.
            CHILD_CHECK_EQ(calls().size(), 3u);
            CHILD_CHECK(calls()[2] == (Call{"sprite after", a0_word, 1, true}));
        });
    }
}

TEST(TrackingHooks, ConditionalRowsGiveWayToAnotherOverlay) {
    test_support::expect_child_ok([] {
        Game game;
        CHILD_CHECK(game.dispatch.resolve(ball) == &kesvara::draw_ball_with_projected_shadow);
        // Occupies the same addresses as the first overlay but comes from 0x380000. The template
        // argument 0x11 is no address; it just gives this routine a function pointer of its own to
        // compare with.
        const auto other = test_support::fake_overlay_section(0x380000u, 0x802A4380u, 0x2000u,
                                                              {{ball, game_routine<0x11u>}});
        test_support::register_fake_section(kesvara::section_registry(), other);
        test_support::load_fake_section(kesvara::section_registry(), other);
        // The row names the overlay from 0x376010, so with the other one loaded the plain routine
        // must be found.
        CHILD_CHECK(game.dispatch.resolve(ball) == &game_routine<0x11u>);
    });
}

// A consistent player pool of a match in progress (the culling query's test
// of a player): the player, its model listing it and its 18 parts.
constexpr std::uint32_t player_pool = 0x80145624u;
// Slot 5 of records 152 bytes long: 0x80145624 + 0x2F8 = 0x8014591C. The model below is slot 3 of
// 256-byte records, 0x801A0ACC.
constexpr std::uint32_t player = player_pool + 5 * 152;
constexpr std::uint32_t model = 0x801A07CCu + 3 * 256;
// Parts are 96 bytes long and the 18 used here fill slots 11 to 28; part(1) is 0x8014FF5C + 0x420
// = 0x8015037C.
constexpr std::uint32_t part(std::uint32_t i) { return 0x8014FF5Cu + (10 + i) * 96; }
// Writes links that agree in both directions: the player points to its model and first part, the
// model lists the player and then the parts, and each part points back to the player. Changing one
// of them alone would break the consistency the hook looks for.
void write_pool(SyntheticGuestRam& ram) {
    test_support::set_pal_screen(ram, test_support::PalScreen::low_resolution);
    test_support::set_pal_stages(ram, 6, 4);
    ram.set_word(player + 0x28, 0x80000001u);
    ram.set_word(player + 0x48, part(1));
    ram.set_word(player + 0x84, model);
    ram.set_word(model, player);
    for (std::uint32_t i = 1; i <= 18; ++i) {
        ram.set_word(model + 4 * i, part(i));
        ram.set_word(part(i) + 0x28, 0x80000000u | i);
        // Chains each part to the next; the 18th ends the list with zero.
        ram.set_word(part(i) + 0x44, i < 18 ? part(i + 1) : 0);
        ram.set_word(part(i) + 0x48, player);
    }
    ram.set_half(model + 0xB8, 2);
}

TEST(TrackingHooks, APlayerTheCullingKeepsIsNeverCulled) {
    struct Case {
        gpr result;
        bool consistent;
        gpr expected;
    };
    // With a consistent pool any nonzero answer becomes 0, even one with just the sign bits set;
    // with an inconsistent pool the game's answer passes through. An answer of 0 stays 0 either
    // way.
    const Case cases[] = {
        {1, true, 0}, {1, false, 1}, {0, true, 0}, {0, false, 0}, {sign_extended(0x80000000u), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << ' ' << c.consistent);
        test_support::expect_child_ok([&c] {
            Game game;
            write_pool(game.ram);
            // One halfword, 3 in place of 2, is enough to make the pool inconsistent.
            if (!c.consistent) game.ram.set_half(model + 0xB8, 3);
            game_result = c.result;
            // Copied after the setup, to show that the query changes the result register and
            // leaves guest RAM as it was.
            const std::vector<std::uint8_t> copy = game.ram.bytes();
            game.call(0x80023344u, player);
            CHILD_CHECK_EQ(game.ctx.r2, c.expected);
            CHILD_CHECK(game.ram.bytes() == copy);
        });
    }
}

// The verified match state in which the arena grows: the main record, the
// 8 MiB byte, the match stages, the screen, and the bounds of buffer `index`.
void write_arena_state(SyntheticGuestRam& ram, std::uint32_t index, bool high) {
    test_support::set_pal_screen(ram, high ? test_support::PalScreen::high_resolution
                                            : test_support::PalScreen::low_resolution);
    test_support::set_pal_stages(ram, 6, 4);
    ram.set_byte(0x8013B429u, 1);
    ram.set_word(0x8009DED0u, index);
    // The two buffers lie back to back, 0x5100 bytes each: index 0 spans 0x800A7848 to 0x800AC948
    // and index 1 runs from there to 0x800B1A48.
    ram.set_word(0x800B1A48u, 0x800A7848u + index * 0x5100u);
    ram.set_word(0x800B1A4Cu, 0x800A7848u + (index + 1) * 0x5100u);
}

TEST(TrackingHooks, TheMatrixArenaMovesIntoTheExtendedArena) {
    struct Case {
        std::uint32_t index;
        bool high;
        std::uint32_t begin;
    };
    // Each buffer gets 0x10000 bytes in place of 0x5100, index 0 from 0x807C0000 and index 1
    // directly after it. The screen resolution must make no difference.
    for (const Case& c : {Case{0, false, 0x807C0000u}, Case{1, false, 0x807D0000u}, Case{1, true, 0x807D0000u},
                          Case{0, true, 0x807C0000u}}) {
        SCOPED_TRACE(testing::Message() << c.index << ' ' << c.high);
        test_support::expect_child_ok([&c] {
            Game game;
            write_arena_state(game.ram, c.index, c.high);
            game.call(0x80025910u, 0);
            CHILD_CHECK_EQ(game.ram.word(0x800B1A48u), c.begin);
            CHILD_CHECK_EQ(game.ram.word(0x800B1A4Cu), c.begin + 0x10000u);
            // The routine and the two frame reports; the fake routine writes no RAM, so the new
            // bounds come from the hook.
            CHILD_CHECK_EQ(calls().size(), 3u);
        });
    }
}

TEST(TrackingHooks, TheMatrixArenaStaysOutsideTheVerifiedState) {
    using Change = void (*)(SyntheticGuestRam&);
    struct Case {
        const char* name;
        Change change;
    };
    // Each case departs from the accepted state in one respect and keeps the rest, so a refusal
    // can be put down to that condition alone.
    const Case cases[] = {
        {"state record elsewhere", [](SyntheticGuestRam& r) { r.set_word(0x8009E02Cu, 0x8013B000u); }},
        {"less memory", [](SyntheticGuestRam& r) { r.set_byte(0x8013B429u, 0); }},
        {"level 0 stage 5", [](SyntheticGuestRam& r) { r.set_byte(0x8013B446u, 5); }},
        {"level 3 stage 3", [](SyntheticGuestRam& r) { r.set_byte(0x8013B44Cu, 3); }},
        {"buffer index 2",
         [](SyntheticGuestRam& r) {
             // The bounds are moved along with the index, 0x800B1A48 to 0x800B6B48, so they agree
             // with it and the index itself is the reason to refuse.
             r.set_word(0x8009DED0u, 2);
             r.set_word(0x800B1A48u, 0x800A7848u + 2 * 0x5100u);
             r.set_word(0x800B1A4Cu, 0x800A7848u + 3 * 0x5100u);
         }},
        {"high-resolution flag 2", [](SyntheticGuestRam& r) { r.set_byte(0x8013B42Au, 2); }},
        {"high resolution with the low frame", [](SyntheticGuestRam& r) { r.set_byte(0x8013B42Au, 1); }},
        {"low resolution with another frame", [](SyntheticGuestRam& r) { r.set_half(0x8013B42Eu, 480); }},
        {"bounds already moved", [](SyntheticGuestRam& r) { r.set_word(0x800B1A48u, 0x807C0000u); }},
        {"end already moved", [](SyntheticGuestRam& r) { r.set_word(0x800B1A4Cu, 0x807D0000u); }},
        {"bounds of the other buffer",
         [](SyntheticGuestRam& r) {
             // Valid bounds for index 1, but the state has index 0: bounds and index must match
             // each other.
             r.set_word(0x800B1A48u, 0x800A7848u + 0x5100u);
             r.set_word(0x800B1A4Cu, 0x800A7848u + 2 * 0x5100u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_child_ok([&c] {
            Game game;
            write_arena_state(game.ram, 0, false);
            c.change(game.ram);
            // Taken after the change, so equality below means the hook left the bounds and
            // everything else in place.
            const std::vector<std::uint8_t> copy = game.ram.bytes();
            game.call(0x80025910u, 0);
            CHILD_CHECK(game.ram.bytes() == copy);
            // Both trackers still get their frame report when the arena is not moved.
            check_calls({{"game", 0x80025910u}, {"transform frame", 0, 0, true}, {"shadow frame", 0, 0, true}});
        });
    }
}

}  // namespace
