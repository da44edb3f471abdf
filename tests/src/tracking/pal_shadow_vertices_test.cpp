// The shadow-vertex tracker over scripted frames of a synthetic match: the
// identities, the frame rules, the queue and the lookup of a task's snapshot.
#include "kesvara/pal_shadow_vertices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pal_shadow_match.hpp"
#include "support/display_list_writer.hpp"

namespace {

using kesvara::PalShadowCapture;
using kesvara::PalShadowTaskSnapshot;
using kesvara::PalShadowVertices;
using kesvara::TransformTaskFingerprint;
namespace dl = test_support::dl::f3dex2;
namespace detail = kesvara::projected_shadow_detail;

// Snapshots report the physical form of this address as their root, 0x100000.
constexpr std::uint32_t task_list = 0x80100000u;

// The default describes a task the tracker accepts. The tests pass another size, or a whole other
// fingerprint, to provoke a mismatch or a task without a snapshot.
TransformTaskFingerprint task(std::uint32_t size = 0x40) {
    return {task_list, 0x80069AD0u, 0x80099EF0u, size};
}

// A scripted game: frames, shadows and graphics tasks through one tracker.
struct Game {
    shadow_test::Match m;
    PalShadowVertices tracker{shadow_test::prologue};

    // Identities are handed out at allocation, in this order.
    // ExhaustedIdsLeaveShadowsWithoutIdentity depends on the player's shadow coming first: with
    // one block of ids left, the player gets it and the ball goes without.
    Game() {
        tracker.allocation(shadow_test::player_shadow);
        tracker.allocation(shadow_test::ball);
    }
    // The order matters. The index selects the half of the vertex buffer that game_draws_player
    // stores, and begin_frame has to see the finished state with the arena pointer at its start. A
    // test that wants a different arena must therefore call begin_frame itself, because this
    // method would reset the pointer.
    void frame(std::uint32_t index) {
        m.set_frame_index(index);
        m.game_draws_player();
        tracker.begin_frame(m.ram.span());
    }
    // As the game's hooks do: the ball's own list back, the game's draw, the
    // projection, the capture.
    bool project_and_capture(std::uint32_t record) {
        // Only the ball needs this step here; the player's record already gets its own list back
        // from game_draws_player in frame(). The result returned is that of the capture alone.
        if (record == shadow_test::ball) detail::restore(m.ram.span(), record, shadow_test::prologue);
        detail::project(m.ram.span(), record, shadow_test::prologue);
        return tracker.capture(m.ram.span(), record);
    }
    // A graphics task of the frame index the list's projection names.
    void submit(std::uint32_t bank, const TransformTaskFingerprint& f = task()) {
        // Bank 0 selects one projection matrix address and any other value the second. The two
        // words go to task_list even when f names another list, so a later task with the default
        // fingerprint still finds a valid list there.
        const auto c = dl::matrix(bank == 0 ? 0x800C1AC0u : 0x800C1B00u, dl::MTX_PROJECTION | dl::MTX_LOAD);
        m.ram.set_word(task_list, c.w0);
        m.ram.set_word(task_list + 4, c.w1);
        tracker.submit(m.ram.span(), 1, f);
    }
    // Tasks leave the queue in the order they entered, so this returns the snapshot of the task
    // just submitted only if nothing else is still pending.
    std::shared_ptr<const PalShadowTaskSnapshot> task_of(std::uint32_t bank) {
        submit(bank);
        return tracker.consume(task());
    }
    // One game frame with the player's and the ball's shadows and its task.
    std::shared_ptr<const PalShadowTaskSnapshot> full_frame(std::uint32_t index) {
        // The index serves both as the frame index and as the bank of the task, which keeps the
        // list's projection in step with the captured frame. The captures are checked with EXPECT,
        // so a failure is reported and the frame still runs to its task.
        frame(index);
        EXPECT_TRUE(project_and_capture(shadow_test::player_shadow));
        EXPECT_TRUE(project_and_capture(shadow_test::ball));
        return task_of(index);
    }
};

// The result points into the snapshot and is valid only while the caller holds it. A record that
// was not captured gives null, which the tests below dereference unchecked, so use it there only
// for records that full_frame has captured.
const PalShadowCapture* find(const PalShadowTaskSnapshot& s, std::uint32_t record) {
    for (const auto& c : s.captures)
        if (c.record == record) return &c;
    return nullptr;
}

TEST(ShadowVertices, ShadowsKeepTheirIdsFromFrameToFrame) {
    Game g;
    const auto first = g.full_frame(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    // Built from the two scene bytes, 6 as the high byte and 4 as the low one.
    EXPECT_EQ(first->scene, 0x604u);
    EXPECT_EQ(first->frame_index, 0u);
    EXPECT_EQ(first->task_root, 0x100000u);
    ASSERT_EQ(first->captures.size(), 2u);
    // These references stay usable through the second frame because first keeps its snapshot
    // alive.
    const PalShadowCapture& player = first->captures[0];
    const PalShadowCapture& ball = first->captures[1];
    EXPECT_EQ(player.record, shadow_test::player_shadow);
    // Bank 0 starts at 0x807E0000 and blocks are 0x800 apart. The player uses the block of its
    // near slot, 2, which gives 0x807E1040; the ball is expected in block 25, at 0x807EC840.
    EXPECT_EQ(player.vertices, 0x807E0000u + 2 * 0x800u + 0x40u);
    EXPECT_TRUE(player.projected);
    EXPECT_FALSE(player.ball);
    EXPECT_TRUE(ball.ball && ball.projected);
    EXPECT_EQ(ball.vertices, 0x807E0000u + 25 * 0x800u + 0x40u);
    for (const auto& c : first->captures) {
        // Every shadow owns four consecutive ids beginning at a multiple of four, so the last
        // possible block starts at 0x6FFFFFFC. The second id is the next one in the same block.
        EXPECT_EQ(c.id % 4, 0u);
        EXPECT_GE(c.id, 0x60000000u);
        EXPECT_LE(c.id, 0x6FFFFFFCu);
        EXPECT_EQ(c.second_id, c.id + 1);
        EXPECT_EQ(c.generation, 1u);
        EXPECT_EQ(c.epoch, first->epoch);
    }
    EXPECT_NE(player.id, ball.id);

    const auto second = g.full_frame(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2u);
    EXPECT_EQ(second->frame_index, 1u);
    EXPECT_EQ(find(*second, shadow_test::player_shadow)->id, player.id);
    EXPECT_EQ(find(*second, shadow_test::ball)->id, ball.id);
    // The vertices move to the bank at 0x807F0000 with the frame index while the id stays, so an
    // identity must not be derived from the vertex address.
    EXPECT_EQ(find(*second, shadow_test::ball)->vertices, 0x807F0000u + 25 * 0x800u + 0x40u);
}

// Replay frames: the counter may stay or advance by one (modulo 68); any
// other step is a cut that gives every shadow new ids.
TEST(ShadowVertices, ReplayCounterContinuityAndCuts) {
    struct Case {
        std::uint16_t from, to;
        bool cut;
    };
    for (const Case c : {Case{67, 0, false}, Case{5, 6, false}, Case{5, 5, false}, Case{5, 7, true},
                         Case{0, 67, true}}) {
        // Each case gets a fresh game, so no epoch or queue state carries over from the one
        // before.
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Game g;
        g.m.ram.set_byte(0x8012DE27u, 3);
        g.m.ram.set_half(0x8012DDF0u, c.from);
        const auto before = g.full_frame(0);
        g.m.ram.set_half(0x8012DDF0u, c.to);
        const auto after = g.full_frame(1);
        ASSERT_TRUE(before && after);
        // The accepted steps are 0 and +1 modulo 68: 67 to 0 is (67 + 1) % 68 and continues,
        // whereas 0 to 67 is a step backwards and cuts.
        EXPECT_EQ(after->epoch != before->epoch, c.cut);
        EXPECT_EQ(find(*after, shadow_test::ball)->id != find(*before, shadow_test::ball)->id, c.cut);
        // A cut changes the ids but not the generation, which rises only when a record is
        // allocated again.
        EXPECT_EQ(find(*after, shadow_test::ball)->generation, 1u);
    }
}

TEST(ShadowVertices, OtherCutsGiveNewIdsButKeepTheRecords) {
    struct Case {
        const char* name;
        std::function<void(Game&)> between;
        bool cut;
    };
    const Case cases[] = {
        {"nothing", [](Game&) {}, false},
        {"invalidate", [](Game& g) { g.tracker.invalidate(); }, true},
        {"third epoch byte", [](Game& g) { g.m.ram.set_byte(0x800C81A4u, 1); }, true},
        {"replay state 0 to 1", [](Game& g) { g.m.ram.set_byte(0x8012DE27u, 1); }, true},
        {"an untrackable frame between",
         [](Game& g) {
             // The low scene byte becomes 0x10 for one begin_frame and is then put back. Both full
             // frames thus see scene 0x604, and the new ids can come only from the frame in
             // between.
             g.m.ram.set_byte(0x8013B44Cu, 0x10);  // scene 0x610
             g.frame(0);
             g.m.ram.set_byte(0x8013B44Cu, 4);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        // No allocation is repeated after the cut, yet full_frame expects both captures to succeed
        // again. The tracker must therefore keep its registered records and replace only their
        // ids.
        const auto before = g.full_frame(0);
        c.between(g);
        const auto after = g.full_frame(1);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(find(*after, shadow_test::player_shadow)->id != find(*before, shadow_test::player_shadow)->id,
                  c.cut);
    }
}

TEST(ShadowVertices, AnArenaOffItsHalfQueuesANullSnapshot) {
    Game g;
    g.m.set_frame_index(0);
    // Moved by 64 bytes, the size of one matrix. begin_frame is called directly because
    // Game::frame would set the pointer back to the start of the half.
    g.m.ram.set_word(0x800B1A48u, 0x800A7848u + 64);  // the game already built a matrix
    g.tracker.begin_frame(g.m.ram.span());
    EXPECT_FALSE(g.project_and_capture(shadow_test::player_shadow));
    // The task still takes its place in the queue, only with a null snapshot. The next task
    // succeeding below shows that such an entry does not stop the queue.
    EXPECT_EQ(g.task_of(0), nullptr);
    // The queue runs on, and the extended arena counts as a frame start too.
    g.m.ram.set_word(0x800B1A48u, 0x807C0000u);
    g.m.ram.set_word(0x800B1A4Cu, 0x807D0000u);
    g.tracker.begin_frame(g.m.ram.span());
    EXPECT_TRUE(g.project_and_capture(shadow_test::player_shadow));
    const auto next = g.task_of(0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->captures.size(), 1u);
}

TEST(ShadowVertices, AnOverlapInvalidatesTheWholeFrame) {
    Game g;
    // These two shadows are captured without projection, so their vertex ranges are the 0x280
    // bytes of the buffers given here.
    g.m.add_game_shadow(20, 21, 7, 0x80300000u);
    // The first range covers 0x80300000 up to, but not including, 0x80300280 and this one starts
    // at 0x80300278, so they share eight bytes.
    g.m.add_game_shadow(22, 23, 8, 0x80300000u + 0x280u - 8);  // overlaps the first by one vertex
    for (const std::uint32_t r : {shadow_test::pool1(20), shadow_test::pool1(22)}) g.tracker.allocation(r);
    g.frame(0);
    EXPECT_TRUE(g.project_and_capture(shadow_test::player_shadow));
    EXPECT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(20)));
    EXPECT_FALSE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(22)));
    // The ball itself overlaps nothing. It is refused because the earlier overlap has already
    // spoiled the frame, and the captures made before it are lost to the task as well.
    EXPECT_FALSE(g.tracker.capture(g.m.ram.span(), shadow_test::ball));  // the frame stays invalid
    EXPECT_EQ(g.task_of(0), nullptr);
    // Right next to each other is no overlap.
    g.m.add_game_shadow(22, 23, 8, 0x80300000u + 0x280u);
    g.m.set_frame_index(0);
    g.frame(0);
    EXPECT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(20)));
    EXPECT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(22)));
    ASSERT_TRUE(g.task_of(0));
}

