/*
 * Checks two steps that turn the game's stored artwork into menu labels: unpacking a compressed
 * asset from a 16 MiB image, and composing a label's 4-bit row bitmap from pieces of the word
 * asset. The decoder tests encode known bytes, store them as asset 3 and expect the same bytes
 * back, or an empty result for damaged data. The bitmap tests work out the expected pixels
 * themselves with compose() and compare them with the returned bitmap. The bitmap calls depend on
 * a registered profile holding the asset's digest.
 */
#include "kesvara/pal_options_artwork.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/pal_artwork_image.hpp"

namespace {

using kesvara::options_skin::unpack;
using test_support::AssetChunk;
using test_support::asset_bytes;

// A 16 MiB image holding one stored asset as number 3.
std::vector<std::uint8_t> image_with(std::span<const std::uint8_t> stored, bool flag_bit = false) {
    std::vector<std::uint8_t> image(0x1000000, 0);
    test_support::put_asset(image, 3, 0x200000, stored, flag_bit);
    return image;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

// The inputs favour different tokens: random bytes, long runs of zero and of another value, a text
// repeating every 3 bytes, and repeated phrases. The pattern of three makes copies that are longer
// than the distance they reach back.
TEST(AssetDecoding, RoundTripsThroughEveryTokenKind) {
    std::vector<std::vector<std::uint8_t>> cases;
    cases.push_back(test_support::random_bytes(5000, 1));
    std::vector<std::uint8_t> structured;
    for (int i = 0; i < 300; ++i) structured.push_back(0);
    for (int i = 0; i < 70; ++i) structured.push_back(0x5A);
    for (int i = 0; i < 500; ++i) structured.push_back(static_cast<std::uint8_t>("abc"[i % 3]));  // overlapping copies
    const std::string words = "The game's own words, and again the game's own words.";
    structured.insert(structured.end(), words.begin(), words.end());
    for (int i = 0; i < 2000; ++i) structured.push_back(static_cast<std::uint8_t>(i * i % 13));
    cases.push_back(structured);
    cases.push_back(std::vector<std::uint8_t>(0x40000, 0));  // exactly the limit
    for (const auto& data : cases) {
        // The first size is larger than all the inputs, so each is encoded in one piece. The
        // second splits them: 5000 bytes make six pieces of 777 and one of 338.
        for (const std::size_t piece : {std::size_t{0x100000}, std::size_t{777}}) {
            SCOPED_TRACE(testing::Message() << data.size() << " bytes in pieces of " << piece);
            const std::vector<std::uint8_t> stored = test_support::encode_asset(data, piece);
            EXPECT_EQ(unpack(image_with(stored, true), 3), data);
        }
    }
}

TEST(AssetDecoding, EachTokenByTheTable) {
    AssetChunk chunk;
    const std::vector<std::uint8_t> four = bytes({1, 2, 3, 4});
    // reference(4, 6) goes back 4 bytes and copies 6, so it reads bytes it has just written: 1 2 3
    // 4 gains 1 2 3 4 1 2. run(9, 3) gives three nines, and the empty literal adds nothing. The
    // result is 15 bytes and 40 more zeros, 55 in all.
    chunk.literal(four).reference(4, 6).run(9, 3).zeros(2).zeros(40).literal({});
    const std::vector<std::uint8_t> expected = bytes({1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 9, 9, 9, 0, 0});
    std::vector<std::uint8_t> full = expected;
    full.insert(full.end(), 40, 0);
    EXPECT_EQ(unpack(image_with(asset_bytes({chunk})), 3), full);
    // A reference reaching back exactly the whole output is allowed.
    AssetChunk whole;
    whole.literal(four).reference(4, 2);
    EXPECT_EQ(unpack(image_with(asset_bytes({whole})), 3), bytes({1, 2, 3, 4, 1, 2}));
}

TEST(AssetDecoding, MalformedAssetsAreEmpty) {
    const std::vector<std::uint8_t> two = bytes({1, 2});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stored;
    };
    AssetChunk distance_zero, distance_past, operand_past, literal_past;
    distance_zero.literal(two).reference(0, 2);
    // Only two bytes have been written, so a distance of 3 points before the output. A distance
    // equal to the output's length is the furthest one accepted.
    distance_past.literal(two).reference(3, 2);
    operand_past.literal(two).raw(0xA5);  // a run without its value
    // A literal token that announces more bytes than the two left in the chunk.
    literal_past.raw(0x83).raw(1).raw(2);
    std::vector<std::uint8_t> header3 = asset_bytes({AssetChunk().literal(two)});
    // An asset starts with a 4-byte big-endian chunk header, so index 3 is its lowest byte and
    // index 0 its highest. Adding 1 to the lowest byte, as for `longer`, makes the chunk claim one
    // byte more than is stored.
    header3[3] = 3;
    std::vector<std::uint8_t> huge = asset_bytes({AssetChunk().literal(two)});
    huge[0] = 0x10;
    std::vector<std::uint8_t> longer = asset_bytes({AssetChunk().literal(two)});
    longer[3] += 1;
    AssetChunk over;  // 0x40000 zeros and one byte more
    // 1020 * 257 is 262140, four short of the 0x40000 limit. Four more zeros reach it exactly,
    // which is still allowed, and the literal makes byte 262145.
    for (int i = 0; i < 1020; ++i) over.zeros(257);
    over.zeros(0x40000 - 1020 * 257).literal(bytes({7}));
    const Case cases[] = {
        {"reference of distance 0", asset_bytes({distance_zero})},
        {"reference before the output", asset_bytes({distance_past})},
        {"operand after the chunk end", asset_bytes({operand_past})},
        {"literal past the chunk end", asset_bytes({literal_past})},
        {"chunk header 3", header3},
        {"chunk header 0x10000000", huge},
        {"chunk past the asset end", longer},
        {"output one byte past the limit", asset_bytes({over})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage found late still gives an empty result, never the part decoded so far.
        EXPECT_TRUE(unpack(image_with(c.stored), 3).empty());
    }
    std::vector<std::uint8_t> image = image_with(asset_bytes({AssetChunk().literal(two)}));
    // Table entries are 8 bytes, a start and an end offset, so asset 3 has its start at 0x972B4 +
    // 24 and its end at + 28. An end equal to the start leaves no data and is refused.
    test_support::put_be32(image, 0x972B4 + 8 * 3 + 4, 0x200000);  // end at start
    EXPECT_TRUE(unpack(image, 3).empty());
    test_support::put_be32(image, 0x972B4 + 8 * 3 + 4, 0x1000001);  // end past the image
    EXPECT_TRUE(unpack(image, 3).empty());
    // This image stops 4 bytes before entry 3 begins, so the table itself has to be checked
    // against the image size.
    EXPECT_TRUE(unpack(std::vector<std::uint8_t>(0x972B4 + 20), 3).empty());
}

// The row pieces as the tables give them: offset, stride, x, y, width, patch.
struct Piece {
    // The offset is in bytes; stride, x, y and width are in pixels. A stride of 0 marks a blank
    // that only takes up width.
    int offset, stride, x, y, width, patch;
};
// Two pixels share a byte, the even one in the high half: index 5 is the low half of byte 2.
std::uint8_t pixel(std::span<const std::uint8_t> from, std::size_t index) {
    return index % 2 == 0 ? from[index / 2] >> 4 : from[index / 2] & 0xF;
}
std::vector<std::uint8_t> compose(std::span<const std::uint8_t> asset, const std::vector<Piece>& pieces, int& pen) {
    // 128 by 16 pixels at two per byte: 16 rows of 64 bytes.
    std::vector<std::uint8_t> out(1024, 0);
    pen = 0;
    for (const Piece& p : pieces) {
        for (int r = 0; p.stride != 0 && r < 16; ++r)
            for (int i = 0; i < p.width; ++i) {
                std::uint8_t v;
                // The lower half of a patched piece comes from elsewhere. 96 * r + 1584 is row r +
                // 16, column 48 of the sheet at 0x700, the place the piece P is cut from. Six
                // columns are taken and the rest stay empty, so F gets its lower left part from P.
                if (p.patch && r >= 8)
                    v = i > 5 ? 0 : pixel(asset.subspan(0x700), static_cast<std::size_t>(96 * r + i + 1584));
                else
                    v = pixel(asset.subspan(static_cast<std::size_t>(p.offset)),
                              static_cast<std::size_t>((r + p.y) * p.stride + p.x + i));
                const int c = pen + i;
                // Combined with OR because a piece starting at an odd column shares a byte with
                // its neighbour. Pixel 3 of row 1 goes into the low half of byte 65.
                out[static_cast<std::size_t>(r * 64 + c / 2)] |= c % 2 == 0 ? v << 4 : v;
            }
        // Blanks advance the pen too. The widths of a label must not add up to more than 128, or
        // its pixels would run into the next row.
        pen += p.width;
    }
    return out;
}

class RowBitmaps : public ::testing::Test {
protected:
    RowBitmaps() {
        // The digest is taken from the synthetic asset, so that asset is the one accepted; 0x2C00
        // is its length in bytes.
        profile_.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(artwork_.words_asset)};
        kesvara::profile_detail::use_pal_drawing_profile(&profile_);
    }
    ~RowBitmaps() override { kesvara::profile_detail::use_pal_drawing_profile(nullptr); }

    void expect(const char* label, const std::vector<Piece>& pieces) {
        SCOPED_TRACE(label);
        int advance = 0;
        const std::vector<std::uint8_t> pixels = compose(artwork_.words_asset, pieces, advance);
        const auto bitmap = kesvara::pal_options_row_bitmap(artwork_.words_asset, label);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, 128);
        EXPECT_EQ(bitmap->height, 16);
        EXPECT_EQ(bitmap->advance, advance);
        EXPECT_EQ(bitmap->pixels, pixels);
    }

