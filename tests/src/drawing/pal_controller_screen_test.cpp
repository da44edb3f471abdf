// The controller screen's start-up check: only the whole supported image
// enables it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "kesvara/pal_drawing_profile.hpp"

namespace {

TEST(PalControllerScreen, OnlyTheSupportedImageEnablesIt) {
    std::vector<std::uint8_t> supported(16u * 1024 * 1024);
    for (std::size_t i = 0; i < supported.size(); ++i) supported[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    const std::string digest = base::sha256_hex(supported);
    std::vector<std::uint8_t> flipped = supported;
    flipped[0x00ABCDEF] ^= 0x01;
    std::vector<std::uint8_t> longer = supported;
    longer.push_back(0);
    const std::vector<std::uint8_t> shorter(supported.begin(), supported.end() - 4);

    const struct {
        const char* name;
        const std::vector<std::uint8_t>* image;
        std::string profile_digest;  // empty: a build without the supported image
        bool enabled;
    } cases[] = {
        {"the supported image", &supported, digest, true},
        {"one bit changed", &flipped, digest, false},
        {"one byte more", &longer, digest, false},
        {"four bytes fewer", &shorter, digest, false},
        {"no digest in the build", &supported, "", false},
        {"another digest", &supported, std::string(digest.size(), '0'), false},
    };
    for (const auto& c : cases) {
        kesvara::PalDrawingProfile profile{};
        profile.image_sha256 = c.profile_digest;
        kesvara::profile_detail::use_pal_drawing_profile(&profile);
        EXPECT_EQ(kesvara::configure_pal_controller_screen(*c.image), c.enabled) << c.name;
    }
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}

}  // namespace
