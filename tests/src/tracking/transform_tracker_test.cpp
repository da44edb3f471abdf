// The transform tracker as scripted scenarios: epochs and camera ids, frame
// slots, records and their captured matrices, and the snapshots it publishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kesvara/native_game.hpp"
#include "kesvara/record_pool_slots.hpp"
#include "kesvara/transform_tracker.hpp"
#include "tracking_test_memory.hpp"

namespace {

using kesvara::TransformMatrixBuilder;
using kesvara::TransformMatrixCapture;
using kesvara::TransformModelScope;
using kesvara::TransformTaskFingerprint;
using kesvara::TransformTaskSnapshot;
using kesvara::TransformTracker;

using tracking_test::half0;
using tracking_test::half1;

// 0x5100 bytes hold 324 matrices of 64 bytes. Half 0 runs from 0x800A7848 to 0x800AC948, where
// half 1 begins.
constexpr std::uint32_t half_size = 0x5100u;
constexpr std::uint32_t record_a = 0x80145624u;
// The next record of the same pool, one stride of 152 bytes further on.
constexpr std::uint32_t record_b = 0x80145624u + 152;
constexpr std::uint32_t record_c = 0x8014FF5Cu;
constexpr TransformTaskFingerprint task{0x80100000u, 0x69AD0u, 0x99EF0u, 0x100};

// A pool's slots against plain division, for strides with and without powers
// of two, over every address of the pool and past both of its ends.
TEST(RecordPoolSlots, AgreeWithDivision) {
    // The first pool ends where the second starts: 0x145624 + 285 * 152 is 0x14FF5C. That address
    // is slot 0 of the second pool and must be refused by the first. The others cover a base of
    // zero, a stride that is a power of two, a single record, and a pool that ends at 0x7FFFFC,
    // close to the end of memory.
    const kesvara::TransformGuestLayout::RecordPool pools[] = {
        {0x145624u, 285, 152}, {0x14FF5Cu, 900, 96}, {0x1000u, 50, 100}, {0x0u, 7, 4096}, {0x7FF000u, 1, 96},
        {0x200000u, 1000, 1500}, {0x7FFFFCu - 96 * 30, 30, 96}};
    for (const auto& pool : pools) {
        SCOPED_TRACE(pool.stride);
        const kesvara::transform_detail::RecordPoolSlots slots(pool);
        ASSERT_EQ(slots.count(), pool.count);
        // The scan starts four strides below the pool, or at 0 where the subtraction would wrap,
        // as it would for the pool with base 0.
        const std::uint64_t first = pool.base >= 4 * pool.stride ? pool.base - 4 * pool.stride : 0;
        // Four strides past the end are scanned too, cut off at 8 MiB. The last pool needs the
        // cut-off.
        const std::uint64_t last = std::min<std::uint64_t>(pool.base + std::uint64_t{pool.stride} * (pool.count + 4),
                                                           0x800000u);
        // Mismatches are counted because a pool can span over a million addresses; a failure is
        // then reported once for each pool.
        std::uint32_t mismatches = 0;
        for (std::uint64_t physical = first; physical < last; ++physical) {
            // The lower bound is tested first so that the subtractions after it cannot wrap.
            // Products are 64 bits wide.
            const bool inside = physical >= pool.base && physical - pool.base < std::uint64_t{pool.stride} * pool.count &&
                                (physical - pool.base) % pool.stride == 0;
            // The pool's count doubles as the answer for an address that is not the start of a
            // record.
            const std::uint32_t expected =
                inside ? static_cast<std::uint32_t>((physical - pool.base) / pool.stride) : pool.count;
            if (slots.slot(static_cast<std::uint32_t>(physical)) != expected) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
        // The highest 32-bit value lies far outside each pool and must give that answer as well.
        EXPECT_EQ(slots.slot(0xFFFFFFFFu), pool.count);
    }
}

class Tracker : public ::testing::Test {
protected:
    // Opens the frame of a slot on exactly its own half and returns the token that captures and
    // tasks must name.
    std::uint64_t open(std::uint32_t slot) {
        const std::uint32_t base = slot == 0 ? half0 : half1;
        return tracker.begin_frame(slot, base, base + half_size);
    }

    // A build as the game makes it: the matrix taken at the cursor.
    static TransformMatrixCapture build(std::uint64_t token, std::uint64_t record, std::uint32_t matrix,
                                        std::uint32_t step = 64) {
        // Every field has a value the tracker accepts, so a test can spoil one and know what
        // caused the refusal. The matrix sits where the cursor stood, the cursor then moves on by
        // the step, and bit 22 appears in the flags after the build.
        TransformMatrixCapture capture;
        capture.frame_token = token;
        capture.record = record;
        capture.flags_before = 0x80000000u;
        capture.matrix_before = 0;
        capture.matrix_after = matrix;
        capture.cursor_before = matrix;
        capture.cursor_after = matrix + step;
        capture.flags_after = 0x80400000u;
        capture.builder = TransformMatrixBuilder::model;
        return capture;
    }

    // The snapshot of a frame, published and taken back.
    std::shared_ptr<const TransformTaskSnapshot> snapshot(std::uint64_t token) {
        // Publishing returns a sequence and a normalised root; both are needed to take the
        // snapshot back.
        const auto [sequence, root] = tracker.publish_task(token, 0x80100000u);
        return tracker.consume_task(sequence, root);
    }

    // The same through the queue, with a caller's token, scope and references.
    std::shared_ptr<const TransformTaskSnapshot> submitted(std::optional<std::uint64_t> token,
                                                           std::optional<TransformModelScope> scope = std::nullopt,
                                                           std::optional<std::vector<std::uint32_t>> refs = std::nullopt) {
        std::optional<std::span<const std::uint32_t>> references;
        // The span only views the vector in the parameter, which lives until this helper returns
        // and so outlasts the submission.
        if (refs) references = std::span<const std::uint32_t>(*refs);
        EXPECT_TRUE(tracker.submit_task(1, task, token, scope, references).has_value());
        // The task is taken back at once, so each call leaves the queue as it found it and the
        // same fingerprint can be used again.
        return tracker.consume_submission(task);
    }

    TransformTracker tracker{kesvara::pal_transform_guest_layout(), 64};
};

TEST_F(Tracker, ScenesStartEpochsWithFreshCameraIds) {
    tracker.begin_scene(0x604);  // the first scene only records itself
    auto s = snapshot(open(0));
    EXPECT_EQ(s->epoch, 1u);
    EXPECT_EQ(s->scene, 0x604u);
    EXPECT_EQ(s->camera_ids, (std::array<std::uint32_t, 2>{1, 2}));

    // Announcing the current scene again changes nothing, so the epoch stays 1.
    tracker.begin_scene(0x604);
    s = snapshot(open(0));
    EXPECT_EQ(s->epoch, 1u);

    // A different scene starts epoch 2, and the cameras draw new ids from the counter the records
    // share: 3 and 4, which leaves 5 for the next record.
    tracker.begin_scene(0x607);
    s = snapshot(open(0));
    EXPECT_EQ(s->epoch, 2u);
    EXPECT_EQ(s->scene, 0x607u);
    EXPECT_EQ(s->camera_ids, (std::array<std::uint32_t, 2>{3, 4}));
    EXPECT_EQ(tracker.allocate(record_a).id, 5u);
}

TEST_F(Tracker, ARecordTakesItsNewIdAtItsFirstCaptureAfterACut) {
    EXPECT_EQ(tracker.allocate(record_a).id, 3u);
    // The cut gives the cameras 4 and 5 immediately, while the record keeps 3 until a capture
    // renews it.
    tracker.invalidate_scene();
    EXPECT_EQ(tracker.lookup_record(record_a)->id, 3u);  // lazily renewed
    const std::uint64_t token = open(0);
    auto s = snapshot(token);
    EXPECT_EQ(s->camera_ids, (std::array<std::uint32_t, 2>{4, 5}));
    EXPECT_EQ(s->epoch, 2u);
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_a, half0)));
    const auto record = tracker.lookup_record(record_a);
    // The id after the cameras' 4 and 5. The generation stays 1 because the record was renewed and
    // not allocated again.
    EXPECT_EQ(record->id, 6u);
    EXPECT_EQ(record->epoch, 2u);
    s = snapshot(token);
    ASSERT_TRUE(s->lookup(half0));
    EXPECT_EQ(s->lookup(half0)->id, 6u);
    EXPECT_EQ(s->lookup(half0)->record, record_a);
    EXPECT_EQ(s->lookup(half0)->generation, 1u);
}

