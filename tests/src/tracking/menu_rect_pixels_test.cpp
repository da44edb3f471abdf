// Menu rectangles on screen: the real render thread on lavapipe, with the
// port's menu-rectangle hooks installed, draws a 25 Hz menu at 50 Hz. A
// rectangle tagged as one menu element moves from x = 40 to x = 80 while
// its prim alpha goes from 64 to 192; the frame drawn half-way shows it at
// x = 60 in the colour the CPU combiner reference gives for alpha 128. After
// a discontinuity (a new epoch) it is drawn at its current place and colour.
//
// The first fixture hands the render thread workloads built and stamped by
// the test, so it sees the scope alone. The second makes them the way the
// program does: the game's sprite draws are observed by the menu-sprite
// runtime over guest memory, the task is submitted under the submission
// mutex, and the graphics side consumes its snapshot and walks the display
// list through the interpreter with the menu-sprite bridge installed; the
// State hands the workload to the render thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/menu_sprite_bridge.hpp"
#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/transform_submission.hpp"
#include "menu_sprite_runtime_internal.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_state_graphics.hpp"
#include "prism/prism_user_configuration.hpp"
#include "render_thread_rig.hpp"
#include "rhi_test_device.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"
#include "support/raster_reference.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using namespace render_thread_test;

constexpr std::uint32_t NativeHeight = 240;
constexpr std::int32_t Top = 100;
constexpr std::int32_t Size = 16;
constexpr std::uint32_t GameRate = 25;
constexpr std::int32_t TargetRate = 50;
constexpr std::uint32_t FramesPerGameFrame = 2;
constexpr std::uint32_t Element = 7;

// Colour (prim - 0) x prim alpha + 0, alpha prim alpha, in both cycles.
constexpr std::uint32_t PrimCCL = (3u << 20) | (10u << 15) | (7u << 12) | (7u << 9) | (3u << 5) | 10u;
constexpr std::uint32_t PrimCCH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 15) | (7u << 12) |
                                  (3u << 9) | (7u << 6) | (7u << 3) | 3u;
// One cycle, no dithering.
constexpr std::uint32_t PrimOMH = (3u << 6) | (3u << 4);

// Colour (texel 0 - 0) x prim alpha + 0, alpha prim alpha, in both cycles:
// the sprite drawn through the game's path samples its texels.
constexpr std::uint32_t TexelCCL = (1u << 20) | (10u << 15) | (7u << 12) | (7u << 9) | (1u << 5) | 10u;

// The rectangle's red in 8 bits at a prim alpha, from the CPU reference, for
// a white prim colour and white texels under combiner `ccL`.
int expectedRed(double alpha, std::uint32_t ccL = PrimCCL) {
    raster_reference::Inputs in;
    in.prim = {1.0, 1.0, 1.0, alpha / 255.0};
    in.texel0 = {1.0, 1.0, 1.0, 1.0};
    const raster_reference::Color c = raster_reference::combine({ccL, PrimCCH, 0, PrimOMH, 0}, in);
    return int(std::lround(c.r * 255.0));
}