TEST(ShadowVertices, TheTwentySeventhShadowInvalidatesTheFrame) {
    Game g;
    g.frame(0);
    for (std::uint32_t n = 0; n < 27; ++n) {
        // Buffers are 0x500 bytes apart, room for both 0x280 halves, so no overlap can cause the
        // refusal and only the number of shadows counts. The highest record used is pool1(153).
        g.m.add_game_shadow(100 + 2 * n, 101 + 2 * n, 10 + n, 0x80300000u + 0x500u * n);
        g.tracker.allocation(shadow_test::pool1(100 + 2 * n));
    }
    for (std::uint32_t n = 0; n < 26; ++n)
        ASSERT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(100 + 2 * n))) << n;
    // The same record again replaces its capture.
    EXPECT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(100)));
    const auto full = g.task_of(0);
    ASSERT_TRUE(full);
    // A repeated capture removes the old entry and appends the new one, so the count stays at 26
    // and the first record moves to the back. That is also why it does not count as the 27th
    // shadow.
    EXPECT_EQ(full->captures.size(), 26u);
    EXPECT_EQ(full->captures.back().record, shadow_test::pool1(100));

    EXPECT_FALSE(g.tracker.capture(g.m.ram.span(), shadow_test::pool1(100 + 2 * 26)));
    // A task submitted earlier in the same frame got its snapshot; one submitted after the 27th
    // capture gets null.
    EXPECT_EQ(g.task_of(0), nullptr);
}

