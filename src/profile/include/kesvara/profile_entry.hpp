// What the generated game-profile header holds: per entry a range digest or
// code words taken from the supported image or supplied with the profile. An
// absent entry (a build without the image or without its supplied value)
// matches nothing, so every proof against it refuses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kesvara {

struct ProfileDigest {
    bool present;
    std::uint32_t address;
    std::uint32_t length;
    std::array<std::uint8_t, 32> sha256;

    bool matches(const std::array<std::uint8_t, 32>& digest) const { return present && digest == sha256; }
};

template <std::size_t N>
struct ProfileWords {
    bool present;
    std::uint32_t address;
    std::array<std::uint32_t, N> words;

    bool matches(std::span<const std::uint32_t, N> found) const {
        if (!present) return false;
        for (std::size_t i = 0; i < N; ++i)
            if (found[i] != words[i]) return false;
        return true;
    }
};

}  // namespace kesvara
