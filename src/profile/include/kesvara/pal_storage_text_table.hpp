// The storage screens' text areas as the port knows them: where each lies,
// how long it is, which forms it recognises, and the text pointers that lead
// to it. The game's texts are the game profile's (the storage-text file), the
// start-up wordings and replacements the port's (pal_storage_port_texts.hpp);
// this table is what the profile tool checks that file against and what the
// storage hooks look text pointers up in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesvara {

enum class StorageTextForms : std::uint8_t {
    game_replacement,          // the game's text and the replacement
    game_startup_replacement,  // also the start-up wording
    startup_is_replacement,    // the start-up wording is the replacement
    selected,                  // both forms told by selected bytes
};

struct StorageTextArea {
    std::uint32_t start;   // guest address of the area's first byte
    std::uint16_t length;  // bytes
    StorageTextForms forms;
};

inline constexpr std::size_t pal_storage_text_area_count = 43;

inline constexpr std::array<StorageTextArea, pal_storage_text_area_count> pal_storage_text_areas{{
    {0x801EEF18u, 114, StorageTextForms::game_replacement},
    {0x801EEF8Cu, 116, StorageTextForms::game_replacement},
    {0x801F2250u, 61, StorageTextForms::game_replacement},
    {0x801F228Du, 88, StorageTextForms::game_replacement},
    {0x801F2304u, 78, StorageTextForms::game_replacement},
    {0x801F235Eu, 16, StorageTextForms::selected},
    {0x801F2391u, 80, StorageTextForms::game_replacement},
    {0x801F23E1u, 60, StorageTextForms::game_replacement},
    {0x801F241Du, 100, StorageTextForms::game_replacement},
    {0x801F2481u, 70, StorageTextForms::game_replacement},
    {0x802DD606u, 94, StorageTextForms::game_startup_replacement},
    {0x802DD664u, 20, StorageTextForms::game_replacement},
    {0x802DD67Au, 45, StorageTextForms::startup_is_replacement},
    {0x802DD6C6u, 55, StorageTextForms::game_startup_replacement},
    {0x802DD6FDu, 59, StorageTextForms::game_replacement},
    {0x802DD738u, 79, StorageTextForms::game_startup_replacement},
    {0x802DD787u, 81, StorageTextForms::game_startup_replacement},
    {0x802DD7D8u, 16, StorageTextForms::game_replacement},
    {0x802DD7FCu, 35, StorageTextForms::game_startup_replacement},
    {0x802DD81Fu, 26, StorageTextForms::game_replacement},
    {0x802DD839u, 36, StorageTextForms::game_replacement},
    {0x802DD8BEu, 88, StorageTextForms::game_replacement},
    {0x802DD91Au, 63, StorageTextForms::game_startup_replacement},
    {0x802DD97Bu, 85, StorageTextForms::startup_is_replacement},
    {0x802DDA50u, 94, StorageTextForms::game_startup_replacement},
    {0x803FAF78u, 34, StorageTextForms::game_replacement},
    {0x803FAF9Au, 36, StorageTextForms::game_replacement},
    {0x803FE3F1u, 64, StorageTextForms::game_replacement},
    {0x803FE48Au, 191, StorageTextForms::game_replacement},
    {0x803FE65Bu, 28, StorageTextForms::game_replacement},
    {0x803FE677u, 50, StorageTextForms::game_replacement},
    {0x803FE6A9u, 32, StorageTextForms::game_replacement},
    {0x803FE6C9u, 38, StorageTextForms::game_replacement},
    {0x803FE6EFu, 30, StorageTextForms::game_replacement},
    {0x803FE742u, 37, StorageTextForms::game_replacement},
    {0x803FE767u, 28, StorageTextForms::game_replacement},
    {0x803FED13u, 116, StorageTextForms::game_replacement},
    {0x803FED87u, 177, StorageTextForms::game_replacement},
    {0x803FEE38u, 19, StorageTextForms::game_replacement},
    {0x803FEE4Bu, 22, StorageTextForms::game_replacement},
    {0x803FEE61u, 39, StorageTextForms::game_replacement},
    {0x803FEE88u, 90, StorageTextForms::game_replacement},
    {0x803FEEE2u, 60, StorageTextForms::game_replacement},
}};

