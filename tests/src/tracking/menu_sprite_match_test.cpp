// Menu rectangles paired between two game frames over hand-filled captures,
// and the stamps that say which menu frame a workload holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_workload.hpp"

namespace {

using kesvara::match_menu_rectangles;
using kesvara::MenuRectFrame;
using kesvara::MenuRectMatch;
using kesvara::MenuRectSample;
using kesvara::MenuSpriteTaskSnapshot;
using Quad = std::array<float, 4>;

// The defaults make two samples of one element look alike except for their call index, so a test
// spells out only the field it varies. The environment colour is fixed at {0, 0, 0, 255} and stays
// equal in both frames. The fingerprint defaults to one value because samples of one element with
// different fingerprints do not pair.
MenuRectSample sample(std::uint32_t element, std::uint32_t call, Quad rectangle = {160, 160, 320, 320},
                      Quad prim = {255, 255, 255, 64}, std::uint64_t fingerprint = 0xF00Du) {
    return {element, call, fingerprint, rectangle, prim, {0, 0, 0, 255}};
}

// The epoch defaults to 3, so two frames made without one belong together and pairing rests on
// their numbers and samples.
MenuRectFrame frame(std::uint64_t number, std::vector<MenuRectSample> samples, std::uint64_t epoch = 3) {
    return {number, epoch, std::move(samples)};
}

// Pairing needs a current frame numbered exactly one above the previous one, the same epoch, and a
// weight from 0 to 1 with both ends included. Each failing row breaks one of these and leaves the
// others as in the first row. With the previous frame at 7, number 8 pairs while 9 and 7 do not.
TEST(MenuRectMatching, OnlyConsecutiveFramesOfOneEpochAtAWeightInRangeMatch) {
    const MenuRectFrame previous = frame(7, {sample(1, 0)});
    struct Case {
        const char* name;
        MenuRectFrame current;
        float t;
        std::size_t matches;
    };
    // NaN compares false with both bounds, so a check written as t < 0 || t > 1 would let it
    // through. This row keeps the range check in a form that refuses it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"next frame", frame(8, {sample(1, 4)}), 0.5f, 1},
        {"a skipped frame", frame(9, {sample(1, 4)}), 0.5f, 0},
        {"the same frame", frame(7, {sample(1, 4)}), 0.5f, 0},
        {"another epoch", frame(8, {sample(1, 4)}, 4), 0.5f, 0},
        {"t below 0", frame(8, {sample(1, 4)}), -0.01f, 0},
        {"t above 1", frame(8, {sample(1, 4)}), 1.01f, 0},
        {"t not a number", frame(8, {sample(1, 4)}), nan, 0},
        {"t = 0", frame(8, {sample(1, 4)}), 0.0f, 1},
        {"t = 1", frame(8, {sample(1, 4)}), 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_menu_rectangles(c.current, previous, c.t).size(), c.matches);
    }
}

// Both the rectangle and the primary colour change between the frames, but only the colour follows
// the weight. At 0.25 red is 10 + 0.25 * (30 - 10) = 15 and alpha is 64 + 0.25 * (192 - 64) = 96.
// The rectangle handed back is the previous frame's at each weight tried.
TEST(MenuRectMatching, PositionsAreKeptAndColoursInterpolated) {
    const MenuRectFrame previous = frame(1, {sample(5, 0, {160, 100, 320, 200}, {10, 20, 30, 64})});
    const MenuRectFrame current = frame(2, {sample(5, 9, {320, 100, 480, 200}, {30, 20, 10, 192})});
    struct Case {
        float t;
        Quad prim;
    };
    // The channel values and weights have exact float results, which is why the arrays can be
    // compared with plain equality.
    for (const Case c : {Case{0.0f, {10, 20, 30, 64}}, Case{1.0f, {30, 20, 10, 192}}, Case{0.5f, {20, 20, 20, 128}},
                         Case{0.25f, {15, 20, 25, 96}}}) {
        SCOPED_TRACE(c.t);
        const auto matches = match_menu_rectangles(current, previous, c.t);
        ASSERT_EQ(matches.size(), 1u);
        // The index comes from the current frame's sample, 9, and not from the previous one's, 0,
        // since the match refers to a call of the frame being drawn.
        EXPECT_EQ(matches[0].call_index, 9u);
        EXPECT_EQ(matches[0].previous_rectangle, (Quad{160, 100, 320, 200}));
        EXPECT_EQ(matches[0].prim_colour, c.prim);
        EXPECT_EQ(matches[0].env_colour, (Quad{0, 0, 0, 255}));
        // Both flags compare the two frames and not the blended result: they are true at t = 0 and
        // t = 1 as well, where the colour equals one of the two inputs.
        EXPECT_TRUE(matches[0].moved);
        EXPECT_TRUE(matches[0].faded);
    }
}

