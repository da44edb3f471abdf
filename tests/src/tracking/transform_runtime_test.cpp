// The transform runtime frame by frame over synthetic guest memory: cuts the
// game announces and those it does not, matrix builds, the replay ball, and
// the task submission with its display-list probe.
#include <gtest/gtest.h>

#include <vector>

#include "support/display_list_writer.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/transform_runtime.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace {

using namespace test_support;
using kesvara::TransformMatrixBuilder;
using kesvara::TransformRuntime;
using kesvara::TransformTaskFingerprint;

constexpr std::uint32_t list_address = 0x80100000u;
// The two fingerprints share the list address and differ only in the second field. That difference
// alone decides whether the runtime ties the task to a frame.
constexpr TransformTaskFingerprint match_task{list_address, 0x80069AD0u, 0x80099EF0u, 0x1000};
constexpr TransformTaskFingerprint other_microcode{list_address, 0x80070000u, 0x80099EF0u, 0x1000};
constexpr std::uint32_t ball = pal_pool1_record(3);

// A proof callback that finds nothing, so runtimes built with it get no model scope from it.
std::optional<kesvara::PalMenuAvatarProof> no_avatar(std::span<const std::uint8_t>) { return std::nullopt; }

class Runtime : public ::testing::Test {
protected:
    // Guest memory starts in scene 6, 4, with the three pool 1 records that these tests use marked
    // as drawn.
    void SetUp() override {
        set_pal_scene(ram, 6, 4);
        for (std::uint32_t r : {pal_pool1_record(0), pal_pool1_record(1), ball}) set_pal_record_drawn(ram, r);
    }

    // Memory is prepared first because the runtime learns about the frame by reading it. Tests
    // that must alter memory between the two steps call them separately.
    void frame(std::uint32_t half) {
        start_pal_frame(ram, half);
        runtime.observe_frame(ram.span());
    }

    // The game's matrix build through the hooks' observations.
    std::uint32_t build(std::uint32_t record, TransformMatrixBuilder builder = TransformMatrixBuilder::model) {
        // The observation taken before the build is handed back after it, so the runtime can
        // compare the record's state on both sides. The build itself has to happen in between.
        const auto observation = runtime.observe_matrix_before(ram.span(), record, builder);
        const std::uint32_t matrix = build_pal_matrix(ram, record);
        runtime.observe_matrix_after(ram.span(), observation);
        return matrix;
    }

    // The tracker's epoch and scene, read from the snapshot of a task that
    // runs other microcode.
    std::shared_ptr<const kesvara::TransformTaskSnapshot> other_task() {
        // The task is consumed as soon as it is submitted, so the helper leaves nothing of its own
        // in the queue and can be called between other steps.
        runtime.submit_metadata(ram.span(), 1, other_microcode);
        return runtime.consume_metadata(other_microcode);
    }
    std::uint64_t epoch() { return other_task()->epoch; }

    // A match list drawing `matrices` under perspective bank `bank`.
    void write_list(std::uint32_t bank, const std::vector<std::uint32_t>& matrices) {
        namespace dl = test_support::dl::f3dex2;
        // Each command takes two words, so the write position moves on by 8 bytes.
        std::uint32_t at = list_address;
        auto put = [&](test_support::dl::Command c) {
            ram.set_word(at, c.w0);
            ram.set_word(at + 4, c.w1);
            at += 8;
        };
        // The projection goes in first, then one modelview load for each matrix, in the order
        // given.
        put(dl::matrix(pal_perspectives[bank], dl::MTX_PROJECTION | dl::MTX_LOAD));
        for (std::uint32_t m : matrices) put(dl::matrix(m, dl::MTX_MODELVIEW | dl::MTX_LOAD));
        put(dl::endList());
    }

    SyntheticGuestRam ram;
    // The fixture builds a new runtime for each test, so epochs start at 1 and the first ids go to
    // the two cameras.
    TransformRuntime runtime{kesvara::pal_transform_guest_layout(), &no_avatar};
};