class MenuRectPixels : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
        saved = Prism::portHooks();
        kesvara::install_menu_rect_hooks(Prism::portHooks());
    }

    void TearDown() override {
        rig.close();
        Prism::portHooks() = saved;
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
        GpuTest::TearDown();
    }

    void open(float scale) {
        rig.open(rhi_test::testDevice().renderInterface.get(), device, [scale](Prism::SharedQueueResources& shared) {
            shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
            shared.userConfig.resolutionMultiplier = scale;
            shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
            shared.userConfig.refreshRateTarget = TargetRate;
            shared.framebufferManager.get(ColorAddress, 3, NativeWidth, NativeHeight)->compatiblePresent = true;
        });
    }

    // One game frame of the menu: the rig's fill over the whole picture in
    // black, then the tagged rectangle at x in the given prim alpha, stamped
    // with the menu frame.
    void queueMenu(std::uint64_t id, std::int32_t x, float alpha, std::uint64_t frameNumber, std::uint64_t epoch) {
        rig.queue(id, 0, NativeHeight, NativeHeight, GameRate, false, ColorAddress, [&](Prism::Workload& w) {
            Prism::FramebufferPair& pair = w.currentFramebufferPair();
            const FixedRect whole(0, 0, NativeWidth * 4, NativeHeight * 4);
            pair.drawColorRect = whole;
            // The fill blackens the whole picture first.
            Prism::GameCall& fill = pair.projections[0].gameCalls[0];
            fill.callDesc.rect = whole;
            fill.callDesc.fillColor = 0x000000FFu;
            Prism::Projection& sprites =
                pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
            sprites.scissorRect = whole;
            Prism::GameCall& call = Prism::growCountedVector(sprites.gameCalls, sprites.gameCallCount);
            call = Prism::GameCall();
            call.callDesc.callIndex = w.gameCallCount++;
            call.callDesc.menuElementId = Element;
            call.callDesc.combine = {PrimCCL, PrimCCH};
            call.callDesc.otherMode = {0, PrimOMH};
            call.shaderDesc = {PrimCCL, PrimCCH, 0, PrimOMH, 0};
            call.callDesc.scissorRect = whole;
            call.callDesc.rect = FixedRect(x * 4, Top * 4, (x + Size) * 4, (Top + Size) * 4);
            call.callDesc.rectDsdx = 1024;
            call.callDesc.rectDtdy = 1024;
            call.callDesc.triangleCount = 2;
            call.rdpVertexStart = std::uint32_t(w.drawData.triPositions.size() / 4);
            constexpr float quad[12] = {-1, 1, 1, 1, -1, -1, 1, -1, 1, 1, -1, -1};
            for (int v = 0; v < 6; v++) {
                const float qx = quad[v * 2], qy = quad[v * 2 + 1];
                w.drawData.triPositions.insert(w.drawData.triPositions.end(), {qx, qy, 0.0f, 1.0f});
                w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(),
                                               {(qx + 1.0f) * 0.5f * Size, (1.0f - qy) * 0.5f * Size});
                w.drawData.triColors.insert(w.drawData.triColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
            }
            interop::RDPParams params;
            std::memset(&params, 0, sizeof params);
            params.primColor = {1.0f, 1.0f, 1.0f, alpha / 255.0f};
            w.drawData.rdpParams.push_back(params);
            w.drawData.renderParams.push_back({PrimCCL, PrimCCH, 0, PrimOMH, 0});
            pair.gameCallCount += 1;
            // The GPU tile records exist in every workload the State
            // finishes; the rectangle samples none.
            w.drawData.rdpTiles.push_back({});
            w.drawData.callTiles.emplace_back();
            w.drawData.gpuTiles.push_back({});

            auto snapshot = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
            snapshot->frame_number = frameNumber;
            snapshot->epoch = epoch;
            snapshot->commands = {{0x1000, Element}};
            kesvara::record_menu_workload(&w, snapshot.get(), true);
        });
    }

    // The display frames of the last game frame in order (see the render
    // thread's interpolation tests): the pair's own target, then the
    // interpolation target.
    std::vector<Prism::RenderTarget*> displayFrames() {
        std::vector<Prism::RenderTarget*> frames;
        frames.push_back(rig.shared->renderTargetManager.get(
            Prism::RenderTargetKey(ColorAddress, NativeWidth, 3, Prism::Framebuffer::Type::Color)));
        std::lock_guard<std::mutex> lock(rig.shared->interpolationMutex);
        const Prism::InterpolationCounters& counters = rig.shared->interpolationSets[rig.shared->currentSet];
        EXPECT_EQ(counters.frameCount, FramesPerGameFrame);
        for (std::uint32_t k = 0; frames.size() < FramesPerGameFrame && k < rig.shared->interpolationTargets.size();
             k++) {
            frames.push_back(rig.shared->interpolationTargets[k].get());
        }
        return frames;
    }

    struct Seen {
        int left = -1;
        int red = -1;
    };

    // The first column of row y whose red is above the background's, and
    // that pixel's red.
    Seen rectangleIn(Prism::RenderTarget* target, std::uint32_t y) {
        const std::vector<std::uint8_t> pixels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        const std::size_t bytes = rhi::RenderFormatSize(target->format);
        for (std::uint32_t x = 0; x < target->width; x++) {
            const std::uint8_t red = pixels[(std::size_t(y) * target->width + x) * bytes];
            if (red > 16) {
                // The middle of the rectangle's first column of whole pixels.
                const std::uint8_t inner = pixels[(std::size_t(y) * target->width + x + 2) * bytes];
                return {int(x), int(inner)};
            }
        }
        return {};
    }

    RenderThreadRig rig;
    Prism::PortHooks saved;
};

