// The process-wide artwork cache: one test in its own program, because the
// first successful configure fills the cache for the rest of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/pal_artwork_image.hpp"

namespace {

using kesvara::options_skin::cache;
using kesvara::options_skin::cache_mutex;

// Takes the cache lock for the read, so the caller must not already hold it. The test calls this
// before it takes that lock for its own checks.
bool configured() {
    const std::lock_guard lock(cache_mutex());
    return cache().configured;
}

// Copies N bytes from the given offset into an array that compares directly with the cache's own
// arrays. Nothing is bounds-checked: offset plus N must lie within the image.
template <std::size_t N>
std::array<std::uint8_t, N> image_bytes(const std::vector<std::uint8_t>& image, std::size_t at) {
    std::array<std::uint8_t, N> out;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

// The refusals run before the first success, so that configured() can show afterwards that none of
// them filled the cache. The rest checks what the successful calls left there.
TEST(OptionsArtwork, ConfigureProvesTheImageAndFillsTheCacheOnce) {
    test_support::SyntheticArtwork artwork;
    std::string image_digest = base::sha256_hex(artwork.image);
    kesvara::PalDrawingProfile profile{};
    profile.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(artwork.font_asset)};
    profile.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(artwork.words_asset)};
    profile.image_sha256 = image_digest;
    kesvara::profile_detail::use_pal_drawing_profile(&profile);

