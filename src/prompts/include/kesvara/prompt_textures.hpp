// The game's button-prompt textures: where one release keeps them in guest
// memory and what their bytes must hash to before the port redraws them with
// the player's buttons, and the start-up call that installs the rewriter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kesvara/prompt_artwork.hpp"

namespace kesvara {

// Digests (SHA-256, 64 lower-case hexadecimal characters) of one texture.
struct PromptAssetHashes {
    std::string texels;
    std::string palette;
};

// The 80x16 strip of four direction buttons in the main prompt table.
struct PromptDirectionLayout {
    std::uint32_t index = 0;
    std::uint32_t format = 0;
    PromptAssetHashes hashes;
    std::string list_hash;  // the sprite's 48-byte bitmap list
};

// The game's font image and the screen data needed to write labels in place
// of glyphs.
struct PromptTextFallbackLayout {
    std::uint32_t anchors = 0;     // 16 records of 16 bytes: x at +0, y at +4
    std::uint32_t image = 0;       // the font image
    std::uint32_t image_size = 0;  // its length in bytes
    std::uint32_t image_cell = 0;  // guest word pointing to the 24-byte screen record
    std::string image_hash;
};

// The 96x16 texture that spells the start prompt.
struct PromptStartImageLayout {
    std::uint32_t index = 0;
    std::uint32_t format = 0;
    PromptAssetHashes hashes;
    std::array<std::string, 3> list_hashes;  // any of them is accepted
};

// The 32x16 texture of two buttons side by side, in its own table.
struct PromptPairLayout {
    std::uint32_t table = 0;
    std::uint32_t index = 0;
    std::uint32_t format = 0;
    PromptAssetHashes hashes;
};

// A hint strip or a single hint cell.
struct PromptPackedHintLayout {
    std::uint32_t table = 0;
    std::uint32_t index = 0;
    std::uint32_t dimensions = 0;
    std::uint32_t format = 0;
    PromptAssetHashes hashes;
    std::string list_hash;
};

// The two-player region screen's two 128x32 prompt images (entries index and
// index + 1).
struct PromptRegionLayout {
    std::uint32_t table = 0;
    std::uint32_t index = 0;
    std::uint32_t list = 0;  // bitmap list A, 60 bytes
    std::array<std::string, 2> texel_hashes;
    std::string palette_hash;
    std::string list_hash;
    std::uint32_t flag = 0;  // a guest byte that must hold flag_value
    std::uint8_t flag_value = 0;
    std::uint32_t block = 0;  // a 48-byte guest block
    std::string block_hash;
    std::uint8_t style = 0;
    std::uint32_t second_list = 0;  // bitmap list B, 24 bytes, or 0 for none
    std::string second_list_hash;
};

// A bitmap list along which direction icons are placed.
struct PromptTeamDirectionLayout {
    std::uint32_t list = 0;
    std::uint32_t count = 0;  // 12-byte entries, 1 to 8
    std::string list_hash;
};

// A field instruction image drawn from a font-image table.
struct PromptFontImageLayout {
    std::uint32_t table = 0;
    std::uint32_t index = 0;
    std::uint32_t dimensions = 0;
    std::uint32_t format = 0;
    std::uint32_t image_size = 0;
    std::uint32_t list = 0;
    std::uint32_t list_size = 0;
    std::string image_hash;
    std::string list_hash;
    std::uint32_t player = 0;  // the pausing player's number byte, 0 for none
};

// Offsets are RDRAM offsets; pointers in guest memory are KSEG0 addresses.
struct PromptTextureLayout {
    std::uint32_t sprite_table = 0;
    std::array<std::uint32_t, 2> button_indices{};
    std::array<std::uint32_t, 2> button_formats{};
    std::array<PromptAssetHashes, 2> button_hashes;
    std::optional<PromptDirectionLayout> direction;
    std::optional<PromptTextFallbackLayout> font;
    std::optional<PromptStartImageLayout> start_image;
    std::optional<PromptPairLayout> pair;
    std::array<std::optional<PromptPackedHintLayout>, 2> packed;
    std::array<std::optional<PromptPackedHintLayout>, 2> cells;
    std::optional<PromptRegionLayout> regions;
    std::array<std::optional<PromptTeamDirectionLayout>, 2> team_directions;
    std::optional<PromptFontImageLayout> field_start;
    std::optional<PromptFontImageLayout> field_pause;
};

// A text to draw in place of a prompt sprite, in the game's 320x240 screen
// pixels, 6 pixels a character.
struct PromptSpriteText {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::string text;
    std::uint8_t size = 12;
    std::uint8_t style = 0;
};

// A glyph of the artwork to draw in place of a prompt sprite.
struct PromptSpriteIcon {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t family = 0;
    std::string name;
    std::uint32_t port = 0;
    std::uint8_t width = 16;
    std::uint8_t height = 16;
};

// How to show one sprite the game is about to draw.
// status: 0 not a known prompt; 1 its texture now shows the glyphs; 2 draw
// the texts and icons instead; 3 a known prompt left as it was.
// kind: 0 none named; 1, 2 the first or second start request; 3 the four field
// requests; 4 the extra request's start phrase; 5 the set of three requests;
// 6 the field-start screen; 7 the field-pause and set-play screens.
struct PromptSpriteResult {
    std::uint8_t status = 0;
    std::uint8_t kind = 0;
    // Every member of a text and an icon has its initialiser: constructed
    // member by member, the record is not zero-filled first.
    PromptSpriteResult() {}

