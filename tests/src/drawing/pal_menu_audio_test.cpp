/*
 * Checks the call that plays a menu sound by running the game's own sound routine on guest memory.
 * The fixture loads the routines, takes digests of their code and registers them as the profile;
 * each test then sets up the pending table and a caller context. The call answers 0 when the id
 * was added, 1 when it was already pending, 2 when the table is full and 3 when it refuses to run
 * the routine. In all cases the caller's registers and the stack must come back unchanged, so the
 * tests compare whole memory snapshots and contexts.
 */
#include "kesvara/pal_menu_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "kesvara/pal_drawing_profile.hpp"
#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"

namespace {

using kesvara::PalMenuSound;
using test_support::DrawingGuest;

// Number of pending entries, 0 to 8. A count of 9 is refused before the routine runs.
constexpr std::uint32_t count_byte = 0x8009DEA4u;
// Nonzero while the table is being edited; the call is refused then.
constexpr std::uint32_t edit_byte = 0x8009E07Cu;
// Entries are 4 bytes long with the sound id in the upper-addressed half, so entry i has its id at
// table + 4 * i + 2.
constexpr std::uint32_t table = 0x80166198u;
constexpr std::uint32_t caller_sp = 0x800A1000u;

// A global because the routines are plain function pointers and cannot carry a fixture with them.
// It has to be cleared before each call whose requests are compared.
std::vector<std::uint32_t> requested;
guest_function* sound_routine = nullptr;  // the translated game routine the registry resolves

// The game's sound routine, with the id it was asked for noted first: the
// table alone shows no call that adds nothing.
void recording_sound(std::uint8_t* rdram, guest_context* ctx) {
    requested.push_back(static_cast<std::uint16_t>(ctx->r4));
    sound_routine(rdram, ctx);
}

// Dirties its stack frame before throwing, so the unchanged snapshot in the last test means that
// the call put those bytes back.
void throwing_routine(std::uint8_t* rdram, guest_context* ctx) {
    requested.push_back(static_cast<std::uint16_t>(ctx->r4));
    test_support::dirty_frame(rdram, ctx, 64);
    throw std::runtime_error("routine failed");
}

class MenuSound : public ::testing::Test {
protected:
    MenuSound() {
        // Order matters here: the digests are taken from guest memory, so the routines have to be
        // loaded first, and recording_sound calls through sound_routine, so that has to be
        // resolved before any test runs.
        sound_routine = routines_.find(test_support::DrawingRoutines::sound);
        test_support::DrawingRoutines::load(guest_.rdram());
        profile_.sound_routine = guest_.digest(0x8004C59Cu, 36);
        profile_.sound_append = guest_.digest(0x8004C608u, 288);
        kesvara::profile_detail::use_pal_drawing_profile(&profile_);
        requested.clear();
    }
    ~MenuSound() override { kesvara::profile_detail::use_pal_drawing_profile(nullptr); }

    // Writes the ids from entry 0 on and then the count. {0x152} sets the half at table + 2 and a
    // count of 1; an empty list only sets the count to 0. Entries beyond the given ids keep their
    // old contents.
    void pending(std::initializer_list<std::uint16_t> ids) {
        std::uint32_t i = 0;
        for (const std::uint16_t id : ids) guest_.set_half(table + 4 * i++ + 2, id);
        guest_.set_byte(count_byte, static_cast<std::uint8_t>(ids.size()));
    }

