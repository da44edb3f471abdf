// Profile digests proven over guest RAM: the bytes in guest order, whatever
// the range's alignment, against a digest of the same bytes taken here.
#include "kesvara/widescreen_profile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/sha256.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

TEST(ProfileDigest, GuestOrderBytesAtAnyAlignment) {
    test_support::SyntheticGuestRam ram;
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    struct Case {
        std::uint32_t address, length;
    };
    // Word-aligned ranges (whole groups of four words and a rest, a lone
    // word, the last words of RAM, a piece boundary inside a group) and ranges
    // that begin or end inside a word; one longer than the pieces the digest
    // is taken in.
    for (const Case c : {Case{0x80200000u, 692}, Case{0x80200001u, 12}, Case{0x80200002u, 2160},
                         Case{0x80200000u, 4537}, Case{0x807FFFFDu, 3}, Case{0x80200003u, 1},
                         Case{0x80200004u, 4}, Case{0x807FFFE0u, 32}, Case{0x80200008u, 1044}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << ' ' << std::dec << c.length);
        for (std::uint32_t i = 0; i < c.length; ++i) ram.set_byte(c.address + i, bytes[i]);
        kesvara::ProfileDigest entry{true, c.address, c.length,
                                     base::sha256(std::span<const std::uint8_t>(bytes.data(), c.length))};
        EXPECT_TRUE(kesvara::matches_profile_digest(ram.span(), entry));

        const std::uint32_t last = c.address + c.length - 1;
        ram.set_byte(last, ram.byte(last) ^ 0x01);
        EXPECT_FALSE(kesvara::matches_profile_digest(ram.span(), entry));
        ram.set_byte(last, ram.byte(last) ^ 0x01);

        kesvara::ProfileDigest absent = entry;
        absent.present = false;
        EXPECT_FALSE(kesvara::matches_profile_digest(ram.span(), absent));
    }
    const kesvara::ProfileDigest outside{true, 0x807FFFFEu, 4, {}};
    EXPECT_FALSE(kesvara::matches_profile_digest(ram.span(), outside));
}

}  // namespace
