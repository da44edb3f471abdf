// The game's controller screen as the tests build it: the profile of its
// proved ranges over synthetic bytes, a synthetic game font whose ink rows
// are known by construction, and the display list the game writes for the
// screen (eight port labels with look-alikes that must not count, the
// panel's anchor, frame and content pieces).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kesvara/pal_controller_screen.hpp"
#include "support/display_list_writer.hpp"
#include "support/drawing_guest.hpp"

namespace test_support::controller_screen {

constexpr std::uint32_t cursor_states = 0x802D21E0u;
constexpr std::uint32_t font = 0x80352800u, font_palette = 0x80087460u;

// Character c of the synthetic font has ink from row ink_top(c) to
// ink_bottom(c) in its six columns. Colour 1 is opaque, colour 2 is not
// (though not zero); the two columns after each character's six are opaque
// on every row and must not count.
inline int ink_top(int code) { return (code * 7) % 5; }
inline int ink_bottom(int code) { return 7 + (code * 3) % 5; }
inline void write_font(DrawingGuest& guest) {
    for (std::uint32_t e = 0; e < 16; ++e) guest.set_half(font_palette + 2 * e, 0);
    guest.set_half(font_palette + 2, 0xF801);
    guest.set_half(font_palette + 4, 0xFFFE);
    guest.set_half(font_palette + 6, 0x07C1);
    for (int code = 0; code < 256; ++code) {
        const std::uint32_t pair = font + 96 * static_cast<std::uint32_t>(code / 2);
        for (int row = 0; row < 12; ++row) {
            for (int x = 0; x < 8; ++x) {
                std::uint8_t colour = 2;
                if (x >= 6) colour = 3;
                else if (row >= ink_top(code) && row <= ink_bottom(code) && x == (row + code) % 6) colour = 1;
                const int pixel = 8 * (code % 2) + x;
                const std::uint32_t at = pair + 8 * static_cast<std::uint32_t>(row) + static_cast<std::uint32_t>(pixel / 2);
                const std::uint8_t kept = guest.byte(at);
                guest.set_byte(at, pixel % 2 == 0 ? static_cast<std::uint8_t>((kept & 0x0F) | colour << 4)
                                                  : static_cast<std::uint8_t>((kept & 0xF0) | colour));
            }
        }
    }
}
// The game text code of a character the screen draws.
inline int text_code(char c) {
    if (c >= '0' && c <= '9') return 1 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 37 + (c - 'a');
    return c == '.' ? 63 : 0;
}

// Synthetic bytes at every proved range (the font as above), the profile of
// their digests, and the cursor states 0, 1, 0, 1.
inline void prove_controller_screen(DrawingGuest& guest, kesvara::PalControllerScreenProfile& profile) {
    profile.update_code = guest.prove(0x802C48F4u, 196, 41);
    profile.confirm_code = guest.prove(0x802C49B8u, 188, 42);
    profile.type_texture = guest.prove(0x80270140u, 8576, 43);
    profile.overlay_data = guest.prove(0x802CD8D0u, 6704, 44);
    write_font(guest);
    profile.font_sheet = guest.digest(font, 12288);
    profile.font_palette = guest.digest(font_palette, 32);
    profile.sprite_initializer = guest.prove(0x80008A54u, 96, 45);
    profile.image_routine = guest.prove(0x80007C2Cu, 100, 46);
    profile.sprite_routine = guest.prove(0x80041B50u, 2220, 47);
    profile.text_routine = guest.prove(0x80048660u, 764, 48);
    for (std::uint32_t p = 0; p < 4; ++p) guest.set_byte(cursor_states + p, static_cast<std::uint8_t>(p % 2));
}

struct Panel {
    int labels = 8;
    int frames = 48;
    int content = 45;
    int anchors = 1;
    bool cut = false;  // a rectangle at the end without its halves
};
struct Built {
    std::vector<std::uint32_t> labels;   // removed always
    std::vector<std::uint32_t> content;  // removed with the full panel
};

inline dl::Command image(std::uint32_t address) { return dl::rdp::setTextureImage(0, 2, 16, address); }
inline std::array<dl::Command, 3> rect(double ulx, double uly, double lrx, double lry) {
    dl::rdp::TexRect r;
    r.ulx = static_cast<std::uint32_t>(ulx * 4), r.uly = static_cast<std::uint32_t>(uly * 4);
    r.lrx = static_cast<std::uint32_t>(lrx * 4), r.lry = static_cast<std::uint32_t>(lry * 4);
    r.s = 32, r.dsdx = 1024, r.dtdy = 1024;
    return dl::rdp::texRectList(r);
}

// Writes the screen's list from the display-list buffer's first command and
// moves the game's write cursor after it.
inline Built build_panel(DrawingGuest& guest, const Panel& panel) {
    Built built;
    dl::Writer w(guest.rdram(), DrawingGuest::buffer + 8);
    const auto put_rect = [&](double ulx, double uly, double lrx, double lry, std::vector<std::uint32_t>* kept) {
        if (kept != nullptr) kept->push_back(w.address());
        w.put(rect(ulx, uly, lrx, lry));
    };
    w.put(dl::rdp::pipeSync()).put(dl::f3dex2::noOp(7));
    // Content and frame look-alikes before the anchor do not count.
    w.put(image(0x80300000u));
    put_rect(40, 150, 50, 160, nullptr);
    w.put(image(0x80240C40u));
    put_rect(40, 150, 50, 160, nullptr);
    w.put(image(0x80270140u));
    for (int k = 0; k < panel.labels; ++k) put_rect(87 + 24 * k, 79, 103 + 24 * k, 95, &built.labels);
    put_rect(86.75, 79, 100, 95, nullptr);   // left edge not past 86.75
    put_rect(120, 79, 298.25, 95, nullptr);  // right edge past 298
    put_rect(120, 79, 140, 94.75, nullptr);  // another bottom
    for (int a = 0; a < panel.anchors; ++a) {
        w.put(image(0x801BBD60u));
        put_rect(23, 142, 300, 211, nullptr);
    }
    w.put(image(0x80240C40u));
    for (int k = 0; k < panel.frames; ++k) put_rect(24 + k, 140, 30 + k, 212, nullptr);
    put_rect(24, 139.75, 30, 150, nullptr);  // a frame piece too high: neither frame nor content
    w.put(image(0x80300000u));
    w.put(dl::f3dex2::noOp(1));
    for (int k = 0; k < panel.content; ++k)
        put_rect(30 + k, 145 + (k % 5), 36 + k + (k % 10), 210, &built.content);
    put_rect(29.75, 150, 60, 160, nullptr);   // too far left
    put_rect(40, 144.75, 60, 160, nullptr);   // too high
    put_rect(40, 150, 302.25, 160, nullptr);  // too far right
    put_rect(40, 150, 60, 210.25, nullptr);   // too low
    if (panel.cut) w.put(rect(40, 150, 60, 160)[0]);
    guest.head(w.address());
    return built;
}

// A view of the full panel: glyphs of three pad families and the keyboard,
// one glyph the artwork lacks (drawn as text), the free-binding editor open.
inline kesvara::PalControllerScreenView full_view() {
    kesvara::PalControllerScreenView v;
    v.labels = {"Type 1", "Free", "Type 5", "Type 2"};
    v.port = 1;
    const char* const texts[] = {"Pass", "Shoot", "Dash", "Lob", "Through", "One Two", "Curve", "Cursor"};
    const std::pair<int, const char*> glyphs[] = {{2, "Cross"}, {2, "Square"}, {2, "Circle"}, {4, "Qq"},
                                                  {2, "R2"},    {1, "LT"},     {4, "Left Shift"}, {3, "ZR"}};
    for (std::size_t i = 0; i < 8; ++i)
        v.rows[i] = {static_cast<std::uint8_t>(glyphs[i].first), glyphs[i].second, texts[i]};
    v.message = "Press Start to confirm";
    v.free_mode = true;
    v.action = 2;
    return v;
}

}  // namespace test_support::controller_screen
