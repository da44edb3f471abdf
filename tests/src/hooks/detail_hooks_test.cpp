// The detail and high-resolution patches written from the port's own
// description (framebuffer allocator, high-resolution initialiser) reached
// through the process dispatcher, and the sprite-strip decision the sprite
// patch adds.
#include "kesvara/detail_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_patch_helpers.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/match_clock.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/tracking_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"

// The initialiser translated again with its memory-size call aimed at a test
// routine (fake_mem_size below), under its own name.
extern "C" void test_sized_high_initializer(std::uint8_t* rdram, guest_context* ctx);

namespace {

using test_support::SyntheticGuestRam;

constexpr std::uint32_t allocator = 0x8001D480u;
constexpr std::uint32_t initializer = 0x80008C30u;
constexpr std::uint32_t initializer_tail = 0x80008CBCu;
constexpr std::uint32_t fake_mem_size = 0x80008D00u;
constexpr std::uint32_t state = 0x8013B418u;

// Game's constructor sets this and game_tail reads it, so a Game must be alive whenever the tail
// runs. Nothing resets the counter below, so the checks for exactly one tail call rely on each
// case running in its own child.
SyntheticGuestRam* game_ram = nullptr;
int tail_calls = 0;
// 0xFF is neither of the mode values 0 and 1, so a tail that never ran cannot pass for one that
// saw the byte set.
std::uint8_t mode_at_tail = 0xFF;
std::uint32_t memory_size = 0;

void game_routine(std::uint8_t*, guest_context*) {}
// Takes the place of the code the initialiser goes on to. It samples the byte at the moment of the
// call, so a store made only after the hand-over would show up as the old value.
void game_tail(std::uint8_t*, guest_context*) {
    ++tail_calls;
    mode_at_tail = game_ram->byte(state + 0x13);
}
// r2 is the MIPS return-value register, so the translated caller takes memory_size as the answer
// to its call.
void game_mem_size(std::uint8_t*, guest_context* ctx) { ctx->r2 = memory_size; }

// The fake section gives the dispatcher a routine at each address, and install_port_hooks then
// puts the port's handlers in front of the allocator and the initialiser, while the tail stays
// fake. game_ram points into this object, so a Game must stay where it was built.
struct Game {
    Game() {
        game_ram = &ram;
        const test_support::FakeSection resident = test_support::fake_resident_section(
            0x30000u, {{initializer, game_routine},
                       {initializer_tail, game_tail},
                       {fake_mem_size, game_mem_size},
                       {allocator, game_routine}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        kesvara::install_port_hooks();
        // The cast through int32_t sign-extends the stack address, as a MIPS register holds a
        // 32-bit address.
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
        ram.set_word(0x8009E02Cu, state);
    }
    SyntheticGuestRam ram;
    guest_context ctx{};
};

// Each slot is eight bytes, an in-use word followed by the framebuffer's address, so slot 1 starts
// at 0x801A07BC.
constexpr std::uint32_t slots = 0x801A07B4u;
constexpr std::uint32_t shown = 0x80077630u;
constexpr std::uint32_t fb[3] = {0x80400000u, 0x80500000u, 0x80600000u};

// A slot qualifies only if it is not in use and its framebuffer is not the shown one. With three
// slots there is a further rule: when the shown address matches no slot, the last free one is held
// back, so {0, 1, 1} answers 0, while {1, 1, 0} with slot 0 shown still gives slot 2.
TEST(FramebufferAllocator, NeverHandsOutTheShownFramebuffer) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t in_use[3];
        std::uint32_t shown;
        int answer;  // slot index, or -1 for 0
    };
    const std::uint32_t outside = 0x80700000u;
    const Case cases[] = {
        {"two free, the first shown", 2, {0, 0, 0}, fb[0], 1},
        {"two free, neither shown", 2, {0, 0, 0}, outside, 0},
        {"the only free slot shown", 2, {1, 0, 0}, fb[1], -1},
        {"none free", 2, {1, 1, 0}, outside, -1},
        {"three, shown outside, one in use", 3, {1, 0, 0}, outside, 1},
        {"three, shown outside, two in use", 3, {0, 1, 1}, outside, -1},
        {"three, shown in use, two in use", 3, {1, 1, 0}, fb[0], 2},
        {"three, shown free, two in use", 3, {1, 0, 1}, fb[1], -1},
        {"no slots", 0, {0, 0, 0}, outside, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_child_ok([&c] {
            Game game;
            CHILD_CHECK(get_function(allocator) == &kesvara_pal_framebuffer_allocator);
            game.ram.set_word(0x8009DEA0u, c.count);
            // All three slots are filled even when the count is lower. In the two-slot cases slot
            // 2 is marked free, so an allocator that looked past the count would hand it out
            // instead of answering 0.
            for (std::uint32_t i = 0; i < 3; ++i) {
                game.ram.set_word(slots + 8 * i, c.in_use[i]);
                game.ram.set_word(slots + 8 * i + 4, fb[i]);
            }
            game.ram.set_word(shown, c.shown);
            // The allocator only chooses: comparing the whole RAM afterwards shows that it does
            // not mark the slot in use itself.
            const std::vector<std::uint8_t> copy = game.ram.bytes();
            get_function(allocator)(game.ram.rdram(), &game.ctx);
            // The answer is the address of the slot record, not of its framebuffer: index 1
            // expects 0x801A07BC and -1 expects 0.
            const std::uint32_t expected = c.answer < 0 ? 0 : slots + 8 * static_cast<std::uint32_t>(c.answer);
            CHILD_CHECK_EQ(game.ctx.r2, static_cast<gpr>(static_cast<std::int32_t>(expected)));
            CHILD_CHECK(game.ram.bytes() == copy);
        });
    }
}

// The state record before the initialiser: every byte it sets holds another
// value, and the word at +0x10 carries the bit it clears and one it keeps.
void dirty_state(SyntheticGuestRam& ram) {
    ram.set_byte(0x8009DE50u, 0xAA);
    // The top byte 0x60 holds the kept bit 0x40 and the cleared bit 0x20. The three bytes below
    // start as 0xFF, so each must really be written to reach its expected value.
    ram.set_word(state + 0x10, 0x60FFFFFFu);
}

TEST(HighInitializer, SetsTheModeByteFromTheMemoryByte) {
    test_support::expect_child_ok([] {
        Game game;
        CHILD_CHECK(get_function(initializer) == &kesvara_pal_fixed_high_initializer);
        dirty_state(game.ram);
        // The console-library service answers the console's 8 MiB.
        get_function(initializer)(game.ram.rdram(), &game.ctx);
        CHILD_CHECK_EQ(game.ram.byte(0x8009DE50u), 0);
        // From 0x60FFFFFF the bytes become 40 01 00 01: bit 0x20 is gone, and the bytes at +0x11
        // and +0x13 are both 1.
        CHILD_CHECK_EQ(game.ram.word(state + 0x10), 0x40010001u);
        CHILD_CHECK_EQ(tail_calls, 1);
        CHILD_CHECK_EQ(mode_at_tail, 1);
    });
}

// The limit is inclusive: 0x7FFFFF bytes leaves the word at 0x40000000, while 0x800000 gives
// 0x40010001. The tail must be reached on either side of it.
TEST(HighInitializer, LessThanEightMegabytesLeavesBothBytesClear) {
    for (const std::uint32_t size : {0x400000u, 0x7FFFFFu, 0x800000u, 0x1000000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << size);
        test_support::expect_child_ok([size] {
            Game game;
            dirty_state(game.ram);
            // Must be set before the call below, because game_mem_size reads it while the
            // initialiser runs.
            memory_size = size;
            test_sized_high_initializer(game.ram.rdram(), &game.ctx);
            const std::uint32_t high = size >= 0x800000u ? 1 : 0;
            CHILD_CHECK_EQ(game.ram.word(state + 0x10), 0x40000000u | high << 16 | high);
            CHILD_CHECK_EQ(tail_calls, 1);
        });
    }
}

// One three-rectangle sprite as the game writes it at `at`: body, right
// strip, bottom strip; each rectangle 0xE4 corners, 0xE1 s and t, 0xF1 steps.
struct Sprite {
    // Corners are in quarter pixels, the RDP's 10.2 format, so this body runs from pixel 64 to 128
    // across and from 32 to 96 down.
    std::uint32_t body_xl = 0x100, body_yl = 0x080, body_xh = 0x200, body_yh = 0x180;
    // The right strip starts at body_xh + 1, so an extra of 5 makes it 4 quarters, or one pixel,
    // wide. The bottom strip starts at body_yh itself, so 4 makes it one pixel high.
    std::uint32_t right_xh_extra = 5, bottom_yh_extra = 4;
    std::uint32_t first_command = 0xE4u;