TEST_F(Tracker, FramesOpenOnlyOnTheirOwnArenaHalf) {
    struct Case {
        std::uint32_t slot;
        std::uint64_t begin, end;
        bool opens;
    };
    // The same half is accepted in cached, uncached, physical and sign-extended form. Refused are
    // a half that belongs to the other slot, a slot 2, an end that is 0x40 too low, an extended
    // half that is too long, and addresses at 0xC0000000, which are not directly mapped.
    const std::vector<Case> cases = {
        {0, 0x800A7848u, 0x800AC948u, true},
        {0, 0xA00A7848u, 0xA00AC948u, true},
        {0, 0xA7848u, 0xAC948u, true},
        {1, 0xFFFFFFFF800AC948ull, 0xFFFFFFFF800B1A48ull, true},
        {0, 0xAC948u, 0xB1A48u, false},  // that is half 1
        {1, 0x807D0000u, 0x807E0000u, true},  // extended arena, half 1
        {0, 0x807C0000u, 0x807D0000u, true},
        {1, 0x807D0000u, 0x80800000u, false},
        {2, 0x800A7848u, 0x800AC948u, false},
        {0, 0x800A7848u, 0x800AC908u, false},
        {0, 0xC00A7848u, 0xC00AC948u, false},
    };
    for (const Case& c : cases) {
        if (c.opens) {
            // A token is never zero for an open frame, since zero stands for no frame.
            EXPECT_NE(tracker.begin_frame(c.slot, c.begin, c.end), 0u) << std::hex << c.begin;
        } else {
            try {
                tracker.begin_frame(c.slot, c.begin, c.end);
                ADD_FAILURE() << "opened " << std::hex << c.begin;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Matrix arena disagrees with original252B0 bounds");
            }
        }
    }
    // Tokens only grow; the slot refused keeps the frame it had.
    const std::uint64_t first = open(0);
    // Opening the same slot again replaces its frame under a larger token.
    EXPECT_GT(open(0), first);
}