    test_support::SyntheticArtwork artwork_;
    kesvara::PalDrawingProfile profile_{};
};

TEST_F(RowBitmaps, ComposedFromTheWordImages) {
    // Letters cut from the word images, reused across the labels. F is the one patched piece, and
    // blank has stride 0 and width 5.
    const Piece P{1792, 96, 48, 16, 12, 0}, i{0, 112, 71, 16, 3, 0}, c{0, 112, 40, 0, 7, 0}, t{1792, 96, 33, 16, 6, 0},
        u{3328, 128, 36, 16, 7, 0}, r{1792, 96, 10, 16, 7, 0}, e{1792, 96, 17, 16, 8, 0}, F{10240, 128, 0, 0, 12, 1},
        a{1792, 96, 25, 16, 8, 0}, m{0, 112, 18, 16, 11, 0}, blank{0, 0, 0, 0, 5, 0}, l{3328, 128, 33, 16, 3, 0};
    expect("Back", {{0, 112, 0, 0, 56, 0}});
    expect("Graphics", {P, i, c, t, u, r, e});
    expect("Framerate limit", {F, r, a, m, e, r, a, t, e, blank, l, i, m, i, t});
    // The three widths, 18 + 7 + 103, fill the 128 pixels exactly.
    expect("Resolution", {{3328, 128, 0, 16, 18, 0}, {3328, 128, 18, 16, 7, 0}, {3328, 128, 25, 16, 103, 0}});
    expect("PC Settings", {P, {1792, 96, 0, 16, 10, 0}, blank, {0, 112, 42, 16, 49, 0}, {3328, 128, 18, 16, 7, 0}});
}

TEST_F(RowBitmaps, RefusedLabelsAndAssets) {
    EXPECT_FALSE(kesvara::pal_options_row_bitmap(artwork_.words_asset, "Picture"));
    EXPECT_FALSE(kesvara::pal_options_row_bitmap(artwork_.words_asset, "Quit"));
    std::vector<std::uint8_t> changed = artwork_.words_asset;
    // The last byte of the asset, so the digest has to cover it to the end. The copy with one
    // extra byte further down shows that the length must match as well.
    changed[0x2BFF] ^= 1;
    EXPECT_FALSE(kesvara::pal_options_row_bitmap(changed, "Back"));
    changed = artwork_.words_asset;
    changed.push_back(0);
    EXPECT_FALSE(kesvara::pal_options_row_bitmap(changed, "Back"));
}

}  // namespace