// The area whose two forms are told by selected bytes: its index, and the
// bytes the selection covers (guest addresses).
inline constexpr std::size_t pal_storage_selected_area = 5;
inline constexpr std::uint32_t pal_storage_selected_start = 0x801F235Cu;
inline constexpr std::uint32_t pal_storage_selected_length = 20;

// The storage screen's wording: the areas its start-up wording is written
// into, in order.
inline constexpr std::array<std::uint8_t, 9> pal_storage_wording_areas{10, 12, 13, 15, 16, 18, 22, 23, 24};

// A text pointer (physical address) and the area it leads to.
struct StorageTextKey {
    std::uint32_t pointer;
    std::uint8_t area;
};

inline constexpr std::array<StorageTextKey, 53> pal_storage_text_keys{{
    {0x1EEF18u, 0},  {0x1EEF8Cu, 1},  {0x1F2250u, 2},  {0x1F2290u, 3},  {0x1F2304u, 4},  {0x1F235Fu, 5},
    {0x1F2391u, 6},  {0x1F2392u, 6},  {0x1F2393u, 6},  {0x1F2394u, 6},  {0x1F23E1u, 7},  {0x1F23E2u, 7},
    {0x1F23E3u, 7},  {0x1F23E4u, 7},  {0x1F241Du, 8},  {0x1F241Eu, 8},  {0x1F241Fu, 8},  {0x1F2420u, 8},
    {0x1F2484u, 9},  {0x2DD608u, 10}, {0x2DD664u, 11}, {0x2DD67Cu, 12}, {0x2DD6C8u, 13}, {0x2DD700u, 14},
    {0x2DD738u, 15}, {0x2DD788u, 16}, {0x2DD7D8u, 17}, {0x2DD7FCu, 18}, {0x2DD820u, 19}, {0x2DD83Cu, 20},
    {0x2DD840u, 20}, {0x2DD8C0u, 21}, {0x2DD91Cu, 22}, {0x2DD97Cu, 23}, {0x2DDA50u, 24}, {0x3FAF78u, 25},
    {0x3FAF9Cu, 26}, {0x3FE3F4u, 27}, {0x3FE48Cu, 28}, {0x3FE65Cu, 29}, {0x3FE678u, 30}, {0x3FE6ACu, 31},
    {0x3FE6CCu, 32}, {0x3FE6F0u, 33}, {0x3FE744u, 34}, {0x3FE768u, 35}, {0x3FED14u, 36}, {0x3FED88u, 37},
    {0x3FEE38u, 38}, {0x3FEE4Cu, 39}, {0x3FEE64u, 40}, {0x3FEE88u, 41}, {0x3FEEE4u, 42},
}};

// The keys' pointers alone, in the same order, for the search.
inline constexpr std::array<std::uint32_t, pal_storage_text_keys.size()> pal_storage_text_key_pointers = [] {
    std::array<std::uint32_t, pal_storage_text_keys.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pal_storage_text_keys[i].pointer;
    return out;
}();

namespace storage_text_detail {
constexpr bool keys_sorted_and_within() {
    for (std::size_t i = 0; i < pal_storage_text_keys.size(); ++i) {
        const StorageTextKey& key = pal_storage_text_keys[i];
        if (i > 0 && pal_storage_text_keys[i - 1].pointer >= key.pointer) return false;
        const StorageTextArea& area = pal_storage_text_areas[key.area];
        const std::uint32_t physical = area.start & 0x1FFFFFFFu;
        // A pointer leads into its area.
        if (key.pointer < physical || key.pointer - physical >= area.length) return false;
    }
    return true;
}
static_assert(keys_sorted_and_within());
}  // namespace storage_text_detail

}  // namespace kesvara