TEST(MenuRectMatching, MovedAndFadedSayWhatChanged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Quad rectangle;
        Quad prim;
        bool moved;
        bool faded;
    };
    // The flags are independent: a shift of 4 in x sets only moved, a change of alpha from 64 to
    // 192 only faded. NaN is unequal to any value, itself included, so a rectangle holding one
    // counts as moved, yet the element still pairs.
    const Case cases[] = {
        {"unchanged", {160, 160, 320, 320}, {255, 255, 255, 64}, false, false},
        {"moved only", {164, 160, 324, 320}, {255, 255, 255, 64}, true, false},
        {"prim alpha only", {160, 160, 320, 320}, {255, 255, 255, 192}, false, true},
        {"a rectangle value not a number", {160, nan, 320, 320}, {255, 255, 255, 64}, true, false},
    };
    const MenuRectFrame previous = frame(1, {sample(2, 0)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto matches = match_menu_rectangles(frame(2, {sample(2, 0, c.rectangle, c.prim)}), previous, 0.5f);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].moved, c.moved);
        EXPECT_EQ(matches[0].faded, c.faded);
    }
}

// An element pairs only if it has a nonzero id, occurs once in each frame and keeps its
// fingerprint. A duplicate on either side leaves the element out altogether instead of pairing the
// first one found.
TEST(MenuRectMatching, AmbiguousUntaggedAndRedrawnElementsStayUnpaired) {
    const MenuRectFrame previous =
        frame(1, {sample(0, 0), sample(3, 1), sample(4, 2), sample(4, 3), sample(6, 4), sample(8, 5), sample(9, 6)});
    const MenuRectFrame current = frame(2, {sample(9, 10), sample(0, 11), sample(3, 12), sample(3, 13), sample(4, 14),
                                            sample(6, 15, {160, 160, 320, 320}, {255, 255, 255, 64}, 0xBEEF),
                                            sample(8, 16), sample(7, 17)});
    // 0: untagged; 3: twice in the current frame; 4: twice in the previous
    // one; 6: drawn another way; 7: new. 8 and 9 pair, in element order.
    const auto matches = match_menu_rectangles(current, previous, 0.5f);
    // The current frame lists element 9 (call 10) before element 8 (call 16), but the matches come
    // back by rising element id, so call 16 is first.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].call_index, 16u);
    EXPECT_EQ(matches[1].call_index, 10u);
}

// Each side is empty once while the other holds a sample, so neither may be assumed to have a
// first entry.
TEST(MenuRectMatching, EmptyFramesMatchNothing) {
    EXPECT_TRUE(match_menu_rectangles(frame(2, {}), frame(1, {sample(1, 0)}), 0.5f).empty());
    EXPECT_TRUE(match_menu_rectangles(frame(2, {sample(1, 0)}), frame(1, {}), 0.5f).empty());
}

// --- workload stamps ----------------------------------------------------------

std::shared_ptr<MenuSpriteTaskSnapshot> snapshot(std::uint64_t frame_number, std::uint64_t epoch, bool empty = false) {
    auto s = std::make_shared<MenuSpriteTaskSnapshot>();
    s->frame_number = frame_number;
    s->epoch = epoch;
    // A single entry is enough, because the stamp tests depend on whether there are commands and
    // not on which ones.
    if (!empty) s->commands = {{0x100, 1}};
    return s;
}

// Reads the stamp under the stamp mutex and returns a copy, so callers can compare fields after
// the lock is gone. A workload without a stamp fails the test but yields a default stamp, which
// lets the remaining checks run.
kesvara::menu_match_detail::Stamp stamp_of(const Prism::Workload& workload) {
    std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
    const auto stamp = kesvara::menu_match_detail::stamp_of(&workload);
    EXPECT_TRUE(stamp.has_value());
    return stamp.value_or(kesvara::menu_match_detail::Stamp{});
}

