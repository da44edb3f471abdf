/*
 * Carries out one drawing pass of a skin drawer on the game's own sprite routines. open proves the
 * screen, routines, font, stack and display-list room without writing; start saves the stack bytes
 * it borrows and lays the artwork into the list; sprite, text and bar then build records in those
 * bytes and hand them to the game through call. The records are shared scratch space, so one
 * sprite must be drawn before the next is built. The destructor checks the list and gives the
 * stack back.
 */
#include <cmath>
#include <cstring>

#include "base/sha256.hpp"
#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_options_skin_internal.hpp"

namespace kesvara::options_skin {
namespace {

constexpr std::uint32_t main_screen = 0x8013B418u;
constexpr std::uint32_t sprite_flags = 0x04026642u;

}  // namespace

std::uint32_t Session::embedded_bytes(std::size_t row_bitmaps, std::size_t icons) {
    // The fixed blocks take 3,104 bytes, and the icon palette counts only when there are icons.
    // Two row bitmaps and one icon make 3,104 + 2,048 + 160 = 5,312, or 5,320 with the 8 bytes of
    // the branch in front. The terms must match what start lays.
    const std::size_t blocks = 1024 + 1024 + 768 + 3 * 32 + 128 + 2 * 32 + 1024 * row_bitmaps +
                               (icons == 0 ? 0 : 32 + 128 * icons);
    return static_cast<std::uint32_t>(8 + ((blocks + 7) & ~std::size_t{7}));
}

bool Session::open(std::uint32_t room) {
    if (!cache().configured || !is_guest_ram(ram_)) return false;
    if (functions_.initialize_sprite == nullptr || functions_.attach_texture == nullptr ||
        functions_.draw_sprite == nullptr)
        return false;
    // The halves of the word at 0x14 are 0x0140 and 0x00F0, the 320 by 240 that the drawers'
    // coordinates assume.
    if (span_word(ram_, drawing::screen_word) != main_screen || span_byte(ram_, main_screen + 0x12) != 0 ||
        span_word(ram_, main_screen + 0x14) != 0x014000F0u || span_word(ram_, main_screen + 0x18) != 0x802E2000u)
        return false;
    const PalDrawingProfile& profile = pal_drawing_profile();
    if (!matches_profile_digest(ram_, profile.sprite_initializer) ||
        !matches_profile_digest(ram_, profile.image_routine) || !matches_profile_digest(ram_, profile.sprite_routine))
        return false;
    {
        // Glyph positions and cached widths fit one font image only, so the texture in guest
        // memory must have the cached digest.
        std::array<std::uint8_t, 8192> font;
        copy_guest_words(ram_, font_texture, font);
        if (base::sha256(font) != cache().font_sha256) return false;
    }
    const auto sp = drawing::borrowing_stack_pointer(context_, borrow);
    const auto odd = drawing::odd_register_offset(context_);
    if (!sp || !odd) return false;
    const PalGfxBounds bounds = pal_gfx_bounds(ram_);
    if (bounds.start == 0 || bounds.end - bounds.head < room) return false;
    sp_ = *sp;
    odd_offset_ = *odd;
    // start writes at the head remembered here, so nothing may add to the list between the two
    // calls.
    head_ = bounds.head;
    end_ = bounds.end;
    return true;
}

void Session::start(std::span<const PalOptionsRowBitmap* const> row_bitmaps,
                    std::span<const std::array<std::uint8_t, 128>> icons) {
    // The records lie between sp - 0x2E0 and sp, and called routines get a stack that starts at sp
    // - 0x300, which leaves them 0x300 bytes of the loan. The destructor puts this copy back.
    std::memcpy(saved_.data(), ram_.data() + (sp_ - borrow - guest_ram_base), borrow);
    started_ = true;
    const Cache& c = cache();
    std::uint32_t at = head_ + 8;
    const auto lay = [&](std::span<const std::uint8_t> bytes) {
        const std::uint32_t address = at;
        drawing::put_bytes(ram_, at, bytes);
        at += static_cast<std::uint32_t>(bytes.size());
        return address;
    };
    blocks_.pc_settings = lay(c.pc_settings);
    blocks_.bar = lay(c.bar);
    blocks_.overlay = lay(c.overlay);
    blocks_.label_palette = lay(c.label_palette);
    blocks_.selected_label_palette = lay(c.selected_label_palette);
    blocks_.bar_palette = lay(c.bar_palette);
    blocks_.marker = lay(c.marker);
    blocks_.marker_palette = lay(c.marker_palette);
    blocks_.selected_marker_palette = lay(c.selected_marker_palette);
    // Blocks::row steps 1,024 bytes from here, so a bitmap of another size would shift the rows
    // after it.
    blocks_.rows = at;
    for (const PalOptionsRowBitmap* bitmap : row_bitmaps) lay(bitmap->pixels);
    blocks_.icon_palette = blocks_.icons = 0;
    if (!icons.empty()) {
        std::array<std::uint8_t, 32> palette;
        for (std::size_t i = 0; i < 16; ++i) {
            palette[2 * i] = static_cast<std::uint8_t>(icon_palette[i] >> 8);
            palette[2 * i + 1] = static_cast<std::uint8_t>(icon_palette[i]);
        }
        blocks_.icon_palette = lay(palette);
        blocks_.icons = at;
        for (const auto& icon : icons) lay(icon);
    }
    // The blocks are data in the middle of a command list, and the branch makes the graphics
    // processor skip them. It comes last because the end address is known only now.
    drawing::branch_over(ram_, head_, at);
}

void Session::call(guest_function* fn, std::uint32_t a0, std::uint32_t a1) {
    guest_context copy;
    // Each call gets a fresh copy of the registers, so what one routine leaves in them reaches
    // neither the next call nor the hooked call's context.
    drawing::copy_for_call(copy, context_, odd_offset_);
    copy.r4 = drawing::sign_extended(a0);
    copy.r5 = drawing::sign_extended(a1);
    copy.r29 = drawing::sign_extended(sp_ - 0x300);
    fn(ram_.data(), &copy);
}

void Session::attach() {
    // The image record stands in as the game's current texture for this one call; the game's own
    // value is put back straight after.
    const std::uint32_t kept = span_word(ram_, drawing::current_texture_word);
    drawing::put_word(ram_, drawing::current_texture_word, image_record());
    call(functions_.attach_texture, sprite_record(), load_record());
    drawing::put_word(ram_, drawing::current_texture_word, kept);
}

void Session::records_and_attach(std::uint32_t image, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                 std::uint32_t load_kind) {
    drawing::put_word(ram_, image_record(), (width << 16) + height);
    drawing::put_word(ram_, image_record() + 4, format);
    drawing::put_word(ram_, image_record() + 8, image);
    drawing::put_word(ram_, load_record(), 0x00720000u);
    drawing::put_word(ram_, load_record() + 4, load_kind);
    drawing::put_word(ram_, load_record() + 8, tile_records());
    attach();
}

void Session::sprite(std::uint32_t image, std::uint32_t image_width, std::uint32_t image_height, std::uint32_t format,
                     std::uint32_t palette, int x, int y, std::uint32_t tile_width, std::uint32_t s, std::uint32_t t,
                     float scale, bool tint) {
    const std::uint32_t record = sprite_record();
    call(functions_.initialize_sprite, record, 0);
    // The width goes into bits 16 to 23: 16 gives 0x90101000. Texture positions have five fraction
    // bits, so s = 16 becomes 0x0200 in the upper half of the third word.
    drawing::put_word(ram_, tile_records(), 0x90001000u + (tile_width << 16));
    drawing::put_word(ram_, tile_records() + 4, 0);
    drawing::put_word(ram_, tile_records() + 8, (s << 21) + (t << 5));
    records_and_attach(image, image_width, image_height, format, 0x08000000u);
    drawing::put_byte(ram_, record + 0x04, 1);
    drawing::put_word(ram_, record + 0x08, sprite_flags);
    if (((format >> 24) & 7u) == 1) drawing::put_byte(ram_, record + 0x0C, 0x0F);
    drawing::put_word(ram_, record + 0x34, palette);
    drawing::put_half(ram_, record + 0x20, static_cast<std::uint16_t>(x));
    drawing::put_half(ram_, record + 0x24, static_cast<std::uint16_t>(y));
    drawing::put_f32(ram_, record + 0x28, scale);
    drawing::put_f32(ram_, record + 0x2C, scale);
    if (tint) {
        drawing::put_byte(ram_, record + 0x0E, 0xFF);
        drawing::put_byte(ram_, record + 0x0F, 0xB4);
        drawing::put_byte(ram_, record + 0x10, 0x18);
    }
    call(functions_.draw_sprite, record, 0);
}

void Session::text(std::string_view text, float x, int y, float scale, bool plain) {
    const Cache& c = cache();
    for (const char ch : text) {
        if (ch == ' ') {
            x += 6 * scale;
            continue;
        }
        const int glyph = glyph_number(ch);
        if (glyph < 0) continue;  // callers pass supported characters only
        const auto g = static_cast<std::uint32_t>(glyph);
        // A block of 2,048 bytes holds 16 glyphs in two rows of eight, each 16 by 16: glyph 29
        // lies in block 1 at s = 80, t = 16. x keeps its fraction and is rounded only for the
        // sprite, so rounding errors do not add up along the text.
        sprite(font_texture + (g / 16) * 2048, 128, 32, 0x03000000u, blocks_.label_palette,
               static_cast<int>(x + 0.5f), y, 16, (g % 8) * 16, ((g / 8) % 2) * 16, scale, !plain);
        x += static_cast<float>(c.glyph_widths[g]) * scale;
    }
}

void Session::bar(int x, int y, bool overlay, std::uint32_t count, bool marker) {
    const std::uint32_t record = sprite_record();
    const auto pass = [&](std::uint32_t image, std::uint32_t width, std::uint32_t middle_s, std::uint32_t last_s,
                          std::uint8_t alpha) {
        call(functions_.initialize_sprite, record, 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t tile = tile_records() + 12 * i;
            // The top digit is 1 on the first tile and 8 on the last; the lone tile in sprite has
            // both, 9. This needs a count of at least two.
            std::uint32_t first = 0x00101000u, s = middle_s;
            if (i == 0) first = 0x10101000u, s = 0;
            if (i == count - 1) first = 0x80101000u, s = last_s;
            drawing::put_word(ram_, tile, first);
            drawing::put_word(ram_, tile + 4, i == 0 ? 0 : (16 * i) << 16);
            drawing::put_word(ram_, tile + 8, s << 21);
        }
        records_and_attach(image, width, 16, 0x01010000u, 0x04000000u);
        drawing::put_byte(ram_, record + 0x04, 1);
        drawing::put_word(ram_, record + 0x08, sprite_flags);
        drawing::put_byte(ram_, record + 0x0C, 0x0F);
        drawing::put_word(ram_, record + 0x34, blocks_.bar_palette);
        drawing::put_byte(ram_, record + 0x11, alpha);
        drawing::put_half(ram_, record + 0x20, static_cast<std::uint16_t>(x));
        drawing::put_half(ram_, record + 0x24, static_cast<std::uint16_t>(y));
        call(functions_.draw_sprite, record, 0);
    };
    // Later sprites cover earlier ones, hence bar, overlay, marker. Fourteen tiles of 16 make 224
    // pixels, and the last one shows the bar texture from s = 112, its final 16 columns.
    pass(blocks_.bar, 128, 16, 112, marker ? 0xCC : 0xFF);
    if (overlay) pass(blocks_.overlay, 96, 0, 32, 0x80);
    if (marker)
        sprite(blocks_.marker, 16, 16, 0x01030000u, overlay ? blocks_.selected_marker_palette : blocks_.marker_palette,
               x - 8, y, 16, 0, 0, 1.0f, false);
}

Session::~Session() {
    if (!started_) return;
    // The room given to open was the drawer's estimate; this looks at the head the game really
    // reached.
    if (span_word(ram_, drawing::gfx_head_word) > end_)
        drawing::stop_drawing("The game's display list overran its buffer while the port drew into it.");
    std::memcpy(ram_.data() + (sp_ - borrow - guest_ram_base), saved_.data(), borrow);
}

}  // namespace kesvara::options_skin
