/*
 * Checks a table that remembers, for a display origin, line width and pixel type, the base address
 * of the framebuffer the origin lies in. A recording supplies the base, and a later lookup with
 * the same three values returns it, or nothing when the identity is unknown, refused or in
 * conflict. The registry tests build their own instance, so fill level and conflicts start from
 * empty. The entry point tests go through free functions, and the record and resolve pair there
 * shares one process-wide registry.
 */
#include "kesvara/vi_framebuffer_registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using kesvara::ViFramebufferRegistry;

// The low two bits are the pixel type that lookups pass: 0x311E & 3 is 2 and 0x311F & 3 is 3.
constexpr std::uint32_t rgba16 = 0x311E;  // control word of a 16-bit mode
constexpr std::uint32_t rgba32 = 0x311F;

TEST(ViFramebufferRegistry, ResolvesOnlyTheRecordedIdentity) {
    ViFramebufferRegistry registry;
    // The origin is one line into the buffer: 320 pixels of 2 bytes are 0x280 bytes.
    registry.record(0x700280, 320, rgba16, 0x700000);
    EXPECT_EQ(registry.resolve(0x700280, 320, 2), std::optional<std::uint32_t>(0x700000));
    // Each miss from here changes one part of the identity: pixel type, then width, then origin.
    // The base itself is no valid origin unless it was recorded as one.
    EXPECT_EQ(registry.resolve(0x700280, 320, 3), std::nullopt);
    EXPECT_EQ(registry.resolve(0x700280, 640, 2), std::nullopt);
    EXPECT_EQ(registry.resolve(0x700000, 320, 2), std::nullopt);
}

TEST(ViFramebufferRegistry, SameBaseAgainChangesNothing) {
    ViFramebufferRegistry registry;
    registry.record(0x700280, 320, rgba16, 0x700000);
    registry.record(0x700280, 320, rgba16, 0x700000);
    EXPECT_EQ(registry.resolve(0x700280, 320, 2), std::optional<std::uint32_t>(0x700000));
}

TEST(ViFramebufferRegistry, ConflictLastsUntilTheSlotIsReused) {
    // An origin that lies inside both candidate framebuffers.
    constexpr std::uint32_t origin = 0x725A80;
    ViFramebufferRegistry registry;
    registry.record(origin, 320, rgba16, 0x700000);
    EXPECT_EQ(registry.resolve(origin, 320, 2), std::optional<std::uint32_t>(0x700000));
    registry.record(origin, 320, rgba16, 0x725800);
    // With two bases for one identity the lookup gives no answer, rather than preferring the first
    // or the latest.
    EXPECT_EQ(registry.resolve(origin, 320, 2), std::nullopt);
    // Recording the first base again does not clear the conflict.
    registry.record(origin, 320, rgba16, 0x700000);
    EXPECT_EQ(registry.resolve(origin, 320, 2), std::nullopt);

    // 255 newer identities leave the conflicting entry in place...
    for (std::uint32_t i = 1; i < ViFramebufferRegistry::capacity; ++i)
        registry.record(0x100000 + i * 8, 320, rgba16, 0x100000 + i * 8);
    EXPECT_EQ(registry.resolve(origin, 320, 2), std::nullopt);
    // ...the 256th reuses its slot, and a new recording starts it afresh.
    registry.record(0x300000, 320, rgba16, 0x300000);
    registry.record(origin, 320, rgba16, 0x725800);
    EXPECT_EQ(registry.resolve(origin, 320, 2), std::optional<std::uint32_t>(0x725800));
}

TEST(ViFramebufferRegistry, OverwritesTheOldestEntryWhenFull) {
    ViFramebufferRegistry registry;
    for (std::uint32_t i = 0; i < ViFramebufferRegistry::capacity; ++i)
        registry.record(0x100000 + i * 8, 320, rgba16, 0x100000 + i * 8);
    // This successful lookup does not save the entry: age counts from recording, so the next new
    // identity still replaces it.
    EXPECT_EQ(registry.resolve(0x100000, 320, 2), std::optional<std::uint32_t>(0x100000));
    registry.record(0x600000, 320, rgba16, 0x600000);  // the 257th identity
    EXPECT_EQ(registry.resolve(0x100000, 320, 2), std::nullopt);
    EXPECT_EQ(registry.resolve(0x100008, 320, 2), std::optional<std::uint32_t>(0x100008));
    EXPECT_EQ(registry.resolve(0x600000, 320, 2), std::optional<std::uint32_t>(0x600000));
}

