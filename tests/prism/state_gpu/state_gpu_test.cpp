// The State's GPU side on lavapipe: frames of raw RDP commands through the
// full synchronisation, on the immediate road (rendered at once and written
// back into guest memory) and on the deferred road (uploads only), and the
// screen update's write of a framebuffer the CPU changed.
#include <xxhash.h>

#include <cstring>

#include "state_gpu_fixture.hpp"

namespace state_gpu_test {
namespace {

using test_support::Rgba8;

// A rectangle drawn through the combiner in one-cycle mode: pixels
// [left, right) × [top, bottom) in the primitive colour.
struct FlatRect {
    std::uint32_t left, top, right, bottom;
    Rgba8 color;

    bool covers(std::uint32_t x, std::uint32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The second overlaps the first: drawing order decides the overlap.
const FlatRect rectA = {10, 18, 40, 40, {exact5(31), exact5(16), exact5(0), 255}};
const FlatRect rectB = {30, 6, 58, 30, {exact5(0), exact5(8), exact5(31), 255}};
// Pixels (fillLeft .. fillRight) × (fillTop .. fillBottom), both inclusive:
// fill mode covers the last pixel too.
constexpr std::uint32_t fillLeft = 4, fillTop = 4, fillRight = 20, fillBottom = 12;
constexpr std::uint16_t fillPixel = (3u << 11) | (29u << 6) | (11u << 1) | 1u;

std::uint16_t pixelOf(const Rgba8& c) {
    return std::uint16_t(test_support::framebuffer::encodeColor(test_support::texel::RGBA, 2, c));
}

// One frame into the 16-bit framebuffer at `address`: a fill, then the two
// flat rectangles, then the full synchronisation.
std::vector<dl::Command> frameCommands(std::uint32_t address) {
    std::vector<dl::Command> out = {
        dl::rdp::setColorImage(0, 2, width, address),
        dl::rdp::setScissor(0, 0, 0, width * 4, scissorHeight * 4),
        dl::rdp::setOtherModes(fillMode, 0),
        dl::rdp::setFillColor((std::uint32_t(fillPixel) << 16) | fillPixel),
        dl::rdp::fillRect(fillLeft * 4, fillTop * 4, fillRight * 4, fillBottom * 4),
        dl::rdp::pipeSync(),
        dl::rdp::setOtherModes(oneCycle, 0),
        dl::rdp::setCombine(primitiveCombiner()),
    };
    for (const FlatRect* r : {&rectA, &rectB}) {
        const Rgba8& c = r->color;
        out.push_back(dl::rdp::setPrimColor(
            0, 0, (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | c.a));
        out.push_back(dl::rdp::fillRect(r->left * 4, r->top * 4, r->right * 4, r->bottom * 4));
    }
    out.push_back(dl::rdp::fullSync());
    return out;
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
    Prism::VI vi;
    vi.status = 2;
    vi.width = width;
    vi.origin = colorAddress + width * 2;
    vi.hStart = (0x6Cu << 16) | 0x2ECu;
    vi.xScale = 0x200;
    vi.vStart = (0x25u << 16) | (0x25u + 2 * scissorHeight);
    vi.yScale = 0x400;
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