    test_support::DrawingRoutines routines_;
    DrawingGuest guest_;
    kesvara::PalDrawingProfile profile_{};
};

TEST_F(MenuSound, ResultsFollowTheTableAndOnlyTheTableChanges) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint16_t> before;
        PalMenuSound sound;
        int result;
        std::uint32_t id;
        bool adds;
    };
    // Back and confirm ask for the same id, 0x100. The full table holds ids 1 to 8 and not 0x101,
    // so its result 2 comes from the lack of room and not from a duplicate.
    const Case cases[] = {
        {"move into an empty table", {}, PalMenuSound::move, 0, 0x101, true},
        {"confirm", {0x152}, PalMenuSound::confirm, 0, 0x100, true},
        {"back is the confirm sound", {}, PalMenuSound::back, 0, 0x100, true},
        {"failure", {}, PalMenuSound::failure, 0, 0x152, true},
        {"move already pending", {0x100, 0x101, 0x152}, PalMenuSound::move, 1, 0x101, false},
        {"full table", {1, 2, 3, 4, 5, 6, 7, 8}, PalMenuSound::move, 2, 0x101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requested.clear();
        pending(c.before);
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        guest_context caller = ctx;
        // A copied context still holds the original's pointer, so it is set again to point into
        // this copy's own registers, four bytes past f0.
        caller.f_odd = &caller.f0.u32l + 1;
        // Copied after the pointer is set, so the byte comparison below covers f_odd as well as
        // the registers.
        const guest_context kept = caller;
        std::vector<std::uint8_t> expected = guest_.snapshot();
        if (c.adds) {
            const auto n = static_cast<std::uint32_t>(c.before.size());
            // Host memory keeps each guest word byte-swapped, so a byte's address is XORed with 3
            // and a halfword's with 2 before the base is taken off. 0x8009DEA4 becomes index
            // 0x9DEA7; with one entry pending, the new id at 0x8016619E becomes index 0x16619C.
            expected[(count_byte ^ 3u) - 0x80000000u] = static_cast<std::uint8_t>(n + 1);
            const auto id = static_cast<std::uint16_t>(c.id);
            std::memcpy(expected.data() + (((table + 4 * n + 2) ^ 2u) - 0x80000000u), &id, 2);
        }
        EXPECT_EQ(kesvara::play_pal_menu_sound(guest_.ram(), caller, c.sound, recording_sound), c.result);
        // Exactly one request, also when nothing was added: whether the id is a duplicate or the
        // table is full is decided by the routine, not ahead of it.
        EXPECT_EQ(requested, std::vector<std::uint32_t>{c.id});
        EXPECT_EQ(std::memcmp(&caller, &kept, sizeof kept), 0);
        // The expected image differs from the starting one by the count and one id at most, so any
        // stack bytes the routine used must have been restored.
        EXPECT_TRUE(guest_.snapshot() == expected);
        // pending() overwrites only as many entries as it is given, so without this the ids of one
        // case would stay in the table for the next.
        for (std::uint32_t i = 0; i < 8; ++i) guest_.set_half(table + 4 * i + 2, 0);
    }
}

