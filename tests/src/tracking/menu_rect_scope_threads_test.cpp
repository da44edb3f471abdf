// The render scope of menu rectangles belongs to the thread that opens it:
// another thread, at the same time, gets no answer from it and opens its own
// over the same workloads; both read the stamps a third thread writes again.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "menu_rect_workload.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

using kesvara::menu_rect_previous;
using kesvara::MenuRectPrevious;
using kesvara::MenuRectRenderScope;

TEST(MenuRectScopeThreads, AScopeAnswersOnlyOnItsOwnThread) {
    auto queue = std::make_unique<Prism::WorkloadQueue>();
    std::shared_ptr<kesvara::MenuSpriteTaskSnapshot> snapshots[2];
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        Prism::Workload& w = queue->workloads[slot];
        menu_rect_test::start_workload(w, 5000 + slot);
        Prism::Projection& menu = menu_rect_test::add_projection(w, Prism::Projection::Type::Rectangle);
        menu_rect_test::add_rectangle(w, menu, 3, 40 + 40 * std::int32_t(slot));
        snapshots[slot] = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
        snapshots[slot]->frame_number = 20 + slot;
        snapshots[slot]->epoch = 9;
        snapshots[slot]->commands = {{0x100, 3}};
    }
    // Twice: a stamp map full from earlier tests is cleared at most once.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t slot = 0; slot < 2; ++slot)
            kesvara::record_menu_workload(&queue->workloads[slot], snapshots[slot].get(), true);
    }
    Prism::GameFrame current;
    current.workloads = {1};
    current.frameMap.workloads.resize(4);
    current.frameMap.workloads[1].mapped = true;
    current.frameMap.workloads[1].prevWorkloadIndex = 0;
    Prism::GameFrame previous;
    previous.workloads = {0};
    Prism::Workload* const workload = &queue->workloads[1];

    std::promise<void> opened;
    std::promise<void> other_done;
    std::shared_future<void> other_finished = other_done.get_future().share();
    bool own_answer = false;
    bool other_before = true;
    bool other_inside = false;
    std::thread owner([&] {
        MenuRectRenderScope scope(queue.get(), workload, &current, &previous, 0.5f, nullptr);
        MenuRectPrevious place;
        own_answer = menu_rect_previous(workload, 0, place) && place.ulx == 160;
        opened.set_value();
        other_finished.wait();
    });
    std::thread other([&] {
        opened.get_future().wait();
        MenuRectPrevious place;
        other_before = menu_rect_previous(workload, 0, place);
        {
            MenuRectRenderScope scope(queue.get(), workload, &current, &previous, 0.25f, nullptr);
            other_inside = menu_rect_previous(workload, 0, place) && place.weight == 0.25f;
        }
        other_done.set_value();
    });
    // The graphics thread stamps the same workloads again meanwhile.
    std::thread stamper([&] {
        for (int i = 0; i < 50; ++i) {
            for (std::uint32_t slot = 0; slot < 2; ++slot)
                kesvara::record_menu_workload(&queue->workloads[slot], snapshots[slot].get(), true);
        }
    });
    owner.join();
    other.join();
    stamper.join();
    EXPECT_TRUE(own_answer);
    EXPECT_FALSE(other_before);
    EXPECT_TRUE(other_inside);
}

}  // namespace