TEST_F(Tracker, CapturesTakeOnlyMatricesFreshFromTheCursor) {
    tracker.allocate(record_a);
    const std::uint64_t token = open(0);
    // Both halves are open, so a matrix in the wrong half is refused for its place and not for
    // want of a frame.
    const std::uint64_t other = open(1);
    struct Case {
        const char* what;
        TransformMatrixCapture capture;
        bool captured;
    };
    auto with = [&](auto change) {
        // Starts from an accepted capture of the third matrix of half 0 and lets the case alter
        // it.
        TransformMatrixCapture c = build(token, record_a, half0 + 128);
        change(c);
        return c;
    };
    // A capture needs a live record, accepted flags, and a matrix that lies on a 64-byte step
    // inside the token's own half, starts at the old cursor and is passed by the new one. The last
    // matrix of half 0 starts at half1 - 64 and ends exactly at the bound, so it is accepted; one
    // at half1 is not.
    const std::vector<Case> cases = {
        {"at the cursor", build(token, record_a, half0 + 128), true},
        {"cursor advanced by 128", build(token, record_a, half0 + 128, 128), true},
        {"physical and KSEG1 forms", with([](auto& c) {
             // The three addresses are written in different forms but name one place, 0xA7848 +
             // 128 = 0xA78C8, and the cursor 64 bytes further.
             c.matrix_after = 0xA78C8u;
             // The uncached form of the matrix address above.
             c.cursor_before = 0xA00A78C8u;
             c.cursor_after = 0x000A7908u;
         }),
         true},
        {"one matrix below the cursor", with([](auto& c) { c.cursor_before += 64; }), false},
        {"cursor not advanced", with([](auto& c) { c.cursor_after = c.matrix_after + 32; }), false},
        {"the last matrix of the half", build(token, record_a, half1 - 64), true},
        {"past the half", build(token, record_a, half1), false},
        {"in the other frame's half", build(token, record_a, half1 + 64), false},
        {"not on a matrix boundary", build(token, record_a, half0 + 72), false},
        {"flags before without bit 31", with([](auto& c) { c.flags_before = 0; }), false},
        {"flags after without bit 22", with([](auto& c) { c.flags_after = 0x80000000u; }), false},
        {"model builder with bit 11", with([](auto& c) { c.flags_before = 0x80000800u; }), false},
        {"child builder with bit 11", with([](auto& c) {
             // Bit 11 rules out the model builder but not the child builder, as this case and the
             // one before it show.
             c.flags_before = 0x80000800u;
             c.builder = TransformMatrixBuilder::child;
         }),
         true},
        {"unknown builder", with([](auto& c) { c.builder = static_cast<TransformMatrixBuilder>(3); }), false},
        {"record not live", build(token, record_b, half0 + 128), false},
        {"no record", build(token, record_a + 4, half0 + 128), false},
        {"unusable matrix before", with([](auto& c) { c.matrix_before = 0xFFFFFFFF00000000ull; }), false},
        {"the other frame's token", build(other, record_a, half1 + 64), true},
    };
    // Failed conditions return false and do not throw, so all cases can run against the same two
    // frames.
    for (const Case& c : cases) EXPECT_EQ(tracker.capture_matrix(c.capture), c.captured) << c.what;

    // A bad token is treated differently from a bad capture: zero and a number not yet issued both
    // throw.
    for (std::uint64_t stale : {std::uint64_t{0}, token + 100}) {
        try {
            tracker.capture_matrix(build(stale, record_a, half0));
            ADD_FAILURE() << "stale token " << stale;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Stale or unknown transform frame token");
        }
    }
}