TEST_F(Runtime, AMatchTaskCarriesTheTagsOfTheFrameItDraws) {
    runtime.observe_allocation(pal_pool1_record(0));
    runtime.observe_allocation(0x145624u + 152);  // the physical form of record 1
    frame(0);
    const std::uint32_t a = build(pal_pool1_record(0));
    const std::uint32_t b = build(pal_pool1_record(1), TransformMatrixBuilder::child);
    write_list(0, {a, b});
    runtime.submit_metadata(ram.span(), 1, match_task);
    const auto snapshot = runtime.consume_metadata(match_task);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->frame_slot, 0u);
    EXPECT_EQ(snapshot->scene, 0x604u);
    ASSERT_EQ(snapshot->tags.size(), 2u);
    // Cameras hold ids 1 and 2, so the two records get 3 and 4 in the order of their allocation.
    EXPECT_EQ(snapshot->lookup(a)->id, 3u);
    EXPECT_EQ(snapshot->lookup(b)->id, 4u);
    EXPECT_EQ(snapshot->camera_ids, (std::array<std::uint32_t, 2>{1, 2}));
    // The uncached form of record 0's address must find the same record as the form it was
    // allocated with.
    EXPECT_EQ(runtime.lookup_record(0xA0145624u)->id, 3u);
    runtime.observe_release(pal_pool1_record(0));
    EXPECT_FALSE(runtime.lookup_record(pal_pool1_record(0)));
}

TEST_F(Runtime, ATaskOfOtherMicrocodeIsQueuedWithoutAFrame) {
    runtime.observe_allocation(pal_pool1_record(0));
    frame(0);
    write_list(0, {build(pal_pool1_record(0))});
    // The list does draw a tagged matrix of the open frame 0, yet a task of other microcode is
    // expected to carry slot 2, which stands for no frame, and no tags.
    const auto snapshot = other_task();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->frame_slot, 2u);
    EXPECT_TRUE(snapshot->tags.empty());
}

TEST_F(Runtime, AFrameIndexOfTwoClosesBothFrames) {
    runtime.observe_allocation(pal_pool1_record(0));
    frame(0);
    const auto open = runtime.frame_tokens();
    EXPECT_NE(open[0], 0u);
    // Valid frame indices are 0 and 1. With 2 in memory both tokens fall to zero, and a matrix
    // build that starts afterwards yields an invalid observation.
    ram.set_word(pal_frame_index, 2);
    runtime.observe_frame(ram.span());
    EXPECT_EQ(runtime.frame_tokens(), (std::array<std::uint64_t, 2>{0, 0}));
    const auto observation = runtime.observe_matrix_before(ram.span(), pal_pool1_record(0), TransformMatrixBuilder::model);
    EXPECT_FALSE(observation.valid);
    EXPECT_EQ(epoch(), 1u);  // nothing else changed
}

TEST_F(Runtime, ChangedEpochBytesCutOnceAndTheFirstFrameNever) {
    // The byte differs from its initial state before any frame was seen. The first frame only
    // records it as the baseline, so the epoch stays 1.
    ram.set_byte(pal_epoch_bytes[2], 9);
    frame(0);
    EXPECT_EQ(epoch(), 1u);
    frame(1);
    EXPECT_EQ(epoch(), 1u);
    // Going from 9 to 10 is a change against that baseline and starts epoch 2. The cut closes both
    // frames and then half 0 opens, which is why token 1 is zero below.
    ram.set_byte(pal_epoch_bytes[2], 10);
    frame(0);
    EXPECT_EQ(epoch(), 2u);
    EXPECT_NE(runtime.frame_tokens()[0], 0u);  // the frame opens after the cut
    EXPECT_EQ(runtime.frame_tokens()[1], 0u);
    frame(1);
    EXPECT_EQ(epoch(), 2u);
}

TEST_F(Runtime, ReplayCountersCutWhenTheyJump) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> counters;
        std::uint64_t cuts;
        bool last_frame_opens;
    };
    // The counter runs from 0 to 67. A step of one, the wrap from 67 to 0 and a repeated value are
    // continuous; 10 to 12 is a cut. Reaching 68 cuts and leaves the frame closed, and leaving 68
    // for 5 adds no second cut.
    const std::vector<Case> cases = {
        {"wraps", {66, 67, 0, 1}, 0, true},
        {"skips one", {10, 12}, 1, true},
        {"stays", {10, 10}, 0, true},
        {"reaches the modulus", {66, 67, 68}, 1, false},
        {"back from the modulus", {67, 68, 5}, 1, true},
    };
    for (const Case& c : cases) {
        // A new runtime for each case starts again at epoch 1, and the replay state is reset
        // because the guest memory is shared by the cases.
        TransformRuntime fresh(kesvara::pal_transform_guest_layout(), &no_avatar);
        set_pal_replay(ram, 0, 0);
        start_pal_frame(ram, 0);
        fresh.observe_frame(ram.span());
        set_pal_replay(ram, 3, c.counters[0]);  // entering the replay changes an epoch byte
        std::uint32_t half = 0;
        for (std::uint16_t counter : c.counters) {
            // The halves alternate beginning with 1, so after the loop this variable names the
            // half of the last frame, whose token is checked below.
            half ^= 1;
            ram.set_half(pal_replay_counter, counter);
            start_pal_frame(ram, half);
            fresh.observe_frame(ram.span());
        }
        fresh.submit_metadata(ram.span(), 1, other_microcode);
        const auto snapshot = fresh.consume_metadata(other_microcode);
        // The base is 2: epoch 1 from the first frame, plus one for entering the replay. For
        // counters 10, 12 the extra cut gives 3.
        EXPECT_EQ(snapshot->epoch, 2 + c.cuts) << c.what;
        EXPECT_EQ(fresh.frame_tokens()[half] != 0, c.last_frame_opens) << c.what;
    }
}

