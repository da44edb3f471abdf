// The Options-screen artwork cache and the drawing pass the skin drawers of
// the PC menus share. Private to the drawers.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_skin_functions.hpp"

namespace kesvara::options_skin {

struct Cache {
    bool configured = false;
    std::string font_digest;
    std::array<std::uint8_t, 32> font_sha256{};  // the same digest, raw
    std::vector<std::uint8_t> pc_settings;     // 1,024 bytes
    std::vector<std::uint8_t> font;            // 8,192 bytes
    std::vector<std::uint8_t> bar;             // 1,024 bytes, 128 x 16
    std::vector<std::uint8_t> overlay;         // 768 bytes, 96 x 16
    std::array<std::uint8_t, 32> label_palette{};
    std::array<std::uint8_t, 32> selected_label_palette{};
    std::array<std::uint8_t, 32> bar_palette{};
    std::array<std::uint8_t, 128> marker{};
    std::array<std::uint8_t, 32> marker_palette{};
    std::array<std::uint8_t, 32> selected_marker_palette{};
    std::array<std::uint32_t, 56> glyph_widths{};
    std::vector<std::pair<std::string, PalOptionsRowBitmap>> row_bitmaps;
};

// The one cache; read it only while holding cache_mutex().
Cache& cache();
std::mutex& cache_mutex();

// Decoded asset `number` of the stored image; empty on any failure.
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> image, std::uint32_t number);

// The menu font's glyph of a character, or -1 (a blank has none).
int glyph_number(char c);

// The text's width in pixels at that scale; -1 for an unsupported character.
// The caller holds cache_mutex() over a configured cache.
float width(std::string_view text, float scale);

// The port's icon palette: 16 colours of 16 bits.
inline constexpr std::uint16_t icon_palette[16] = {0x0000, 0x10CB, 0x6B67, 0x425D, 0x4D2F, 0x2993, 0x654F, 0xF591,
                                                    0xE20F, 0xF7FB, 0xA531, 0xDF3B, 0xFA9D, 0x0000, 0x0000, 0x0000};

// One drawing pass of a skin drawer: opened with the drawer's checks, it
// borrows the guest stack below the hooked call's stack pointer, embeds the
// skin's images behind a branch in the display list and draws through the
// game's routines; closing gives the stack back. The drawer holds
// cache_mutex() over the whole pass.
class Session {
public:
    static constexpr std::uint32_t borrow = 0x600;
    // The menu font's texture, the game's own.
    static constexpr std::uint32_t font_texture = 0x8022CE40u;

    Session(GuestRam ram, const guest_context& context, const PalOptionsSkinFunctions& functions)
        : ram_(ram), context_(context), functions_(functions) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The opening checks, with the display-list room the drawer needs; false
    // leaves guest memory untouched.
    bool open(std::uint32_t room);

    // Embeds the blocks and branches over them. Row bitmaps are 1,024 bytes
    // of pixels each, icons 128 bytes each.
    void start(std::span<const PalOptionsRowBitmap* const> row_bitmaps,
               std::span<const std::array<std::uint8_t, 128>> icons);

    void call(guest_function* fn, std::uint32_t a0, std::uint32_t a1);
    void sprite(std::uint32_t image, std::uint32_t image_width, std::uint32_t image_height, std::uint32_t format,
                std::uint32_t palette, int x, int y, std::uint32_t tile_width, std::uint32_t s, std::uint32_t t,
                float scale, bool tint);
    // Characters the menu font supports (and blanks) only.
    void text(std::string_view text, float x, int y, float scale, bool plain);
    // count is 14 or 19.
    void bar(int x, int y, bool overlay, std::uint32_t count, bool marker);

    // The display-list room that start takes for the given blocks.
    static std::uint32_t embedded_bytes(std::size_t row_bitmaps, std::size_t icons);

    // Where start laid the blocks.
    struct Blocks {
        std::uint32_t pc_settings, bar, overlay, label_palette, selected_label_palette, bar_palette, marker,
            marker_palette, selected_marker_palette, rows, icon_palette, icons;
        std::uint32_t row(std::size_t i) const { return rows + 1024 * static_cast<std::uint32_t>(i); }
        std::uint32_t icon(std::size_t i) const { return icons + 128 * static_cast<std::uint32_t>(i); }
    };
    const Blocks& blocks() const { return blocks_; }

    std::uint32_t sp() const { return sp_; }
    std::uint32_t sprite_record() const { return sp_ - 0x2E0; }
    std::uint32_t image_record() const { return sp_ - 0x2A0; }
    std::uint32_t tile_records() const { return sp_ - 0x280; }
    std::uint32_t load_record() const { return sp_ - 0xC0; }

private:
    void records_and_attach(std::uint32_t image, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                            std::uint32_t load_kind);
    void attach();

    GuestRam ram_;
    const guest_context& context_;
    PalOptionsSkinFunctions functions_;
    std::uint32_t sp_ = 0;
    std::ptrdiff_t odd_offset_ = -1;
    std::uint32_t head_ = 0;
    std::uint32_t end_ = 0;
    Blocks blocks_{};
    bool started_ = false;
    std::array<std::uint8_t, borrow> saved_{};
};

}  // namespace kesvara::options_skin