TEST(ShadowVertices, ASecondCaptureOfARecordKeepsTheLater) {
    Game g;
    g.frame(0);
    // Captured unprojected first and projected afterwards, the same record has two different
    // vertex addresses. Only the entry for the block may remain, or the task would carry two
    // identities for one shadow.
    EXPECT_TRUE(g.tracker.capture(g.m.ram.span(), shadow_test::player_shadow));  // the game's own list
    EXPECT_TRUE(g.project_and_capture(shadow_test::player_shadow));             // then the block
    const auto s = g.task_of(0);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->captures.size(), 1u);
    EXPECT_TRUE(s->captures[0].projected);
}

TEST(ShadowVertices, ReallocationTakesANewGenerationAndNewIds) {
    Game g;
    const auto before = g.full_frame(0);
    g.tracker.release(shadow_test::player_shadow);
    g.frame(1);
    // The record in guest memory is unchanged; only the tracker has forgotten it. The ball is not
    // captured in this frame and still keeps its id in the next one.
    EXPECT_FALSE(g.project_and_capture(shadow_test::player_shadow));  // released: no identity
    g.tracker.allocation(shadow_test::player_shadow);
    const auto after = g.full_frame(0);
    ASSERT_TRUE(before && after);
    const auto* was = find(*before, shadow_test::player_shadow);
    const auto* now = find(*after, shadow_test::player_shadow);
    EXPECT_EQ(now->generation, was->generation + 1);
    EXPECT_NE(now->id, was->id);
    EXPECT_EQ(find(*after, shadow_test::ball)->id, find(*before, shadow_test::ball)->id);
}

