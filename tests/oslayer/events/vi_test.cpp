// VI pacing against a manual clock, register derivation, and the guest's
// video-interface services (no event thread runs in this process).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "oslayer/events.hpp"
#include "events_internal.hpp"
#include "support/guest_memory.hpp"

namespace {

using namespace std::chrono_literals;
using oslayer::internal::ViState;
using time_point = std::chrono::steady_clock::time_point;

// Time moves only when the VI Thread sleeps: to the deadline, plus the
// lateness planned for that wake-up.
class ManualClock final : public oslayer::internal::ViClock {
public:
    explicit ManualClock(std::uint32_t speed) : speed_(speed) {}
    time_point start() const override { return origin_; }
    time_point now() const override { return now_; }
    void sleep_until(time_point deadline) const override {
        // Records the deadline as requested, before it is compared with the current time, so a
        // deadline in the past is still visible to the tests.
        sleeps.push_back(deadline);
        // Time does not run backwards: a past deadline leaves the clock where it is, like a real
        // sleep that returns at once.
        if (deadline > now_) now_ = deadline;
        // One planned lateness is used up per sleep, front first; once the list is empty, wake-ups
        // are punctual.
        if (!lateness.empty()) {
            now_ += lateness.front();
            lateness.erase(lateness.begin());
        }
    }
    std::uint32_t speed() const override { return speed_; }

    void set_now(std::chrono::nanoseconds since_start) { now_ = origin_ + since_start; }
    // Offset of the i-th requested deadline from the start. A missing sleep makes at() throw
    // instead of reading past the end.
    std::chrono::microseconds slept_to(std::size_t i) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(sleeps.at(i) - origin_);
    }

    // Mutable because sleep_until is const in the clock interface but has to record its calls and
    // move the time.
    mutable std::vector<time_point> sleeps;
    mutable std::vector<std::chrono::nanoseconds> lateness;

private:
    // A start well away from the clock's epoch makes a deadline counted from the epoch instead of
    // from start() come out wrong.
    time_point origin_ = std::chrono::steady_clock::time_point{} + 1000s;
    // Has to stay below origin_: members are initialised in declaration order, and this one copies
    // it.
    mutable time_point now_ = origin_;
    std::uint32_t speed_;
};

TEST(ViPacing, DeadlinesFallOnThePalGridForEachSpeed) {
    struct Case {
        std::uint32_t speed;
    };
    // Speeds 3 and 7 give 150 and 350 VIs per second, whose periods are not whole microseconds, so
    // they exercise the rounding; the other speeds divide evenly.
    for (const Case c : {Case{1}, Case{2}, Case{3}, Case{7}, Case{10}}) {
        ManualClock clock(c.speed);
        std::uint64_t vis = 0;
        // The returned ordinal is fed back as the next one to wait for. Ordinal 0 falls on the
        // start itself, so the first deadline is offset 0.
        for (int i = 0; i < 100; ++i) vis = oslayer::internal::wait_for_vi(clock, vis);
        EXPECT_EQ(vis, 100u) << "speed " << c.speed;  // one new ordinal per wake-up, never a repeat
        for (std::size_t i = 0; i < clock.sleeps.size(); ++i) {
            // Absolute deadlines: start + n / (50 * speed), rounded up to whole
            // microseconds so that no wake-up comes before its VI.
            const std::uint64_t rate = 50ull * c.speed;
            // Adding rate - 1 before the division rounds up. Speed 3, VI 1: (1,000,000 + 149) /
            // 150 = 6667 us, where plain division would give 6666, just before the VI is due.
            const auto expected = std::chrono::microseconds((i * 1'000'000 + rate - 1) / rate);
            ASSERT_EQ(clock.slept_to(i), expected) << "speed " << c.speed << " VI " << i;
        }
    }
}

