// The State's GPU side on lavapipe: frames of raw RDP commands through the
// full synchronisation, on the immediate road (rendered at once and written
// back into guest memory) and on the deferred road (uploads only), and the
// screen update's write of a framebuffer the CPU changed.
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <span>
#include <thread>

#include "state_gpu_frame.hpp"
#include "support/coverage_reference.hpp"

namespace state_gpu_test {
namespace {

// Calls f(x, y, inside) for every pixel of the scissor whose coverage by the
// triangle the top-left rule decides for certain: the renderer samples each
// pixel at its top-left corner, and corners within 1/64 pixel of an edge are
// left to the rasteriser's fixed point. Stops at the first fatal failure f
// reports.
template <class F>
void forEachSurePixel(const std::array<dl::rdp::TriangleVertex, 3>& v, F f) {
    using coverage_reference::Point;
    const Point a{v[0].x, v[0].y}, b{v[1].x, v[1].y}, c{v[2].x, v[2].y};
    constexpr double e = 1.0 / 64.0;
    for (std::uint32_t y = 0; y < scissorHeight; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const bool inside = coverage_reference::covers(a, b, c, {double(x), double(y)});
            bool sure = true;
            for (const Point d : {Point{e, e}, Point{-e, e}, Point{e, -e}, Point{-e, -e}}) {
                sure = sure && coverage_reference::covers(a, b, c, {x + d.x, y + d.y}) == inside;
            }
            if (sure) {
                f(x, y, inside);
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(StateGPUTest, ImmediateRoadWritesTheFrameIntoGuestMemory) {
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x1234);
    const std::vector<std::uint16_t> before = pixels(colorAddress, count);
    runRaw(frameCommands(colorAddress));
    EXPECT_EQ(graphics->executedBatches, 1u);

    // Every pixel: the fill, the rectangles in drawing order, and elsewhere
    // the guest memory the frame started from, loaded and written back.
    std::uint32_t drawn = 0;
    for (std::uint32_t y = 0; y < scissorHeight; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            std::uint16_t expected = before[y * width + x];
            if (x >= fillLeft && x <= fillRight && y >= fillTop && y <= fillBottom) {
                expected = fillPixel;
            }
            for (const FlatRect* r : {&rectA, &rectB}) {
                if (r->covers(x, y)) {
                    expected = pixelOf(r->color);
                }
            }
            drawn += expected != before[y * width + x] ? 1 : 0;
            ASSERT_EQ(pixel(colorAddress, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(drawn, 1000u);
}

// A raw RDP triangle, decoded from its edge coefficients, lands where the
// top-left rule puts it: the renderer samples each pixel half a pixel up and
// left of its centre, at its top-left corner. Pixels whose corner lies within
// 1/64 pixel of an edge are left to the rasteriser's fixed point.
TEST_F(StateGPUTest, RawTriangleCoversThePixelsOfTheTopLeftRule) {
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x5A5A);
    const std::vector<std::uint16_t> before = pixels(colorAddress, count);
    const Rgba8 color = {exact5(4), exact5(20), exact5(28), 255};
    using Vertex = dl::rdp::TriangleVertex;
    const std::array<Vertex, 3> v = {Vertex{5.3, 3.25}, Vertex{58.7, 12.5}, Vertex{21.1, 44.75}};
    std::vector<dl::Command> commands = {
        dl::rdp::setColorImage(0, 2, width, colorAddress),
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setOtherModes(oneCycle, 0),
        dl::rdp::setCombine(primitiveCombiner()),
        dl::rdp::setPrimColor(0, 0, (std::uint32_t(color.r) << 24) | (std::uint32_t(color.g) << 16) |
                                        (std::uint32_t(color.b) << 8) | color.a),
    };
    const std::vector<dl::Command> tri = dl::rdp::triangle(v, false, false, false, false);
    commands.insert(commands.end(), tri.begin(), tri.end());
    commands.push_back(dl::rdp::fullSync());
    runRaw(commands);

    std::uint32_t covered = 0, checked = 0;
    forEachSurePixel(v, [&](std::uint32_t x, std::uint32_t y, bool inside) {
        checked++;
        covered += inside ? 1 : 0;
        const std::uint16_t expected = inside ? pixelOf(color) : before[y * width + x];
        ASSERT_EQ(pixel(colorAddress, x, y), expected) << "pixel (" << x << ", " << y << ")";
    });
    EXPECT_GT(covered, 600u);
    EXPECT_GT(checked, count - 100);
}

TEST_F(StateGPUTest, CopiesWithoutTheGPURenderEachPairInABatchOfItsOwn) {
    emulator.framebufferCopyWithGPU = false;
    const std::uint32_t addresses[3] = {0x100000, 0x140000, 0x180000};
    const std::uint16_t fills[3] = {0x0843, 0xF801, 0x07C1};
    std::vector<dl::Command> commands = {dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
                                         dl::rdp::setOtherModes(fillMode, 0)};
    for (int i = 0; i < 3; i++) {
        fillPattern(addresses[i], width * scissorHeight, std::uint32_t(i));
        commands.push_back(dl::rdp::setColorImage(0, 2, width, addresses[i]));
        commands.push_back(dl::rdp::setFillColor((std::uint32_t(fills[i]) << 16) | fills[i]));
        commands.push_back(dl::rdp::fillRect(std::uint32_t(i) * 8 * 4, 2 * 4, (std::uint32_t(i) * 8 + 5) * 4, 9 * 4));
    }
    commands.push_back(dl::rdp::fullSync());
    std::vector<std::uint16_t> before[3];
    for (int i = 0; i < 3; i++) {
        before[i] = pixels(addresses[i], width * scissorHeight);
    }
    runRaw(commands);

    EXPECT_EQ(graphics->executedBatches, 3u);
    for (int i = 0; i < 3; i++) {
        for (std::uint32_t y = 0; y < 10; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const bool filled = x >= std::uint32_t(i) * 8 && x <= std::uint32_t(i) * 8 + 5 && y >= 2 && y <= 9;
                ASSERT_EQ(pixel(addresses[i], x, y), filled ? fills[i] : before[i][y * width + x])
                    << "framebuffer " << i << " pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(StateGPUTest, WithoutRenderToRAMGuestMemoryStaysByteIdentical) {
    emulator.framebufferRenderToRAM = false;
    fillPattern(colorAddress, width * scissorHeight, 77);
    const std::vector<dl::Command> commands = frameCommands(colorAddress);
    dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(commands);
    constexpr std::size_t span = 0x400000;
    const std::uint64_t before = XXH3_64bits(memory.rdram(), span);
    runRaw(commands);
    EXPECT_EQ(graphics->executedBatches, 0u);
    EXPECT_EQ(XXH3_64bits(memory.rdram(), span), before);
}

TEST_F(StateGPUTest, DeferredRoadUploadsTheWorkloadsDrawData) {
    emulator.framebufferRenderToRAM = false;
    runRaw(frameCommands(colorAddress));
    Prism::Workload& w = workloads.workloads[workloads.previousWriteCursor()];
    const Prism::DrawData& data = w.drawData;
    ASSERT_FALSE(data.triPositions.empty());
    ASSERT_FALSE(data.rdpParams.empty());

    auto expectSlot = [&](Prism::DrawBufferSlot slot, const void* expected, std::size_t bytes, const char* what) {
        const Prism::BufferPair& pair = w.drawBuffers[slot];
        ASSERT_NE(pair.buffer, nullptr) << what;
        ASSERT_GE(pair.allocatedSize, bytes) << what;
        const std::vector<std::uint8_t> got = readDeviceBuffer(pair.buffer.get(), bytes);
        EXPECT_EQ(std::memcmp(got.data(), expected, bytes), 0) << what;
    };
    expectSlot(Prism::DrawBufferSlot::TriPositions, data.triPositions.data(),
               data.triPositions.size() * sizeof(float), "triangle positions");
    expectSlot(Prism::DrawBufferSlot::TriColors, data.triColors.data(), data.triColors.size() * sizeof(float),
               "triangle colours");
    expectSlot(Prism::DrawBufferSlot::RDPParams, data.rdpParams.data(),
               data.rdpParams.size() * sizeof(interop::RDPParams), "RDP parameters");
    expectSlot(Prism::DrawBufferSlot::RenderParams, data.renderParams.data(),
               data.renderParams.size() * sizeof(interop::RenderParams), "render parameters");
}

TEST_F(StateGPUTest, ScreenUpdateOfACPUChangedFramebufferStartsWithItsChanges) {
    fillPattern(colorAddress, width * scissorHeight, 5);
    runRaw(frameCommands(colorAddress));

    // The game's processor rewrites three pixels of the shown framebuffer.
    const std::uint16_t written[3] = {0xF801, 0x07C1, 0x003F};
    const std::uint32_t spots[3][2] = {{1, 1}, {30, 2}, {62, 47}};
    for (int i = 0; i < 3; i++) {
        runtime::write_u16(memory.rdram(),
                           runtime::guest_base + colorAddress + 2 * (spots[i][1] * width + spots[i][0]), written[i]);
    }
    const Prism::VI vi = shownColorVI();
    ASSERT_EQ(vi.fbAddress(), colorAddress);
    Prism::Present& present = presents.writeSlot();
    state->updateScreen(vi, false);

    ASSERT_FALSE(present.fbOperations.empty());
    EXPECT_EQ(present.fbOperations.front().type, Prism::FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(present.vi.origin, vi.origin);

    // The State's colour target now holds them.
    Prism::RenderTarget* target = graphics->renderTargetManager.get(
        Prism::RenderTargetKey(colorAddress, width, 2, Prism::Framebuffer::Type::Color));
    ASSERT_FALSE(target->isEmpty());
    const std::vector<std::uint8_t> texels = readTexture(target->texture.get(), target->width, target->height, target->format);
    for (int i = 0; i < 3; i++) {
        if (spots[i][1] >= target->height) {
            continue;
        }
        const std::uint8_t* p = &texels[(std::size_t(spots[i][1]) * target->width + spots[i][0]) * 4];
        const Rgba8 got = {p[0], p[1], p[2], p[3]};
        EXPECT_EQ(pixelOf(got), written[i]) << "pixel " << i;
    }
}

// The game's processor changes the shown framebuffer at every VI while no
// frame draws it again: each screen update pastes that VI's change into the
// framebuffer's target, and its native target reuses the buffers it has
// instead of taking a whole-framebuffer buffer per update. Every other update
// puts back the pixel the frame drew, which reaches the screen only when the
// upload compares with the latest upload rather than an older one.
TEST_F(StateGPUTest, ScreenUpdatesBetweenFramesKeepTheNativeHistoryBounded) {
    fillPattern(colorAddress, width * scissorHeight, 11);
    runRaw(frameCommands(colorAddress));
    constexpr std::uint32_t spotX = 45, spotY = 20;
    ASSERT_TRUE(rectB.covers(spotX, spotY));
    const std::uint16_t drawn = pixelOf(rectB.color);
    ASSERT_EQ(pixel(colorAddress, spotX, spotY), drawn);

    const Prism::VI vi = shownColorVI();
    ASSERT_EQ(vi.fbAddress(), colorAddress);
    Prism::Framebuffer* framebuffer = state->framebufferManager.find(colorAddress);
    ASSERT_NE(framebuffer, nullptr);
    const Prism::NativeTarget* native = graphics->framebuffers.nativeTarget(*framebuffer);
    ASSERT_NE(native, nullptr);

    constexpr int updates = 20;
    for (int i = 0; i < updates; i++) {
        SCOPED_TRACE(i);
        const std::uint16_t written = i % 2 == 0 ? std::uint16_t(0x0843u + 0x0842u * std::uint32_t(i)) : drawn;
        runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * (spotY * width + spotX), written);
        Prism::Present& present = presents.writeSlot();
        state->updateScreen(vi, false);

        ASSERT_FALSE(present.fbOperations.empty());
        EXPECT_EQ(present.fbOperations.front().type, Prism::FramebufferOperation::Type::WriteChanges);
        // The latest contents and the upload compared with them.
        EXPECT_LE(native->readBufferCount, 2u);
        EXPECT_LE(native->readBuffers.size(), 2u);
        Prism::RenderTarget* target = graphics->renderTargetManager.get(
            Prism::RenderTargetKey(colorAddress, width, 2, Prism::Framebuffer::Type::Color));
        ASSERT_FALSE(target->isEmpty());
        const std::vector<std::uint8_t> texels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        const std::uint8_t* p = &texels[(std::size_t(spotY) * target->width + spotX) * 4];
        EXPECT_EQ(pixelOf({p[0], p[1], p[2], p[3]}), written);

        // The present thread's part: the change image goes back to the pool
        // and the slot is done.
        presents.changePool.release(present.fbOperations.front().changeId);
        present.fbOperations.clear();
        presents.threadAdvanceBarrier();
    }
}

// One colour image drawn at two widths in one frame. Guest memory is
// modelled as the pixels of the image at each pair's width: every pair fills
// rectangles of its own layout, in order, and the frame's write-back must
// leave exactly that.
struct WidthFill {
    std::uint32_t width;  // the colour image's width for this pair
    std::uint32_t left, top, right, bottom;  // both inclusive, in that width
    std::uint16_t color;
};

struct TwoWidthsCase {
    bool copyWithGPU;
    // Set between the pairs when both have one width, so that they are two.
    bool depthBetween;
    std::vector<WidthFill> fills;
    // The batches the frame takes, when the case says.
    std::uint32_t batches = 0;
};

class TwoWidthsTest : public StateGPUTest {
protected:
    void run(const TwoWidthsCase& c) {
        constexpr std::uint32_t address = 0x180000, depthAddress = 0x1C0000, rows = 16;
        constexpr std::uint32_t bytes = 64 * rows * 2;
        emulator.framebufferCopyWithGPU = c.copyWithGPU;
        fillPattern(address, bytes / 2, 0x4D);
        std::vector<std::uint8_t> expected(bytes);
        for (std::uint32_t i = 0; i < bytes; i++) {
            expected[i] = runtime::read_u8(memory.rdram(), runtime::guest_base + address + i);
        }
        std::vector<dl::Command> commands = {dl::rdp::setOtherModes(fillMode, 0)};
        for (std::size_t f = 0; f < c.fills.size(); f++) {
            const WidthFill& fill = c.fills[f];
            if (f > 0 && c.depthBetween) {
                commands.push_back(dl::rdp::setDepthImage(depthAddress));
            }
            commands.push_back(dl::rdp::setColorImage(0, 2, fill.width, address));
            commands.push_back(dl::rdp::setScissor(0, 0, 0, fill.width * 4, rows * 4));
            commands.push_back(dl::rdp::setFillColor((std::uint32_t(fill.color) << 16) | fill.color));
            commands.push_back(dl::rdp::fillRect(fill.left * 4, fill.top * 4, fill.right * 4, fill.bottom * 4));
            commands.push_back(dl::rdp::pipeSync());
            for (std::uint32_t y = fill.top; y <= fill.bottom; y++) {
                for (std::uint32_t x = fill.left; x <= fill.right; x++) {
                    const std::size_t at = 2 * (std::size_t(y) * fill.width + x);
                    expected[at] = std::uint8_t(fill.color >> 8);
                    expected[at + 1] = std::uint8_t(fill.color);
                }
            }
        }
        commands.push_back(dl::rdp::fullSync());
        runRaw(commands);
        if (c.batches != 0) {
            EXPECT_EQ(graphics->executedBatches, c.batches);
        }

        std::size_t wrong = 0;
        for (std::uint32_t i = 0; i < bytes; i += 2) {
            const std::uint16_t got = runtime::read_u16(memory.rdram(), runtime::guest_base + address + i);
            const std::uint16_t want = std::uint16_t((expected[i] << 8) | expected[i + 1]);
            if (got != want && wrong++ < 6) {
                ADD_FAILURE() << "guest pixel " << i / 2 << " (" << (i / 2) % 32 << ", " << (i / 2) / 32
                              << " at width 32): " << std::hex << got << ", expected " << want;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
};

// Separate batches (copies without the GPU): the wider pair loads what the
// first wrote back.
TEST_F(TwoWidthsTest, A32WideFillThenTheSameImage64Wide) {
    run({false, false, {{32, 0, 0, 16, 8, 0xF801}, {64, 40, 12, 47, 13, 0x07C1}}});
}

// One batch: the later pair draws only row 0, so only the 11 pixels up to
// its right edge go back; the first pair's 17 x 9 fill stays whole. Eleven
// 16-bit pixels end in half a 32-bit word: the last one goes back too (the
// native read-back used to stop before that word's half holding it, and wrote
// 0 or stale bytes there).
TEST_F(TwoWidthsTest, A32WideFillThenOnlyRow0OfTheSameImage) {
    run({true, true, {{32, 0, 0, 16, 8, 0xF801}, {32, 0, 0, 10, 0, 0x07C1}}});
}

// Pairs of one batch drawn in one row share the image's target with the
// batch's other pairs of that image: what goes back of the row-0 pair holds
// the other pair's drawing wherever the row-0 pair drew nothing, in either
// order, and no flush separates them. (Its record used to narrow to the row's
// drawn width, which made it reload the image from guest memory the batch had
// not written back yet: 5 pixels before it went back as they were before the
// frame, or the earlier row-0 pair's drawing was lost.)
TEST_F(TwoWidthsTest, ARow0PairInsideAnEarlierFillKeepsTheFillBesideIt) {
    run({true, true, {{32, 0, 0, 16, 8, 0xF801}, {32, 5, 0, 10, 0, 0x07C1}}, 1});
}

TEST_F(TwoWidthsTest, AnEarlierRow0PairKeepsItsDrawingBesideALaterFill) {
    run({true, true, {{32, 5, 0, 10, 0, 0x07C1}, {32, 12, 0, 28, 8, 0xF801}}, 1});
}

// A framebuffer's target made anew between two frames holds nothing: the
// next frame clears it and loads every row of guest memory again before it
// draws, so the rows that frame leaves alone go back as guest memory held
// them. Made anew because the second frame draws lower rows (the target
// grows) or because a multisampling update recreated every target. (Both
// used to keep the rows loaded before, and wrote back what the new target
// held there: zeros over the first frame's fill.) Guest memory is modelled as
// the two fills applied in order over the pattern the frames start from.
struct RemadeTargetCase {
    bool updateMultisampling;
    // The second frame's fill rows, both inclusive.
    std::uint32_t top, bottom;
};

class RemadeTargetTest : public StateGPUTest {
protected:
    void run(const RemadeTargetCase& c) {
        const std::uint32_t count = width * scissorHeight;
        fillPattern(colorAddress, count, 0x2B);
        std::vector<std::uint16_t> expected = pixels(colorAddress, count);
        struct Fill {
            std::uint32_t left, top, right, bottom;
            std::uint16_t color;
        };
        const Fill fills[2] = {{4, 0, 40, 9, 0xF801}, {10, c.top, 50, c.bottom, 0x07C1}};
        for (int frame = 0; frame < 2; frame++) {
            const Fill& f = fills[frame];
            if (frame == 1) {
                workloads.threadAdvanceBarrier();
                state->checkRDRAM();
                if (c.updateMultisampling) {
                    // The old target cleared first: whatever of its memory a
                    // new target reuses does not hold the frame's pixels.
                    {
                        Prism::RenderWorkerExecution execution(worker.get());
                        for (auto& [hash, target] : graphics->renderTargetManager.targets) {
                            if (target->type == Prism::Framebuffer::Type::Color && !target->isEmpty()) {
                                target->clearColorTarget(worker.get());
                            }
                        }
                    }
                    state->updateMultisampling();
                    ASSERT_TRUE(graphics->renderTargetManager.targets.empty());
                }
            }
            runRaw(std::vector<dl::Command>{
                dl::rdp::setColorImage(0, 2, width, colorAddress),
                dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
                dl::rdp::setOtherModes(fillMode, 0),
                dl::rdp::setFillColor((std::uint32_t(f.color) << 16) | f.color),
                dl::rdp::fillRect(f.left * 4, f.top * 4, f.right * 4, f.bottom * 4),
                dl::rdp::fullSync(),
            });
            for (std::uint32_t y = f.top; y <= f.bottom; y++) {
                for (std::uint32_t x = f.left; x <= f.right; x++) {
                    expected[y * width + x] = f.color;
                }
            }
        }
        std::uint32_t wrong = 0;
        for (std::uint32_t i = 0; i < count; i++) {
            const std::uint16_t got = pixel(colorAddress, i % width, i / width);
            if (got != expected[i] && wrong++ < 6) {
                ADD_FAILURE() << "pixel (" << i % width << ", " << i / width << ") is " << std::hex << got
                              << ", expected " << expected[i];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(RemadeTargetTest, ALaterFrameDrawingLowerRowsReloadsTheRowsAboveThem) {
    run({false, 15, 19});
}

TEST_F(RemadeTargetTest, AFrameAfterAMultisamplingUpdateReloadsTheRowsItLeavesAlone) {
    run({true, 2, 4});
}

// On the deferred road nothing has given the framebuffer a native target
// when the first screen update finds it changed: the change the present
// carries holds the guest memory it was read from, as the present thread
// pastes it into a cleared target.
TEST_F(StateGPUTest, DeferredRoadFirstScreenUpdateHandsOnTheChangeItRead) {
    emulator.framebufferRenderToRAM = false;
    fillPattern(colorAddress, width * scissorHeight, 7);
    runRaw(frameCommands(colorAddress));
    Prism::Framebuffer* framebuffer = state->framebufferManager.find(colorAddress);
    ASSERT_NE(framebuffer, nullptr);
    const Prism::VI vi = shownColorVI();
    ASSERT_EQ(vi.fbAddress(), colorAddress);
    ASSERT_EQ(framebuffer->width, vi.fbSize().x);

    Prism::Present& present = presents.writeSlot();
    state->updateScreen(vi, false);
    ASSERT_FALSE(present.fbOperations.empty());
    EXPECT_EQ(present.fbOperations.front().type, Prism::FramebufferOperation::Type::WriteChanges);
    const Prism::FramebufferChange* change = presents.changePool.get(present.fbOperations.front().changeId);
    ASSERT_NE(change, nullptr);

    const std::uint32_t rows = std::min(framebuffer->height, scissorHeight);
    ASSERT_GT(rows, 0u);
    Prism::RenderTarget target(colorAddress, Prism::Framebuffer::Type::Color, rhi::RenderMultisampling(), false);
    {
        Prism::RenderWorkerExecution execution(worker.get());
        target.resize(worker.get(), width, rows);
        target.clearColorTarget(worker.get());
        target.copyFromChanges(worker.get(), *change, width, rows, 0, environment->library());
    }
    const std::vector<std::uint8_t> texels = readTexture(target.texture.get(), target.width, target.height, target.format);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < rows; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const std::uint8_t* p = &texels[(std::size_t(y) * target.width + x) * 4];
            const std::uint16_t got = pixelOf({p[0], p[1], p[2], p[3]});
            if (got != pixel(colorAddress, x, y) && wrong++ < 4) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got << ", guest memory "
                              << pixel(colorAddress, x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The present thread holds its present mutex for a whole present, pacing
// sleeps included. A screen update that uploads a framebuffer the CPU
// changed does not wait for it: held here from another thread until the
// update has returned (a hang aborts the program by name).
TEST_F(StateGPUTest, AScreenUpdateUploadsWhileAPresentIsInProgress) {
    fillPattern(colorAddress, width * scissorHeight, 3);
    runRaw(frameCommands(colorAddress));
    runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * (2 * width + 5), 0x07C1);
    const Prism::VI vi = shownColorVI();

    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread presentThread([&] {
        std::lock_guard<std::mutex> lock(presents.presentMutex);
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();

    Prism::Present& present = presents.writeSlot();
    std::promise<void> updated;
    std::future<void> done = updated.get_future();
    std::thread update([&] {
        state->updateScreen(vi, false);
        updated.set_value();
    });
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "the screen update waited for the present in progress\n");
        std::abort();
    }
    update.join();
    release.set_value();
    presentThread.join();

    ASSERT_FALSE(present.fbOperations.empty());
    EXPECT_EQ(present.fbOperations.front().type, Prism::FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(presents.writeCursor, 1u);
}

TEST_F(StateGPUTest, PixelsTheCPUWroteBetweenFramesSurviveTheNextFrame) {
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x4321);
    runRaw(frameCommands(colorAddress));
    workloads.threadAdvanceBarrier();

    // The game's processor rewrites a few pixels; the next task's RAM check
    // finds them before its lists run.
    const std::uint32_t spots[3][2] = {{1, 1}, {45, 20}, {62, 40}};
    const std::uint16_t written[3] = {0xF801, 0x07C1, 0x003F};
    for (int i = 0; i < 3; i++) {
        runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * (spots[i][1] * width + spots[i][0]),
                           written[i]);
    }
    const std::vector<std::uint16_t> before = pixels(colorAddress, count);
    state->checkRDRAM();

    // The second frame draws one small rectangle elsewhere in the same
    // framebuffer; everything else is written back as the GPU holds it.
    const FlatRect small = {2, 30, 6, 34, {exact5(9), exact5(9), exact5(9), 255}};
    const Rgba8& c = small.color;
    runRaw(std::vector<dl::Command>{
        dl::rdp::setColorImage(0, 2, width, colorAddress),
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setOtherModes(oneCycle, 0),
        dl::rdp::setCombine(primitiveCombiner()),
        dl::rdp::setPrimColor(0, 0, (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | c.a),
        dl::rdp::fillRect(small.left * 4, small.top * 4, small.right * 4, small.bottom * 4),
        dl::rdp::fullSync(),
    });
    EXPECT_EQ(graphics->executedBatches, 2u);
    for (std::uint32_t y = 0; y < scissorHeight; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const std::uint16_t expected = small.covers(x, y) ? pixelOf(small.color) : before[y * width + x];
            ASSERT_EQ(pixel(colorAddress, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

// The same between frames that draw only another framebuffer: each task's
// RAM check uploads the few pixels the game's processor rewrote in the first
// one, whose native target is never reset by a frame drawing it; its history
// stays bounded and every change reaches its target.
TEST_F(StateGPUTest, RAMChecksOfAFramebufferNoFrameDrawsKeepItsNativeHistoryBounded) {
    constexpr std::uint32_t otherAddress = 0x1C0000;
    fillPattern(colorAddress, width * scissorHeight, 0x2468);
    runRaw(frameCommands(colorAddress));
    workloads.threadAdvanceBarrier();
    Prism::Framebuffer* framebuffer = state->framebufferManager.find(colorAddress);
    ASSERT_NE(framebuffer, nullptr);
    const Prism::NativeTarget* native = graphics->framebuffers.nativeTarget(*framebuffer);
    ASSERT_NE(native, nullptr);

    constexpr std::uint32_t spotX = 12, spotY = 30;
    const FlatRect small = {2, 2, 6, 6, {exact5(9), exact5(20), exact5(3), 255}};
    const Rgba8& c = small.color;
    constexpr int frames = 8;
    for (int i = 0; i < frames; i++) {
        SCOPED_TRACE(i);
        const std::uint16_t written = std::uint16_t(0x1085u + 0x0842u * std::uint32_t(i));
        runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * (spotY * width + spotX), written);
        state->checkRDRAM();
        runRaw(std::vector<dl::Command>{
            dl::rdp::setColorImage(0, 2, width, otherAddress),
            dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
            dl::rdp::setOtherModes(oneCycle, 0),
            dl::rdp::setCombine(primitiveCombiner()),
            dl::rdp::setPrimColor(
                0, 0, (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | c.a),
            dl::rdp::fillRect(small.left * 4, small.top * 4, small.right * 4, small.bottom * 4),
            dl::rdp::fullSync(),
        });
        workloads.threadAdvanceBarrier();

        EXPECT_LE(native->readBufferCount, 2u);
        EXPECT_LE(native->readBuffers.size(), 2u);
        Prism::RenderTarget* target = graphics->renderTargetManager.get(
            Prism::RenderTargetKey(colorAddress, width, 2, Prism::Framebuffer::Type::Color));
        ASSERT_FALSE(target->isEmpty());
        const std::vector<std::uint8_t> texels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        const std::uint8_t* p = &texels[(std::size_t(spotY) * target->width + spotX) * 4];
        EXPECT_EQ(pixelOf({p[0], p[1], p[2], p[3]}), written);
    }
}

// The game's processor rewrites a quarter or more of a framebuffer's bytes
// between frames: the framebuffer is forgotten, and the next frame rebuilds it
// from guest memory before drawing into it. A few pixels instead are pasted
// into the target the framebuffer keeps.
TEST_F(StateGPUTest, AFramebufferTheCPURewroteAQuarterOfIsRebuiltFromGuestMemory) {
    const std::uint32_t count = width * scissorHeight;
    struct Row {
        const char* name;
        std::uint32_t firstRow, rows;
        bool discarded;
    };
    // Frame 1 draws rows 4..39 of the framebuffer: 40 rows of 128 bytes, a
    // quarter of them is 10 rows.
    const Row table[] = {
        {"a third of the rows: discarded", 12, 14, true},
        {"a row: pasted", 20, 1, false},
    };
    fillPattern(colorAddress, count, 0x2222);
    runRaw(frameCommands(colorAddress));
    workloads.threadAdvanceBarrier();
    const FlatRect small = {50, 36, 58, 44, {exact5(3), exact5(27), exact5(14), 255}};
    const Rgba8& c = small.color;
    std::uint32_t salt = 0x6000;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        for (std::uint32_t i = row.firstRow * width; i < (row.firstRow + row.rows) * width; i++) {
            runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * i,
                               std::uint16_t(~pixel(colorAddress, i % width, i / width) ^ salt++));
        }
        const std::vector<std::uint16_t> before = pixels(colorAddress, count);
        state->rdramCheckPending = true;
        state->checkRDRAM();
        EXPECT_EQ(state->framebufferManager.find(colorAddress) == nullptr, row.discarded);
        EXPECT_EQ(state->framebufferOperations.empty(), row.discarded);

        runRaw(std::vector<dl::Command>{
            dl::rdp::setColorImage(0, 2, width, colorAddress),
            dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
            dl::rdp::setOtherModes(oneCycle, 0),
            dl::rdp::setCombine(primitiveCombiner()),
            dl::rdp::setPrimColor(0, 0, (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) |
                                            (std::uint32_t(c.b) << 8) | c.a),
            dl::rdp::fillRect(small.left * 4, small.top * 4, small.right * 4, small.bottom * 4),
            dl::rdp::fullSync(),
        });
        workloads.threadAdvanceBarrier();
        for (std::uint32_t y = 0; y < scissorHeight; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const std::uint16_t expected = small.covers(x, y) ? pixelOf(small.color) : before[y * width + x];
                ASSERT_EQ(pixel(colorAddress, x, y), expected) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(StateGPUTest, TileCopyHoldsTheFramebufferRectangleItCovers) {
    fillPattern(colorAddress, width * scissorHeight, 0x777);
    runRaw(frameCommands(colorAddress));

    // A load of texels from the framebuffer: a tile copy of its rectangle
    // (8, 10) - (40, 30), recorded as the screen update records operations.
    Prism::FramebufferManager& manager = state->framebufferManager;
    Prism::FramebufferTile tile;
    tile.address = colorAddress;
    tile.siz = 2;
    tile.left = 8;
    tile.top = 10;
    tile.right = 40;
    tile.bottom = 30;
    tile.lineWidth = width;
    const std::uint64_t id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
    Prism::Present present;
    present.fbOperations.push_back(Prism::FramebufferManager::makeTileCopyTMEM(id, tile));
    graphics->performPresentOperations(manager, present);

    const Prism::FramebufferManager::TileCopy& copy = manager.tileCopies.at(id);
    const Prism::TileCopyTextures* textures = Prism::TileCopyTextures::of(copy);
    ASSERT_NE(textures, nullptr);
    ASSERT_EQ(copy.width, tile.right - tile.left);
    ASSERT_EQ(copy.height, tile.bottom - tile.top);
    const std::vector<std::uint8_t> texels =
        readTexture(textures->texture.get(), copy.textureWidth, copy.textureHeight,
                    Prism::RenderTarget::colorBufferFormat(false));
    for (std::uint32_t y = 0; y < copy.height; y++) {
        for (std::uint32_t x = 0; x < copy.width; x++) {
            const std::uint8_t* p = &texels[(std::size_t(y) * copy.textureWidth + x) * 4];
            ASSERT_EQ(pixelOf({p[0], p[1], p[2], p[3]}), pixel(colorAddress, tile.left + x, tile.top + y))
                << "texel (" << x << ", " << y << ")";
        }
    }
}

// A tile copy of a framebuffer last drawn as depth, at resolution scales 2
// and 3: its depth target goes into its colour target over the rectangle last
// written, which the render thread stores in target pixels (the drawn native
// rectangle times the scale), and nowhere else; the tile copy then holds the
// colour target. The copy, read back, shows the depth (the far plane's word
// read as 16-bit colour) on exactly the drawn rectangle times the scale.
TEST_F(StateGPUTest, ATileCopyOfADepthDrawnFramebufferTakesTheDepthOverTheLastWrittenTargetPixels) {
    namespace fb = test_support::framebuffer;
    namespace texel = test_support::texel;
    constexpr std::uint32_t address = 0x180000, fbWidth = 32, fbHeight = 16;
    // The pair drew native pixels [5, 17) x [3, 11).
    constexpr std::uint32_t drawnLeft = 5, drawnTop = 3, drawnRight = 17, drawnBottom = 11;
    const std::uint32_t far = fb::encodeDepth(1.0);
    for (const std::uint32_t scale : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        Prism::FramebufferManager manager;
        Prism::RenderTargetManager targets;
        Prism::FramebufferGPU gpu(worker.get(), environment->library(), &targets, nullptr);
        Prism::Framebuffer* framebuffer = manager.get(address, 2, fbWidth, fbHeight);
        framebuffer->lastWriteType = Prism::Framebuffer::Type::Depth;
        // Its 10.2 fixed-point rectangle times the scale, as the render
        // thread stores it.
        const float s = float(scale);
        framebuffer->lastWriteRect =
            Prism::FixedRect(std::int32_t(float(drawnLeft * 4) * s), std::int32_t(float(drawnTop * 4) * s),
                             std::int32_t(float(drawnRight * 4) * s), std::int32_t(float(drawnBottom * 4) * s));

        // Both targets at the scaled size already, so the copy's set-up grows
        // neither and reloads nothing: the colour target cleared, the depth
        // target at the far plane.
        std::uint32_t targetWidth = 0, targetHeight = 0, misalignment = 0;
        Prism::RenderTarget::computeScaledSize(fbWidth, fbHeight, {s, s}, targetWidth, targetHeight, misalignment);
        ASSERT_EQ(targetWidth, fbWidth * scale);
        ASSERT_EQ(targetHeight, fbHeight * scale);
        Prism::RenderTarget* color = gpu.target(*framebuffer, Prism::Framebuffer::Type::Color);
        Prism::RenderTarget* depth = gpu.target(*framebuffer, Prism::Framebuffer::Type::Depth);
        {
            Prism::RenderWorkerExecution execution(worker.get());
            for (Prism::RenderTarget* target : {color, depth}) {
                ASSERT_TRUE(target->resize(worker.get(), targetWidth, targetHeight));
                target->resolutionScale = {s, s};
            }
            color->clearColorTarget(worker.get());
            depth->clearDepthTarget(worker.get());
        }
        const std::vector<std::uint8_t> before =
            readTexture(color->texture.get(), color->width, color->height, color->format);
        const std::uint32_t cleared = fb::encodeColor(texel::RGBA, 2, {before[0], before[1], before[2], before[3]});
        ASSERT_NE(cleared, far);

        // A tile over the whole framebuffer, copied as the render thread
        // records a pair's operations.
        Prism::FramebufferTile tile;
        tile.address = address;
        tile.siz = 2;
        tile.left = 0;
        tile.top = 0;
        tile.right = fbWidth;
        tile.bottom = fbHeight;
        tile.lineWidth = fbWidth;
        const std::uint64_t id = manager.findTileCopyId(fbWidth, fbHeight);
        const std::vector<Prism::FramebufferOperation> operations = {
            Prism::FramebufferManager::makeTileCopyTMEM(id, tile)};
        {
            Prism::RenderWorkerExecution execution(worker.get());
            gpu.recording = true;
            const Prism::FramebufferManager::Recording& recording = manager.performOperations(
                gpu.changeFactory, manager.changePool, nullptr, operations, gpu, s, s, 0, 1, false);
            ASSERT_EQ(recording.copies.size(), 1u);
            EXPECT_TRUE(recording.copies[0].fromDepth);
            EXPECT_FALSE(recording.copies[0].reloadColor);
            EXPECT_FALSE(recording.copies[0].reloadDepth);
            gpu.record(manager, recording, 1);
            gpu.recording = false;
        }
        EXPECT_TRUE(gpu.resizedTargets.empty());

        const Prism::FramebufferManager::TileCopy& copy = manager.tileCopies.at(id);
        const Prism::TileCopyTextures* textures = Prism::TileCopyTextures::of(copy);
        ASSERT_NE(textures, nullptr);
        ASSERT_EQ(copy.width, targetWidth);
        ASSERT_EQ(copy.height, targetHeight);
        const std::vector<std::uint8_t> texels = readTexture(textures->texture.get(), copy.textureWidth,
                                                             copy.textureHeight, Prism::RenderTarget::colorBufferFormat(false));
        std::uint32_t wrong = 0, depthPixels = 0;
        for (std::uint32_t y = 0; y < copy.height; y++) {
            for (std::uint32_t x = 0; x < copy.width; x++) {
                const bool written = x >= drawnLeft * scale && x < drawnRight * scale && y >= drawnTop * scale &&
                                     y < drawnBottom * scale;
                const std::uint8_t* p = &texels[(std::size_t(y) * copy.textureWidth + x) * 4];
                const std::uint32_t got = fb::encodeColor(texel::RGBA, 2, {p[0], p[1], p[2], p[3]});
                const std::uint32_t expected = written ? far : cleared;
                depthPixels += written ? 1 : 0;
                if (got != expected && wrong++ < 4) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is " << got << ", expected " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(depthPixels, (drawnRight - drawnLeft) * (drawnBottom - drawnTop) * scale * scale);
    }
}

// A framebuffer A drawn in one frame and read in the next: texture memory
// loaded from a rectangle of A's rows as RGBA16, and a copy-mode rectangle
// that keeps the pixel size draws it into another framebuffer B. B's guest
// memory holds A's pixels byte for byte; the rest of B stays as it was.
TEST_F(StateGPUTest, AFramebufferDrawnInOneFrameIsCopiedIntoAnotherInTheNext) {
    constexpr std::uint32_t targetAddress = 0x1C0000;
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x1111);
    fillPattern(targetAddress, count, 0x7777);
    const std::vector<std::uint16_t> targetBefore = pixels(targetAddress, count);
    runRaw(frameCommands(colorAddress));
    workloads.threadAdvanceBarrier();
    state->checkRDRAM();
    EXPECT_TRUE(state->framebufferOperations.empty());

    // A's texels (24..55) x (2..33), across both flat rectangles and the
    // fill's edge, copied to B's (4..35) x (10..41).
    namespace texel = test_support::texel;
    constexpr std::uint32_t s0 = 24, t0 = 2, copyWidth = 32, copyHeight = 32, x0 = 4, y0 = 10;
    constexpr std::uint32_t copyMode = (2u << 20) | ditherOff;
    const dl::rdp::TileDescriptor load = {.fmt = texel::RGBA, .siz = 2, .line = copyWidth * 2 / 8, .tmem = 0, .tile = 7};
    dl::rdp::TileDescriptor render = load;
    render.tile = 0;
    const dl::rdp::TexRect rect = {.ulx = x0 * 4, .uly = y0 * 4, .lrx = (x0 + copyWidth - 1) * 4,
                                   .lry = (y0 + copyHeight - 1) * 4, .tile = 0, .s = std::int16_t(s0 << 5),
                                   .t = std::int16_t(t0 << 5), .dsdx = 4 << 10, .dtdy = 1 << 10};
    const std::array<dl::Command, 2> rectCommands = dl::rdp::texRectRaw(rect);
    runRaw(std::vector<dl::Command>{
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4), dl::rdp::setColorImage(0, 2, width, targetAddress),
        dl::rdp::setOtherModes(copyMode, 0), dl::rdp::setTextureImage(texel::RGBA, 2, width, colorAddress),
        dl::rdp::setTile(load), dl::rdp::loadSync(),
        dl::rdp::loadTile(7, s0 * 4, t0 * 4, (s0 + copyWidth - 1) * 4, (t0 + copyHeight - 1) * 4),
        dl::rdp::setTile(render),
        dl::rdp::setTileSize(0, s0 * 4, t0 * 4, (s0 + copyWidth - 1) * 4, (t0 + copyHeight - 1) * 4),
        rectCommands[0], rectCommands[1], dl::rdp::fullSync()});

    // The copy read A's pixels from a tile copy of A, not from texture memory
    // loaded from guest memory.
    Prism::Workload& second = workloads.workloads[workloads.previousWriteCursor()];
    ASSERT_GE(second.drawData.callTiles.size(), 1u);
    EXPECT_TRUE(second.drawData.callTiles.back().tileCopyUsed);

    std::uint32_t drawnByFrameOne = 0;
    for (std::uint32_t y = 0; y < scissorHeight; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const bool covered = x >= x0 && x < x0 + copyWidth && y >= y0 && y < y0 + copyHeight;
            const std::uint16_t expected =
                covered ? pixel(colorAddress, s0 + (x - x0), t0 + (y - y0)) : targetBefore[y * width + x];
            drawnByFrameOne += covered && (rectA.covers(s0 + (x - x0), t0 + (y - y0)) ||
                                           rectB.covers(s0 + (x - x0), t0 + (y - y0)))
                                   ? 1
                                   : 0;
            ASSERT_EQ(pixel(targetAddress, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(drawnByFrameOne, 500u);
}

// Tile copies read again at other sizes and formats: each row's bits
// regrouped into pixels of the new size and decoded in the new format, against
// the reference's reading of the same guest bytes.
class TileReadingTest : public StateGPUTest {
protected:
    struct Reading {
        const char* name;
        std::uint8_t siz, fmt;
    };

    static Prism::FramebufferTile tileOf(std::uint32_t address, std::uint8_t siz) {
        Prism::FramebufferTile tile;
        tile.address = address;
        tile.siz = siz;
        tile.left = 4;
        tile.top = 2;
        tile.right = 36;
        tile.bottom = 22;
        tile.lineWidth = width;
        tile.ditherPattern = 3;
        return tile;
    }

    // The tile's rows as the framebuffer's pixel values in guest memory.
    std::vector<std::vector<std::uint32_t>> sourceRows(const Prism::FramebufferTile& tile) const {
        std::vector<std::vector<std::uint32_t>> rows;
        const std::uint32_t bytes = tile.siz == 3 ? 4 : 2;
        for (std::uint32_t y = tile.top; y < tile.bottom; y++) {
            std::vector<std::uint32_t>& row = rows.emplace_back();
            for (std::uint32_t x = tile.left; x < tile.right; x++) {
                const std::uint32_t at = runtime::guest_base + tile.address + bytes * (y * width + x);
                row.push_back(bytes == 4 ? runtime::read_u32(memory.rdram(), at) : runtime::read_u16(memory.rdram(), at));
            }
        }
        return rows;
    }

    // The copy `id` holds the rows of `siz`-bit values read as `reading`,
    // each channel within 1 of the reference decode.
    void expectReading(std::uint64_t id, const std::vector<std::vector<std::uint32_t>>& rows, std::uint8_t siz,
                       const Reading& reading) {
        SCOPED_TRACE(reading.name);
        const Prism::FramebufferManager::TileCopy& copy = state->framebufferManager.tileCopies.at(id);
        const Prism::TileCopyTextures* textures = Prism::TileCopyTextures::of(copy);
        ASSERT_NE(textures, nullptr);
        const std::uint32_t rowBits = std::uint32_t(rows[0].size()) * test_support::framebuffer::bits(siz);
        ASSERT_EQ(copy.width, rowBits / test_support::framebuffer::bits(reading.siz));
        ASSERT_EQ(copy.height, rows.size());
        const std::vector<std::uint8_t> texels = readTexture(textures->texture.get(), copy.textureWidth,
                                                             copy.textureHeight, Prism::RenderTarget::colorBufferFormat(false));
        for (std::uint32_t y = 0; y < copy.height; y++) {
            const std::vector<std::uint32_t> values = test_support::framebuffer::reinterpretRow(rows[y], siz, reading.siz);
            ASSERT_EQ(values.size(), copy.width);
            for (std::uint32_t x = 0; x < copy.width; x++) {
                const Rgba8 e = test_support::framebuffer::decodeColor(reading.fmt, reading.siz, values[x]);
                const std::uint8_t* p = &texels[(std::size_t(y) * copy.textureWidth + x) * 4];
                const std::uint8_t expected[4] = {e.r, e.g, e.b, e.a};
                for (int c = 0; c < 4; c++) {
                    ASSERT_NEAR(int(p[c]), int(expected[c]), 1)
                        << "texel (" << x << ", " << y << ") channel " << c << " of value " << values[x];
                }
            }
        }
    }

    // Copies the tile of the framebuffer of `siz`-bit pixels at `address`,
    // reads that copy again as each of `readings` and checks every reading.
    void expectReadings(std::uint32_t address, std::uint8_t siz, std::span<const Reading> readings) {
        Prism::FramebufferManager& manager = state->framebufferManager;
        const Prism::FramebufferTile tile = tileOf(address, siz);
        const std::uint64_t sourceId = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        Prism::Present present;
        present.fbOperations.push_back(Prism::FramebufferManager::makeTileCopyTMEM(sourceId, tile));
        for (std::size_t k = 0; k < readings.size(); k++) {
            present.fbOperations.push_back(Prism::FramebufferManager::makeTileReintepretation(
                sourceId, siz, test_support::texel::RGBA, sourceId + 100 + k, readings[k].siz, readings[k].fmt, false,
                false, noShift, noMask, 0, 0));
        }
        graphics->performPresentOperations(manager, present);
        const auto rows = sourceRows(tile);
        for (std::size_t k = 0; k < readings.size(); k++) {
            expectReading(sourceId + 100 + k, rows, siz, readings[k]);
        }
    }

    static constexpr std::uint32_t noShift[2] = {0, 0};
    static constexpr std::uint32_t noMask[2] = {0, 0};
};

namespace texel = test_support::texel;

TEST_F(TileReadingTest, ReinterpretedTileCopiesReadTheFramebuffersBitsAgain) {
    fillPattern(colorAddress, width * scissorHeight, 0x2468);
    runRaw(frameCommands(colorAddress));

    const Reading readings[] = {{"IA8", 1, texel::IA}, {"I8", 1, texel::I}, {"IA4", 0, texel::IA},
                                {"RGBA32", 3, texel::RGBA}};
    expectReadings(colorAddress, 2, readings);
}

// The other way: a 32-bit framebuffer read as 16-bit pixels, every word's
// halves two pixels of the new format (the test above reads 16-bit pixels as
// 32-bit words).
TEST_F(TileReadingTest, A32BitFramebufferReadAs16BitPixels) {
    constexpr std::uint32_t address = 0x1C0000;
    for (std::uint32_t i = 0; i < width * scissorHeight; i++) {
        runtime::write_u32(memory.rdram(), runtime::guest_base + address + 4 * i, i * 2654435761u);
    }
    // A fill over the tile's full height, so the framebuffer spans every row
    // the copy reads; the pattern stays on both sides of it.
    const std::uint32_t fill = 0x8040C0FFu;
    const std::vector<dl::Command> frame = {
        dl::rdp::setColorImage(0, 3, width, address), dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setOtherModes(fillMode, 0),          dl::rdp::setFillColor(fill),
        dl::rdp::fillRect(12 * 4, 0, 24 * 4, 30 * 4), dl::rdp::fullSync()};
    runRaw(frame);
    ASSERT_EQ(runtime::read_u32(memory.rdram(), runtime::guest_base + address + 4 * (6 * width + 12)), fill);

    const Reading readings[] = {{"RGBA16", 2, texel::RGBA}, {"IA16", 2, texel::IA}};
    expectReadings(address, 3, readings);
}

// A framebuffer A drawn and then read by draws into another framebuffer B,
// at another pixel size or through a palette: each reading loads texture
// memory from rows of A the way games load such textures, and a texture
// rectangle draws its texels 1:1 into its own band of B. B's pixels are the
// reference decode of A's bits in the new reading, written back as 16-bit
// RGBA (a palette's 16-bit entries land as they are).
TEST_F(StateGPUTest, FramebufferReadAtOtherSizesAndThroughAPaletteIsDrawnIntoAnother) {
    namespace fb = test_support::framebuffer;
    constexpr std::uint32_t targetAddress = 0x1C0000, paletteAddress = 0x1E0000;
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x3579);
    fillPattern(targetAddress, count, 0x8642);
    const std::vector<std::uint16_t> before = pixels(targetAddress, count);

    // 256 palette entries of every bit, alpha bits of both values.
    std::vector<std::uint16_t> palette(256);
    for (std::uint32_t i = 0; i < 256; i++) {
        palette[i] = std::uint16_t((i * 0x9E37u + 0x1234u) ^ (i >> 3));
        runtime::write_u16(memory.rdram(), runtime::guest_base + paletteAddress + 2 * i, palette[i]);
    }

    // Each reading: the texel format and size it draws, its 4-bit palette,
    // the rows of A it loads (top, count; loaded tiles are as many 16-bit
    // pixels wide as make one row of B in the drawn size, blocks whole rows)
    // and B's band (first row). A band that ends one row short of the
    // scissor is widened to it (the "Fix LR with Scissor" enhancement, on by
    // default): B's last row is drawn too, from the tile's last row, where
    // t clamps at the tile's size; the pair covers, loads and writes back
    // all of B's rows. A reading marked `again` loads nothing: it reads what
    // the reading before it loaded, the same tile copy, in its own size,
    // format or palette mode, and shows its own texels, not the other's
    // (drawn into rows of B the other bands leave free).
    struct Reading {
        const char* name;
        std::uint32_t fmt, siz, palette;
        bool block;
        std::uint32_t sourceTop, rows, targetTop;
        bool again = false;
        std::uint32_t tlut = 2u << 14;  // the palette mode of CI readings: RGBA16
    };
    constexpr std::uint32_t tlutIa16 = 3u << 14;
    const Reading readings[] = {
        {"IA8", texel::IA, 1, 0, false, 3, 4, 0},
        {"I8 of the IA8 reading's copy", texel::I, 1, 0, false, 3, 1, 4, true},
        {"I8", texel::I, 1, 0, false, 14, 4, 5},
        {"RGBA32", texel::RGBA, 3, 0, true, 20, 4, 10},
        {"CI8", texel::CI, 1, 0, false, 30, 4, 15},
        {"CI8 through an IA16 palette, of the CI8 reading's copy", texel::CI, 1, 0, false, 30, 1, 9, true, tlutIa16},
        {"I4", texel::I, 0, 0, false, 5, 4, 20},
        {"I8 of the I4 reading's copy", texel::I, 1, 0, false, 5, 1, 14, true},
        {"CI4", texel::CI, 0, 0, false, 9, 4, 25},
        {"CI4 palette 5", texel::CI, 0, 5, false, 24, 4, 30},
        {"CI4 palette 15", texel::CI, 0, 15, false, 40, 4, 35},
        {"IA8 widened to the scissor", texel::IA, 1, 0, false, 33, 4, 43},
    };
    // A's frame, then the readings in the same list: A's pair closes first,
    // with its dither mode (none) counted for the copies.
    std::vector<dl::Command> commands = frameCommands(colorAddress);
    commands.pop_back();
    auto add = [&](std::initializer_list<dl::Command> list) { commands.insert(commands.end(), list); };
    add({dl::rdp::pipeSync(), dl::rdp::setColorImage(0, 2, width, targetAddress), dl::rdp::setCombine(texelCombiner())});
    std::vector<std::uint32_t> loadedWidth, drawnWidth;
    std::uint32_t loaded = 0, line = 0, loadedRows = 0;
    for (const Reading& r : readings) {
        const bool indexed = r.fmt == texel::CI;
        add({dl::rdp::pipeSync(), dl::rdp::setOtherModes(oneCycle | (indexed ? r.tlut : 0), 0)});
        if (indexed && !r.again) {
            add({dl::rdp::setTextureImage(texel::RGBA, 2, 1, paletteAddress),
                 dl::rdp::setTile({.fmt = texel::RGBA, .siz = 0, .line = 0, .tmem = 256, .tile = 7}),
                 dl::rdp::loadSync(), dl::rdp::loadTLUT(7, 0, 0, 255 << 2, 0)});
        }
        // B's row drawn from the loaded texels, in 16-bit pixels of A; a
        // reading `again` keeps the texture memory and the tile's rows of the
        // one before and draws its first `rows` of them.
        if (!r.again) {
            loadedRows = r.rows;
        }
        if (!r.again && r.block) {
            // Whole rows as 32-bit texels: half as many per row as A has pixels.
            loaded = width;
            line = loaded / 8;
            add({dl::rdp::setTextureImage(texel::RGBA, 3, width / 2, colorAddress),
                 dl::rdp::setTile({.fmt = texel::RGBA, .siz = 3, .line = 0, .tmem = 0, .tile = 7}),
                 dl::rdp::loadSync(), dl::rdp::loadBlock(7, 0, r.sourceTop, r.rows * width / 2 - 1, 0)});
        } else if (!r.again) {
            // 16-bit texels loaded, drawn as several narrower ones each.
            loaded = width * fb::bits(r.siz) / 16;
            line = loaded * 2 / 8;
            add({dl::rdp::setTextureImage(texel::RGBA, 2, width, colorAddress),
                 dl::rdp::setTile({.fmt = texel::RGBA, .siz = 2, .line = line, .tmem = 0, .tile = 7}),
                 dl::rdp::loadSync(),
                 dl::rdp::loadTile(7, 0, r.sourceTop * 4, (loaded - 1) * 4, (r.sourceTop + r.rows - 1) * 4)});
        }
        const std::uint32_t texels = loaded * 16 / fb::bits(r.siz);
        loadedWidth.push_back(loaded);
        drawnWidth.push_back(texels);
        // Point samples at texel centres (s and t start at one half).
        const dl::rdp::TexRect rect = {.ulx = 0, .uly = r.targetTop * 4, .lrx = texels * 4,
                                       .lry = (r.targetTop + r.rows) * 4, .tile = 0, .s = 16, .t = 16,
                                       .dsdx = 1 << 10, .dtdy = 1 << 10};
        const std::array<dl::Command, 2> rectCommands = dl::rdp::texRectRaw(rect);
        add({dl::rdp::setTile({.fmt = r.fmt, .siz = r.siz, .line = line, .tmem = 0, .tile = 0, .palette = r.palette}),
             dl::rdp::setTileSize(0, 0, 0, (texels - 1) * 4, (loadedRows - 1) * 4), rectCommands[0], rectCommands[1]});
    }
    commands.push_back(dl::rdp::fullSync());
    runRaw(commands);
    std::vector<bool> drawn(count, false);
    for (std::size_t k = 0; k < std::size(readings); k++) {
        const Reading& r = readings[k];
        SCOPED_TRACE(r.name);
        const bool widened = r.targetTop + r.rows + 1 == scissorHeight;
        for (std::uint32_t y = 0; y < r.rows + (widened ? 1 : 0); y++) {
            std::vector<std::uint32_t> row;
            for (std::uint32_t x = 0; x < loadedWidth[k]; x++) {
                row.push_back(pixel(colorAddress, x, r.sourceTop + std::min(y, r.rows - 1)));
            }
            const std::vector<std::uint32_t> values = fb::reinterpretRow(row, 2, r.siz);
            ASSERT_EQ(values.size(), drawnWidth[k]);
            for (std::uint32_t x = 0; x < drawnWidth[k]; x++) {
                std::uint32_t expected = 0;
                if (r.fmt != texel::CI) {
                    expected = fb::encodeColor(texel::RGBA, 2, fb::decodeColor(r.fmt, r.siz, values[x]));
                } else {
                    const std::uint16_t entry = palette[(r.siz == 0 ? 16 * r.palette : 0) + values[x]];
                    expected = r.tlut == tlutIa16 ? fb::encodeColor(texel::RGBA, 2, texel::ia16(entry)) : entry;
                }
                ASSERT_EQ(pixel(targetAddress, x, r.targetTop + y), expected)
                    << "pixel (" << x << ", " << r.targetTop + y << ") of value " << values[x];
                drawn[(r.targetTop + y) * width + x] = true;
            }
        }
    }
    for (std::uint32_t i = 0; i < count; i++) {
        if (!drawn[i]) {
            ASSERT_EQ(pixel(targetAddress, i % width, i / width), before[i]) << "untouched pixel " << i;
        }
    }
}

// A 16 x 16 CI4 image drawn 1:1 by texture rectangles at native resolution
// into a 320-pixel-wide framebuffer: each pixel of a rectangle at x0 shows
// texel x - x0 of its row, wherever the rectangle stands. Pixel centres lie
// exactly on texel edges there (the renderer samples each pixel at its
// top-left corner), so a texture coordinate interpolated a rounding error
// short of an edge would show the texel before it.
TEST_F(StateGPUTest, TextureRectanglesShowEachTexelAtItsOwnPixelWhereverTheyStand) {
    namespace texel = test_support::texel;
    namespace fb = test_support::framebuffer;
    constexpr std::uint32_t wide = 320, size = 16, imageAddress = 0x1E0000, paletteAddress = 0x1E1000;
    constexpr std::uint32_t tlutRgba16 = 2u << 14, copyMode = (2u << 20) | ditherOff;
    struct Placement {
        const char* name;
        std::uint32_t x;
        bool copy, block;
    };
    const Placement placements[] = {
        {"one cycle, tile load, x 42", 42, false, false},  {"one cycle, tile load, x 180", 180, false, false},
        {"one cycle, block load, x 42", 42, false, true},  {"copy, tile load, x 42", 42, true, false},
        {"copy, block load, x 180", 180, true, true},      {"one cycle, tile load, x 7", 7, false, false},
        {"one cycle, tile load, x 121", 121, false, false}, {"copy, tile load, x 303", 303, true, false},
    };
    const std::uint32_t rows = size * std::uint32_t(std::size(placements));

    // Texel (i, j) holds index (i + j) mod 16: every column of a row differs.
    // The palette's 16 opaque colours all differ.
    std::uint16_t palette[16];
    for (std::uint32_t k = 0; k < 16; k++) {
        palette[k] = std::uint16_t(((2 * k + 1) << 11) | ((31 - 2 * k) << 6) | (((7 * k) & 31) << 1) | 1);
        runtime::write_u16(memory.rdram(), runtime::guest_base + paletteAddress + 2 * k, palette[k]);
    }
    for (std::uint32_t j = 0; j < size; j++) {
        for (std::uint32_t i = 0; i < size; i += 2) {
            const std::uint32_t high = (i + j) & 15, low = (i + 1 + j) & 15;
            runtime::write_u8(memory.rdram(), runtime::guest_base + imageAddress + j * size / 2 + i / 2,
                              std::uint8_t(high << 4 | low));
        }
    }
    const std::uint32_t background = 0x0843;
    for (std::uint32_t i = 0; i < wide * rows; i++) {
        runtime::write_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * i, std::uint16_t(background));
    }

    std::vector<dl::Command> commands = {
        dl::rdp::setColorImage(0, 2, wide, colorAddress),
        dl::rdp::setScissor(0, 0, 0, wide * 4, rows * 4),
        dl::rdp::setCombine(texelCombiner()),
        dl::rdp::setTextureImage(texel::RGBA, 2, 1, paletteAddress),
        dl::rdp::setTile({.fmt = texel::RGBA, .siz = 0, .line = 0, .tmem = 256, .tile = 7}),
        dl::rdp::loadSync(),
        dl::rdp::loadTLUT(7, 0, 0, 15 * 4, 0),
    };
    auto add = [&](std::initializer_list<dl::Command> list) { commands.insert(commands.end(), list); };
    for (std::size_t k = 0; k < std::size(placements); k++) {
        const Placement& p = placements[k];
        const std::uint32_t y0 = size * std::uint32_t(k);
        add({dl::rdp::pipeSync(), dl::rdp::setOtherModes((p.copy ? copyMode : oneCycle) | tlutRgba16, 0)});
        if (p.block) {
            // 128 bytes as 64 16-bit texels, one 64-bit word a row.
            add({dl::rdp::setTextureImage(texel::CI, 2, 1, imageAddress),
                 dl::rdp::setTile({.fmt = texel::CI, .siz = 2, .line = 0, .tmem = 0, .tile = 7}), dl::rdp::loadSync(),
                 dl::rdp::loadBlock(7, 0, 0, size * size / 4 - 1, 2048)});
        } else {
            // 16 rows of 8 bytes as 8-bit texels.
            add({dl::rdp::setTextureImage(texel::CI, 1, size / 2, imageAddress),
                 dl::rdp::setTile({.fmt = texel::CI, .siz = 1, .line = 1, .tmem = 0, .tile = 7}), dl::rdp::loadSync(),
                 dl::rdp::loadTile(7, 0, 0, (size / 2 - 1) * 4, (size - 1) * 4)});
        }
        // Copy mode covers the lower-right pixel and steps four texels a cycle.
        const std::uint32_t last = p.copy ? size - 1 : size;
        const std::array<dl::Command, 2> rect = dl::rdp::texRectRaw(
            {.ulx = p.x * 4, .uly = y0 * 4, .lrx = (p.x + last) * 4, .lry = (y0 + last) * 4, .tile = 0, .s = 0,
             .t = 0, .dsdx = std::int16_t((p.copy ? 4 : 1) << 10), .dtdy = 1 << 10});
        add({dl::rdp::pipeSync(), dl::rdp::setTile({.fmt = texel::CI, .siz = 0, .line = 1, .tmem = 0, .tile = 0}),
             dl::rdp::setTileSize(0, 0, 0, (size - 1) * 4, (size - 1) * 4), rect[0], rect[1]});
    }
    commands.push_back(dl::rdp::fullSync());
    runRaw(commands);

    for (std::size_t k = 0; k < std::size(placements); k++) {
        const Placement& p = placements[k];
        SCOPED_TRACE(p.name);
        const std::uint32_t y0 = size * std::uint32_t(k);
        for (std::uint32_t y = y0; y < y0 + size; y++) {
            for (std::uint32_t x = 0; x < wide; x++) {
                std::uint32_t expected = background;
                if (x >= p.x && x < p.x + size) {
                    const std::uint32_t index = (x - p.x + y - y0) & 15;
                    expected = fb::encodeColor(texel::RGBA, 2, texel::paletteEntry(texel::TlutRgba16, palette[index]));
                }
                const std::uint16_t got =
                    runtime::read_u16(memory.rdram(), runtime::guest_base + colorAddress + 2 * (y * wide + x));
                ASSERT_EQ(got, expected) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// The depth image filled as a colour image (near on the left half, far on
// the right), a triangle drawn against it with depth compare and update, and
// then that depth image loaded into texture memory as RGBA16 and copied by a
// copy-mode rectangle into another framebuffer: the triangle lands only on the
// far half, and the copy holds the depth words of guest memory bit for bit.
// With `laterColourPixel` a last pair of the same batch fills pixel (0, 0) of
// the depth image as a colour image, outside what the copy reads.
class DepthReadAsColourTest : public StateGPUTest {
protected:
    void run(bool laterColourPixel);
};

void DepthReadAsColourTest::run(bool laterColourPixel) {
    constexpr std::uint32_t depthAddress = 0x1C0000, copyAddress = 0x1E0000;
    constexpr std::uint16_t laterPixel = 0x07C1;
    namespace fb = test_support::framebuffer;
    const std::uint32_t nearWord = fb::encodeDepth(0.01), farWord = fb::encodeDepth(0.99);
    const std::uint32_t count = width * scissorHeight;
    fillPattern(colorAddress, count, 0x1357);
    fillPattern(depthAddress, count, 0x2468);
    fillPattern(copyAddress, count, 0x9BDF);
    const std::vector<std::uint16_t> before = pixels(colorAddress, count);
    const std::vector<std::uint16_t> copyBefore = pixels(copyAddress, count);
    const Rgba8 color = {exact5(30), exact5(2), exact5(12), 255};
    using Vertex = dl::rdp::TriangleVertex;
    const std::array<Vertex, 3> v = {Vertex{6.5, 4.0, 0.5}, Vertex{58.5, 9.0, 0.5}, Vertex{30.25, 44.0, 0.5}};
    constexpr std::uint32_t depthCompareUpdate = (1u << 4) | (1u << 5);
    std::vector<dl::Command> commands = {
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setColorImage(0, 2, width, depthAddress),
        dl::rdp::setOtherModes(fillMode, 0),
        dl::rdp::setFillColor((nearWord << 16) | nearWord),
        dl::rdp::fillRect(0, 0, (width / 2 - 1) * 4, (scissorHeight - 1) * 4),
        dl::rdp::setFillColor((farWord << 16) | farWord),
        dl::rdp::fillRect(width / 2 * 4, 0, (width - 1) * 4, (scissorHeight - 1) * 4),
        dl::rdp::pipeSync(),
        dl::rdp::setColorImage(0, 2, width, colorAddress),
        dl::rdp::setDepthImage(depthAddress),
        dl::rdp::setOtherModes(oneCycle, depthCompareUpdate),
        dl::rdp::setCombine(primitiveCombiner()),
        dl::rdp::setPrimColor(0, 0, (std::uint32_t(color.r) << 24) | (std::uint32_t(color.g) << 16) |
                                        (std::uint32_t(color.b) << 8) | color.a),
    };
    const std::vector<dl::Command> tri = dl::rdp::triangle(v, false, false, true, false);
    commands.insert(commands.end(), tri.begin(), tri.end());

    // The depth image's texels (16..47) x (8..23) copied to (8..39) x (30..45).
    constexpr std::uint32_t s0 = 16, t0 = 8, copyWidth = 32, copyHeight = 16, x0 = 8, y0 = 30;
    constexpr std::uint32_t copyMode = (2u << 20) | ditherOff;
    const dl::rdp::TileDescriptor load = {.fmt = texel::RGBA, .siz = 2, .line = copyWidth * 2 / 8, .tmem = 0, .tile = 7};
    dl::rdp::TileDescriptor render = load;
    render.tile = 0;
    const dl::rdp::TexRect rect = {.ulx = x0 * 4, .uly = y0 * 4, .lrx = (x0 + copyWidth - 1) * 4,
                              .lry = (y0 + copyHeight - 1) * 4, .tile = 0, .s = std::int16_t(s0 << 5),
                              .t = std::int16_t(t0 << 5), .dsdx = 4 << 10, .dtdy = 1 << 10};
    const std::array<dl::Command, 2> rectCommands = dl::rdp::texRectRaw(rect);
    for (const dl::Command& c : std::initializer_list<dl::Command>{
             dl::rdp::pipeSync(), dl::rdp::setColorImage(0, 2, width, copyAddress), dl::rdp::setOtherModes(copyMode, 0),
             dl::rdp::setTextureImage(texel::RGBA, 2, width, depthAddress), dl::rdp::setTile(load),
             dl::rdp::loadTile(7, s0 * 4, t0 * 4, (s0 + copyWidth - 1) * 4, (t0 + copyHeight - 1) * 4),
             dl::rdp::setTile(render),
             dl::rdp::setTileSize(0, s0 * 4, t0 * 4, (s0 + copyWidth - 1) * 4, (t0 + copyHeight - 1) * 4),
             rectCommands[0], rectCommands[1]}) {
        commands.push_back(c);
    }
    if (laterColourPixel) {
        for (const dl::Command& c : std::initializer_list<dl::Command>{
                 dl::rdp::pipeSync(), dl::rdp::setColorImage(0, 2, width, depthAddress),
                 dl::rdp::setOtherModes(fillMode, 0), dl::rdp::setFillColor((std::uint32_t(laterPixel) << 16) | laterPixel),
                 dl::rdp::fillRect(0, 0, 0, 0)}) {
            commands.push_back(c);
        }
    }
    commands.push_back(dl::rdp::fullSync());
    runRaw(commands);
    if (laterColourPixel) {
        // The copy's tile needs no flush, nor does the later pair: the two
        // are drawn in one batch.
        const Prism::Workload& w = workloads.workloads[workloads.previousWriteCursor()];
        ASSERT_EQ(w.fbPairCount, 4u);
        EXPECT_EQ(w.fbPairs[2].colorAddress, copyAddress);
        EXPECT_FALSE(w.fbPairs[3].syncRequired);
        EXPECT_EQ(pixel(depthAddress, 0, 0), laterPixel);
    }

    std::uint32_t drawn = 0, hidden = 0;
    forEachSurePixel(v, [&](std::uint32_t x, std::uint32_t y, bool inside) {
        const bool passes = inside && x >= width / 2;
        drawn += passes ? 1 : 0;
        hidden += inside && !passes ? 1 : 0;
        ASSERT_EQ(pixel(colorAddress, x, y), passes ? pixelOf(color) : before[y * width + x])
            << "pixel (" << x << ", " << y << ")";
        // The near half keeps its fill; the far half keeps it where nothing was drawn.
        if (!passes && !(laterColourPixel && x == 0 && y == 0)) {
            ASSERT_EQ(pixel(depthAddress, x, y), x < width / 2 ? nearWord : farWord)
                << "depth (" << x << ", " << y << ")";
        }
    });
    EXPECT_GT(drawn, 300u);
    EXPECT_GT(hidden, 300u);

    // The copy: the depth words themselves, read as 16-bit colour and written back.
    std::uint32_t changed = 0;
    for (std::uint32_t y = 0; y < scissorHeight; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const bool covered = x >= x0 && x < x0 + copyWidth && y >= y0 && y < y0 + copyHeight;
            const std::uint16_t expected =
                covered ? pixel(depthAddress, s0 + (x - x0), t0 + (y - y0)) : copyBefore[y * width + x];
            changed += covered && expected != nearWord && expected != farWord ? 1 : 0;
            ASSERT_EQ(pixel(copyAddress, x, y), expected) << "copied pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(changed, 50u);  // the copy crosses the triangle's own depths
}

TEST_F(DepthReadAsColourTest, ADepthBufferFilledAndTestedAgainstReadsAsColour) { run(false); }

// The later pair's colour write to the depth image does not reach back into
// the copy an earlier pair of its batch takes of that image: the copy still
// holds the triangle's depth words. (Every pair's loads used to be decided
// before any pair's operations were recorded, so the copy found the image
// last written as colour and read its colour target, the fills from before
// the triangle.)
TEST_F(DepthReadAsColourTest, ALaterColourWriteOfTheDepthImageLeavesAnEarlierCopyOfItAlone) { run(true); }

TEST_F(StateGPUTest, OneSampleMultisamplingChangesNothing) {
    const std::uint32_t flag = state->renderFlagSampleCount;
    EXPECT_EQ(graphics->renderTargetManager.multisampling.sampleCount, 1u);
    fillPattern(colorAddress, width * scissorHeight, 9);
    runRaw(frameCommands(colorAddress));
    const std::vector<std::uint16_t> first = pixels(colorAddress, width * scissorHeight);

    state->updateMultisampling();
    EXPECT_EQ(state->renderFlagSampleCount, flag);
    EXPECT_EQ(graphics->renderTargetManager.multisampling.sampleCount, 1u);
    EXPECT_TRUE(graphics->renderTargetManager.targets.empty());

    // The same frame over the same guest memory gives the same bytes.
    fillPattern(colorAddress, width * scissorHeight, 9);
    state->framebufferManager.framebuffers.clear();
    runRaw(frameCommands(colorAddress));
    EXPECT_EQ(pixels(colorAddress, width * scissorHeight), first);
}

}  // namespace
}  // namespace state_gpu_test
