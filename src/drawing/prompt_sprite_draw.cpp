/*
 * Draws a prompt, one to eight icon sprites and up to eight short texts, into the game's own
 * display list by calling the game's sprite and text routines. The draw call first checks the
 * screen, the routines' bytes, the prompt's layout and the space left, and returns false if one of
 * these does not hold. Then it places the palette and tiles inside the list behind a branch, draws
 * the icons and hands over the texts. Tiles and colours come from a process-wide artwork view,
 * which the availability query reads too.
 */
#include <atomic>
#include <optional>

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/pal_prompt_sprite.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t borrow = 0x600;
constexpr std::uint32_t main_screen = 0x8013B418u;

constinit const prompt_detail::PromptArtworkView own_artwork{artwork_glyphs, artwork_tiles, artwork_colors};
std::atomic<const prompt_detail::PromptArtworkView*> active_artwork{&own_artwork};

// The acquire load pairs with the release store in use_prompt_artwork, so a thread that sees a new
// pointer also sees the view filled in before it was stored.
const prompt_detail::PromptArtworkView& prompt_artwork() { return *active_artwork.load(std::memory_order_acquire); }

// The artwork's tile of an icon: the first glyph row with its family and name.
const PromptArtworkTile* tile(const PromptSpriteIcon& icon) {
    const prompt_detail::PromptArtworkView& artwork = prompt_artwork();
    for (const PromptArtworkGlyph& row : artwork.glyphs) {
        if (row.family != icon.family || row.name != icon.name) continue;
        // The first match decides: a tile index out of range gives null, and later rows are not
        // tried.
        return row.tile < artwork.tiles.size() ? &artwork.tiles[row.tile] : nullptr;
    }
    return nullptr;
}

bool prompt_text_character(char c) {
    return c == ' ' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool text_fits(const PromptSpriteText& text) {
    const std::size_t length = text.text.size();
    if (length < 1 || length > 40 || text.x < 0 || text.y < 0) return false;
    // Each character is reckoned 6 pixels wide, so a 40-character text takes 240 and may start at
    // x 80 at the most.
    if (text.x + 6 * static_cast<int>(length) > 320) return false;
    if ((text.size != 8 && text.size != 12) || (text.style != 0 && text.style != 4)) return false;
    // Size 8 needs one extra row: its last valid y is 231, while size 12 ends at 228.
    if (text.y + text.size + (text.size == 8 ? 1 : 0) > 240) return false;
    for (const char c : text.text)
        if (!prompt_text_character(c)) return false;
    return true;
}

// The converted texts; their strings keep their room from call to call.
thread_local std::array<EngineTextLine, 8> text_lines;

}  // namespace

namespace prompt_detail {
// Only the pointer is kept, so the view and the arrays it spans must outlive their use here. Null
// brings back the built-in artwork.
void use_prompt_artwork(const PromptArtworkView* artwork) {
    active_artwork.store(artwork == nullptr ? &own_artwork : artwork, std::memory_order_release);
}
}  // namespace prompt_detail

bool pal_prompt_icon_available(const PromptSpriteIcon& icon) { return tile(icon) != nullptr; }