TEST(ViPacing, LateWakeUpSkipsMissedVisInsteadOfBursting) {
    ManualClock clock(1);
    clock.lateness = {0ns, 0ns, 0ns, 75ms};  // the fourth wake-up (VI 3 at 60 ms) comes at 135 ms
    std::uint64_t vis = 0;
    for (int i = 0; i < 6; ++i) vis = oslayer::internal::wait_for_vi(clock, vis);
    // At 135 ms, 135 * 50 / 1000 gives 6 whole periods, so the next ordinal is 7, due at 140 ms.
    // VIs 4, 5 and 6 are dropped, the grid itself does not shift, and the sixth wake-up at 160 ms
    // returns 9.
    const std::vector<std::chrono::microseconds> expected = {0us, 20000us, 40000us, 60000us, 140000us, 160000us};
    ASSERT_EQ(clock.sleeps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(clock.slept_to(i), expected[i]) << i;
    EXPECT_EQ(vis, 9u);
}

TEST(ViPacing, DeadlineTwoSecondsAheadIsReplacedByNow) {
    struct Case {
        std::chrono::milliseconds now;
        std::uint64_t vis;
        std::chrono::microseconds slept_to;
    };
    // At speed 1 a VI lasts 20 ms, so ordinal 150 is due at 3 s, exactly 2 s after now: the limit
    // itself already counts as too far. Ordinal 149 is due at 2.98 s and is still waited for.
    const Case cases[] = {
        {1000ms, 150, 1000000us},  // 2 s ahead: go now
        {1000ms, 200, 1000000us},  // 3 s ahead: go now
        {1000ms, 149, 2980000us},  // 1.98 s ahead: wait for it
        {1000ms, 10, 200000us},    // in the past: no wait, the next ordinal comes from now
    };
    for (const auto& c : cases) {
        ManualClock clock(1);
        clock.set_now(c.now);
        const std::uint64_t next = oslayer::internal::wait_for_vi(clock, c.vis);
        EXPECT_EQ(clock.slept_to(0), c.slept_to) << c.vis;
        // The next ordinal follows from the time of waking, not from the ordinal passed in.
        // Ordinal 10 asks for 200 ms, but the clock stays at 1000 ms, so the result is 50 + 1 =
        // 51; ordinal 149 wakes at 2980 ms and gives 150.
        const auto woke = std::max(std::chrono::duration_cast<std::chrono::microseconds>(c.now), c.slept_to);
        EXPECT_EQ(next, static_cast<std::uint64_t>(woke.count()) * 50 / 1'000'000 + 1) << c.vis;
    }
}

TEST(ViPacing, SpeedZeroIsRefused) {
    ManualClock clock(0);
    try {
        oslayer::internal::wait_for_vi(clock, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "VI cadence and speed must be positive");
    }
    // The refusal has to come before any sleep is requested.
    EXPECT_TRUE(clock.sleeps.empty());
}

// A mode record with distinct words, laid out as the guest does.
oslayer::internal::ViModeWords test_mode() {
    oslayer::internal::ViModeWords m{};
    // Words 1 to 9 are common to both fields; words 10 to 14 and 15 to 19 are one block per field.
    // The second block holds other values, so a register taken from the wrong field shows up.
    const std::uint32_t words[20] = {0x02000000, 0x0000311E, 320,        0x03E52239, 0x20D,
                                     0xC15,      0x0C150C15, 0x006C02EC, 0x01000200, 0,
                                     0x280,      0x00AB0400, 0x002501FF, 0x000E0204, 2,
                                     0x999,      0x888,      0x777,      0x666,      5};
    std::copy(std::begin(words), std::end(words), m.words);
    return m;
}

TEST(ViRegisters, DerivationFromStateAndMode) {
    const auto mode = test_mode();
    struct Case {
        const char* what;
        std::uint32_t framebuffer;
        std::uint32_t flags;
        bool x_set;
        float x;
        bool y_set;
        float y;
        std::uint32_t origin, h_start, x_scale, y_scale;
    };
    // The origin is the physical framebuffer address plus word 10, 0x280; repeat line leaves that
    // offset out and zeroes the y scale even with a factor set. Factors scale the low part of the
    // mode's word and keep its upper half: 0x200 * 0.5 = 0x100, 0x200 * 16 = 0x2000, which is 0 in
    // 12 bits, and 0x400 * 0.3 = 307.2, cut to 0x133. With the set flag false, the factor 0 is
    // ignored.
    const Case cases[] = {
        {"plain", 0x80100000, 0, false, 0, false, 0, 0x100280, 0x006C02EC, 0x01000200, 0x00AB0400},
        {"uncached address", 0xA0100000, 0, false, 0, false, 0, 0x100280, 0x006C02EC, 0x01000200, 0x00AB0400},
        {"physical address", 0x00100000, 0, false, 0, false, 0, 0x100280, 0x006C02EC, 0x01000200, 0x00AB0400},
        {"black", 0x80100000, 0x20, false, 0, false, 0, 0x100280, 0, 0x01000200, 0x00AB0400},
        {"repeat line", 0x80100000, 0x40, false, 0, true, 2.0f, 0x100000, 0x006C02EC, 0x01000200, 0},
        {"half x scale", 0x80100000, 0, true, 0.5f, false, 0, 0x100280, 0x006C02EC, 0x01000100, 0x00AB0400},
        // The x factor is kept to 12 bits, the y factor is not.
        {"x scale overflow", 0x80100000, 0, true, 16.0f, false, 0, 0x100280, 0x006C02EC, 0x01000000, 0x00AB0400},
        {"y scale overflow", 0x80100000, 0, false, 0, true, 16.0f, 0x100280, 0x006C02EC, 0x01000200, 0x00AB4000},
        {"fractional y", 0x80100000, 0, false, 0, true, 0.3f, 0x100280, 0x006C02EC, 0x01000200, 0x00AB0133},
    };
    for (const auto& c : cases) {
        ViState s;
        s.mode = mode.words;
        s.framebuffer = c.framebuffer;
        s.flags = c.flags;
        // Differs from the mode's own control word, 0x311E, so the status check proves that the
        // value comes from the state.
        s.control = 0x1234;
        s.x_scale_set = c.x_set;
        s.x_scale = c.x;
        s.y_scale_set = c.y_set;
        s.y_scale = c.y;
        const auto r = oslayer::internal::derive_vi_registers(s);
        EXPECT_EQ(r.status, 0x1234u) << c.what;
        EXPECT_EQ(r.origin, c.origin) << c.what;
        EXPECT_EQ(r.width, 320u) << c.what;
        EXPECT_EQ(r.intr, 2u) << c.what;
        EXPECT_EQ(r.current, 0u) << c.what;
        EXPECT_EQ(r.burst, 0x03E52239u) << c.what;
        EXPECT_EQ(r.v_sync, 0x20Du) << c.what;
        EXPECT_EQ(r.h_sync, 0xC15u) << c.what;
        EXPECT_EQ(r.leap, 0x0C150C15u) << c.what;
        EXPECT_EQ(r.h_start, c.h_start) << c.what;
        EXPECT_EQ(r.v_start, 0x002501FFu) << c.what;
        EXPECT_EQ(r.v_burst, 0x000E0204u) << c.what;
        EXPECT_EQ(r.x_scale, c.x_scale) << c.what;
        EXPECT_EQ(r.y_scale, c.y_scale) << c.what;
    }
}

TEST(ViRegisters, PlaceholderModeIsA320By240SixteenBitPicture) {
    const auto& m = oslayer::internal::dummy_mode();
    ViState s;
    s.mode = m.words;
    s.framebuffer = 0x80725800;
    // The status register is taken from the state, so the mode's control word has to be copied
    // over by hand here.
    s.control = m.words[1];
    const auto r = oslayer::internal::derive_vi_registers(s);
    EXPECT_EQ(r.status, 0x311Eu);
    EXPECT_EQ(r.width, 320u);
    // 0x725800 plus 0x280, which is 640 bytes: one line of 320 pixels at two bytes each.
    EXPECT_EQ(r.origin, 0x725A80u);
    EXPECT_EQ(r.x_scale, 0x200u);
    EXPECT_EQ(r.y_scale, 0x400u);
    EXPECT_EQ(r.intr, 2u);
    // With equal blocks the picture is the same whichever field is used.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.words[10 + i], m.words[15 + i]) << "field blocks differ at " << i;
}

// Gives each test its own guest memory with the mode record installed. The pending VI state
// belongs to the process, not to the fixture, so values other than those osViSetMode resets can
// carry over from an earlier test.
class ViServices : public ::testing::Test {
protected:
    void SetUp() override {
        // A guest mode record; osViSetMode keeps a pointer to it.
        const auto mode = test_mode();
        for (int i = 0; i < 20; ++i) runtime::write_u32(memory.rdram(), mode_address + 4 * i, mode.words[i]);
        osViSetMode(memory.rdram(), static_cast<std::int32_t>(mode_address));
    }
    test_support::GuestMemory memory;
    static constexpr std::uint32_t mode_address = 0x80200000;
};

TEST_F(ViServices, SetModePointsAtTheGuestRecordAndTakesItsControl) {
    const ViState next = oslayer::internal::next_vi_state();
    EXPECT_EQ(next.mode, reinterpret_cast<const std::uint32_t*>(runtime::guest_pointer(memory.rdram(), mode_address)));
    EXPECT_EQ(next.control, 0x311Eu);
}

TEST_F(ViServices, SpecialFeaturesApplySwitchOffAfterSwitchOn) {
    struct Case {
        std::uint32_t features;
        std::uint32_t control;
    };
    // The mode's control 0x311E has gamma (0x8), gamma dither (0x4), divot
    // (0x10) and the anti-alias bit 0x100.
    const Case cases[] = {
        {0x00, 0x311E},  {0x03, 0x3116},  {0x02, 0x3116},  {0x01, 0x311E}, {0x0C, 0x311A},
        {0x30, 0x310E},  {0x40, 0x1301E}, {0xC0, 0x311E},  {0x80, 0x311E}, {0x15, 0x311E},
    };
    for (const auto& c : cases) {
        // Reloads control from the mode, since the bits changed by the previous row would
        // otherwise still be there.
        osViSetMode(memory.rdram(), static_cast<std::int32_t>(mode_address));
        osViSetSpecialFeatures(c.features);
        EXPECT_EQ(oslayer::internal::next_vi_state().control, c.control) << std::hex << c.features;
    }
    // Switching the dither filter off brings back only the mode's anti-alias bits.
    osViSetMode(memory.rdram(), static_cast<std::int32_t>(mode_address));
    osViSetSpecialFeatures(0x40);
    // Changes the guest record after the mode was set. Getting 0x331E, with the added 0x200, shows
    // that the anti-alias bits are read from the record at the time of the call and not from a
    // saved control word.
    runtime::write_u32(memory.rdram(), mode_address + 4, 0x0000331E);
    osViSetSpecialFeatures(0x80);
    EXPECT_EQ(oslayer::internal::next_vi_state().control, 0x331Eu);
}

TEST_F(ViServices, SetModeDiscardsExplicitScales) {
    osViSetXScale(0.5f);
    osViSetYScale(2.0f);
    ViState next = oslayer::internal::next_vi_state();
    EXPECT_TRUE(next.x_scale_set);
    EXPECT_TRUE(next.y_scale_set);
    EXPECT_EQ(next.x_scale, 0.5f);
    EXPECT_EQ(next.y_scale, 2.0f);
    // Setting the very same mode again is enough to drop the factors.
    osViSetMode(memory.rdram(), static_cast<std::int32_t>(mode_address));
    next = oslayer::internal::next_vi_state();
    EXPECT_FALSE(next.x_scale_set);
    EXPECT_FALSE(next.y_scale_set);
}

TEST_F(ViServices, ScaleFactorsOutsideZeroToSixteenAreRefused) {
    // NaN compares false with everything, so a check written as "below 0 or above 16" would let it
    // through.
    const float refused[] = {-0.01f, 16.01f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (float f : refused) {
        for (auto* set : {&osViSetXScale, &osViSetYScale}) {
            try {
                set(f);
                ADD_FAILURE() << "accepted " << f;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Invalid VI scale factor");
            }
        }
    }
    // A refused factor must leave the state as SetUp made it, with no scale marked as set.
    const ViState next = oslayer::internal::next_vi_state();
    EXPECT_FALSE(next.x_scale_set);
    EXPECT_FALSE(next.y_scale_set);
    // The bounds themselves are valid, and the lock was released by the refusals.
    osViSetXScale(0.0f);
    osViSetYScale(16.0f);
    EXPECT_EQ(oslayer::internal::next_vi_state().y_scale, 16.0f);
}

TEST_F(ViServices, FramebufferEventAndFlagsGoToTheNextState) {
    // Read beforehand because the current framebuffer depends on what ran earlier. The swap
    // changes only the next state; without an event thread nothing makes it current.
    const std::uint32_t current_before = osViGetCurrentFramebuffer();
    osViSwapBuffer(memory.rdram(), static_cast<std::int32_t>(0x80300000));
    EXPECT_EQ(osViGetNextFramebuffer(), 0x80300000u);
    EXPECT_EQ(osViGetCurrentFramebuffer(), current_before);

    osViSetEvent(memory.rdram(), static_cast<std::int32_t>(0x80400000), 0x55, 2);
    osViBlack(1);
    osViRepeatLine(1);
    ViState next = oslayer::internal::next_vi_state();
    EXPECT_EQ(next.event_queue, static_cast<std::int32_t>(0x80400000));
    EXPECT_EQ(next.event_message, 0x55u);
    EXPECT_EQ(next.retrace_count, 2u);
    EXPECT_EQ(next.flags, 0x60u);
    osViBlack(0);
    EXPECT_EQ(oslayer::internal::next_vi_state().flags, 0x40u);
    osViRepeatLine(0);
    EXPECT_EQ(oslayer::internal::next_vi_state().flags, 0u);
}

TEST_F(ViServices, DummyViUsesThePlaceholderModeAndFramebuffers) {
    oslayer::set_dummy_vi(true);
    ViState next = oslayer::internal::next_vi_state();
    // Compares addresses, not contents: the state must point at the placeholder record itself
    // instead of the guest's.
    EXPECT_EQ(next.mode, oslayer::internal::dummy_mode().words);
    EXPECT_EQ(next.control, 0x311Eu);
    EXPECT_EQ(next.framebuffer, 0x80725800u);
    // The switch is process-wide, so it is turned off again here. The address then expected lies
    // 0x25800 bytes lower, exactly one 320 by 240 picture at two bytes per pixel.
    oslayer::set_dummy_vi(false);
    EXPECT_EQ(oslayer::internal::next_vi_state().framebuffer, 0x80700000u);
}

}  // namespace
