// The render targets' size arithmetic, the keys and the render-target
// manager's bookkeeping, and the native target's sizes and formats: no GPU
// (targets are created empty and only sized by resize).
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cmath>
#include <cstring>

#include "prism/prism_native_target.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"

using Prism::Framebuffer;
using Prism::NativeTarget;
using Prism::RenderTarget;
using Prism::RenderTargetKey;
using Prism::RenderTargetManager;

namespace {

// N(v): nearest integer, halves away from zero, of a single-precision product.
uint32_t nearest(uint32_t size, float scale) { return uint32_t(std::lround(double(float(size) * scale))); }

struct ScaledSizeCase {
    uint32_t width, height;
    float scaleX, scaleY;
    uint32_t scaledWidth, scaledHeight, misalignment;
};

// Each dimension is rounded and limited on its own: 320 x 60 = 19200 stops at 16384 while 240 x 60
// = 14400 stays. The row with scales 100 and 60 shows that the extra width is taken after the
// limit. Both widths become 16384 and differ by 0, whereas 32000 - 19200 would give half of 12800,
// 6400 mod 60 = 40 and a misalignment of 20.
TEST(RenderTargetSize, ScaledSizeAndMisalignment) {
    const ScaledSizeCase cases[] = {
        {320, 240, 2.0f, 2.0f, 640, 480, 0},
        // Uniform width 640, half the extra width 80: a multiple of 2.
        {320, 240, 2.5f, 2.0f, 800, 480, 0},
        // Uniform width 960, half the extra 16: 16 mod 3 = 1, misalignment 2.
        {320, 240, 3.1f, 3.0f, 992, 720, 2},
        // 1066.67 rounds to 1067, half the extra 53: 53 mod 3 = 2, misalignment 1.
        {320, 240, 3.3333333f, 3.0f, 1067, 720, 1},
        // Halves go away from zero.
        {5, 3, 1.5f, 1.5f, 8, 5, 0},
        // Past 16384 every dimension stops there.
        {320, 240, 60.0f, 60.0f, 16384, 14400, 0},
        {8192, 1, 3.0f, 2.0f, 16384, 2, 0},
        {320, 240, 100.0f, 60.0f, 16384, 14400, 0},
        // A scale of 0 gives one pixel.
        {320, 240, 0.0f, 0.0f, 1, 1, 0},
        {320, 240, 2.0f, 0.0f, 640, 1, 0},
        // Below one (N(scale.y) = 0) the step is 1: never a misalignment.
        {320, 240, 0.7f, 0.4f, 224, 96, 0},
    };
    for (const ScaledSizeCase &c : cases) {
        // No row expects these starting values, so an output left unwritten fails the comparison.
        // Misalignment starts at 99 because 0 is a valid answer.
        uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 99;
        RenderTarget::computeScaledSize(c.width, c.height, {c.scaleX, c.scaleY}, scaledWidth, scaledHeight, misalignment);
        EXPECT_EQ(scaledWidth, c.scaledWidth) << c.width << " x " << c.scaleX;
        EXPECT_EQ(scaledHeight, c.scaledHeight) << c.height << " x " << c.scaleY;
        EXPECT_EQ(misalignment, c.misalignment) << c.scaleX << ", " << c.scaleY;
    }
}

// Worked for scales 3.0625 and 3: 321 x 3.0625 rounds to 983 and 321 x 3 is 963. Half the
// difference of 20 is 10, 10 mod 3 = 1, so 2 pixels are missing to the next multiple of 3.
TEST(RenderTargetSize, MisalignmentFollowsHalfTheExtraWidth) {
    // Over many scales the misalignment is (s - d mod s) mod s, computed here
    // from the clamped sizes.
    for (float scaleY = 1.0f; scaleY <= 6.0f; scaleY += 1.0f) {
        // The step is a power of two, so the additions are exact in single precision. The first
        // horizontal scale equals scaleY exactly, which the equality test below relies on.
        for (float scaleX = scaleY; scaleX < scaleY + 1.0f; scaleX += 0.0625f) {
            uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 0;
            RenderTarget::computeScaledSize(321, 239, {scaleX, scaleY}, scaledWidth, scaledHeight, misalignment);
            const int64_t s = std::max<int64_t>(1, std::lround(scaleY));
            // No limit is needed here: the scales stay below 7, and 321 x 7 = 2247 is far under
            // 16384. Both sizes become signed before the subtraction so that it can't wrap.
            const int64_t d = std::abs(int64_t(nearest(321, scaleX)) - int64_t(nearest(321, scaleY))) >> 1;
            // The outer modulus matters when d is a multiple of s: s - 0 would give a whole step
            // where the answer has to be 0.
            EXPECT_EQ(misalignment, uint32_t((s - d % s) % s)) << scaleX << ", " << scaleY;
            EXPECT_LT(misalignment, uint32_t(s));
            if (scaleX == scaleY) {
                EXPECT_EQ(misalignment, 0u);
            }
        }
    }
}

struct FixedScaleCase {
    uint32_t width;
    float scaleX, scaleY;
    uint32_t evenWidth;
};

// The expected scale is worked back from a whole pixel width, divided by the original width. 321
// at 1.5 gives 481.5, so 482 pixels and a scale of 482 / 321, about 1.5016. The vertical scale
// passes through unchanged.
TEST(RenderTargetSize, FixedResolutionScaleMakesTheWidthEven) {
    const FixedScaleCase cases[] = {
        {319, 2.0f, 2.0f, 638},   // already even
        {321, 1.5f, 1.5f, 482},   // N(481.5) = 482
        {321, 1.0f, 1.0f, 322},   // odd: raised to the next even number
        {320, 3.1f, 3.0f, 992},
        {10, 0.0f, 0.0f, 2},      // one pixel, raised to two
        {320, 60.0f, 60.0f, 16384},
    };
    for (const FixedScaleCase &c : cases) {
        const hlslpp::float2 fixed = RenderTarget::computeFixedResolutionScale(c.width, {c.scaleX, c.scaleY});
        EXPECT_EQ(fixed.x, float(c.evenWidth) / float(c.width)) << c.width << " x " << c.scaleX;
        EXPECT_EQ(fixed.y, c.scaleY);
        // The scale goes back through computeScaledSize because the quotient is itself rounded:
        // multiplied by the width again it may land slightly beside the even number, and the
        // rounding there has to bring it back. Height 1 is a filler.
        uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 0;
        RenderTarget::computeScaledSize(c.width, 1, fixed, scaledWidth, scaledHeight, misalignment);
        EXPECT_EQ(scaledWidth % 2, 0u) << c.width << " x " << c.scaleX;
    }
}

TEST(RenderTargetSize, FormatsAnswerThroughTheLibrary) {
    EXPECT_EQ(RenderTarget::colorBufferFormat(true), rhi::RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(RenderTarget::colorBufferFormat(false), rhi::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(RenderTarget::depthBufferFormat(), rhi::RenderFormat::D32_FLOAT);
}

// Four samples, Depth and HDR are passed so that the checks can tell stored arguments from plain
// defaults. Despite the four samples, no resolve is expected while the target has no size.
TEST(RenderTarget, ConstructedEmptyWithTheDefaults) {
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    const RenderTarget target(0x80100000u, Framebuffer::Type::Depth, four, true);
    EXPECT_TRUE(target.isEmpty());
    EXPECT_FALSE(target.usesResolve());
    EXPECT_EQ(target.getResolvedTexture(), nullptr);
    EXPECT_EQ(target.width, 0u);
    EXPECT_EQ(target.height, 0u);
    EXPECT_EQ(target.multisampling.sampleCount, 4u);
    EXPECT_EQ(target.type, Framebuffer::Type::Depth);
    EXPECT_EQ(target.resolutionScale.x, 1.0f);
    EXPECT_EQ(target.resolutionScale.y, 1.0f);
    EXPECT_EQ(target.downsampleMultiplier, 1u);
    EXPECT_EQ(target.horizontalMisalignment, 0u);
    EXPECT_EQ(target.misalignmentComplement, 0u);
    EXPECT_FALSE(target.resolvePending);
    EXPECT_TRUE(target.usesHDR);
}

// ---------------------------------------------------------------- keys and the manager

TEST(RenderTargetKey, HashIsXXH3OfTheSixteenBytes) {
    const RenderTargetKey key(0x80123450u, 320, 2, Framebuffer::Type::Color);
    // The expected input is built by hand as four 32-bit words: address, width, siz, type, with
    // Color as 1. Equality thus fixes the layout as well as the algorithm; reordering the hashed
    // fields would change the result.
    uint8_t bytes[16];
    const uint32_t fields[4] = {0x80123450u, 320, 2, 1};
    memcpy(bytes, fields, sizeof(bytes));
    EXPECT_EQ(key.hash(), XXH3_64bits(bytes, sizeof(bytes)));

    Prism::RenderFramebufferKey framebufferKey;
    framebufferKey.colorTargetKey = key;
    framebufferKey.depthTargetKey = RenderTargetKey(0x80200000u, 320, 2, Framebuffer::Type::Depth);
    framebufferKey.interpolationIndex = 3;
    // Two keys of 16 bytes and an index of 4, with no padding. The colour key comes first, then
    // the depth key with Depth as 2.
    uint8_t framebufferBytes[36];
    const uint32_t framebufferFields[9] = {0x80123450u, 320, 2, 1, 0x80200000u, 320, 2, 2, 3};
    memcpy(framebufferBytes, framebufferFields, sizeof(framebufferBytes));
    EXPECT_EQ(framebufferKey.hash(), XXH3_64bits(framebufferBytes, sizeof(framebufferBytes)));
}

// Address and siz play no part: a key with both at 0 counts as used once it has a width and a
// type.
TEST(RenderTargetKey, EmptyForWidthZeroOrTypeNone) {
    const struct {
        RenderTargetKey key;
        bool empty;
    } cases[] = {
        {RenderTargetKey(0x80000000u, 0, 2, Framebuffer::Type::Color), true},
        {RenderTargetKey(0, 0, 0, Framebuffer::Type::Depth), true},
        {RenderTargetKey(0x80000000u, 320, 2, Framebuffer::Type::None), true},
        {RenderTargetKey(0x12345678u, 320, 3, Framebuffer::Type::None), true},
        {RenderTargetKey(0, 1, 0, Framebuffer::Type::Color), false},
        {RenderTargetKey(0x80000000u, 320, 2, Framebuffer::Type::Depth), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.key.isEmpty(), c.empty) << c.key.address << " " << c.key.width;
    }
}

TEST(RenderTargetManager, OneTargetPerKey) {
    RenderTargetManager manager;
    const RenderTargetKey base(0x80100000u, 320, 2, Framebuffer::Type::Color);
    Prism::RenderTarget *first = manager.get(base);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isEmpty());
    EXPECT_EQ(first->address, 0x80100000u);
    EXPECT_EQ(first->type, Framebuffer::Type::Color);
    EXPECT_EQ(manager.get(base), first);
    // The key is built again from its values, so the lookup has to go by content. Passing true
    // skips overrides; with none set, it must lead to the same target.
    EXPECT_EQ(manager.get(RenderTargetKey(0x80100000u, 320, 2, Framebuffer::Type::Color), true), first);

    // Keys that differ in any one field get their own target.
    const RenderTargetKey others[] = {
        RenderTargetKey(0x80100000u, 640, 2, Framebuffer::Type::Color),
        RenderTargetKey(0x80100000u, 320, 3, Framebuffer::Type::Color),
        RenderTargetKey(0x80100000u, 320, 2, Framebuffer::Type::Depth),
        RenderTargetKey(0x80100040u, 320, 2, Framebuffer::Type::Color),
    };
    // Each new pointer is compared with all earlier ones, so two of the other keys sharing a
    // target would be noticed too.
    std::vector<Prism::RenderTarget *> seen = {first};
    for (const RenderTargetKey &key : others) {
        Prism::RenderTarget *target = manager.get(key);
        for (Prism::RenderTarget *earlier : seen) {
            EXPECT_NE(target, earlier) << key.address << " " << key.width << " " << key.siz;
        }
        seen.push_back(target);
        EXPECT_EQ(target->address, key.address);
        EXPECT_EQ(target->type, key.type);
    }
    EXPECT_EQ(manager.targets.size(), 5u);
}

// A target takes the settings when get creates it, and a later change leaves existing targets as
// they were. Reading the first target after the second get also requires that adding a target
// doesn't invalidate earlier pointers.
TEST(RenderTargetManager, NewTargetsTakeTheSettingsOfTheirCreation) {
    RenderTargetManager manager;
    EXPECT_EQ(manager.multisampling.sampleCount, 1u);
    EXPECT_FALSE(manager.usesHDR);
    Prism::RenderTarget *before = manager.get(RenderTargetKey(1, 1, 2, Framebuffer::Type::Color));
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    manager.setMultisampling(four);
    manager.setUsesHDR(true);
    Prism::RenderTarget *after = manager.get(RenderTargetKey(2, 1, 2, Framebuffer::Type::Color));
    EXPECT_EQ(before->multisampling.sampleCount, 1u);
    EXPECT_FALSE(before->usesHDR);
    EXPECT_EQ(after->multisampling.sampleCount, 4u);
    EXPECT_TRUE(after->usesHDR);
}

TEST(RenderTargetManager, OverridesComeFirstUnlessIgnored) {
    RenderTargetManager manager;
    const RenderTargetKey key(0x80100000u, 320, 2, Framebuffer::Type::Color);
    // The manager hands back the very pointer it was given, so the caller keeps ownership and the
    // object has to live as long as its override is in use.
    RenderTarget substitute(0x90000000u, Framebuffer::Type::Color, rhi::RenderMultisampling(), false);
    RenderTarget other(0x90000001u, Framebuffer::Type::Color, rhi::RenderMultisampling(), false);

    manager.setOverride(key, &substitute);
    EXPECT_EQ(manager.get(key, false), &substitute);
    EXPECT_TRUE(manager.targets.empty()) << "an override creates nothing";
    Prism::RenderTarget *owned = manager.get(key, true);
    EXPECT_NE(owned, &substitute);
    EXPECT_EQ(owned->address, 0x80100000u);

    manager.setOverride(key, &other); // replaces
    EXPECT_EQ(manager.get(key, false), &other);

    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(key, false), &other) << "destroyAll leaves overrides";

    manager.removeOverride(key);
    manager.removeOverride(key); // absent: nothing happens
    // With the override gone and the targets destroyed, get has to create a new one. It isn't
    // compared with owned, whose memory the new target might reuse.
    Prism::RenderTarget *recreated = manager.get(key, false);
    EXPECT_NE(recreated, &other);
    EXPECT_EQ(manager.get(key, true), recreated);
}

// ---------------------------------------------------------------- native sizes and formats

TEST(NativeTarget, SizesAndBufferFormats) {
    // The size is 4 bits per pixel, doubled for each step of siz: 320 x 240 at siz 2 is 76800
    // pixels of 2 bytes, 153600. At siz 0 two pixels share a byte and the result is rounded down,
    // so 5 pixels give 2 bytes.
    const struct {
        uint32_t width, height;
        uint8_t siz;
        uint32_t bytes;
    } sizes[] = {
        {320, 240, 2, 153600}, {320, 1, 0, 160}, {5, 1, 0, 2}, {320, 240, 3, 307200}, {7, 3, 1, 21}, {0, 240, 2, 0}, {320, 0, 3, 0},
    };
    for (const auto &c : sizes) {
        EXPECT_EQ(NativeTarget::getNativeSize(c.width, c.height, c.siz), c.bytes) << c.width << " x " << c.height << " siz " << int(c.siz);
    }
    // Half-byte pixels, siz 0, share the 8-bit format with siz 1. Values past 3 have to give
    // UNKNOWN, tried at the edge with 4 and at the type's maximum, 255.
    const struct {
        uint8_t siz;
        rhi::RenderFormat format;
    } formats[] = {
        {0, rhi::RenderFormat::R8_UINT},  {1, rhi::RenderFormat::R8_UINT},  {2, rhi::RenderFormat::R16_UINT},
        {3, rhi::RenderFormat::R32_UINT}, {4, rhi::RenderFormat::UNKNOWN}, {255, rhi::RenderFormat::UNKNOWN},
    };
    for (const auto &c : formats) {
        EXPECT_EQ(NativeTarget::getBufferFormat(c.siz), c.format) << int(c.siz);
    }
    const NativeTarget empty;
    EXPECT_TRUE(empty.readBuffers.empty());
    EXPECT_TRUE(empty.writeBuffers.empty());
    EXPECT_EQ(empty.readBufferCount, 0u);
    EXPECT_EQ(empty.writeBufferCount, 0u);
    EXPECT_EQ(empty.writeBufferReadIndex, 0u);
}

} // namespace