// One recording, and whether a lookup of the same identity must then return its base.
struct Observation {
    const char* what;
    std::uint32_t origin, width, control, base;
    bool accepted;
};

TEST(ViFramebufferRegistry, AcceptanceRules) {
    // The last three rows test the end of the first line against 8 MiB: 0x7FFD80 + 320 * 2 is
    // exactly 0x800000 and passes, 0x7FFD80 + 320 * 4 is 0x800280 and fails, and 0x7FFB00 + 320 *
    // 4 is 0x800000 again.
    const Observation cases[] = {
        {"16-bit", 0x700280, 320, rgba16, 0x700000, true},
        {"32-bit", 0x700500, 320, rgba32, 0x700000, true},
        {"blank pixel type", 0x700280, 320, 0x3110, 0x700000, false},
        {"reserved pixel type 1", 0x700280, 320, 0x3111, 0x700000, false},
        {"width 0", 0x700280, 0, rgba16, 0x700000, false},
        {"width 4095", 0x100000, 4095, rgba16, 0x100000, true},
        {"width 4096", 0x100000, 4096, rgba16, 0x100000, false},
        {"base not a multiple of 8", 0x700284, 320, rgba16, 0x700004, false},
        {"origin below base", 0x6FFFF8, 320, rgba16, 0x700000, false},
        {"origin past RAM", 0x800000, 320, rgba16, 0x7FFF00, false},
        {"16-bit line ends at 8 MiB", 0x7FFD80, 320, rgba16, 0x7FFD80, true},
        {"32-bit line ends past 8 MiB", 0x7FFD80, 320, rgba32, 0x7FFD80, false},
        {"32-bit line ends at 8 MiB", 0x7FFB00, 320, rgba32, 0x7FFB00, true},
    };
    for (const auto& c : cases) {
        // A fresh registry per row keeps earlier recordings from influencing the result.
        ViFramebufferRegistry registry;
        registry.record(c.origin, c.width, c.control, c.base);
        const auto got = registry.resolve(c.origin, c.width, static_cast<std::uint8_t>(c.control & 3));
        if (c.accepted) {
            EXPECT_EQ(got, std::optional<std::uint32_t>(c.base)) << c.what;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.what;
        }
    }
}

TEST(ViFramebufferRegistryEntryPoints, RecordAndResolveThroughTheProcessRegistry) {
    kesvara_record_vi_framebuffer(0x400280, 320, rgba16, 0x400000);
    EXPECT_EQ(kesvara_resolve_vi_framebuffer(0x400280, 320, 2), 0x400000);
    EXPECT_EQ(kesvara_resolve_vi_framebuffer(0x400280, 320, 0), -1);
    // 0x102 cut to a byte would be 2 and match the recording, so the entry point must refuse the
    // wide value before narrowing it.
    EXPECT_EQ(kesvara_resolve_vi_framebuffer(0x400280, 320, 0x102), -1);
    EXPECT_EQ(kesvara_resolve_vi_framebuffer(0x480280, 320, 2), -1);
}

// The rate switches between 600 and 601, and a VSync of zero counts as 60.
TEST(ViFramebufferRegistryEntryPoints, OriginalRateFromVSync) {
    EXPECT_EQ(kesvara_vi_original_rate(0), 60u);
    EXPECT_EQ(kesvara_vi_original_rate(0x20D), 60u);  // 525 lines
    EXPECT_EQ(kesvara_vi_original_rate(600), 60u);
    EXPECT_EQ(kesvara_vi_original_rate(601), 50u);
    EXPECT_EQ(kesvara_vi_original_rate(0x271), 50u);  // 625 lines
}

}  // namespace