TEST_F(MenuRectPixels, TheHalfWayFrameShowsTheRectangleHalfWayInTheHalfWayColour) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        if (scale != 1.0f) {
            rig.close();
        }
        open(scale);
        queueMenu(1, 40, 64.0f, 10, 4);
        rig.waitRendered(1);
        queueMenu(2, 40, 64.0f, 11, 4);
        rig.waitRendered(2);
        queueMenu(3, 80, 192.0f, 12, 4);
        rig.waitRendered(3);
        const std::vector<Prism::RenderTarget*> frames = displayFrames();
        ASSERT_EQ(frames.size(), FramesPerGameFrame);
        const std::uint32_t row = std::uint32_t(scale * (Top + Size / 2));
        const struct {
            double weight;
            double left;
            double alpha;
        } expected[] = {{0.5, 60, 128}, {1.0, 80, 192}};
        for (std::uint32_t i = 0; i < FramesPerGameFrame; i++) {
            SCOPED_TRACE(expected[i].weight);
            const Seen seen = rectangleIn(frames[i], row);
            EXPECT_NEAR(seen.left, scale * expected[i].left, 1.0);
            EXPECT_NEAR(seen.red, expectedRed(expected[i].alpha), 1.0);
        }
    }
}

TEST_F(MenuRectPixels, AfterADiscontinuityTheRectangleIsDrawnWhereItIsNow) {
    open(1.0f);
    queueMenu(1, 40, 64.0f, 10, 4);
    rig.waitRendered(1);
    queueMenu(2, 40, 64.0f, 11, 4);
    rig.waitRendered(2);
    queueMenu(3, 80, 192.0f, 1, 5);
    rig.waitRendered(3);
    const std::vector<Prism::RenderTarget*> frames = displayFrames();
    ASSERT_EQ(frames.size(), FramesPerGameFrame);
    for (Prism::RenderTarget* frame : frames) {
        const Seen seen = rectangleIn(frame, Top + Size / 2);
        EXPECT_NEAR(seen.left, 80, 1.0);
        EXPECT_NEAR(seen.red, expectedRed(192), 1.0);
    }
}

// --- the program's path -----------------------------------------------------------

namespace dl = test_support::dl;
using test_support::SyntheticGuestRam;

constexpr std::uint8_t ExtendedOp = 0x64;
constexpr std::uint32_t BufferA = test_support::pal_gfx_base;
constexpr std::uint32_t SpriteRecord = 0x8013C47Cu;  // the first slot of the game's sprite pool
// The menu's microcode and its data, as the task names them.
constexpr std::uint32_t MenuUcode = 0x80069AD0u;
constexpr std::uint32_t MenuUcodeData = 0x80099EF0u;
constexpr std::uint32_t SpriteTexels = 0x80300000u;

class MenuRectPath : public MenuRectPixels {
protected:
    void SetUp() override {
        MenuRectPixels::SetUp();
        if (HasFatalFailure()) return;
        test_support::set_pal_screen(ram, test_support::PalScreen::low_resolution);
        // What the sprite record points at: the same every frame, so the
        // draw keeps its element.
        ram.set_word(SpriteRecord + 20, 0x80200000u);
        ram.set_word(SpriteRecord + 48, 0x80200100u);
        for (std::uint32_t i = 0; i < Size * Size * 2; i += 4) ram.set_word(SpriteTexels + i, 0xFFFFFFFFu);
    }

    void TearDown() override {
        closeGraphics();
        MenuRectPixels::TearDown();
    }

