// The render thread's menu-rectangle scope on lavapipe: over two hand-filled
// workloads of consecutive menu frames it answers where each paired call was
// and uploads the workload's RDP parameters with the colours faded for the
// frame's weight, read back from the GPU buffer; every unmet requirement
// leaves it inactive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "buffer_uploader_fixture.hpp"
#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "menu_rect_workload.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

using kesvara::menu_rect_previous;
using kesvara::MenuRectPrevious;
using kesvara::MenuRectRenderScope;
using menu_rect_test::add_projection;
using menu_rect_test::add_rectangle;
using Type = Prism::Projection::Type;

// The fixture fills two slots of a new queue with a previous and a current menu frame, stamps
// both, and links them through the current frame's map. A test opens a scope over them and, while
// it lives, asks menu_rect_previous about calls by index and runs the scope's uploader on the
// worker to read the GPU copy. The negative tests call build() again for each case, then break one
// requirement or one condition for pairing. The order is the same throughout: build, stamp, open,
// ask or upload, close.
constexpr std::uint32_t previous_slot = 0;
constexpr std::uint32_t current_slot = 1;

// The single command entry tags element 1, which no rectangle here uses: the element ids come
// straight from add_rectangle, and only the frame number and epoch matter to these tests.
std::shared_ptr<kesvara::MenuSpriteTaskSnapshot> menu_frame(std::uint64_t number, std::uint64_t epoch) {
    auto snapshot = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
    snapshot->frame_number = number;
    snapshot->epoch = epoch;
    snapshot->commands = {{0x100, 1}};
    return snapshot;
}

std::array<float, 4> colour(const interop::float4& c) { return {c.x, c.y, c.z, c.w}; }

// Owns the queue and both game frames that a scope points at, so a scope has to be closed before
// build() replaces them. The worker comes from the base fixture.
class MenuRectScope : public uploader_test::BufferUploaderTest {
public:
    void SetUp() override {
        BufferUploaderTest::SetUp();
        build();
    }

    // Two consecutive menu frames in slots 0 and 1 of a new queue, under new
    // workload ids (the stamps outlive the queue).
    void build() {
        // The counter is shared by all tests of the process, so no built workload takes an id that
        // an earlier one used. The first build gives 1010 and 1011, restamp_previous turns 1010
        // into 1015, and the next build starts at 1020. The ids 99 and 77 that some cases write
        // lie below them all.
        static std::uint64_t next_id = 1000;
        next_id += 10;
        current = Prism::GameFrame();
        previous = Prism::GameFrame();
        queue = std::make_unique<Prism::WorkloadQueue>();
        // The previous menu frame: element 5 at x = 40, alpha 64; element 6;
        // an untagged rectangle.
        Prism::Workload& before = queue->workloads[previous_slot];
        menu_rect_test::start_workload(before, next_id);
        Prism::Projection& old_menu = add_projection(before, Type::Rectangle);
        // The order of these additions sets the call indices, since add_rectangle numbers a call
        // by the parameters already present: element 5 is call 0, element 6 call 1, the untagged
        // one call 2. The current frame below keeps the same order.
        add_rectangle(before, old_menu, 5, 40, 64.0f);
        add_rectangle(before, old_menu, 6, 100);
        add_rectangle(before, old_menu, 0, 200);
        // The current one: element 5 moved to x = 80 with alpha 192 and
        // another env colour, element 6 showing another frame of its
        // animation, the untagged rectangle in another colour.
        Prism::Workload& now = workload();
        menu_rect_test::start_workload(now, next_id + 1);
        Prism::Projection& menu = add_projection(now, Type::Rectangle);
        add_rectangle(now, menu, 5, 80, 192.0f);
        // Entry 0 belongs to element 5, whose previous env colour is the default (0, 0, 0, 255),
        // so all but the blue channel have something to fade.
        now.drawData.rdpParams[0].envColor = {100, 50, 0, 55};
        // The last argument adds 16 to every texture coordinate. Place and alpha equal those of
        // the previous frame, so the texture alone keeps this call from pairing.
        add_rectangle(now, menu, 6, 100, 64.0f, 16.0f);
        add_rectangle(now, menu, 0, 200, 30.0f);
        // Pairing needs consecutive frame numbers within one epoch: 7 and 8 in epoch 2.
        stamp(previous_slot, 7, 2);
        stamp(current_slot, 8, 2);

        current.workloads = {current_slot};
        // Four entries, of which only the current slot's is mapped; it names the slot that held
        // the same workload one frame earlier.
        current.frameMap.workloads.resize(4);
        current.frameMap.workloads[current_slot].mapped = true;
        current.frameMap.workloads[current_slot].prevWorkloadIndex = previous_slot;
        previous.workloads = {previous_slot};
    }