    std::vector<std::uint32_t> words() const {
        // Each rectangle is six words with the lower-right corner first. The body therefore fills
        // words 0 to 5, the right strip 6 to 11 and the bottom strip 12 to 17. Corners are not
        // masked to 12 bits, so a value of 0x1000 spills into the field above.
        const auto rect = [](std::uint32_t cmd, std::uint32_t xh, std::uint32_t yh, std::uint32_t xl,
                             std::uint32_t yl, std::uint32_t st, std::uint32_t steps) {
            return std::vector<std::uint32_t>{cmd << 24 | xh << 12 | yh, xl << 12 | yl, 0xE1000000u, st,
                                              0xF1000000u, steps};
        };
        std::vector<std::uint32_t> out = rect(first_command, body_xh, body_yh, body_xl, body_yl, 0x00200040u,
                                              0x04000400u);
        const auto right = rect(0xE4u, body_xh + right_xh_extra, body_yh, body_xh + 1, body_yl, 0x01F00040u,
                                0x04000400u);
        // Here t is 0xFFFC, or -4, chosen so that adding 8 wraps: a plain addition to the word
        // would carry into s and give 0x00210004 instead of 0x00200004.
        const auto bottom = rect(0xE4u, body_xh + 1, body_yh + bottom_yh_extra, body_xl, body_yh, 0x0020FFFCu,
                                 0x04000400u);
        out.insert(out.end(), right.begin(), right.end());
        out.insert(out.end(), bottom.begin(), bottom.end());
        return out;
    }
};

constexpr std::uint32_t gfx_cell = 0x8009E0C8u;
// The tests treat each buffer as 0x10000 bytes long, so buffer0 ends at 0x800E0328, 0x60 bytes
// before buffer1 starts.
constexpr std::uint32_t buffer0 = 0x800D0328u;
constexpr std::uint32_t buffer1 = 0x800E0388u;

// The defaults meet every condition for the rewrite, so a case that changes one thing shows that
// this one alone is enough to refuse it. The field moved is the sprite's size, 18 words of 4
// bytes.
struct StripScene {
    std::uint32_t type = 0;
    std::uint32_t marked = 0;
    std::uint32_t cell = gfx_cell;
    std::uint32_t before = buffer0 + 0x100;
    std::uint32_t moved = 72;
    std::uint32_t width = 640, height = 544;
    bool high = true;
    std::uint32_t state_record = state;
    Sprite sprite;
};

// The frame fields go to the fixed state address whatever state_record says, and the pointer goes
// to gfx_cell whatever cell says. The cases for another record or cell thus fail on the address
// alone, with valid data still in place.
void write_scene(SyntheticGuestRam& ram, const StripScene& s) {
    ram.set_word(0x8009E02Cu, s.state_record);
    ram.set_byte(state + 0x12, s.high ? 1 : 0);
    ram.set_half(state + 0x14, static_cast<std::uint16_t>(s.width));
    ram.set_half(state + 0x16, static_cast<std::uint16_t>(s.height));
    ram.set_half(0x800BDB26u, static_cast<std::uint16_t>(s.marked));
    const std::vector<std::uint32_t> words = s.sprite.words();
    for (std::uint32_t i = 0; i < words.size(); ++i) ram.set_word(s.before + 4 * i, words[i]);
    // The cell holds the position after the sprite: with the defaults, 0x800D0428 + 72 gives
    // 0x800D0470.
    ram.set_word(gfx_cell, s.before + s.moved);
}

TEST(HighSpriteStrips, TypeZeroSamplesOneTexelAndTypeTwoEmptiesTheStrips) {
    // The offset 0xFFB8 is the last that fits, since 0xFFB8 + 0x48 is exactly 0x10000. Plain
    // buffer1 covers a sprite at the very start of a buffer.
    for (const std::uint32_t before : {buffer0 + 0x100, buffer0 + 0xFFB8, buffer1, buffer1 + 0xFFB8}) {
        for (const std::uint32_t type : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << std::hex << before << ' ' << type);
            SyntheticGuestRam ram;
            StripScene scene;
            scene.type = scene.marked = type;
            scene.before = before;
            write_scene(ram, scene);
            // Starts from the words as written and changes only what the type should change, so
            // the comparison of all 18 words also proves the body untouched.
            std::vector<std::uint32_t> expected = scene.sprite.words();
            if (type == 2) {
                // The right edge drops from 0x205 to 0x201 and, in the next line, the lower edge
                // from 0x184 to 0x180. The strips stay in the list but cover no area, so its
                // length does not change.
                expected[6] = 0xE4000000u | 0x201u << 12 | 0x180u;   // right strip: xh = xl
                expected[12] = 0xE4000000u | 0x201u << 12 | 0x180u;  // bottom strip: yh = yl
            } else {
                // Moves s from 0x1F0 to 0x1F8, a quarter texel in 10.5 format. With a step of 0,
                // the whole width of the strip then samples that one column.
                expected[9] = 0x01F80040u;   // right strip: s + 8
                expected[11] = 0x00000400u;  // dsdx 0
                expected[15] = 0x00200004u;  // bottom strip: t + 8 within its 16 bits
                expected[17] = 0x04000000u;  // dtdy 0
            }
            EXPECT_TRUE(kesvara_pal_high_sprite_strips(ram.rdram(), gfx_cell, before, type));
            for (std::uint32_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(ram.word(before + 4 * i), expected[i]) << i;
        }
    }
}

TEST(HighSpriteStrips, AnyFailedConditionLeavesTheSprite) {
    using Change = void (*)(StripScene&);
    struct Case {
        const char* name;
        Change change;
    };
    // Type 1 is set in both places so that the mismatch rule cannot be what refuses it. The
    // far-right and far-down bodies push a strip's edge to 0x1000 (0xFFB + 5 and 0xFFC + 4), one
    // more than 12 bits can hold.
    const Case cases[] = {
        {"type 1", [](StripScene& s) { s.type = s.marked = 1; }},
        {"type not the marked one", [](StripScene& s) { s.marked = 2; }},
        {"another pointer cell", [](StripScene& s) { s.cell = 0x8009E0CCu; }},
        {"another state record", [](StripScene& s) { s.state_record = 0x8013B000u; }},
        {"low resolution", [](StripScene& s) { s.high = false; }},
        {"frame 640 by 480", [](StripScene& s) { s.height = 480; }},
        {"frame 320 by 544", [](StripScene& s) { s.width = 320; }},
        {"pointer moved by 80", [](StripScene& s) { s.moved = 80; }},
        {"pointer unaligned", [](StripScene& s) { s.before += 4; }},
        {"too close to the buffer's end", [](StripScene& s) { s.before = buffer0 + 0xFFC0; }},
        {"before the first buffer", [](StripScene& s) { s.before = buffer0 - 0x48; }},
        {"between the buffers", [](StripScene& s) { s.before = buffer1 - 0x48; }},
        {"right strip two pixels wide", [](StripScene& s) { s.sprite.right_xh_extra = 9; }},
        {"bottom strip two pixels high", [](StripScene& s) { s.sprite.bottom_yh_extra = 8; }},
        {"body too far right", [](StripScene& s) { s.sprite.body_xh = 0xFFB; }},
        {"body too far down", [](StripScene& s) { s.sprite.body_yh = 0xFFC; }},
        {"not a texture rectangle", [](StripScene& s) { s.sprite.first_command = 0xE5u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticGuestRam ram;
        StripScene scene;
        c.change(scene);
        write_scene(ram, scene);
        // Compares all of RAM, so a sprite with one good strip and one bad must be refused before
        // either is changed.
        const std::vector<std::uint8_t> copy = ram.bytes();
        EXPECT_FALSE(kesvara_pal_high_sprite_strips(ram.rdram(), scene.cell, scene.before, scene.type));
        EXPECT_EQ(ram.bytes(), copy);
    }
}

// The rows of the timing, detail and tracking hooks in the game's profile,
// and the handlers this library installs into them.
TEST(PortHookRows, TimingDetailAndTrackingRowsAsTheTableHasThem) {
    struct Expected {
        std::uint32_t address;
        const char* section;  // null: always
        guest_function* handler;  // null: none installed
    };
    const Expected rows[] = {
        {0x80000C30u, "resident", kesvara::pal_native_frame_pace_patch()},
        {0x801DB94Cu, "overlay_287ab0_801db100", kesvara::initialize_ntsc_match_clock},
        {0x801DC14Cu, "overlay_287ab0_801db100", kesvara::tick_ntsc_match_clock},
        {0x80008C30u, "resident", kesvara_pal_fixed_high_initializer},
        {0x8001D480u, "resident", kesvara_pal_framebuffer_allocator},
        {0x800300D0u, nullptr, kesvara::pal_max_detail_models_patch()},
        {0x80037498u, nullptr, kesvara::pal_max_detail_shadows_patch() ? kesvara::draw_max_detail_shadows : nullptr},
        {0x802A472Cu, "overlay_376010_802a4380", kesvara::draw_ball_with_projected_shadow},
        {0x807AA008u, "overlay_515890_807aa000", kesvara::pal_high_sprite_edges_patch()},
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
    };
    // A failed emplace means that two handlers claim the same address, within one list or across
    // the three.
    std::map<std::uint32_t, guest_function*> installed;
    for (const auto& handlers :
         {kesvara::timing_hook_handlers(), kesvara::detail_hook_handlers(), kesvara::tracking_hook_handlers()}) {
        for (const kesvara::HookHandler& h : handlers) EXPECT_TRUE(installed.emplace(h.address, h.handler).second);
    }
    for (const Expected& expected : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.address);
        const auto* row = std::find_if(kesvara::PalGameProfile::hooks.begin(), kesvara::PalGameProfile::hooks.end(),
                                       [&](const kesvara::HookRow& r) { return r.address == expected.address; });
        ASSERT_NE(row, kesvara::PalGameProfile::hooks.end());
        // The table itself carries no handler for these rows; the handlers come from the lists
        // gathered above.
        EXPECT_EQ(row->handler, nullptr);
        // Comparing as strings checks the text rather than the pointers, and mapping null to a
        // word first avoids building a string from a null pointer.
        EXPECT_EQ(row->section == nullptr ? std::string("always") : std::string(row->section),
                  expected.section == nullptr ? std::string("always") : std::string(expected.section));
        // A patch the build has no source for leaves its row empty.
        const auto found = installed.find(expected.address);
        if (expected.handler == nullptr) {
            EXPECT_EQ(found, installed.end());
        } else {
            ASSERT_NE(found, installed.end());
            EXPECT_EQ(found->second, expected.handler);
        }
    }
    // Catches a handler at an address the rows above do not list, which the loop would never look
    // up. With every patch built the count is 20, and each missing one lowers both sides by one.
    EXPECT_EQ(installed.size(), static_cast<std::size_t>(std::count_if(std::begin(rows), std::end(rows),
                                                                         [](const Expected& e) { return e.handler; })));
}

}  // namespace