    // The render thread at `scale`, and the State in front of it with the
    // host's objects: it finishes workloads into the thread's ring.
    void openPath(float scale) {
        open(scale);
        for (auto& uploader : stateUploaders) uploader = std::make_unique<Prism::BufferUploader>(device);
        emulator.framebufferRenderToRAM = false;
        state = std::make_unique<Prism::State>(memory.rdram(), &mi, [] {});
        Prism::State::External ext;
        ext.interpreter = &interpreter;
        ext.device = device;
        ext.framebufferGraphicsWorker = rig.framebufferWorker.get();
        ext.shaderLibrary = rig.library;
        ext.drawDataUploader = stateUploaders[0].get();
        ext.workloadUploader = stateUploaders[1].get();
        ext.tilesUploader = stateUploaders[2].get();
        ext.workloadQueue = rig.workloads.get();
        ext.presentQueue = rig.presents.get();
        ext.rasterShaderCache = rig.environment->cache();
        ext.textureCache = rig.textureCache.get();
        ext.emulatorConfig = &emulator;
        ext.enhancementConfig = &enhancement;
        ext.userConfig = &user;
        state->setup(ext);
        interpreter.setup(state.get());
        rsp = std::make_unique<Prism::RSPOperations>(state.get());
        interpreter.rsp = rsp.get();
        Prism::GBI* gbi = &interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(gbi, true);
        Prism::GBI_F3DEX2::setup(gbi);
        gbi->family = Prism::MicrocodeFamily::F3DEX2;
        rsp->setGBI(gbi);
        interpreter.currentGBI = gbi;
        graphics = std::make_unique<Prism::StateGraphics>(*state, state->ext);
        // The PAL screen the VI shows: 320 x 240.
        Prism::VI vi;
        vi.status = 0x3203;
        vi.origin = ColorAddress;
        vi.width = NativeWidth;
        vi.vSync = 625;
        vi.hStart = 0x006C02ECu;
        vi.vStart = 0x00250205u;
        vi.xScale = 0x200;
        vi.yScale = 0x400;
        state->viHistory.pushVI(vi, NativeWidth);
        // The program's one State numbers its workloads on for the whole
        // process, and the workload stamps rely on it (a slot's address with
        // its number): each State made here goes on from the last.
        rig.workloads->writeSlot().begin(nextWorkloadNumber);
        state->frameCounter = nextWorkloadNumber + 1;
    }

    void closeGraphics() {
        if (state != nullptr) nextWorkloadNumber = state->frameCounter + 1;
        graphics.reset();
        state.reset();
        rsp.reset();
        for (auto& uploader : stateUploaders) uploader.reset();
    }

    // Appends a command at the game's write position.
    void put(const dl::Command& command) {
        const std::uint32_t at = ram.word(test_support::pal_gfx_pointer);
        ram.set_word(at, command.w0);
        ram.set_word(at + 4, command.w1);
        ram.set_word(test_support::pal_gfx_pointer, at + 8);
    }