    void TearDown() override {
        // The workloads hold the buffers that the uploads fill, so the queue goes before the base
        // class takes down what it set up.
        queue.reset();
        BufferUploaderTest::TearDown();
    }

    Prism::Workload& workload() { return queue->workloads[current_slot]; }

    void stamp(std::uint32_t slot, std::uint64_t number, std::uint64_t epoch, bool enabled = true) {
        // The snapshot is a temporary that ends with this statement, so the pointer handed over is
        // good for this call only.
        kesvara::record_menu_workload(&queue->workloads[slot], menu_frame(number, epoch).get(), enabled);
    }

    void restamp_previous(std::uint64_t number, std::uint64_t epoch, bool enabled) {
        // The id changes before the stamp is written, so the new stamp belongs to the new id. The
        // other way round the stamp would be stale and every case would test that instead.
        queue->workloads[previous_slot].id += 5;
        stamp(previous_slot, number, epoch, enabled);
    }

    // The scope comes back on the heap so that the case tables can return it through a
    // std::function. It answers lookups until the caller lets go of it.
    std::unique_ptr<MenuRectRenderScope> open(float t) {
        return std::make_unique<MenuRectRenderScope>(queue.get(), &workload(), &current, &previous, t, worker.get());
    }

    // The workload's GPU copy of its RDP parameters after the scope's upload
    // ran on the worker.
    std::vector<interop::RDPParams> uploaded(Prism::BufferUploader* uploader) {
        // The upload happens here, not when the scope opens, so the scope must still be alive and
        // the buffer may be read only afterwards.
        record({uploader});
        const std::vector<std::uint8_t> bytes = readDeviceBuffer(workload().drawBuffers[Prism::DrawBufferSlot::RDPParams]);
        std::vector<interop::RDPParams> params(workload().drawData.rdpParams.size());
        EXPECT_GE(bytes.size(), params.size() * sizeof(interop::RDPParams));
        // A failed EXPECT_GE does not stop the test, so the copy is capped at the bytes that were
        // read; parameters beyond them stay zero.
        std::memcpy(params.data(), bytes.data(), std::min(bytes.size(), params.size() * sizeof(interop::RDPParams)));
        return params;
    }

    Prism::RenderWorker* render_worker() { return worker.get(); }

    std::unique_ptr<Prism::WorkloadQueue> queue;
    Prism::GameFrame current;
    Prism::GameFrame previous;
};

