// Writes every prompt artwork tile, scaled 4x on a checkered backdrop, into
// one PNG for review: 13 tiles a row in tile order.
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "kesvara/prompt_artwork.hpp"

// Paints a grey checkered RGBA canvas, stamps every tile over it through the palette and saves the
// result as a PNG. The exit status is 2 for a wrong argument count, 1 when the image cannot be
// written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.png\n", argv[0]);
        return 2;
    }
    constexpr int scale = 4, cell = 16 * scale + 8, columns = 13;
    // Rounds up so a part-filled last row still gets its space: 14 tiles would take 2 rows.
    constexpr int rows = (kesvara::artwork_tile_count + columns - 1) / columns;
    constexpr int width = columns * cell, height = rows * cell;
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t shade = ((x / 8 + y / 8) % 2) ? 0x70 : 0x90;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = p[1] = p[2] = shade;
            p[3] = 255;
        }
    for (std::size_t t = 0; t < kesvara::artwork_tile_count; ++t) {
        const int ox = int(t % columns) * cell + 4, oy = int(t / columns) * cell + 4;
        for (int y = 0; y < 16 * scale; ++y)
            for (int x = 0; x < 16 * scale; ++x) {
                // Dividing by scale repeats each texel in a 4x4 block. Colours hold red in the top
                // byte and alpha in the lowest; a zero alpha leaves the backdrop showing.
                const std::uint32_t color = kesvara::artwork_colors[kesvara::artwork_tiles[t][(y / scale) * 16 + x / scale]];
                if ((color & 0xFF) == 0) continue;
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(oy + y) * width + ox + x) * 4];
                p[0] = std::uint8_t(color >> 24);
                p[1] = std::uint8_t(color >> 16);
                p[2] = std::uint8_t(color >> 8);
            }
    }
    if (stbi_write_png(argv[1], width, height, 4, rgba.data(), width * 4) == 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
