// The prompt layout's digests as the game profile holds them.
#include "kesvara/pal_profile_values.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

using namespace pal_profile;

// Entries bind by position, so the order here must follow the member order of
// PromptTextureDigests. Swapping two entries of the same type still compiles, and the wrong digest
// then stands for that piece of data. Inner braces fill one array member, slot by slot.
constexpr PromptTextureDigests built_in{
    {pal_prompt_button_0_texels, pal_prompt_button_1_texels},
    {pal_prompt_button_0_palette, pal_prompt_button_1_palette},
    pal_prompt_direction_texels,
    pal_prompt_direction_palette,
    pal_prompt_direction_list,
    pal_font_sheet,  // the menu font sheet, shared with the drawing
    pal_prompt_start_texels,
    pal_prompt_start_palette,
    {pal_prompt_start_list_1, pal_prompt_start_list_2, pal_prompt_start_list_3},
    pal_prompt_pair_texels,
    pal_prompt_pair_palette,
    {pal_prompt_packed_1_texels, pal_prompt_packed_2_texels},
    {pal_prompt_packed_1_palette, pal_prompt_packed_2_palette},
    {pal_prompt_packed_1_list, pal_prompt_packed_2_list},
    {pal_prompt_cell_1_texels, pal_prompt_cell_2_texels},
    {pal_prompt_cell_1_palette, pal_prompt_cell_2_palette},
    {pal_prompt_cell_1_list, pal_prompt_cell_2_list},
    {pal_prompt_region_1_texels, pal_prompt_region_2_texels},
    pal_prompt_region_palette,
    pal_prompt_region_list,
    pal_prompt_region_block,
    pal_prompt_region_second_list,
    {pal_prompt_team_direction_1_list, pal_prompt_team_direction_2_list},
    pal_prompt_field_start_image,
    pal_prompt_field_start_list,
    pal_prompt_field_pause_image,
    pal_prompt_field_pause_list,
};

// The replay rows 2 and 3 show the same image.
constexpr PromptSpriteDigests sprite_digests{
    pal_high_sprite_edges_code,
    pal_prompt_high_screen_code,
    pal_prompt_handicap_texels,
    pal_prompt_handicap_list,
    pal_prompt_replay_block,
    {pal_prompt_replay_1_image, pal_prompt_replay_2_image, pal_prompt_replay_2_image},
    {pal_prompt_replay_1_list, pal_prompt_replay_2_list, pal_prompt_replay_3_list},
    {pal_prompt_setplay_1_list, pal_prompt_setplay_2_list, pal_prompt_setplay_3_list, pal_prompt_setplay_4_list,
     pal_prompt_setplay_5_list},
};

// The font sheet digest is the same constant that built_in uses, so a changed sheet value reaches
// both sets together.
constexpr TitlePromptDigests title_digests{pal_title_words, pal_title_model, pal_font_sheet};

// Seven digests taken by position; a reordering shifts which prompt a digest stands for without
// any compile error.
constexpr EncodedPromptDigests encoded_digests{pal_encoded_prompt_1, pal_encoded_prompt_2, pal_encoded_prompt_3,
                                               pal_encoded_prompt_4, pal_encoded_prompt_5, pal_encoded_prompt_6,
                                               pal_encoded_prompt_7};

}  // namespace

// The four accessors return references to constants with static storage, so a caller may keep the
// reference for the whole run and nobody frees it. The constants are built at compile time and can
// be read during static initialisation elsewhere.
const TitlePromptDigests& pal_title_prompt_digests() { return title_digests; }

const EncodedPromptDigests& pal_encoded_prompt_digests() { return encoded_digests; }

const PromptTextureDigests& pal_prompt_texture_digests() { return built_in; }

// Replay rows 2 and 3 carry one image digest but different list digests, so the list is what tells
// those rows apart.
const PromptSpriteDigests& pal_prompt_sprite_digests() { return sprite_digests; }

}  // namespace kesvara::prompt_detail