TEST_F(Runtime, ASceneChangeStartsOneEpoch) {
    frame(0);
    set_pal_scene(ram, 6, 7);
    // Two reasons to cut fall into one frame, and the epoch must still rise by one, to 2 and not
    // 3.
    ram.set_byte(pal_epoch_bytes[0], 1);  // changed in the same frame
    frame(1);
    const auto snapshot = other_task();
    EXPECT_EQ(snapshot->epoch, 2u);
    EXPECT_EQ(snapshot->scene, 0x607u);
    EXPECT_NE(runtime.frame_tokens()[1], 0u);
}

TEST_F(Runtime, ABuildAcrossACutIsDropped) {
    runtime.observe_allocation(pal_pool1_record(0));
    frame(0);
    const auto observation = runtime.observe_matrix_before(ram.span(), pal_pool1_record(0), TransformMatrixBuilder::model);
    ASSERT_TRUE(observation.valid);
    // The cut falls between the two halves of the observation. The matrix built after it belongs
    // to an observation from the old epoch, so finishing that observation must not tag it.
    runtime.invalidate_scene();
    const std::uint32_t matrix = build_pal_matrix(ram, pal_pool1_record(0));
    runtime.observe_matrix_after(ram.span(), observation);
    // A new frame is opened and its list draws the dropped matrix, so the missing tag is visible
    // in the snapshot.
    frame(0);
    write_list(0, {matrix});
    runtime.submit_metadata(ram.span(), 1, match_task);
    EXPECT_TRUE(runtime.consume_metadata(match_task)->tags.empty());

    // An observation of another runtime is ignored too.
    TransformRuntime other(kesvara::pal_transform_guest_layout(), &no_avatar);
    const auto foreign = other.observe_matrix_before(ram.span(), pal_pool1_record(0), TransformMatrixBuilder::model);
    // No expectation follows; the step passes when the call returns without throwing.
    runtime.observe_matrix_after(ram.span(), foreign);
}

TEST_F(Runtime, TheReplayBallCutsOnlyWhenTheCorrectionMovesIt) {
    runtime.observe_allocation(ball);
    ram.set_word(pal_ball_pointer, ball);
    // Three neighbouring words with different values form the position that is compared before and
    // after the correction.
    for (std::uint32_t i = 0; i < 3; ++i) ram.set_word(ball + 4 * i, 0x42000000u + i);
    frame(0);
    // The slot address is passed in physical form, without the 0x80000000 base.
    auto observation = runtime.observe_position_before(ram.span(), pal_ball_pointer - 0x80000000u);
    ASSERT_TRUE(observation.valid);
    runtime.observe_position_after(ram.span(), observation);
    EXPECT_EQ(epoch(), 1u);

    observation = runtime.observe_position_before(ram.span(), pal_ball_pointer - 0x80000000u);
    // The third word goes from 0x42000002 to 0x42000003. Even this smallest change counts as
    // movement: the epoch rises and both frames close.
    ram.set_word(ball + 8, ram.word(ball + 8) ^ 1u);  // one bit
    runtime.observe_position_after(ram.span(), observation);
    EXPECT_EQ(epoch(), 2u);
    EXPECT_EQ(runtime.frame_tokens(), (std::array<std::uint64_t, 2>{0, 0}));

    // Unusable slot addresses and pointers give empty observations.
    EXPECT_FALSE(runtime.observe_position_before(ram.span(), 0x2B57D2).valid);
    // The slot before was not word aligned; this one is the first address past 8 MiB. The last
    // case has a valid slot whose pointer lands 4 bytes into a record instead of at its start.
    EXPECT_FALSE(runtime.observe_position_before(ram.span(), 0x800000).valid);
    ram.set_word(pal_ball_pointer, ball + 4);
    EXPECT_FALSE(runtime.observe_position_before(ram.span(), pal_ball_pointer - 0x80000000u).valid);
}