TEST_F(Tracker, AMatrixTwoRecordsClaimStaysUntaggedForTheFrame) {
    tracker.allocate(record_a);
    tracker.allocate(record_b);
    const std::uint64_t token = open(0);
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_a, half0)));
    // A second capture by the same record is no conflict and leaves a single tag for that matrix.
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_a, half0)));  // the same record again: one tag
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_b, half0 + 64)));
    auto s = snapshot(token);
    EXPECT_EQ(s->tags.size(), 2u);

    // Record b now claims the matrix that record a holds. The call still returns true, but the
    // matrix becomes ambiguous, and a further capture by record a does not bring its tag back.
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_b, half0)));
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_a, half0)));
    s = snapshot(token);
    EXPECT_FALSE(s->lookup(half0));
    // The conflict touches one matrix; its neighbour keeps its tag.
    ASSERT_TRUE(s->lookup(half0 + 64));
    EXPECT_EQ(s->lookup(half0 + 64)->record, record_b);

    // The next frame in that half starts clean.
    const std::uint64_t next = open(0);
    ASSERT_TRUE(tracker.capture_matrix(build(next, record_a, half0)));
    EXPECT_EQ(snapshot(next)->lookup(half0)->record, record_a);
}

TEST_F(Tracker, RecordsGetNewIdentitiesWhenAllocatedAgain) {
    const auto first = tracker.allocate(record_c);
    EXPECT_EQ(first.generation, 1u);
    EXPECT_TRUE(tracker.release(record_c));
    // Releasing a record that is not live returns false, whereas an address that is no record
    // start throws, as checked below.
    EXPECT_FALSE(tracker.release(record_c));
    EXPECT_FALSE(tracker.lookup_record(record_c));
    // The uncached form reaches the same record, and the result reports it in its 0x80000000 form.
    // The generation rises to 2 and the id is new.
    const auto second = tracker.allocate(0xA014FF5Cu);
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(second.record, record_c);
    EXPECT_NE(second.id, first.id);
    // The physical form of a record that is already live; a second allocation without a release
    // must throw.
    EXPECT_THROW(tracker.allocate(0x14FF5Cu), std::invalid_argument);
    EXPECT_THROW(tracker.release(record_c + 4), std::invalid_argument);
    // Looking up an address that is no record gives an empty result, unlike allocate and release,
    // which throw for it.
    EXPECT_FALSE(tracker.lookup_record(record_c + 4));

    // A tag of the released record is no longer current.
    const std::uint64_t token = open(0);
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_c, half0)));
    tracker.release(record_c);
    // The tag is checked against the live record when the snapshot is made, so the release removes
    // it even though the frame is still open.
    EXPECT_TRUE(snapshot(token)->tags.empty());
    // The record is live again with generation 3, but the tag was captured under generation 2 and
    // still does not count.
    tracker.allocate(record_c);
    EXPECT_TRUE(snapshot(token)->tags.empty());  // a new generation
}