    std::array<PromptSpriteText, 8> texts;
    std::uint8_t text_count = 0;
    std::array<PromptSpriteIcon, 8> icons;
    std::uint8_t icon_count = 0;
};

// The layout of the supported PAL release, its digests from the game profile.
// An optional member stays only when all its digests are in the profile.
PromptTextureLayout pal_en_prompt_texture_layout();

// Builds the texture rewriter from a copy of the layout and installs it. Throws
// std::invalid_argument for a malformed layout and std::logic_error when a
// rewriter is already installed (which then stays).
void configure_prompt_textures(const PromptTextureLayout& layout);

// Redraws the sprite's button texture with the two start requests' glyphs;
// true when it did. False without an installed rewriter.
bool prepare_prompt_textures(std::uint8_t* rdram, std::uint64_t sprite, const std::array<PromptGlyphRequest, 2>& start);

// Puts the game's bytes back into every texture the rewriter changed that
// still holds them.
void restore_prompt_textures(std::uint8_t* rdram);

// The controller port (0-3) a recognised prompt sprite belongs to; `fallback`
// is the port whose controller was used last.
std::optional<std::uint32_t> physical_prompt_sprite_port(std::uint8_t* rdram, std::uint64_t sprite,
                                                         std::optional<std::uint32_t> fallback);

// False when prepare_physical_prompt_sprite would find the sprite (its first
// argument, sign-extended) no known prompt whatever the requests: a test of a
// few guest words that needs neither the requests nor the rewriter's lock.
bool may_be_physical_prompt_sprite(const std::uint8_t* rdram, std::uint64_t sprite);

// How to show the sprite the game's sprite routine is about to draw (its
// first argument, sign-extended) for one port's requests: start (A, B), field
// (C left, right, up, down), extra (Start) and the set of three (L, Z, R).
PromptSpriteResult prepare_physical_prompt_sprite(std::uint8_t* rdram, std::uint64_t sprite,
                                                  const std::array<PromptGlyphRequest, 2>& start,
                                                  const std::array<PromptGlyphRequest, 4>& field,
                                                  const std::optional<PromptGlyphRequest>& extra,
                                                  const std::optional<std::array<PromptGlyphRequest, 3>>& three);

}  // namespace kesvara