// Arena globals the game has already moved (not exactly one half) open no
// frame for that half, and the game goes on; the tracker itself still refuses.
TEST_F(Runtime, ArenaBoundsThatAreNoHalfOpenNoFrame) {
    runtime.observe_allocation(pal_pool1_record(0));
    frame(1);
    const std::uint64_t open_half = runtime.frame_tokens()[1];
    start_pal_frame(ram, 0);
    // The cursor is moved after the frame was set up, hence no call to frame() here. At 0x40 past
    // the start the bounds no longer describe a whole half.
    ram.set_word(pal_arena_cursor, pal_arena_start(0) + 0x40);
    EXPECT_NO_THROW(runtime.observe_frame(ram.span()));
    EXPECT_EQ(runtime.frame_tokens()[0], 0u);
    EXPECT_EQ(runtime.frame_tokens()[1], open_half);
    // Half 0 is current and has no frame, so a build is not observed, although half 1 is still
    // open.
    EXPECT_FALSE(runtime.observe_matrix_before(ram.span(), pal_pool1_record(0), TransformMatrixBuilder::model).valid);
    try {
        // The same bounds given straight to the tracker must throw; the runtime is the layer that
        // lets the game continue.
        runtime.tracker().begin_frame(0, pal_arena_start(0) + 0x40, pal_arena_start(1));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Matrix arena disagrees with original252B0 bounds");
    }
    // A frame in the extended arena opens.
    start_pal_frame(ram, 0, true);
    runtime.observe_frame(ram.span());
    EXPECT_NE(runtime.frame_tokens()[0], 0u);
}

// The avatar screen's proof reaches the snapshot as its model scope.
std::optional<kesvara::PalMenuAvatarProof> avatar_of_pool2(std::span<const std::uint8_t>) {
    // The proof ignores the memory it is given. It names records 0 to 18 as the avatar and record
    // 19 as slot 0, with the slot's id left at 0 for the tracker to fill in.
    kesvara::PalMenuAvatarProof proof;
    proof.scope.scene = 0x0607;
    proof.scope.record_count = 19;
    for (std::uint32_t i = 0; i < 19; ++i) proof.scope.records[i] = pal_pool2_record(i);
    proof.scope.slots[0] = {pal_pool2_record(19), 0, 0x77};
    return proof;
}

TEST_F(Runtime, TheAvatarProofGivesTheTaskItsModelScope) {
    TransformRuntime avatar_runtime(kesvara::pal_transform_guest_layout(), &avatar_of_pool2);
    set_pal_scene(ram, 6, 7);
    std::vector<std::uint32_t> matrices;
    for (std::uint32_t i = 0; i < 20; ++i) {
        // The fixture marks only pool 1 records as drawn, so those of pool 2 are prepared here.
        set_pal_record_drawn(ram, pal_pool2_record(i));
        avatar_runtime.observe_allocation(pal_pool2_record(i));
    }
    start_pal_frame(ram, 1);
    avatar_runtime.observe_frame(ram.span());
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto observation =
            avatar_runtime.observe_matrix_before(ram.span(), pal_pool2_record(i), TransformMatrixBuilder::model);
        matrices.push_back(build_pal_matrix(ram, pal_pool2_record(i)));
        avatar_runtime.observe_matrix_after(ram.span(), observation);
    }
    write_list(1, matrices);
    avatar_runtime.submit_metadata(ram.span(), 1, match_task);
    const auto snapshot = avatar_runtime.consume_metadata(match_task);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->frame_slot, 1u);  // the references chose the frame outside the match scene
    ASSERT_TRUE(snapshot->model_scope_present);
    EXPECT_EQ(snapshot->model_scope.slots[0].record, pal_pool2_record(19));
    EXPECT_EQ(snapshot->model_scope.slots[0].id, 23u);  // after the 20 record ids 3..22
}

TEST_F(Runtime, SpansOfAnotherSizeAreIgnored) {
    const std::vector<std::uint8_t> small(0x400000);
    // A span of 4 MiB is passed instead of the synthetic memory. No frame opens and the submission
    // adds nothing to the queue.
    start_pal_frame(ram, 0);
    runtime.observe_frame(small);
    EXPECT_EQ(runtime.frame_tokens()[0], 0u);
    runtime.submit_metadata(small, 1, match_task);
    EXPECT_EQ(runtime.consume_metadata(match_task), nullptr);  // empty queue
}

}  // namespace
