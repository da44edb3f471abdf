// Native targets on lavapipe with validation: guest images go RDRAM -> change
// -> render target -> native pixels -> RDRAM unchanged, comparing decodes
// count exactly the changed pixels and mark exactly them, empty ranges take
// their read-back slot without recording anything, and the buffer history
// moves the latest contents to the front. Native images come from the CPU
// framebuffer reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "prism/prism_native_target.hpp"
#include "render_target_fixture.hpp"
#include "support/framebuffer_reference.hpp"

using namespace render_target_test;
using Prism::FramebufferChange;
using Prism::Framebuffer;
using Prism::NativeTarget;
using Prism::RenderTarget;
namespace fbref = test_support::framebuffer;

namespace {

// Passed as the dither argument of copyToNative. Bytes are compared exactly after the read-back,
// so a pattern added on the way out would count as differences.
constexpr uint32_t DitherNone = 3;

// The state advances modulo 2^32 by unsigned wraparound and stays with the caller, so repeated
// calls continue one sequence. The low 8 bits are dropped because they repeat after short periods
// when the modulus is a power of two; 24 bits remain.
uint32_t lcg(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A native image of random pixels: any value for colour, console depth words
// for depth.
fbref::NativeImage pattern(uint32_t width, uint32_t height, uint32_t siz, uint32_t fmt, uint32_t seed) {
    // The seed is taken by value, so equal arguments rebuild an equal image. The history test
    // depends on this when it makes its third image a second time.
    fbref::NativeImage image(width, height, siz);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // One draw fills bits 0 to 23 and the other, once shifted, bits 16 to 31, so together
            // they reach the full 32 bits.
            const uint32_t value = lcg(seed) ^ (lcg(seed) << 16);
            // For depth the value becomes a fraction from 0 to 0.99999 before it is encoded:
            // 250000 leaves 50000, which gives 0.5.
            image.set(x, y, fmt == fbref::Depth ? fbref::encodeDepth((value % 100000) / 100000.0) : value);
        }
    }
    return image;
}

class NativeTargetTest : public RenderTargetGpuTest {
protected:
    void TearDown() override {
        // The pool's changes go first, while the worker that the base teardown resets still
        // exists.
        pool.changes.clear();
        RenderTargetGpuTest::TearDown();
    }

    // Resets the pool before taking a change, so call it once per test and keep the pointer. The
    // tests use the change without owning it.
    FramebufferChange *useChange(FramebufferChange::Type type, uint32_t width, uint32_t height, bool hdr = false) {
        pool.reset();
        return pool.use(factory(), type, width, height, hdr);
    }

    Prism::FramebufferChangeTextureFactory &factory() {
        // Made on first use, when the test's device is at hand, and then kept for the rest of the
        // test.
        if (changeFactory == nullptr) {
            changeFactory = std::make_unique<Prism::FramebufferChangeTextureFactory>(device);
        }
        return *changeFactory;
    }

    std::vector<uint32_t> readMask(const FramebufferChange &change) {
        // One 32-bit word per pixel in row order, so pixel (x, y) is at y * width + x. Call it
        // after run(), since a decode that is merely recorded has not written the mask yet.
        return as<uint32_t>(readTexture(Prism::FramebufferChangeTextures::of(change)->maskTexture.get(), change.width, change.height,
                                        rhi::RenderFormat::R32_UINT));
    }

    std::unique_ptr<Prism::FramebufferChangeTextureFactory> changeFactory;
    Prism::FramebufferChangePool pool;
};

// ---------------------------------------------------------------- round trip

struct RoundTripCase {
    const char *name;
    // The cases below pair 2 with 0 for 5551 colour, 3 with 0 for 8888 colour and 2 with 5 for
    // depth.
    uint8_t siz, fmt;
    float scale;
    uint32_t samples;
    bool hdr = false;
};

class NativeRoundTripTest : public NativeTargetTest, public testing::WithParamInterface<RoundTripCase> {};

