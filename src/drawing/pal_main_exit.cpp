/*
 * Draws the main menu's exit hint or, when the view is open, its confirmation dialog. The active
 * menu, display-list room, guest functions, digests, stack and icons are tested first, and a
 * failure there returns false with nothing drawn. The closed view needs one icon and a text drawn
 * twice, one pixel apart. The open one writes its panel straight into the display list, then sends
 * three lines through draw_pal_engine_text and the buttons through draw_pal_prompt_sprite, so that
 * they lie on top of the panel.
 */
#include "kesvara/pal_main_exit.hpp"

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t fill_colour = 0x1B9Fu;
constexpr std::uint32_t panel_colour = 0x0843u;

// A fill rectangle of whole pixels, corners in 10.2 fixed point.
std::array<std::uint32_t, 2> fill_rectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    // The corners (94, 121) and (140, 138) become 376, 484 and 560, 552 in quarter pixels, which
    // gives the words 0xF6230228 and 0x001781E4.
    return {0xF6000000u | (x1 * 4) << 12 | (y1 * 4), (x0 * 4) << 12 | (y0 * 4)};
}

PromptSpriteIcon icon(const PromptGlyphRequest& request, std::int16_t x, std::int16_t y, std::uint8_t size) {
    PromptSpriteIcon out;
    out.x = x;
    out.y = y;
    out.family = request.family;
    out.name.assign(request.name);
    out.port = request.port;
    out.width = out.height = size;
    return out;
}

PromptSpriteText text(const char* words, std::int16_t x, std::int16_t y, std::uint8_t size) {
    PromptSpriteText out;
    out.x = x;
    out.y = y;
    out.text.assign(words);
    out.size = size;
    out.style = 0;
    return out;
}

// The results and lines of the drawings, kept per thread so that steady
// frames allocate nothing.
thread_local PromptSpriteResult result;
thread_local std::array<EngineTextLine, 3> lines;

}  // namespace

bool draw_pal_main_exit(std::span<std::uint8_t> rdram, const guest_context& ctx, const MainExitView& view,
                        const std::array<PromptGlyphRequest, 3>& requests, const PalPromptSpriteFunctions& functions) {
    if (!view.visible || !pal_main_select_active(rdram, false)) return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    // The dialog's panel takes 80 bytes of this room and its three texts are budgeted at 5248; the
    // rest is for the icons and button texts.
    if (bounds.start == 0 || bounds.end - bounds.head < 14000) return false;
    if (functions.initialize_sprite == nullptr || functions.attach_texture == nullptr ||
        functions.draw_sprite == nullptr || functions.draw_text == nullptr)
        return false;
    if (!drawing::borrowing_stack_pointer(ctx, 0x600) || !drawing::odd_register_offset(ctx)) return false;
    const PalDrawingProfile& profile = pal_drawing_profile();
    if (!matches_profile_digest(rdram, profile.font_sheet) || !matches_profile_digest(rdram, profile.text_routine))
        return false;
    // All three icons must be available, though the closed view draws just the first.
    for (const PromptGlyphRequest& request : requests)
        if (request.port > 3 || !pal_prompt_icon_available(icon(request, 0, 0, 12))) return false;

    // result keeps the previous drawing's contents, so both branches have to set the counts of the
    // icons and texts in use.
    result.status = 2;
    result.kind = 0;
    if (!view.open) {
        result.icons[0] = icon(requests[0], 228, 213, 14);
        result.icon_count = 1;
        result.texts[0] = text("Exit Game", 246, 213, 12);
        result.texts[1] = text("Exit Game", 247, 213, 12);
        result.text_count = 2;
        return draw_pal_prompt_sprite(rdram, ctx, result, functions);
    }

    // Zero highlights No, any other selection Yes.
    const auto highlight = view.selection == 0 ? fill_rectangle(94, 121, 140, 138) : fill_rectangle(174, 121, 220, 138);
    const auto outer = fill_rectangle(38, 84, 282, 168), inner = fill_rectangle(40, 86, 280, 166);
    // Painted back to front: the outer rectangle, then the inner one two pixels further in, which
    // leaves a border, then the highlight. The colours are doubled because a fill word holds two
    // 16-bit pixels.
    const std::uint32_t panel[20] = {
        0xE7000000u, 0, 0xE3000A01u, 0x00300000u, 0xF7000000u, fill_colour << 16 | fill_colour, outer[0], outer[1],
        0xF7000000u, panel_colour << 16 | panel_colour, inner[0], inner[1], 0xF7000000u,
        fill_colour << 16 | fill_colour, highlight[0], highlight[1], 0xE7000000u, 0, 0xE3000A01u, 0};
    for (std::uint32_t i = 0; i < 20; ++i) drawing::put_word(rdram, bounds.head + 4 * i, panel[i]);
    // The head has to pass the 20 words before the text routine runs, or its commands would
    // overwrite the panel.
    drawing::put_word(rdram, drawing::gfx_head_word, bounds.head + 80);
    drawing::put_half(rdram, 0x800BDB26u, 0xFFFF);

    const auto line = [](EngineTextLine& out, std::int16_t x, std::int16_t y, const char* words, std::uint8_t size) {
        out.x = x;
        out.y = y;
        out.text.assign(words);  // keeps its room from frame to frame
        out.size = size;
        out.style = 0;
    };
    line(lines[0], 70, 96, "Are you sure you want to exit?", 8);
    line(lines[1], 108, 123, "No", 12);
    line(lines[2], 188, 123, "Yes", 12);
    // The panel is already in the list, so a refusal can no longer be reported as nothing drawn
    // and ends the program.
    if (!draw_pal_engine_text(rdram, ctx, lines, functions.draw_text))
        drawing::stop_drawing("The main-menu exit dialog could not draw its texts.");
    result.icons[0] = icon(requests[1], 82, 146, 12);
    result.icons[1] = icon(requests[2], 178, 146, 12);
    result.icon_count = 2;
    result.texts[0] = text("Confirm", 100, 149, 8);
    result.texts[1] = text("Back", 196, 149, 8);
    result.text_count = 2;
    if (!draw_pal_prompt_sprite(rdram, ctx, result, functions))
        drawing::stop_drawing("The main-menu exit dialog could not draw its buttons.");
    return true;
}

}  // namespace kesvara