TEST_F(Tracker, SnapshotLookupNormalisesAndBoundsTheAddress) {
    tracker.allocate(record_a);
    const std::uint64_t token = open(0);
    ASSERT_TRUE(tracker.capture_matrix(build(token, record_a, half0)));
    const auto s = snapshot(token);
    EXPECT_EQ(s->frame_slot, 0u);
    for (std::uint64_t form : {std::uint64_t{half0}, std::uint64_t{0xA00A7848u}, std::uint64_t{0xA7848u},
                               std::uint64_t{0xFFFFFFFF800A7848ull}})
        EXPECT_TRUE(s->lookup(form)) << std::hex << form;
    // Inside the tagged matrix but not at its start, so there is no tag.
    EXPECT_FALSE(s->lookup(half0 + 8));
    // A matrix of 64 bytes here would end at 0x800008, past the 8 MiB of memory.
    EXPECT_FALSE(s->lookup(0x807FFFC8u));
    // Sign-extended correctly, but not a directly mapped address.
    EXPECT_FALSE(s->lookup(0xFFFFFFFFC00A7848ull));
}

TEST_F(Tracker, ReferencesChooseTheFrameTheListDrawsFrom) {
    tracker.allocate(record_a);
    tracker.allocate(record_b);
    const std::uint64_t t0 = open(0);
    const std::uint64_t t1 = open(1);
    // Slot 0 ends up with two usable tags and one ambiguous matrix at half0 + 128; slot 1 has a
    // single tag at half1.
    ASSERT_TRUE(tracker.capture_matrix(build(t0, record_a, half0)));
    ASSERT_TRUE(tracker.capture_matrix(build(t0, record_b, half0 + 64)));
    ASSERT_TRUE(tracker.capture_matrix(build(t0, record_b, half0 + 128)));
    ASSERT_TRUE(tracker.capture_matrix(build(t0, record_a, half0 + 128)));  // ambiguous
    ASSERT_TRUE(tracker.capture_matrix(build(t1, record_a, half1)));

    // All in slot 1: slot 1, whatever token the caller passed.
    auto s = submitted(t0, std::nullopt, std::vector<std::uint32_t>{half1 & 0x1FFFFFFF});
    EXPECT_EQ(s->frame_slot, 1u);
    EXPECT_EQ(s->tags.size(), 1u);
    // A match in each slot: no slot, no tags, no camera ids.
    s = submitted(t0, std::nullopt, std::vector<std::uint32_t>{half0 & 0x1FFFFFFF, half1 & 0x1FFFFFFF});
    EXPECT_EQ(s->frame_slot, 2u);
    EXPECT_TRUE(s->tags.empty());
    EXPECT_EQ(s->camera_ids, (std::array<std::uint32_t, 2>{0, 0}));
    // Outside both halves: the caller's token.
    s = submitted(t1, std::nullopt, std::vector<std::uint32_t>{0x100000});
    EXPECT_EQ(s->frame_slot, 1u);
    // Only the ambiguous matrix: in range, no match, no frame.
    s = submitted(t0, std::nullopt, std::vector<std::uint32_t>{(half0 + 128) & 0x1FFFFFFF});
    // The caller's token for slot 0 is valid, but it is no fallback here: the reference does fall
    // in a half, and it matches no tag there.
    EXPECT_EQ(s->frame_slot, 2u);
    // The ambiguous one and a match: the match decides.
    s = submitted(t1, std::nullopt, std::vector<std::uint32_t>{(half0 + 128) & 0x1FFFFFFF, (half0 + 64) & 0x1FFFFFFF});
    EXPECT_EQ(s->frame_slot, 0u);
    // The tags at half0 and half0 + 64; the ambiguous matrix is left out.
    EXPECT_EQ(s->tags.size(), 2u);
    // No references, or none at all: the caller's token, or no frame.
    EXPECT_EQ(submitted(t0, std::nullopt, std::vector<std::uint32_t>{})->frame_slot, 0u);
    EXPECT_EQ(submitted(std::nullopt)->frame_slot, 2u);
    // Sequences follow one another.
    const std::uint64_t first = submitted(std::nullopt)->sequence;
    EXPECT_EQ(submitted(std::nullopt)->sequence, first + 1);
}

