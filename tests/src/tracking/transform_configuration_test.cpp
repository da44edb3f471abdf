// The process-wide transform runtime: nothing before configuration, one
// configuration, and the hand-off of graphics tasks through the free
// functions. A binary of its own, since configuration lasts for the process.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kesvara/menu_canvas.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/transform_runtime.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace {

using namespace test_support;
using kesvara::TransformTaskFingerprint;

constexpr TransformTaskFingerprint task_at(std::uint32_t list) { return {list, 0x80069AD0u, 0x80099EF0u, 0x100}; }

TEST(TransformConfiguration, NothingBeforeThenOneRuntimeForTheRun) {
    SyntheticGuestRam ram;
    set_pal_scene(ram, 6, 4);
    set_pal_record_drawn(ram, pal_pool1_record(0));
    ram.set_word(pal_ball_pointer, pal_pool1_record(0));
    start_pal_frame(ram, 0);

    // Unconfigured: every function does nothing.
    kesvara::observe_transform_allocation(pal_pool1_record(0));
    kesvara::observe_transform_frame(ram.span());
    EXPECT_FALSE(kesvara::observe_transform_matrix_before(ram.span(), pal_pool1_record(0),
                                                          kesvara::TransformMatrixBuilder::model)
                     .valid);
    EXPECT_FALSE(kesvara::observe_transform_position_before(ram.span(), pal_ball_pointer - 0x80000000u).valid);
    kesvara::notify_transform_discontinuity();
    EXPECT_FALSE(kesvara::lookup_transform_record(pal_pool1_record(0)));
    kesvara::submit_transform_metadata(ram.span(), 1, task_at(0x80100000u));
    EXPECT_EQ(kesvara::consume_transform_metadata(task_at(0x80100000u)), nullptr);

    // A refused layout configures nothing.
    kesvara::TransformGuestLayout bad = kesvara::pal_transform_guest_layout();
    bad.epoch_count = 5;
    try {
        kesvara::configure_transform_runtime(bad);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Too many transform epoch bytes");
    }
    EXPECT_FALSE(kesvara::lookup_transform_record(pal_pool1_record(0)));

    kesvara::configure_transform_runtime(kesvara::pal_transform_guest_layout());
    try {
        kesvara::configure_transform_runtime(kesvara::pal_transform_guest_layout());
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Transform runtime is already configured");
    }

    kesvara::observe_transform_allocation(pal_pool1_record(0));
    kesvara::observe_transform_frame(ram.span());
    EXPECT_EQ(kesvara::lookup_transform_record(pal_pool1_record(0))->id, 3u);
    EXPECT_TRUE(kesvara::observe_transform_matrix_before(ram.span(), pal_pool1_record(0),
                                                         kesvara::TransformMatrixBuilder::model)
                    .valid);

    // Three tasks started as the task start does, consumed in their order; an
    // audio task from another thread touches no queue; the physical form of a
    // task's list names the same task.
    for (std::uint32_t list : {0x80100000u, 0x80100100u, 0x80100200u}) {
        std::lock_guard lock(kesvara::transform_submission_mutex());
        kesvara::submit_transform_metadata(ram.span(), 1, task_at(list));
        kesvara::submit_menu_sprite_metadata(1, task_at(list), ram.span());
        kesvara::submit_pal_shadow_metadata(ram.span(), 1, task_at(list));
    }
    std::thread audio([&] {
        std::lock_guard lock(kesvara::transform_submission_mutex());
        kesvara::submit_transform_metadata(ram.span(), 2, task_at(0x80100300u));
    });
    audio.join();
    std::uint64_t sequence = 0;
    for (std::uint32_t list : {0x00100000u, 0x80100100u, 0xA0100200u}) {
        const auto snapshot = kesvara::consume_transform_metadata(task_at(list));
        ASSERT_NE(snapshot, nullptr) << std::hex << list;
        EXPECT_EQ(snapshot->task_root, list & 0x1FFFFFFFu);
        EXPECT_GT(snapshot->sequence, sequence);
        sequence = snapshot->sequence;
        EXPECT_EQ(kesvara::consume_menu_sprite_metadata(task_at(list), ram.span()), nullptr);
        EXPECT_EQ(kesvara::consume_pal_shadow_metadata(task_at(list)), nullptr);
    }

    // A cut reaches the runtime: the frames close.
    kesvara::notify_transform_discontinuity();
    EXPECT_FALSE(kesvara::observe_transform_matrix_before(ram.span(), pal_pool1_record(0),
                                                          kesvara::TransformMatrixBuilder::model)
                     .valid);
}

// The menu runtime of the process stays off for an image that is not the
// supported one: a menu screen's draws are not observed and no task carries
// a snapshot.
TEST(MenuSpriteConfiguration, AnotherImageLeavesMenuTrackingOff) {
    std::vector<std::uint8_t> image(0x1000000, 0x5A);
    EXPECT_FALSE(kesvara::configure_menu_sprite_runtime(image));
    EXPECT_FALSE(kesvara::configure_menu_sprite_runtime(std::span(image).first(100)));

    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    set_pal_gfx(ram, 0);
    kesvara::begin_menu_sprite_frame(ram.span());
    EXPECT_FALSE(kesvara::observe_menu_sprite_before(ram.span(), 0x8013C47Cu).valid);
    kesvara::observe_menu_canvas(ram.span(), 1, pal_gfx_base + 8, pal_gfx_base + 8);
    std::lock_guard lock(kesvara::transform_submission_mutex());
    kesvara::submit_menu_sprite_metadata(1, task_at(pal_gfx_base + 8), ram.span());
    EXPECT_EQ(kesvara::consume_menu_sprite_metadata(task_at(pal_gfx_base + 8), ram.span()), nullptr);
}

}  // namespace
