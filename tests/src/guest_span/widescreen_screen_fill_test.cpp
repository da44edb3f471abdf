// The screen-fill scope around the game's full-screen fill.
#include "kesvara/widescreen_background.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/synthetic_guest_ram.hpp"
#include "widescreen_test_memory.hpp"

namespace {

using kesvara::PalScreenFillScope;
using test_support::PalScreen;
using test_support::SyntheticGuestRam;
using widescreen_test::gfx;

// Checks the display-list commands that PalScreenFillScope puts around a fill, and when it
// declines to write. Screen supplies a low-resolution guest RAM with part of its list used, and
// words reads back what was written. Constructing the scope appends the opening commands at the
// list pointer, and its destruction appends the closing ones wherever the pointer stands by then.
// A scope therefore has to be declared after the Screen it writes to, so that it closes while that
// RAM still exists.
struct Screen {
    explicit Screen(PalScreen screen = PalScreen::low_resolution) {
        test_support::set_pal_screen(ram, screen);
        test_support::set_pal_gfx(ram, 0x200);
    }
    std::vector<std::uint32_t> words(std::uint32_t at, std::uint32_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(ram.word(at + 4 * i));
        return out;
    }
    SyntheticGuestRam ram;
};

TEST(ScreenFillScope, WidensTheScissorAroundTheFill) {
    Screen screen;
    const std::uint32_t open = screen.ram.word(gfx);
    std::uint32_t fill = 0;
    {
        // Kept in its own block because the closing commands appear only when the scope is
        // destroyed; the checks on the list follow after the brace.
        const PalScreenFillScope scope(screen.ram.span(), true);
        ASSERT_TRUE(scope.active());
        fill = screen.ram.word(gfx);
        EXPECT_EQ(fill, open + 40);
        // The game's fill: one command.
        screen.ram.set_word(fill, 0xF6000000u);
        screen.ram.set_word(fill + 4, 0x00000000u);
        // Moves the pointer past the fill as the game would. The closing commands then land at
        // fill + 8 instead of overwriting the fill.
        screen.ram.set_word(gfx, fill + 8);
    }
    // Ten words are the 40 opening bytes. With 8 for the fill and 16 for the closing commands, the
    // pointer ends 64 bytes after open.
    EXPECT_EQ(screen.words(open, 10), (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000017u, 0,
                                                                   0x64000005u, 0x01000000u, 0, 0x3C0u, 0x64000033u,
                                                                   1}));
    EXPECT_EQ(screen.words(fill + 8, 4), (std::vector<std::uint32_t>{0x64000033u, 0, 0x64000018u, 0}));
    EXPECT_EQ(screen.ram.word(gfx), fill + 24);
    // A second scope after the first closed opens again.
    const PalScreenFillScope again(screen.ram.span(), true);
    EXPECT_TRUE(again.active());
}

TEST(ScreenFillScope, StaysInactiveAndWritesNothing) {
    using Change = void (*)(SyntheticGuestRam&);
    struct Case {
        const char* what;
        Change change;
        bool widescreen;
    };
    const Case cases[] = {
        {"4:3", [](SyntheticGuestRam&) {}, false},
        {"high resolution", [](SyntheticGuestRam& r) { test_support::set_pal_screen(r, PalScreen::high_resolution); }, true},
        {"another state record", [](SyntheticGuestRam& r) { r.set_word(0x8009E02Cu, 0x8013B500u); }, true},
        {"another screen", [](SyntheticGuestRam& r) { r.set_half(0x8013B42Eu, 224); }, true},
        {"120 bytes left", [](SyntheticGuestRam& r) { test_support::set_pal_gfx(r, 0x10000 - 120); }, true},
        {"no display list", [](SyntheticGuestRam& r) { r.set_word(0x800A4AA4u, 0); }, true},
    };
    for (const Case& c : cases) {
        Screen screen;
        c.change(screen.ram);
        const std::vector<std::uint8_t> copy = screen.ram.bytes();
        {
            const PalScreenFillScope scope(screen.ram.span(), c.widescreen);
            EXPECT_FALSE(scope.active()) << c.what;
        }
        // Compared after the scope is gone, so this covers a write by its destructor as well as by
        // its constructor.
        EXPECT_TRUE(screen.ram.bytes() == copy) << c.what;
    }
    // 128 bytes are enough; a second scope on the thread is not opened.
    Screen screen;
    test_support::set_pal_gfx(screen.ram, 0x10000 - 128);
    const PalScreenFillScope scope(screen.ram.span(), true);
    ASSERT_TRUE(scope.active());
    // Copied after the outer scope has written its opening commands, so that any difference below
    // must come from the nested one.
    const std::vector<std::uint8_t> copy = screen.ram.bytes();
    {
        const PalScreenFillScope nested(screen.ram.span(), true);
        EXPECT_FALSE(nested.active());
    }
    EXPECT_TRUE(screen.ram.bytes() == copy);
}

TEST(ScreenFillScopeDeathTest, StopsWhenTheListNoLongerMatches) {
    using Change = void (*)(SyntheticGuestRam&);
    // In turn: the pointer moves back over commands already written, the list switches to the
    // other buffer, and the pointer stands 8 bytes before the end, where the 16 closing bytes do
    // not fit.
    const Change changes[] = {
        [](SyntheticGuestRam& r) { r.set_word(gfx, r.word(gfx) - 8); },
        [](SyntheticGuestRam& r) { test_support::set_pal_gfx(r, 0x200, 0x800E0380u); },
        [](SyntheticGuestRam& r) { r.set_word(gfx, 0x800D0320u + 0x10008u - 8); },
    };
    // The RAM and the scope are made inside the death statement, so the scope's destructor runs in
    // the child process at the end of the block, and that is where it stops.
    for (Change change : changes) {
        EXPECT_DEATH(
            {
                Screen screen;
                const PalScreenFillScope scope(screen.ram.span(), true);
                change(screen.ram);
            },
            "");
    }
}

}  // namespace
