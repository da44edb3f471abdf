// Configuration of a roster against a given digest instead of the build's
// own: the seam through which tests check a synthetic image and roster.
#pragma once

#include "kesvara/pal_real_names.hpp"

namespace kesvara::real_names_detail {

struct Access {
    static bool configure(PalRealNames& roster, std::span<const std::uint8_t> image,
                          std::span<const std::string_view> names, std::string_view expected_digest) {
        return roster.configure_against(image, names, expected_digest);
    }
};

// The digest of the supported image from the build settings; empty when unset.
std::string_view stored_pal_digest();

}  // namespace kesvara::real_names_detail