// The whole path goes into one command list and is submitted once, so each stage has to see the
// GPU writes of the stage before it without a wait in between.
TEST_P(NativeRoundTripTest, RamToTargetToRamIsByteEqual) {
    const RoundTripCase c = GetParam();
    constexpr uint32_t W = 320, H = 240;
    const bool depth = c.fmt == fbref::Depth;
    // The library is chosen by the same sample count and HDR flag as the target below; its
    // multisampling shaders are set up for that count.
    Prism::ShaderLibrary *lib = library(c.samples, true, c.hdr);
    const fbref::NativeImage image = pattern(W, H, c.siz, c.fmt, 0x1234u + c.siz);
    const std::vector<uint8_t> ram = fbref::reverseWords(image.bytes);
    const uint32_t size = NativeTarget::getNativeSize(W, H, c.siz);
    // The byte loop at the end indexes both buffers up to size, so a mismatch has to stop the test
    // here.
    ASSERT_EQ(ram.size(), size);

    NativeTarget native;
    FramebufferChange *change = useChange(depth ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color, W, H, c.hdr);
    RenderTarget target(0x80100000u, depth ? Framebuffer::Type::Depth : Framebuffer::Type::Color, samplesOf(c.samples), c.hdr);
    uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 0;
    RenderTarget::computeScaledSize(W, H, {c.scale, c.scale}, scaledWidth, scaledHeight, misalignment);

    record();
    // A first decode has nothing to compare with and counts the full 320 x 240 = 76800 pixels. The
    // count is checked while the list is still open, before anything has run.
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, c.siz, c.fmt, ram.data(), false, lib), W * H);
    target.resize(worker.get(), scaledWidth, scaledHeight);
    target.resolutionScale = {c.scale, c.scale};
    if (depth) {
        target.clearDepthTarget(worker.get());
    } else {
        target.clearColorTarget(worker.get());
    }
    target.copyFromChanges(worker.get(), *change, W, H, 0, lib);
    native.copyToNative(worker.get(), &target, W, 0, H, c.siz, c.fmt, DitherNone, 0, lib);
    run();

    // The filler makes bytes that copyToRAM leaves unwritten show up as differences, where zeros
    // could pass for black pixels.
    std::vector<uint8_t> back(size, 0xAB);
    native.copyToRAM(0, H, W, c.siz, back.data());
    size_t differing = 0;
    for (size_t i = 0; i < size; i++) {
        differing += back[i] != ram[i];
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(back == ram);
}

// The last field, hdr, is false where a case leaves it out. gtest needs the names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    FormatsAndScales, NativeRoundTripTest,
    testing::Values(RoundTripCase{"Rgba5551Scale1", 2, 0, 1.0f, 1}, RoundTripCase{"Rgba5551Scale2", 2, 0, 2.0f, 1},
                    RoundTripCase{"Rgba8888Scale1", 3, 0, 1.0f, 1}, RoundTripCase{"Rgba8888Scale2", 3, 0, 2.0f, 1},
                    RoundTripCase{"Rgba5551Scale2FourSamples", 2, 0, 2.0f, 4}, RoundTripCase{"Rgba8888Scale1FourSamples", 3, 0, 1.0f, 4},
                    RoundTripCase{"DepthScale2", 2, 5, 2.0f, 1}, RoundTripCase{"DepthScale1FourSamples", 2, 5, 1.0f, 4},
                    RoundTripCase{"Rgba5551Scale2Hdr", 2, 0, 2.0f, 1, true}, RoundTripCase{"Rgba8888Scale1HdrFourSamples", 3, 0, 1.0f, 4, true}),
    [](const testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- change counts

TEST_F(NativeTargetTest, ComparingDecodesCountAndMarkExactlyTheChangedPixels) {
    constexpr uint32_t W = 64, H = 32;
    Prism::ShaderLibrary *lib = library(1);
    fbref::NativeImage image = pattern(W, H, 2, 0, 99);
    NativeTarget native;
    FramebufferChange *change = useChange(FramebufferChange::Type::Color, W, H);

    // The first decode of a window never compares.
    record();
    // The vector from reverseWords is gone when this statement ends, before run(), so the test
    // relies on copyFromRAM being done with the bytes when it returns.
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, fbref::reverseWords(image.bytes).data(), false, lib), W * H);
    run();
    std::vector<uint32_t> mask = readMask(*change);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1u), ptrdiff_t(W * H));

    // The same bytes again: nothing changed.
    record();
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, fbref::reverseWords(image.bytes).data(), false, lib), 0u);
    run();
    mask = readMask(*change);
    // The mask held ones after the first decode, so this also shows that a decode without changes
    // rewrites it to zero.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0u), ptrdiff_t(W * H));

    // k pixels changed.
    const uint32_t changed[][2] = {{0, 0}, {63, 0}, {5, 7}, {6, 7}, {31, 16}, {0, 31}, {63, 31}};
    for (const auto &p : changed) {
        // 0x0842 sets bits 11, 6 and 1, the lowest bit of red, green and blue in a 5551 pixel, so
        // each channel moves by a single step and alpha stays.
        image.set(p[0], p[1], image.get(p[0], p[1]) ^ 0x0842u);
    }
    record();
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, fbref::reverseWords(image.bytes).data(), false, lib),
              uint32_t(std::size(changed)));
    run();
    mask = readMask(*change);
    for (uint32_t y = 0; y < H; y++) {
        for (uint32_t x = 0; x < W; x++) {
            // The mask is checked per pixel because a right total could still mark the wrong
            // places.
            const bool expected = std::any_of(std::begin(changed), std::end(changed), [&](const auto &p) { return p[0] == x && p[1] == y; });
            EXPECT_EQ(mask[y * W + x], expected ? 1u : 0u) << x << "," << y;
        }
    }

    // A full change decodes everything.
    record();
    // These are the bytes of the previous decode, which a comparison would count as 0; the flag
    // set to true forces the full count.
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, fbref::reverseWords(image.bytes).data(), true, lib), W * H);
    run();
    mask = readMask(*change);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1u), ptrdiff_t(W * H));
    // Four decodes took four read buffers, including the one that found no change.
    EXPECT_EQ(native.readBufferCount, 4u);
}