// An avatar of 19 records captured in one frame, the records allocated in order.
class AvatarScope : public Tracker {
protected:
    void SetUp() override {
        // With cameras at 1 and 2 these records take ids 3 to 23, which fixes the numbers the
        // tests expect later.
        for (std::uint32_t i = 0; i < 21; ++i) tracker.allocate(record(i));
        token = open(0);
        // All 21 records are tagged, because the scope's records and slots are accepted only with
        // a tag in the task's frame.
        for (std::uint32_t i = 0; i < 21; ++i)
            ASSERT_TRUE(tracker.capture_matrix(build(token, record(i), half0 + 64 * i)));
        scope.scene = 0x607;
        scope.record_count = 19;
        for (std::uint32_t i = 0; i < 19; ++i) scope.records[i] = record(i);
        // The two slot records follow the 19 listed ones and do not appear among them. Their ids
        // are 0 until the tracker assigns them.
        scope.slots[0] = {record(19), 0, 0x1111};
        scope.slots[1] = {record(20), 0, 0x2222};
        // This is the first scene, which records itself without a cut, so the frame and the
        // captures above stay valid.
        tracker.begin_scene(0x607);
    }
    static std::uint32_t record(std::uint32_t i) { return 0x8014FF5Cu + 96 * i; }

    std::uint64_t token = 0;
    TransformModelScope scope;
};

TEST_F(AvatarScope, SlotRecordsKeepTheirIdWhileTagAndContentStay) {
    auto s = submitted(token, scope);
    ASSERT_TRUE(s->model_scope_present);
    const std::uint32_t id0 = s->model_scope.slots[0].id;
    const std::uint32_t id1 = s->model_scope.slots[1].id;
    // Ids come after the 21 record ids (3..23).
    EXPECT_EQ(id0, 24u);
    EXPECT_EQ(id1, 25u);
    EXPECT_EQ(s->model_scope.records, scope.records);

    s = submitted(token, scope);
    // Submitting the same scope again draws no new ids.
    EXPECT_EQ(s->model_scope.slots[0].id, id0);
    EXPECT_EQ(s->model_scope.slots[1].id, id1);

    TransformModelScope changed = scope;
    // Only the content hash of slot 1 changes. That is enough for a new id, 26, while slot 0 keeps
    // 24.
    changed.slots[1].content_hash = 0x3333;
    s = submitted(token, changed);
    EXPECT_EQ(s->model_scope.slots[0].id, id0);
    EXPECT_EQ(s->model_scope.slots[1].id, 26u);
}

TEST_F(AvatarScope, ACutGivesSlotsNewIdsAtTheirNextTags) {
    // This first submission gives the slots 24 and 25, so the cameras continue with 26 after the
    // cut.
    const auto before = submitted(token, scope);
    tracker.invalidate_scene();  // cameras 26, 27
    // The old token belongs to the epoch that was cut, so the records are captured again in a new
    // frame on the other half.
    const std::uint64_t next = open(1);
    for (std::uint32_t i = 0; i < 21; ++i)
        ASSERT_TRUE(tracker.capture_matrix(build(next, record(i), half1 + 64 * i)));  // records 28..48
    const auto after = submitted(next, scope);
    ASSERT_TRUE(after->model_scope_present);
    // Records and content hashes are unchanged, yet the slots continue after the renewed records,
    // with 49 and 50.
    EXPECT_EQ(after->model_scope.slots[0].id, 49u);
    EXPECT_EQ(after->model_scope.slots[1].id, 50u);
    EXPECT_NE(after->model_scope.slots[0].id, before->model_scope.slots[0].id);
}

