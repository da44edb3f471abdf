// The widescreen scopes are per thread: two threads, each with its own guest
// RAM, hold their scopes open at the same time, and each sees only its own.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <thread>

#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "support/synthetic_pal_hud.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t gfx = 0x8009E0C8u;

TEST(WidescreenScopeThreads, EachThreadSeesOnlyItsOwnScopes) {
    test_support::UseSyntheticWidescreenProfile profile;
    SyntheticGuestRam rams[2];
    for (SyntheticGuestRam& ram : rams) {
        test_support::set_pal_hud(ram, PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, 0x100);
    }
    std::barrier both_open(2);
    bool results[2][4] = {};
    auto run = [&](int t) {
        SyntheticGuestRam& ram = rams[t];
        const std::uint32_t score_flags = test_support::pal_sprite_record(30);
        // Thread 0 opens a HUD scope, thread 1 a screen-fill scope, at the same time.
        if (t == 0) {
            const kesvara::PalHudScope hud(ram.span(), true, kesvara::PalHudDraw::sprite, score_flags);
            results[t][0] = hud.active();
            both_open.arrive_and_wait();
            // The other thread's fill scope does not keep this one out, and a second HUD scope here stays shut.
            const kesvara::PalScreenFillScope fill(ram.span(), true);
            results[t][1] = fill.active();
            const kesvara::PalHudScope second(ram.span(), true, kesvara::PalHudDraw::sprite, score_flags);
            results[t][2] = !second.active();
            both_open.arrive_and_wait();
        } else {
            const kesvara::PalScreenFillScope fill(ram.span(), true);
            results[t][0] = fill.active();
            both_open.arrive_and_wait();
            const kesvara::PalHudScope hud(ram.span(), true, kesvara::PalHudDraw::sprite, score_flags);
            results[t][1] = hud.active();
            const kesvara::PalScreenFillScope second(ram.span(), true);
            results[t][2] = !second.active();
            both_open.arrive_and_wait();
        }
        results[t][3] = true;
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(results[t][i]) << t << ' ' << i;
    // Every scope closed in its own list: both lists end with a pop of the scissor.
    for (SyntheticGuestRam& ram : rams) EXPECT_EQ(ram.word(ram.word(gfx) - 8), 0x64000018u);
}

}  // namespace
