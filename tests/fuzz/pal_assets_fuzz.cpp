// The game's asset decoder over arbitrary stored bytes: the input is one asset
// of an image whose table points at it. The output never passes 0x40000
// bytes, and no byte outside the image is read (the image ends where the
// input does).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kesvara/pal_asset_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t table = 0x972B4;
    const std::size_t start = table + 16;
    static std::vector<std::uint8_t> image(start);  // the table part stays, the asset follows
    image.resize(start + size);
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(table + 8, static_cast<std::uint32_t>(start));
    put(table + 12, static_cast<std::uint32_t>(image.size()));
    std::copy(data, data + size, image.begin() + static_cast<std::ptrdiff_t>(start));
    const std::vector<std::uint8_t> asset = kesvara::unpack_pal_asset(image, 1);
    if (asset.size() > 0x40000) std::abort();
    // A chunk can only grow the output by what its tokens say: at most 257
    // bytes per two input bytes.
    if (asset.size() > 257 * size) std::abort();
    return 0;
}