TEST_F(AvatarScope, ScopesThatFailTheirChecksAreLeftOut) {
    struct Case {
        const char* what;
        std::function<void(TransformModelScope&)> change;
        bool present;
    };
    // Each of the first five cases breaks one condition for the whole scope. Record 30 was not
    // allocated and so has no tag; an entry after the stated count must stay empty.
    const std::vector<Case> cases = {
        {"another scene", [](auto& s) { s.scene = 0x604; }, false},
        {"count 19 and a 20th entry", [](auto& s) { s.records[19] = record(19); }, false},
        {"count 20", [](auto& s) { s.record_count = 20; }, false},
        {"one record twice", [](auto& s) { s.records[7] = s.records[3]; }, false},
        {"a record without a tag", [](auto& s) { s.records[18] = record(30); }, false},
        {"as given", [](auto&) {}, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a copy, so one change does not carry over to the next.
        TransformModelScope changed = scope;
        c.change(changed);
        const auto s = submitted(token, changed);
        EXPECT_EQ(s->model_scope_present, c.present) << c.what;
        if (!c.present) {
            // A refused scope is left empty in the snapshot instead of being passed on in part.
            EXPECT_EQ(s->model_scope.record_count, 0u) << c.what;
        }
    }
    // No frame, no scope.
    EXPECT_FALSE(submitted(std::nullopt, scope)->model_scope_present);
}

TEST_F(AvatarScope, SlotsAreClearedOneByOne) {
    struct Case {
        const char* what;
        std::function<void(TransformModelScope&)> change;
        bool slot0, slot1;
    };
    // A fault in one slot costs that slot alone; the scope and the other slot stay. When both name
    // the same record, slot 0 keeps it and slot 1 is cleared.
    const std::vector<Case> cases = {
        {"slot record listed", [](auto& s) { s.slots[0].record = s.records[5]; }, false, true},
        {"no content hash", [](auto& s) { s.slots[1].content_hash = 0; }, true, false},
        {"no record", [](auto& s) { s.slots[0].record = 0; }, false, true},
        {"untagged record", [](auto& s) { s.slots[1].record = record(30); }, true, false},
        {"slot 1 equal to slot 0", [](auto& s) { s.slots[1].record = s.slots[0].record; }, true, false},
    };
    for (const Case& c : cases) {
        TransformModelScope changed = scope;
        c.change(changed);
        const auto s = submitted(token, changed);
        ASSERT_TRUE(s->model_scope_present) << c.what;
        // An id other than zero marks a slot that was kept.
        EXPECT_EQ(s->model_scope.slots[0].id != 0, c.slot0) << c.what;
        EXPECT_EQ(s->model_scope.slots[1].id != 0, c.slot1) << c.what;
        if (!c.slot0) {
            // A cleared slot loses its record and content hash as well as its id.
            EXPECT_EQ(s->model_scope.slots[0].record, 0u) << c.what;
        }
        if (!c.slot1) {
            EXPECT_EQ(s->model_scope.slots[1].content_hash, 0u) << c.what;
        }
    }
}

TEST_F(Tracker, PublishingChecksItsArguments) {
    const std::uint64_t token = open(0);
    // The root must be a multiple of 8, the size of one display-list command; this one is off by
    // 4.
    EXPECT_THROW(tracker.publish_task(token, 0x80100004u), std::invalid_argument);
    // A token one above the newest has not been issued.
    EXPECT_THROW(tracker.publish_task(token + 1, 0x80100000u), std::invalid_argument);
    EXPECT_THROW(tracker.publish_task(0, 0x80100000u), std::invalid_argument);
    const auto [sequence, root] = tracker.publish_task(token, 0xA0100000u);
    // The uncached root comes back in physical form.
    EXPECT_EQ(root, 0x100000u);
    try {
        // The wrong root is refused without using up the snapshot, which the correct call further
        // down still receives.
        tracker.consume_task(sequence, 0x80100008u);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Graphics task snapshot identity mismatch");
    }
    try {
        // A root that is not aligned fails before any comparison and has its own message.
        tracker.consume_task(sequence, 0x80100001u);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid graphics task root");
    }
    EXPECT_EQ(tracker.consume_task(sequence, 0x100000u)->sequence, sequence);
    // A snapshot can be taken once; the same sequence then throws.
    EXPECT_THROW(tracker.consume_task(sequence, 0x100000u), std::invalid_argument);
}

TEST(TransformTrackerLimits, ThePendingLimitIsChecked) {
    // The accepted limits run from 1 to 4096: both neighbours are refused and 4096 itself
    // constructs.
    EXPECT_THROW(TransformTracker(kesvara::pal_transform_guest_layout(), 0), std::invalid_argument);
    EXPECT_THROW(TransformTracker(kesvara::pal_transform_guest_layout(), 4097), std::invalid_argument);
    TransformTracker tracker(kesvara::pal_transform_guest_layout(), 4096);
    kesvara::TransformGuestLayout bad = kesvara::pal_transform_guest_layout();
    // The layout is otherwise the valid one, so the empty arena is what the constructor refuses.
    bad.arena_size = 0;
    try {
        TransformTracker refused(bad, 64);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid transform arena layout");
    }
}

}  // namespace