// ---------------------------------------------------------------- empty ranges

TEST_F(NativeTargetTest, EmptyRangesTakeTheirReadBackSlotAndRecordNothing) {
    constexpr uint32_t W = 16, H = 12;
    Prism::ShaderLibrary *lib = library(1);
    const fbref::NativeImage image = pattern(W, H, 3, 0, 7);
    const std::vector<uint8_t> ram = fbref::reverseWords(image.bytes);
    NativeTarget native;
    FramebufferChange *change = useChange(FramebufferChange::Type::Color, W, H);
    RenderTarget target(0x80100000u, Framebuffer::Type::Color, samplesOf(1), false);

    record();
    // No rows to decode: nothing recorded, no history taken.
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, 0, 0, 3, 0, ram.data(), false, lib), 0u);
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, 0, H, 0, 3, 0, ram.data(), false, lib), 0u);
    EXPECT_EQ(native.readBufferCount, 0u);
    // Counting the full image shows that the two empty calls did not pass for a first decode.
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 3, 0, ram.data(), false, lib), W * H);
    target.resize(worker.get(), W, H);
    target.clearColorTarget(worker.get());
    target.copyFromChanges(worker.get(), *change, W, H, 0, lib);
    native.copyToNative(worker.get(), &target, W, 5, 5, 3, 0, DitherNone, 0, lib); // rowStart = rowEnd
    native.copyToNative(worker.get(), &target, W, 0, 0, 3, 0, DitherNone, 0, lib); // rowEnd = 0
    native.copyToNative(worker.get(), &target, W, 2, 6, 3, 0, DitherNone, 0, lib);
    // Read-backs are matched to writes by order alone, so the two empty ranges must hold slots 0
    // and 1 for rows 2 to 6 to be found in slot 2.
    EXPECT_EQ(native.writeBufferCount, 3u);
    run();

    const uint32_t rowBytes = fbref::rowBytes(W, 3);
    std::vector<uint8_t> untouched(rowBytes * H, 0xAB);
    // The copyToRAM calls repeat the ranges of the copyToNative calls in the same order, because
    // each call moves on to the next slot.
    native.copyToRAM(5, 5, W, 3, untouched.data());
    native.copyToRAM(0, 0, W, 3, untouched.data());
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xAB; }));
    std::vector<uint8_t> rows(rowBytes * 4, 0xAB);
    native.copyToRAM(2, 6, W, 3, rows.data());
    // The destination starts at the first row asked for, not at row 0. With 16 pixels of 4 bytes a
    // row is 64 bytes, so the expected data begins at byte 128 of the RAM image.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), ram.begin() + 2 * rowBytes));
    EXPECT_EQ(native.writeBufferReadIndex, 3u);

    // The next window reuses the slots; an empty range there copies nothing
    // even though its slot holds an earlier read-back.
    native.resetBufferHistory();
    EXPECT_EQ(native.writeBufferCount, 0u);
    EXPECT_EQ(native.writeBufferReadIndex, 0u);
    record();
    native.copyToNative(worker.get(), &target, W, 3, 3, 3, 0, DitherNone, 0, lib);
    run();
    native.copyToRAM(3, 3, W, 3, untouched.data());
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xAB; }));
}

// ---------------------------------------------------------------- history

TEST_F(NativeTargetTest, ResetMovesTheLatestContentsToTheFront) {
    constexpr uint32_t W = 8, H = 8;
    Prism::ShaderLibrary *lib = library(1);
    NativeTarget native;
    FramebufferChange *change = useChange(FramebufferChange::Type::Color, W, H);
    std::vector<const rhi::RenderBuffer *> used;
    record();
    for (uint32_t i = 0; i < 3; i++) {
        const std::vector<uint8_t> ram = fbref::reverseWords(pattern(W, H, 2, 0, 40 + i).bytes);
        // The full flag makes each image decode without a comparison, so the i-th call fills read
        // buffer i.
        native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, ram.data(), true, lib);
        used.push_back(native.readBuffers[i].buffer.get());
    }
    run();
    EXPECT_EQ(native.readBufferCount, 3u);
    native.resetBufferHistory();
    EXPECT_EQ(native.readBufferCount, 1u);
    EXPECT_EQ(native.readBuffers.size(), 3u);
    // The reset exchanges the first and last buffers in use and leaves the middle one in place, so
    // a GPU buffer is neither lost nor copied.
    EXPECT_EQ(native.readBuffers[0].buffer.get(), used[2]);
    EXPECT_EQ(native.readBuffers[2].buffer.get(), used[0]);

    // The next window compares against the front (the third image): the
    // same bytes change nothing.
    const std::vector<uint8_t> third = fbref::reverseWords(pattern(W, H, 2, 0, 42).bytes);
    record();
    EXPECT_EQ(native.copyFromRAM(worker.get(), *change, W, H, 0, 2, 0, third.data(), false, lib), 0u);
    run();
    // The buffers are reused, not made again.
    EXPECT_EQ(native.readBuffers[1].buffer.get(), used[1]);
}

} // namespace