bool draw_pal_prompt_sprite(std::span<std::uint8_t> rdram, const guest_context& context,
                            const PromptSpriteResult& result, const PalPromptSpriteFunctions& functions) {
    if (!is_guest_ram(rdram) || result.status != 2) return false;
    const std::size_t icons = result.icon_count, texts = result.text_count;
    // Texts alone are refused. The upper limit of 8 matches the fixed arrays for tiles and
    // converted texts.
    if (icons < 1 || icons > 8 || texts > 8) return false;
    if (functions.initialize_sprite == nullptr || functions.attach_texture == nullptr ||
        functions.draw_sprite == nullptr || (texts > 0 && functions.draw_text == nullptr))
        return false;
    // The last word packs the screen size: 0x0140 is 320 and 0x00F0 is 240, the limits the layout
    // checks below rely on.
    if (span_word(rdram, drawing::screen_word) != main_screen || span_byte(rdram, main_screen + 0x12) != 0 ||
        span_word(rdram, main_screen + 0x14) != 0x014000F0u)
        return false;
    const PalDrawingProfile& profile = pal_drawing_profile();
    if (!matches_profile_digest(rdram, profile.sprite_initializer) ||
        !matches_profile_digest(rdram, profile.image_routine) || !matches_profile_digest(rdram, profile.sprite_routine))
        return false;
    const auto sp = drawing::borrowing_stack_pointer(context, borrow);
    const auto odd = drawing::odd_register_offset(context);
    if (!sp || !odd) return false;

    std::array<const PromptArtworkTile*, 8> tiles{};
    // Bytes needed in the list: 8 for the branch and 32 for the palette, then per icon 128 of tile
    // data and 1024 for its drawing commands.
    std::uint64_t room = 40;
    for (std::size_t i = 0; i < icons; ++i) {
        const PromptSpriteIcon& icon = result.icons[i];
        // Icons are square; a 16-pixel one may sit at x 304 and y 224 at the furthest.
        if (icon.port > 3 || icon.x < 0 || icon.y < 0 || icon.width < 8 || icon.width > 16 ||
            icon.height != icon.width || icon.x + icon.width > 320 || icon.y + icon.height > 240)
            return false;
        tiles[i] = tile(icon);
        if (tiles[i] == nullptr) return false;
        room += 1152;
    }
    for (std::size_t i = 0; i < texts; ++i) {
        if (!text_fits(result.texts[i])) return false;
        room += (result.texts[i].text.size() + 2) * 128;
    }
    if (texts > 0 &&
        (!matches_profile_digest(rdram, profile.text_routine) || !matches_profile_digest(rdram, profile.font_sheet)))
        return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    // Two icons and one five-character text need 40 + 2 * 1152 + 7 * 128 = 3240 bytes. This is the
    // last refusal: from here on the list is changed, so a failure goes to stop_drawing instead of
    // returning false.
    if (bounds.start == 0 || bounds.end - bounds.head < room) return false;

    const drawing::StackLoan<borrow> loan(rdram, *sp);
    const std::uint32_t head = bounds.head;
    const std::uint32_t palette = head + 8;
    const std::span<const std::uint32_t> colors = prompt_artwork().colors;
    // All 16 entries are written, with zero from index 13 on or past the end of the artwork's
    // colours, so no old list bytes remain in the palette.
    for (std::uint32_t k = 0; k < 16; ++k)
        drawing::put_half(rdram, palette + 2 * k, k < 13 && k < colors.size() ? drawing::reduced_color(colors[k]) : 0);
    for (std::size_t i = 0; i < icons; ++i)
        drawing::put_packed_tile(rdram, head + 40 + 128 * static_cast<std::uint32_t>(i), *tiles[i]);
    // The branch fills the 8 bytes kept free at head and leads past the data, which must not be
    // run as commands. With two icons it lands at head + 296.
    drawing::branch_over(rdram, head, head + 40 + 128 * static_cast<std::uint32_t>(icons));

    const drawing::SpriteRecords records = drawing::sprite_records(*sp);
    drawing::RoutineCall call(rdram, context, *odd, *sp - 0x300);
    for (std::size_t i = 0; i < icons; ++i) {
        const PromptSpriteIcon& icon = result.icons[i];
        // The scale is relative to 16 pixels: width 16 gives 1.0 and width 8 gives 0.5.
        drawing::draw_tile_sprite(rdram, call, functions.initialize_sprite, functions.attach_texture,
                                  functions.draw_sprite, records,
                                  {head + 40 + 128 * static_cast<std::uint32_t>(i), palette, 0x04426642u,
                                   static_cast<std::uint16_t>(icon.x), static_cast<std::uint16_t>(icon.y),
                                   static_cast<float>(icon.width) * 0.0625f,
                                   static_cast<float>(icon.height) * 0.0625f});
    }
    if (texts > 0) {
        for (std::size_t i = 0; i < texts; ++i) {
            const PromptSpriteText& text = result.texts[i];
            EngineTextLine& line = text_lines[i];
            line.x = text.x;
            line.y = text.y;
            line.text.assign(text.text);
            line.size = text.size;
            line.style = text.style;
        }
        // The span covers just the first texts entries, so lines left from an earlier, longer
        // prompt are not drawn.
        if (!draw_pal_engine_text(rdram, context, std::span(text_lines.data(), texts), functions.draw_text))
            drawing::stop_drawing("The game's text routine could not draw a prompt's texts.");
    }
    // The room above was reckoned before the game's routines ran; the write pointer they left
    // shows whether they kept within the buffer.
    if (span_word(rdram, drawing::gfx_head_word) > bounds.end)
        drawing::stop_drawing("The game's display list overran its buffer while the port drew into it.");
    return true;
}

}  // namespace kesvara