// Records two display lists into one workload. The second keeps the stamp usable only if
// interpolation is on and its snapshot has commands and the first one's frame number and epoch.
TEST(MenuWorkloadStamps, ASecondDisplayListKeepsTheWorkloadUsableOnlyWithTheSameFrame) {
    const auto first = snapshot(5, 2);
    struct Case {
        const char* name;
        std::shared_ptr<MenuSpriteTaskSnapshot> second;
        bool enabled;
        bool usable;
    };
    const Case cases[] = {
        {"the same frame", snapshot(5, 2), true, true},
        {"another frame", snapshot(6, 2), true, false},
        {"another epoch", snapshot(5, 3), true, false},
        {"no snapshot", nullptr, true, false},
        {"no commands", snapshot(5, 2, true), true, false},
        {"interpolation off", snapshot(5, 2), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workload = std::make_unique<Prism::Workload>();
        workload->id = 40;
        kesvara::record_menu_workload(workload.get(), first.get(), true);
        EXPECT_TRUE(stamp_of(*workload).usable);
        kesvara::record_menu_workload(workload.get(), c.second.get(), c.enabled);
        const auto stamp = stamp_of(*workload);
        EXPECT_EQ(stamp.usable, c.usable);
        // The second record can take usability away but leaves the first frame number in place: in
        // the row with frame 6 the stamp still says 5.
        EXPECT_EQ(stamp.frame_number, 5u);
        EXPECT_EQ(stamp.workload_id, 40u);
        // The slot reused for the next workload starts a new stamp.
        workload->id = 41;
        // With a new id the earlier disagreement no longer counts. The snapshot of frame 6,
        // refused as a second list for id 40, makes a usable stamp as the first list of id 41; a
        // null snapshot, an empty one or interpolation off still does not.
        kesvara::record_menu_workload(workload.get(), c.second.get(), c.enabled);
        EXPECT_EQ(stamp_of(*workload).workload_id, 41u);
        EXPECT_EQ(stamp_of(*workload).usable, c.second != nullptr && !c.second->commands.empty() && c.enabled);
    }
}

// Stamps are shared by the whole process and outlive their workloads, so the starting count
// depends on the tests run before. The checks therefore compare the count before and after each
// record instead of expecting fixed totals.
TEST(MenuWorkloadStamps, TheWorkloadAfter32StampsClearsThem) {
    // Keeping the workloads alive gives each one made here its own address, and stamps are looked
    // up by address.
    std::vector<std::unique_ptr<Prism::Workload>> workloads;
    const auto menu = snapshot(1, 1);
    const auto count = [] {
        std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
        return kesvara::menu_match_detail::stamp_count();
    };
    bool cleared = false;
    // Starting from no stamps, the 33rd new workload triggers the clearing; the other rounds allow
    // for addresses that already have a stamp.
    for (int i = 0; i < 40; ++i) {
        const std::size_t before = count();
        workloads.push_back(std::make_unique<Prism::Workload>());
        // The allocator may hand out again the address of a workload an
        // earlier test stamped: with the same id the stamp stays, with
        // another this workload's takes its place.
        std::optional<std::uint64_t> stamped;
        {
            std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
            if (const auto stamp = kesvara::menu_match_detail::stamp_of(workloads.back().get()))
                stamped = stamp->workload_id;
        }
        kesvara::record_menu_workload(workloads.back().get(), menu.get(), true);
        SCOPED_TRACE(before);
        ASSERT_LE(before, 32u);
        // An empty optional equals no id, so a workload without a stamp never counts as kept.
        const bool kept = stamped == workloads.back()->id;
        // The order of these cases matters. A stamp with the same id changes nothing; otherwise a
        // count of 32 is cleared and leaves just the new stamp, even if an old one had this
        // address; below 32 a replacement keeps the count and a new address adds one.
        EXPECT_EQ(count(), kept ? before : before == 32 ? 1u : stamped ? before : before + 1);
        if (before == 32 && !kept) {
            cleared = true;
            std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
            EXPECT_FALSE(kesvara::menu_match_detail::stamp_of(workloads[workloads.size() - 2].get()).has_value());
        }
    }
    // Without this check the test would pass even if no round had reached the limit.
    EXPECT_TRUE(cleared);
}

}  // namespace