TEST_F(MenuSound, EveryRefusalCallsNothingAndLeavesMemoryAlone) {
    struct Case {
        const char* name;
        std::uint64_t sp;
        int odd_offset;  // from f0; -1 null
        PalMenuSound sound = PalMenuSound::move;
        std::function<void(DrawingGuest&, kesvara::PalDrawingProfile&)> change = {};
        bool null_routine = false;
        bool short_ram = false;
    };
    // Upper half of a sign-extended address. The row with 0x00000001 there has a good lower half
    // and is still refused.
    const std::uint64_t ext = 0xFFFFFFFF00000000ull;
    // The bad values sit right beside the limits: stack 0x800A42E0 and 0x800A0310 are 8 outside
    // the edges accepted in the next test. The odd base is a byte offset from f0 that must be a
    // multiple of 4 from 0 to 252, so 2, 256 and -8 fail.
    const Case cases[] = {
        {"sound 4", ext | caller_sp, 4, static_cast<PalMenuSound>(4)},
        {"no routine", ext | caller_sp, 4, PalMenuSound::move, {}, true},
        {"memory one byte short", ext | caller_sp, 4, PalMenuSound::move, {}, false, true},
        {"stack 8 above the top", ext | 0x800A42E0u, 4},
        {"stack below the floor", ext | 0x800A0310u, 4},
        {"stack not a multiple of 8", ext | 0x800A1004u, 4},
        {"stack upper bits", 0x0000000100000000ull | caller_sp, 4},
        {"odd base not a multiple of 4", ext | caller_sp, 2},
        {"odd base past the registers", ext | caller_sp, 256},
        {"odd base before the registers", ext | caller_sp, -8},
        {"sound routine one byte off", ext | caller_sp, 4, PalMenuSound::move,
         [](DrawingGuest& g, kesvara::PalDrawingProfile&) { g.set_byte(0x8004C59Cu + 35, g.byte(0x8004C59Cu + 35) ^ 1); }},
        {"appender one byte off", ext | caller_sp, 4, PalMenuSound::move,
         [](DrawingGuest& g, kesvara::PalDrawingProfile&) { g.set_byte(0x8004C608u, g.byte(0x8004C608u) ^ 0x80); }},
        {"appender digest absent", ext | caller_sp, 4, PalMenuSound::move,
         [](DrawingGuest&, kesvara::PalDrawingProfile& p) { p.sound_append.present = false; }},
        {"nine pending", ext | caller_sp, 4, PalMenuSound::move,
         [](DrawingGuest& g, kesvara::PalDrawingProfile&) { g.set_byte(count_byte, 9); }},
        {"table being edited", ext | caller_sp, 4, PalMenuSound::move,
         [](DrawingGuest& g, kesvara::PalDrawingProfile&) { g.set_byte(edit_byte, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases change the profile and others the guest. Both are put back at the end of the
        // loop, since one fixture serves all the rows.
        const kesvara::PalDrawingProfile kept = profile_;
        if (c.change) c.change(guest_, profile_);
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        // Replaces the whole 64-bit register, so a case can also spoil the upper half.
        ctx.r29 = c.sp;
        ctx.f_odd = c.odd_offset == -1 ? nullptr
                                       : reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&ctx.f0) +
                                                                          c.odd_offset);
        const std::vector<std::uint8_t> before = guest_.snapshot();
        requested.clear();
        // The same memory seen through a span of 0x7FFFFF bytes, one short of 8 MiB.
        const std::span<std::uint8_t> ram = c.short_ram ? guest_.ram().first(0x7FFFFF) : guest_.ram();
        EXPECT_EQ(kesvara::play_pal_menu_sound(ram, ctx, c.sound, c.null_routine ? nullptr : recording_sound), 3);
        EXPECT_TRUE(requested.empty());
        EXPECT_TRUE(guest_.snapshot() == before);
        profile_ = kept;
        guest_.set_byte(edit_byte, 0);
        guest_.set_byte(count_byte, 0);
        // Reloading the code undoes the flipped bytes; otherwise the later rows would be refused
        // for a wrong digest instead of their own reason.
        test_support::DrawingRoutines::load(guest_.rdram());
    }
}

TEST_F(MenuSound, StackEdgesAndOddBaseEdgesPass) {
    // The highest and lowest stack pointers that are accepted; 8 further out is refused above. Of
    // the odd bases, null passes too, and 252 is the last 4-byte step within 256 bytes.
    for (const std::uint32_t sp : {0x800A42D8u, 0x800A0318u}) {
        for (const int odd : {-1, 0, 252}) {
            SCOPED_TRACE(testing::Message() << std::hex << sp << " odd " << std::dec << odd);
            // Sets the count back to 0. Otherwise the 0x101 added in the previous pass would still
            // be pending and the result would be 1, not 0.
            pending({});
            guest_context ctx;
        test_support::hooked_context(ctx, sp);
            ctx.f_odd = odd < 0 ? nullptr
                                : reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&ctx.f0) + odd);
            const guest_context before = ctx;
            // The 64 bytes just below the caller's stack pointer, where a called routine would put
            // its frame.
            const std::vector<std::uint8_t> below = guest_.bytes(sp - 64, 64);
            EXPECT_EQ(kesvara::play_pal_menu_sound(guest_.ram(), ctx, PalMenuSound::move, sound_routine), 0);
            EXPECT_EQ(guest_.half(table + 2), 0x101);
            EXPECT_EQ(guest_.bytes(sp - 64, 64), below);
            EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
        }
    }
}

TEST_F(MenuSound, AThrowingRoutineGivesTheStackBackAndPassesTheExceptionOn) {
    guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
    const std::vector<std::uint8_t> before = guest_.snapshot();
    EXPECT_THROW(kesvara::play_pal_menu_sound(guest_.ram(), ctx, PalMenuSound::confirm, throwing_routine),
                 std::runtime_error);
    // Shows that the routine was really entered before it threw, so the unchanged memory is not
    // that of an early refusal.
    EXPECT_EQ(requested, std::vector<std::uint32_t>{0x100});
    EXPECT_TRUE(guest_.snapshot() == before);
}

}  // namespace