TEST(ShadowVertices, AWrongFingerprintStopsTheQueueForTheRun) {
    Game g;
    g.frame(0);
    ASSERT_TRUE(g.project_and_capture(shadow_test::player_shadow));
    EXPECT_EQ(g.tracker.consume(task()), nullptr);  // nothing pending is no fault
    g.submit(0);
    // Succeeds although the queue was just asked while empty, which shows that an early consume
    // does no lasting harm.
    ASSERT_TRUE(g.tracker.consume(task()));
    g.submit(0);
    // The sizes differ, 0x40 submitted against 0x48 consumed. From here on even a matching pair
    // yields null, since the order of tasks can no longer be relied on.
    EXPECT_EQ(g.tracker.consume(task(0x48)), nullptr);
    g.submit(0);
    EXPECT_EQ(g.tracker.consume(task()), nullptr);
    // Capturing goes on.
    g.frame(1);
    EXPECT_TRUE(g.project_and_capture(shadow_test::player_shadow));
}

TEST(ShadowVertices, TasksWithoutASnapshotStillTakeTheirPlace) {
    struct Case {
        const char* name;
        TransformTaskFingerprint f;
        std::uint32_t type;
    };
    // Each row breaks one condition. 0x10008 is a multiple of 8 and fails only for being above
    // 0x10000, and 0x80800000 is the first address past 8 MiB.
    const Case cases[] = {
        {"other microcode", {task_list, 0x80069AD0u, 0x8009A310u, 0x40}, 1},
        {"size not a multiple of 8", {task_list, 0x80069AD0u, 0x80099EF0u, 0x44}, 1},
        {"size above 64 KiB", {task_list, 0x80069AD0u, 0x80099EF0u, 0x10008}, 1},
        {"list beyond memory", {0x80800000u, 0x80069AD0u, 0x80099EF0u, 0x40}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.frame(0);
        ASSERT_TRUE(g.project_and_capture(shadow_test::player_shadow));
        g.submit(0, c.f);
        g.submit(0);
        // The refused task has to be consumed with its own fingerprint first. If it took no place,
        // this call would meet the good task's entry, and the mismatch would stop the queue.
        EXPECT_EQ(g.tracker.consume(c.f), nullptr);
        EXPECT_TRUE(g.tracker.consume(task()));
    }
    // A task that is not a graphics task takes no place at all.
    Game g;
    g.frame(0);
    g.tracker.submit(g.m.ram.span(), 2, task());
    // Null because nothing is pending, which is no fault, so the real graphics task after it still
    // gets its snapshot.
    EXPECT_EQ(g.tracker.consume(task()), nullptr);
    EXPECT_TRUE(g.task_of(0));
}

TEST(ShadowVertices, SixtyFivePendingTasksStopTheQueue) {
    Game g;
    g.frame(0);
    // Nothing is consumed in between. Up to 64 tasks may wait; the 65th stops the queue, so even
    // the oldest one, submitted with a good frame, yields null.
    for (int i = 0; i < 65; ++i) g.submit(0);
    EXPECT_EQ(g.tracker.consume(task()), nullptr);
}

TEST(ShadowSnapshotLookup, FindsTheIdOfEachShadowLoad) {
    PalShadowTaskSnapshot s;
    // A capture matches only if its epoch equals this one. The last entry below carries epoch 6
    // and is never found.
    s.epoch = 7;
    s.scene = 0x604;
    s.captures = {
        {0x80145624u, 0x80300000u, 0x60000010u, 0x60000011u, 1, 7, false, false},  // the game's own list
        {0x801456BCu, 0x807FC840u, 0x60000020u, 0x60000021u, 1, 7, true, true},    // the ball's block
        {0x80145754u, 0x807E1040u, 0x60000030u, 0x60000031u, 1, 7, true, false},   // a player's block
        {0x801457ECu, 0x80310000u, 0x60000040u, 0x60000041u, 1, 6, false, false},  // stale
    };
    struct Row {
        std::uint32_t address, count, first;
        std::optional<std::uint32_t> id;
    };
    // The game's own list loads 28 vertices and then 12, and 28 * 16 bytes is the offset 0x1C0
    // that gives the second id. A player's block is loaded as 24, 24, 24 and 8, at offsets 0,
    // 0x180, 0x300 and 0x480, giving id to id + 3. The ball has one load of 16. Address, count and
    // a first vertex of 0 must all fit, otherwise there is no id.
    const Row rows[] = {
        {0x80300000u, 28, 0, 0x60000010u},
        {0x00300000u, 28, 0, 0x60000010u},  // physical
        {0xA03001C0u, 12, 0, 0x60000011u},  // KSEG1
        {0x80300000u, 28, 4, std::nullopt},
        {0x80300000u, 12, 0, std::nullopt},
        {0x803001C0u, 28, 0, std::nullopt},
        {0x807FC840u, 16, 0, 0x60000020u},
        {0x807FC840u, 28, 0, std::nullopt},
        {0x80300000u, 16, 0, std::nullopt},
        {0x807E1040u, 24, 0, 0x60000030u},
        {0x807E11C0u, 24, 0, 0x60000031u},
        {0x807E1340u, 24, 0, 0x60000032u},
        {0x807E14C0u, 8, 0, 0x60000033u},
        {0x807E14C0u, 24, 0, std::nullopt},
        {0x807E1040u, 28, 0, std::nullopt},  // a count-28 load at a projected block
        {0x807E1040u, 8, 0, std::nullopt},
        {0x80310000u, 28, 0, std::nullopt},  // stale epoch
    };
    for (const Row& r : rows) {
        EXPECT_EQ(s.lookup(r.address, r.count, r.first), r.id)
            << std::hex << r.address << " " << std::dec << r.count << " " << r.first;
    }
}

TEST(ShadowIds, ExhaustedIdsLeaveShadowsWithoutIdentity) {
    namespace ids = kesvara::shadow_vertices_detail;
    // Leaves exactly two blocks of four ids, at 0x6FFFFFF8 and 0x6FFFFFFC. The counter is shared
    // by all trackers, so the old value is kept and put back at the end for the tests that follow.
    const std::uint32_t saved = ids::exchange_next_shadow_id(0x6FFFFFF8u);
    EXPECT_EQ(ids::take_shadow_ids(), 0x6FFFFFF8u);
    {
        Game g;  // takes the last block for the player's shadow
        EXPECT_EQ(ids::take_shadow_ids(), std::nullopt);
        g.frame(0);
        EXPECT_TRUE(g.project_and_capture(shadow_test::player_shadow));
        // A shadow without an identity is refused alone. Unlike an overlap it leaves the frame
        // valid, so the player's capture still reaches the task.
        EXPECT_FALSE(g.project_and_capture(shadow_test::ball));
        const auto s = g.task_of(0);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->captures.size(), 1u);
        EXPECT_EQ(s->captures[0].id, 0x6FFFFFFCu);
        // A cut needs new ids: none are left.
        g.tracker.invalidate();
        g.frame(1);
        // The player loses its old id through the cut and cannot get another, so a record that was
        // captured a frame ago is now refused.
        EXPECT_FALSE(g.project_and_capture(shadow_test::player_shadow));
    }
    ids::exchange_next_shadow_id(saved);
}

}  // namespace