// Compares the whole struct bit by bit, so a change in any field shows, including those no test
// names.
bool same_bytes(const interop::RDPParams& a, const interop::RDPParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(MenuRectScope, PairedCallsAnswerTheirPreviousPlaceAndTheGpuCopyFadesTheirColours) {
    // Copied before any scope opens, to show later that the workload's own parameters were not
    // written to.
    const std::vector<interop::RDPParams> own = workload().drawData.rdpParams;
    // Both ends of the range are valid weights. The values are exact in binary, and so are the
    // blended colours below, which allows comparing floats for equality.
    for (const float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(t);
        const auto scope = open(t);
        ASSERT_NE(scope->uploader(), nullptr);
        MenuRectPrevious place;
        ASSERT_TRUE(menu_rect_previous(&workload(), 0, place));
        // Rectangle coordinates are pixels times 4. The previous x of 40 gives 160 and its right
        // edge (40 + 16) * 4 = 224; the current place would start at 320.
        EXPECT_EQ(place.ulx, 160);
        EXPECT_EQ(place.uly, 160);
        EXPECT_EQ(place.lrx, 224);
        EXPECT_EQ(place.lry, 224);
        EXPECT_EQ(place.weight, t);
        // The animated call and the untagged one are not paired; another
        // workload has no scope.
        MenuRectPrevious untouched{1, 2, 3, 4, 5.0f};
        EXPECT_FALSE(menu_rect_previous(&workload(), 1, untouched));
        EXPECT_FALSE(menu_rect_previous(&workload(), 2, untouched));
        EXPECT_FALSE(menu_rect_previous(&queue->workloads[previous_slot], 0, untouched));
        // A lookup without an answer must leave the caller's struct as it was, hence the odd
        // starting values.
        EXPECT_EQ(untouched.ulx, 1);
        EXPECT_EQ(untouched.weight, 5.0f);

        const std::vector<interop::RDPParams> gpu = uploaded(scope->uploader());
        ASSERT_EQ(gpu.size(), 3u);
        // A linear blend from the previous alpha to the current one: 64, 96, 128 and 192 for the
        // four weights.
        const float alpha = 64.0f + (192.0f - 64.0f) * t;
        EXPECT_EQ(colour(gpu[0].primColor), (std::array<float, 4>{255, 255, 255, alpha}));
        // Fades from (0, 0, 0, 255) to (100, 50, 0, 55); at 0.25 that is (25, 12.5, 0, 205).
        EXPECT_EQ(colour(gpu[0].envColor),
                  (std::array<float, 4>{100 * t, 50 * t, 0, 255 + (55 - 255) * t}));
        // With the two faded colours put back, the rest of the struct, such as the fog colour,
        // must equal the original byte for byte.
        interop::RDPParams rest = gpu[0];
        rest.primColor = own[0].primColor;
        rest.envColor = own[0].envColor;
        EXPECT_TRUE(same_bytes(rest, own[0]));
        EXPECT_TRUE(same_bytes(gpu[1], own[1]));
        EXPECT_TRUE(same_bytes(gpu[2], own[2]));
        // The workload itself keeps the game's colours.
        EXPECT_TRUE(same_bytes(workload().drawData.rdpParams[0], own[0]));
    }
    MenuRectPrevious after;
    // The last scope ended with the loop body, and its answers ended with it.
    EXPECT_FALSE(menu_rect_previous(&workload(), 0, after));
}

TEST_F(MenuRectScope, AnyUnmetRequirementLeavesTheScopeInactive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<MenuRectRenderScope>(MenuRectScope&)> open;
    };
    const auto at = [](float t) {
        return [t](MenuRectScope& f) { return f.open(t); };
    };
    // Wraps a change to the fixture so that it runs after build() and just before the scope opens
    // at a valid weight; the change is then the one thing that can keep the scope inactive.
    const auto spoiled = [](std::function<void(MenuRectScope&)> spoil) {
        return [spoil](MenuRectScope& f) {
            spoil(f);
            return f.open(0.5f);
        };
    };
    const Case cases[] = {
        {"weight below 0", at(-0.01f)},
        {"weight above 1", at(1.01f)},
        {"NaN weight", at(nan)},
        {"infinite weight", at(inf)},
        {"no queue", [](MenuRectScope& f) {
             return std::make_unique<MenuRectRenderScope>(nullptr, &f.workload(), &f.current, &f.previous, 0.5f,
                                                          f.render_worker());
         }},
        {"no current frame", [](MenuRectScope& f) {
             return std::make_unique<MenuRectRenderScope>(f.queue.get(), &f.workload(), nullptr, &f.previous, 0.5f,
                                                          f.render_worker());
         }},
        {"no previous frame", [](MenuRectScope& f) {
             return std::make_unique<MenuRectRenderScope>(f.queue.get(), &f.workload(), &f.current, nullptr, 0.5f,
                                                          f.render_worker());
         }},
        {"no workload", [](MenuRectScope& f) {
             return std::make_unique<MenuRectRenderScope>(f.queue.get(), nullptr, &f.current, &f.previous, 0.5f,
                                                          f.render_worker());
         }},
        {"unusable stamp", spoiled([](MenuRectScope& f) { f.stamp(current_slot, 9, 2, false); })},
        {"stale stamp", spoiled([](MenuRectScope& f) { f.workload().id = 99; })},
        {"slot not in the current frame", spoiled([](MenuRectScope& f) { f.current.workloads = {2}; })},
        {"frame map not matched",
         spoiled([](MenuRectScope& f) { f.current.frameMap.workloads[current_slot].mapped = false; })},
        {"no frame map", spoiled([](MenuRectScope& f) { f.current.frameMap.workloads.clear(); })},
        {"previous slot out of the ring",
         spoiled([](MenuRectScope& f) { f.current.frameMap.workloads[current_slot].prevWorkloadIndex = 4; })},
        {"previous slot not in the previous frame", spoiled([](MenuRectScope& f) { f.previous.workloads = {3}; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's damage. The scope of that case is already gone by now, so
        // nothing points into the queue being replaced.
        build();
        const auto scope = c.open(*this);
        EXPECT_EQ(scope->uploader(), nullptr);
        MenuRectPrevious place;
        // Call 0 is the one that pairs in an intact setup, so a false answer here comes from the
        // case and not from the call.
        EXPECT_FALSE(menu_rect_previous(&workload(), 0, place));
    }
    // A workload that is not one of the queue's slots.
    auto stranger = std::make_unique<Prism::Workload>();
    stranger->id = 5;
    // Its stamp is usable and carries the frame number and epoch of the real current workload,
    // which leaves its place outside the queue as a reason to refuse it.
    kesvara::record_menu_workload(stranger.get(), menu_frame(8, 2).get(), true);
    MenuRectRenderScope scope(queue.get(), stranger.get(), &current, &previous, 0.5f, worker.get());
    EXPECT_EQ(scope.uploader(), nullptr);
}

TEST_F(MenuRectScope, WithoutAPreviousMenuFrameTheColoursGoUpUnchangedAndNothingIsPaired) {
    struct Case {
        const char* name;
        std::function<void(MenuRectScope&)> spoil;
    };
    // The current workload is frame 8 of epoch 2 and needs a usable stamp for frame 7 of the same
    // epoch. Each case departs from that in one point, on the previous side only, so the scope
    // itself stays active and has an uploader.
    const Case cases[] = {
        // The slot's next workload, stamped afresh.
        {"another epoch", [](MenuRectScope& f) { f.restamp_previous(7, 1, true); }},
        {"a skipped frame", [](MenuRectScope& f) { f.restamp_previous(6, 2, true); }},
        {"previous unusable", [](MenuRectScope& f) { f.restamp_previous(7, 2, false); }},
        {"previous stale", [](MenuRectScope& f) { f.queue->workloads[previous_slot].id = 77; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        c.spoil(*this);
        const auto scope = open(0.5f);
        ASSERT_NE(scope->uploader(), nullptr);
        for (std::uint32_t call = 0; call < 3; ++call) {
            MenuRectPrevious place;
            EXPECT_FALSE(menu_rect_previous(&workload(), call, place));
        }
        const std::vector<interop::RDPParams> gpu = uploaded(scope->uploader());
        ASSERT_EQ(gpu.size(), 3u);
        for (std::uint32_t call = 0; call < 3; ++call) {
            EXPECT_TRUE(same_bytes(gpu[call], workload().drawData.rdpParams[call]));
        }
    }
}

TEST_F(MenuRectScope, AWorkerWithoutDeviceUploadsNothingButStillAnswers) {
    // Kept so that the fixture gets its device back for the second round and for teardown.
    rhi::RenderDevice* const device_of_worker = worker->device;
    for (const bool no_worker : {true, false}) {
        SCOPED_TRACE(no_worker);
        worker->device = nullptr;
        MenuRectRenderScope scope(queue.get(), &workload(), &current, &previous, 0.5f, no_worker ? nullptr : worker.get());
        // Restored before the checks, because a failed ASSERT leaves the function at once. The
        // missing uploader was thus decided when the scope opened.
        worker->device = device_of_worker;
        EXPECT_EQ(scope.uploader(), nullptr);
        MenuRectPrevious place;
        ASSERT_TRUE(menu_rect_previous(&workload(), 0, place));
        EXPECT_EQ(place.ulx, 160);
        EXPECT_EQ(place.weight, 0.5f);
    }
}

TEST_F(MenuRectScope, OfTwoPairsAtOneCallIndexTheFirstAnswers) {
    // Elements 5 and 6 drawn by one call (as a merged call would carry them),
    // both paired: 5 comes first in element order.
    Prism::Projection& menu = workload().fbPairs[0].projections[0];
    // The copy takes the call index along, so elements 5 and 6 both sit at call 0 and share its
    // parameters and texture coordinates.
    menu.gameCalls[1] = menu.gameCalls[0];
    menu.gameCalls[1].callDesc.menuElementId = 6;
    menu.gameCalls[1].callDesc.rect = Prism::FixedRect(0, 0, 64, 64);
    Prism::Projection& old_menu = queue->workloads[previous_slot].fbPairs[0].projections[0];
    old_menu.gameCalls[1] = old_menu.gameCalls[0];
    old_menu.gameCalls[1].callDesc.menuElementId = 6;
    // The same 64 by 64 extent as the current rectangle, so element 6 pairs too. Had its pair
    // answered, ulx would be 400 and uly 4.
    old_menu.gameCalls[1].callDesc.rect = Prism::FixedRect(400, 4, 464, 68);
    const auto matches = [&] {
        const auto scope = open(0.5f);
        MenuRectPrevious place;
        EXPECT_TRUE(menu_rect_previous(&workload(), 0, place));
        return place;
    }();
    EXPECT_EQ(matches.ulx, 160);
    EXPECT_EQ(matches.uly, 160);
}

TEST_F(MenuRectScope, ScopesNestAndTheHooksOpenThemForTheRenderer) {
    Prism::PortHooks hooks;
    kesvara::install_menu_rect_hooks(hooks);
    Prism::PortHooks& installed = Prism::portHooks();
    const Prism::PortHooks saved = installed;
    // The hooks are global to the process and have to be in place before the first port scope
    // opens; the saved set goes back at the end for the tests that follow.
    installed = hooks;
    {
        Prism::PortMenuRectScope outer(queue.get(), &workload(), &current, &previous, 0.75f, worker.get());
        ASSERT_NE(outer.uploader(), nullptr);
        Prism::MenuRectPrevious place;
        ASSERT_TRUE(installed.menuRectPrev(&workload(), 0, place));
        EXPECT_EQ(place.rect.ulx, 160);
        EXPECT_EQ(place.rect.lry, 224);
        EXPECT_EQ(place.weight, 0.75f);
        {
            // An inner scope of another workload hides the outer one (it
            // uploads nothing: one upload per thread at a time).
            Prism::GameFrame other = previous;
            // Maps the previous slot onto itself, so the inner scope finds its slot in both
            // frames. Frame 7 does not follow frame 7, so it has no pairs of its own either.
            other.frameMap.workloads.resize(4);
            other.frameMap.workloads[previous_slot].mapped = true;
            other.frameMap.workloads[previous_slot].prevWorkloadIndex = previous_slot;
            Prism::PortMenuRectScope inner(queue.get(), &queue->workloads[previous_slot], &other, &previous, 0.5f,
                                           nullptr);
            EXPECT_FALSE(installed.menuRectPrev(&workload(), 0, place));
        }
        EXPECT_TRUE(installed.menuRectPrev(&workload(), 0, place));
        // Runs the outer upload once the inner scope has closed, while its own scope is still
        // open; the returned parameters are not needed.
        uploaded(outer.uploader());
    }
    Prism::MenuRectPrevious place;
    EXPECT_FALSE(installed.menuRectPrev(&workload(), 0, place));
    installed = saved;
}

}  // namespace