    // One game frame of the menu, played as the game and its hooks make it:
    // the frame begins, the list's set-up and the black fill are written, the
    // sprite's colour set, then the sprite draw appends its texture rectangle
    // between the hooks' before- and after-call; the list ends and the task
    // is submitted. Then the graphics side takes the task as the renderer
    // context does. Returns the workload's id.
    std::uint64_t playFrame(std::int32_t x, std::uint8_t alpha) {
        test_support::set_pal_gfx(ram, 0, BufferA);
        runtime.begin_frame(ram.span());
        put(dl::rdp::setColorImage(0, 3, NativeWidth, ColorAddress));
        put(dl::rdp::setScissor(0, 0, 0, NativeWidth * 4, NativeHeight * 4));
        put(dl::f3dex2::enableExtended(ExtendedOp));
        put(dl::extended::setRefreshRate(ExtendedOp, GameRate));
        put(dl::rdp::setOtherModes((3u << 20) | PrimOMH, 0));
        put(dl::rdp::setFillColor(0x000000FFu));
        put(dl::rdp::fillRect(0, 0, (NativeWidth - 1) * 4, (NativeHeight - 1) * 4));
        put(dl::rdp::pipeSync());
        put(dl::rdp::setOtherModes(PrimOMH, 0));
        put(dl::rdp::setCombine(std::uint64_t{TexelCCL} << 32 | PrimCCH));
        put(dl::rdp::setPrimColor(0, 0, 0xFFFFFF00u | alpha));

        const kesvara::MenuSpriteObservation observation = runtime.observe_sprite_before(ram.span(), SpriteRecord);
        EXPECT_TRUE(observation.valid);
        // The sprite's 16 x 16 white RGBA16 texels, loaded into tile 0.
        put(dl::rdp::setTextureImage(0, 2, Size, SpriteTexels));
        put(dl::rdp::setTile({.fmt = 0, .siz = 2, .line = Size * 2 / 8, .tmem = 0, .tile = 7}));
        put(dl::rdp::loadSync());
        put(dl::rdp::loadTile(7, 0, 0, (Size - 1) * 4, (Size - 1) * 4));
        put(dl::rdp::pipeSync());
        put(dl::rdp::setTile({.fmt = 0, .siz = 2, .line = Size * 2 / 8, .tmem = 0, .tile = 0}));
        put(dl::rdp::setTileSize(0, 0, 0, (Size - 1) * 4, (Size - 1) * 4));
        for (const dl::Command& command : dl::rdp::texRectList({.ulx = std::uint32_t(x) * 4,
                                                                .uly = Top * 4,
                                                                .lrx = std::uint32_t(x + Size) * 4,
                                                                .lry = (Top + Size) * 4,
                                                                .dsdx = 0x400,
                                                                .dtdy = 0x400})) {
            put(command);
        }
        runtime.observe_after(ram.span(), observation);

        put(dl::rdp::fullSync());
        put(dl::f3dex2::endList());
        const std::uint32_t listStart = BufferA + 8;
        const kesvara::TransformTaskFingerprint task{listStart, MenuUcode, MenuUcodeData,
                                                     ram.word(test_support::pal_gfx_pointer) - listStart};
        {
            std::lock_guard lock(kesvara::transform_submission_mutex());
            runtime.submit(1, task, ram.span());
        }

        // The graphics side sees the same memory.
        std::memcpy(memory.rdram(), ram.rdram(), SyntheticGuestRam::size);
        const auto snapshot =
            runtime.consume(task, std::span<const std::uint8_t>(memory.rdram(), SyntheticGuestRam::size));
        EXPECT_NE(snapshot, nullptr);
        if (snapshot != nullptr) {
            EXPECT_EQ(snapshot->commands.size(), 1u);
        }
        const std::uint32_t data = listStart & 0x7FFFFFu;
        {
            state->rsp->reset();
            kesvara::MenuSpriteBridge bridge(state.get(), interpreter.currentGBI, snapshot, true);
            interpreter.processDisplayLists(data, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + data));
        }
        state->spInterrupt();
        return state->workloadCounter;
    }

    static inline std::uint64_t nextWorkloadNumber = 0;
    SyntheticGuestRam ram;
    kesvara::menu_detail::Runtime runtime{true, 1};
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    std::unique_ptr<Prism::BufferUploader> stateUploaders[3];
    Prism::EmulatorConfiguration emulator;
    Prism::EnhancementConfiguration enhancement;
    Prism::UserConfiguration user;
    Prism::Interpreter interpreter;
    std::unique_ptr<Prism::State> state;
    std::unique_ptr<Prism::RSPOperations> rsp;
    std::unique_ptr<Prism::StateGraphics> graphics;
};

TEST_F(MenuRectPath, TheHalfWayFrameShowsTheObservedSpriteHalfWayInTheHalfWayColour) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        if (scale != 1.0f) {
            closeGraphics();
            rig.close();
        }
        openPath(scale);
        rig.waitRendered(playFrame(40, 64));
        rig.waitRendered(playFrame(40, 64));
        rig.waitRendered(playFrame(80, 192));
        const std::vector<Prism::RenderTarget*> frames = displayFrames();
        ASSERT_EQ(frames.size(), FramesPerGameFrame);
        const std::uint32_t row = std::uint32_t(scale * (Top + Size / 2));
        const struct {
            double weight;
            double left;
            double alpha;
        } expected[] = {{0.5, 60, 128}, {1.0, 80, 192}};
        for (std::uint32_t i = 0; i < FramesPerGameFrame; i++) {
            SCOPED_TRACE(expected[i].weight);
            const Seen seen = rectangleIn(frames[i], row);
            EXPECT_NEAR(seen.left, scale * expected[i].left, 1.0);
            EXPECT_NEAR(seen.red, expectedRed(expected[i].alpha, TexelCCL), 1.0);
        }
    }
}

TEST_F(MenuRectPath, AfterADiscontinuityTheObservedSpriteIsDrawnWhereItIsNow) {
    openPath(1.0f);
    rig.waitRendered(playFrame(40, 64));
    rig.waitRendered(playFrame(40, 64));
    runtime.notify_discontinuity();
    rig.waitRendered(playFrame(80, 192));
    const std::vector<Prism::RenderTarget*> frames = displayFrames();
    ASSERT_EQ(frames.size(), FramesPerGameFrame);
    for (Prism::RenderTarget* frame : frames) {
        const Seen seen = rectangleIn(frame, Top + Size / 2);
        EXPECT_NEAR(seen.left, 80, 1.0);
        EXPECT_NEAR(seen.red, expectedRed(192, TexelCCL), 1.0);
    }
}

}  // namespace
