/* The end-to-end game's drawing routines at the supported game's addresses:
 * the image routine, the sprite-record initialiser, the sprite routine and the
 * text routine.
 *
 * The image routine attaches the image record the current-texture word names
 * and the tile records its load record lists. The sprite routine draws the
 * attached image's tiles, each a rectangle of the image placed at its offset
 * from the record's place, as 4-bit colour-indexed texture rectangles through
 * the record's RGBA16 palette, at the record's scale, blended over the
 * framebuffer with the record's alpha; transparent texels are left out. A
 * sprite with nothing attached (the screen's background) draws nothing. The
 * text routine draws nothing.
 *
 * Records: the image record holds width << 16 | height, the format and the
 * texels' address; a tile record (12 bytes) its flags (0x80000000 the last
 * tile), width << 16 and height << 8, its x offset << 16 | y offset, and its
 * texel column << 21 | row << 5 in the image; the load record names the tile
 * records at +8. The sprite record holds the alpha at +0x11, the place at
 * +0x20 and +0x24 (halves), the scales at +0x28 and +0x2C (singles) and the
 * palette at +0x34. */
#include "e2e_game.h"

#define RDP(opcode) ((u32)(opcode) << 24)
#define FIELD(value, position, bits) (((u32)(value) & ((1u << (bits)) - 1u)) << (position))

/* A scale of the record (its single's bits) times 1024; 0 outside 1/1024 to
 * 16. Integer arithmetic only. */
static inline __attribute__((always_inline)) u32 scale_1024(u32 bits) {
    const int exponent = (int)((bits >> 23) & 0xFFu) - 127;
    if ((bits & 0x80000000u) != 0 || exponent < -10 || exponent > 3) return 0;
    const u32 mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    const int shift = exponent - 13;
    return shift >= 0 ? mantissa << shift : mantissa >> -shift;
}

AT(80007C2C) void attach_image(u32 record, u32 load) {
    (void)record;
    WORD(E2E_ATTACHED_IMAGE) = WORD(E2E_CURRENT_TEXTURE);
    WORD(E2E_ATTACHED_TILES) = WORD(load + 8);
}

/* The record's defaults: nothing set, scale 1, opaque. */
AT(80008A54) void initialize_sprite(u32 record) {
    for (u32 i = 0; i < 0x40; i += 4) WORD(record + i) = 0;
    WORD(record + 0x28) = 0x3F800000u;
    WORD(record + 0x2C) = 0x3F800000u;
    BYTE(record + 0x11) = 0xFF;
}

AT(80041B50) void draw_sprite(u32 s) {
    const u32 image = WORD(E2E_ATTACHED_IMAGE);
    const u32 tiles = WORD(E2E_ATTACHED_TILES);
    WORD(E2E_ATTACHED_IMAGE) = 0;
    if (image == 0 || tiles == 0) return;
    const u32 image_width = WORD(image) >> 16;
    const u32 texels = WORD(image + 8) & 0xFFFFFFu;
    const u32 sx = scale_1024(WORD(s + 0x28)), sy = scale_1024(WORD(s + 0x2C));
    const u32 x = HALF(s + 0x20), y = HALF(s + 0x24);
    if (image_width < 2 || image_width > 1024 || image_width % 2 != 0 || sx == 0 || sy == 0 || x > 1023 || y > 1023)
        return;
    put_command(RDP(0xE7), 0); /* pipe sync */
    put_command(RDP(0xEF) | E2E_SPRITE_MODE_HIGH, E2E_SPRITE_MODE_LOW);
    put_command(RDP(0xFC) | E2E_SPRITE_COMBINE_HIGH, E2E_SPRITE_COMBINE_LOW);
    put_command(RDP(0xFA), 0xFFFFFF00u | BYTE(s + 0x11)); /* primitive colour: white, the alpha */
    put_command(RDP(0xF9), 1);                             /* blend colour: alpha 1 */
    /* The palette's 16 colours into the upper half of texture memory. */
    put_command(RDP(0xFD) | FIELD(2, 19, 2), WORD(s + 0x34) & 0xFFFFFFu);
    put_command(RDP(0xE8), 0);
    put_command(RDP(0xF5) | FIELD(2, 19, 2) | FIELD(256, 0, 9), FIELD(7, 24, 3));
    put_command(RDP(0xE6), 0);
    put_command(RDP(0xF0), FIELD(7, 24, 3) | FIELD(15 * 4, 12, 12));
    u32 tile = tiles;
    for (u32 n = 0; n < 19; ++n, tile += 12) {
        const u32 flags = WORD(tile), offsets = WORD(tile + 4), place = WORD(tile + 8);
        const u32 w = (flags >> 16) & 0xFFu, h = (flags >> 8) & 0xFFu;
        const u32 s0 = place >> 21, t0 = (place >> 5) & 0x7FFu;
        if (w != 0 && h != 0 && w % 2 == 0 && s0 % 2 == 0 && s0 + w <= image_width) {
            /* The tile's rows as 8-bit units (two texels each) from the image. */
            const u32 line = (w / 2 + 7) / 8;
            put_command(RDP(0xFD) | FIELD(2, 21, 3) | FIELD(1, 19, 2) | FIELD(image_width / 2 - 1, 0, 12), texels);
            put_command(RDP(0xE8), 0);
            put_command(RDP(0xF5) | FIELD(2, 21, 3) | FIELD(1, 19, 2) | FIELD(line, 9, 9), FIELD(7, 24, 3));
            put_command(RDP(0xE6), 0);
            put_command(RDP(0xF4) | FIELD(s0 / 2 * 4, 12, 12) | FIELD(t0 * 4, 0, 12),
                        FIELD(7, 24, 3) | FIELD(((s0 + w) / 2 - 1) * 4, 12, 12) | FIELD((t0 + h - 1) * 4, 0, 12));
            put_command(RDP(0xE7), 0);
            /* Read back as 4-bit indices through palette 0. */
            put_command(RDP(0xF5) | FIELD(2, 21, 3) | FIELD(line, 9, 9), 0);
            put_command(RDP(0xF2), FIELD((w - 1) * 4, 12, 12) | FIELD((h - 1) * 4, 0, 12));
            /* The rectangle, in quarter pixels, a texel step of 1 / scale. */
            const u32 left = x * 4 + (((offsets >> 16) & 0x3FFu) * sx >> 8);
            const u32 top = y * 4 + ((offsets & 0x3FFu) * sy >> 8);
            put_command(RDP(0xE4) | FIELD(left + (w * sx >> 8), 12, 12) | FIELD(top + (h * sy >> 8), 0, 12),
                        FIELD(left, 12, 12) | FIELD(top, 0, 12));
            put_command(RDP(0xE1), 0);
            put_command(RDP(0xF1), (0x100000u / sx) << 16 | (0x100000u / sy));
        }
        if ((flags & 0x80000000u) != 0) break;
    }
}

AT(80048660) void draw_text(void) {}