    // Refusals, each against a profile that matches everything else.
    {
        std::vector<std::uint8_t> shorter(artwork.image.begin(), artwork.image.end() - 1);
        EXPECT_FALSE(kesvara::configure_pal_options_skin(shorter));
        std::vector<std::uint8_t> changed = artwork.image;
        changed[0x10] ^= 1;
        EXPECT_FALSE(kesvara::configure_pal_options_skin(changed));
        // The image and its digest still match here, so the one flipped bit in asset 21's digest
        // is what has to cause the refusal.
        kesvara::PalDrawingProfile wrong = profile;
        wrong.menu_asset_21.sha256[31] ^= 1;
        kesvara::profile_detail::use_pal_drawing_profile(&wrong);
        EXPECT_FALSE(kesvara::configure_pal_options_skin(artwork.image));
        wrong = profile;
        wrong.menu_asset_66.sha256[0] ^= 1;
        kesvara::profile_detail::use_pal_drawing_profile(&wrong);
        EXPECT_FALSE(kesvara::configure_pal_options_skin(artwork.image));
        // Asset 66 one byte short, its digest and the image's taken as given.
        std::vector<std::uint8_t> short_words(artwork.words_asset.begin(), artwork.words_asset.end() - 1);
        std::vector<std::uint8_t> other = artwork.image;
        // Writing the asset changes the image, so the digest of the whole image has to be taken
        // after this step.
        test_support::put_asset(other, 66, 0x480000, test_support::encode_asset(short_words));
        const std::string other_digest = base::sha256_hex(other);
        wrong = profile;
        wrong.image_sha256 = other_digest;
        // Both digests now agree with the altered data, while the stated size stays 0x2C00. The
        // length is the mismatch left to refuse.
        wrong.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(short_words)};
        kesvara::profile_detail::use_pal_drawing_profile(&wrong);
        EXPECT_FALSE(kesvara::configure_pal_options_skin(other));
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);  // the build's own: no image digest
        EXPECT_FALSE(kesvara::configure_pal_options_skin(artwork.image));
        EXPECT_FALSE(configured());
    }

    kesvara::profile_detail::use_pal_drawing_profile(&profile);
    bool first = false, second = false;
    // Two calls race to fill the cache, and both must report success whichever gets there first.
    // Each thread writes its own flag, and the joins come before the flags are read.
    std::thread a([&] { first = kesvara::configure_pal_options_skin(artwork.image); });
    std::thread b([&] { second = kesvara::configure_pal_options_skin(artwork.image); });
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(kesvara::configure_pal_options_skin(artwork.image));

    // Held to the end of the test, because c refers to the shared cache itself and the width()
    // calls below read it too.
    const std::lock_guard lock(cache_mutex());
    const kesvara::options_skin::Cache& c = cache();
    ASSERT_TRUE(c.configured);
    // 8,192 bytes are four glyph images of 2,048 bytes, each 128 by 32 pixels at half a byte a
    // pixel.
    const std::vector<std::uint8_t> font(artwork.font_asset.begin() + 0x1A740, artwork.font_asset.begin() + 0x1A740 + 8192);
    EXPECT_EQ(c.font, font);
    EXPECT_EQ(c.font_digest, base::sha256_hex(font));
    EXPECT_EQ(c.bar, std::vector<std::uint8_t>(artwork.words_asset.begin() + 0x1900, artwork.words_asset.begin() + 0x1D00));
    EXPECT_EQ(c.overlay, std::vector<std::uint8_t>(artwork.words_asset.begin() + 0x1D00, artwork.words_asset.begin() + 0x2000));
    // A palette is 32 bytes, two for each of 16 colours. The palettes are compared with the image,
    // whereas the marker picture below comes from the font asset.
    EXPECT_EQ(c.label_palette, image_bytes<32>(artwork.image, 0x35E3E0));
    EXPECT_EQ(c.selected_label_palette, image_bytes<32>(artwork.image, 0x353890));
    EXPECT_EQ(c.bar_palette, image_bytes<32>(artwork.image, 0x35C820));
    EXPECT_EQ(c.marker_palette, image_bytes<32>(artwork.image, 0x3539F0));
    EXPECT_EQ(c.selected_marker_palette, image_bytes<32>(artwork.image, 0x353A10));
    EXPECT_EQ(c.marker, image_bytes<128>(artwork.font_asset, 0x22780));
    // A width is the last column plus one, held between 5 and 15: last column 2 gives 3 and is
    // raised to 5, 9 gives 10, and 15 gives 16 and is cut to 15.
    for (std::size_t g = 0; g < 56; ++g)
        EXPECT_EQ(c.glyph_widths[g], static_cast<std::uint32_t>(std::clamp(test_support::SyntheticArtwork::glyph_last_column(g) + 1, 5, 15)))
            << "glyph " << g;
    EXPECT_EQ(c.pc_settings, kesvara::pal_options_row_bitmap(artwork.words_asset, "PC Settings")->pixels);
    // The order matters, since the cache is compared index by index: "Back" is entry 9 and
    // "Player" entry 12.
    const char* labels[] = {"Graphics", "Controls", "Save options", "Cancel", "Aspect", "Resolution", "Framerate limit",
                            "Filtering", "Screen", "Back", "Controller type", "Vibration", "Player"};
    ASSERT_EQ(c.row_bitmaps.size(), std::size(labels));
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        EXPECT_EQ(c.row_bitmaps[i].first, labels[i]);
        EXPECT_EQ(c.row_bitmaps[i].second, *kesvara::pal_options_row_bitmap(artwork.words_asset, labels[i]));
    }
    // Widths in the menu font: a blank is 6, an unsupported character -1.
    const auto w = [&](char ch) { return static_cast<float>(c.glyph_widths[static_cast<std::size_t>(kesvara::options_skin::glyph_number(ch))]); };
    EXPECT_FLOAT_EQ(kesvara::options_skin::width("Ab 1?/", 1.0f), w('A') + w('b') + 6 + w('1') + w('?') + w('/'));
    // The scale applies to the blank as well: widths of 10 and 8 would give (10 + 6 + 8) * 0.5 =
    // 12.
    EXPECT_FLOAT_EQ(kesvara::options_skin::width("2 z", 0.5f), (w('2') + 6 + w('z')) * 0.5f);
    // One unsupported character makes the whole text -1, not just its own share of the width.
    EXPECT_FLOAT_EQ(kesvara::options_skin::width("A3", 1.0f), -1.0f);
    EXPECT_FLOAT_EQ(kesvara::options_skin::width("a.", 1.0f), -1.0f);
    // The installed profile is a local of this test, so it is taken out before it goes out of
    // scope.
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}

}  // namespace
