// The drawing variants of the image and sprite routines (translated C for the
// VR4300): from the image record the current-texture word names and the sprite
// record's palette and place, the commands appended at the game's head are the
// palette load, the CI4 texel load and the 1:1 texture rectangle the display
// list writer computes for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/display_list_writer.hpp"
#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"

namespace {

namespace rdp = test_support::dl::rdp;
using test_support::dl::Command;

constexpr std::uint32_t sprite_record = 0x800A2D20u, image_record = 0x800A2D60u, current_texture = 0x80076CA4u;

// The commands for a 16 x 16 CI4 image at `image` through the RGBA16 palette
// at `palette`, drawn 1:1 with its top left at (x, y).
std::vector<Command> expected_commands(std::uint32_t image, std::uint32_t palette, std::uint32_t x, std::uint32_t y) {
    std::vector<Command> out{rdp::pipeSync(),
                             rdp::setOtherModes(0x8000u, 0x0F0A4001u),
                             rdp::setCombine(0x00FFFFFFFFFCF279ull),
                             rdp::setBlendColor(0x00000080u),
                             rdp::setTextureImage(0, 2, 1, palette),
                             rdp::tileSync(),
                             rdp::setTile({.fmt = 0, .siz = 2, .line = 0, .tmem = 256, .tile = 7}),
                             rdp::loadSync(),
                             rdp::loadTLUT(7, 0, 0, 15 * 4, 0),
                             rdp::pipeSync(),
                             rdp::setTextureImage(2, 1, 8, image),
                             rdp::setTile({.fmt = 2, .siz = 1, .line = 1, .tmem = 0, .tile = 7}),
                             rdp::loadSync(),
                             rdp::loadTile(7, 0, 0, 7 * 4, 15 * 4),
                             rdp::pipeSync(),
                             rdp::setTile({.fmt = 2, .siz = 0, .line = 1, .tmem = 0, .tile = 0}),
                             rdp::setTileSize(0, 0, 0, 15 * 4, 15 * 4)};
    for (const Command& c : rdp::texRectList({.ulx = x * 4, .uly = y * 4, .lrx = (x + 16) * 4, .lry = (y + 16) * 4,
                                              .tile = 0, .s = 0, .t = 0, .dsdx = 1 << 10, .dtdy = 1 << 10}))
        out.push_back(c);
    return out;
}

TEST(DrawingSpriteRoutine, TurnsTheRecordsIntoTextureLoadsAndARectangle) {
    struct Case {
        std::uint32_t image, palette;  // as the records hold them
        std::uint16_t x, y;
        std::uint32_t physical_image, physical_palette;
    };
    const Case cases[] = {
        {0x80250000u, 0x80251000u, 42, 146, 0x250000u, 0x251000u},
        {0x00123450u, 0xA0FEDCB0u, 0, 0, 0x123450u, 0xFEDCB0u},
        {0x80300010u, 0x80300210u, 280, 200, 0x300010u, 0x300210u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto guest = std::make_unique<test_support::DrawingGuest>();
        guest_context ctx;
        test_support::hooked_context(ctx, 0x800A3000u);
        const std::uint32_t start = guest->head();

        // The image routine sees the image through the current-texture word,
        // which the caller restores before the sprite routine runs.
        guest->set_word(image_record + 8, c.image);
        guest->set_word(current_texture, image_record);
        ctx.r4 = runtime::sign_extend(sprite_record);
        test_support::drawing_attach_texture()(guest->rdram(), &ctx);
        guest->set_word(current_texture, 0x80123456u);
        guest->set_word(image_record + 8, 0);
        EXPECT_EQ(guest->head(), start);

        guest->set_word(sprite_record + 0x34, c.palette);
        guest->set_half(sprite_record + 0x20, c.x);
        guest->set_half(sprite_record + 0x24, c.y);
        ctx.r4 = runtime::sign_extend(sprite_record);
        test_support::drawing_draw_sprite()(guest->rdram(), &ctx);

        const std::vector<Command> expected = expected_commands(c.physical_image, c.physical_palette, c.x, c.y);
        ASSERT_EQ(guest->head(), start + 8 * expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(guest->word(start + 8 * std::uint32_t(i)), expected[i].w0);
            EXPECT_EQ(guest->word(start + 8 * std::uint32_t(i) + 4), expected[i].w1);
        }
    }
}

}  // namespace
