// Putting the game's texel bytes back into the textures the guard rewrote,
// where the guest still shows exactly what it wrote.
#include <algorithm>

#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {

// Writes the saved bytes back if the table entry, its texel address, the written texels and the
// palette all still match what the guard left. A mismatch leaves guest memory untouched.
void TextureGuard::restore_cache(std::uint8_t* memory, Cache& cache, std::uint32_t table_cell, std::uint32_t index,
                                 std::uint32_t size, std::uint32_t dimensions, std::uint32_t format,
                                 const std::string& palette_hash) {
    // Cleared before the checks, so a failed restore also gives the cache up and is not tried
    // again.
    cache.active = false;
    // The size asked for runs to the end of the wanted entry: index 5 needs 72 bytes, with its
    // entry at 60.
    const auto table = offset(word(memory, table_cell), 12 * (index + 1), 4);
    if (!table) return;
    const std::uint32_t entry = *table + 12 * index;
    if (entry != cache.entry || word(memory, entry) != dimensions || word(memory, entry + 4) != format) return;
    const auto texels = offset(word(memory, entry + 8), size, 1);
    if (!texels || *texels != cache.texels) return;
    // One differing byte means something wrote here after the guard, and restoring would overwrite
    // that newer data.
    if (read_bytes(memory, cache.texels, size) != cache.written) return;
    if (!digest_matches(memory, cache.palette, 32, palette_hash)) return;
    // cache.texels is an offset, as read_bytes takes it, while write_u8 takes a guest address,
    // hence the added guest_base.
    for (std::size_t i = 0; i < cache.game_bytes.size(); ++i)
        runtime::write_u8(memory, runtime::guest_base + cache.texels + static_cast<std::uint32_t>(i),
                          cache.game_bytes[i]);
}

void TextureGuard::restore(std::uint8_t* memory) {
    // The caches hold offsets into the one memory recorded in rdram; used on another block they
    // would point at unrelated bytes.
    if (memory == nullptr || memory != rdram) return;
    const PromptTextureLayout& l = layout;
    // The button and direction entries share one table, sized for the largest entry.
    std::uint32_t largest = std::max(l.button_indices[0], l.button_indices[1]);
    // With button indices 3 and 7 and direction index 9, largest becomes 9 and the table must span
    // 120 bytes.
    if (l.direction) largest = std::max(largest, l.direction->index);
    if (l.start_image) largest = std::max(largest, l.start_image->index);
    const auto restore_in_table = [&](Cache& cache, std::uint32_t index, std::uint32_t size, std::uint32_t dimensions,
                                      std::uint32_t format, const std::string& palette_hash) {
        // Cleared here too, because the return below happens before restore_cache could do it.
        cache.active = false;
        const auto table = offset(word(memory, l.sprite_table), 12 * (largest + 1), 4);
        if (!table) return;
        // The entry's own room lies inside the table's, so the common rule applies.
        restore_cache(memory, cache, l.sprite_table, index, size, dimensions, format, palette_hash);
    };
    // The size agrees with the dimensions: 16 by 16 is 256 texels, and 128 bytes gives four bits
    // for a texel.
    for (std::uint32_t k = 0; k < 2; ++k)
        if (buttons[k].active)
            restore_in_table(buttons[k], l.button_indices[k], 128, 0x00100010, l.button_formats[k],
                             l.button_hashes[k].palette);
    // Slot 2 of buttons belongs to the direction image; 80 by 16 texels at four bits take 640
    // bytes.
    if (l.direction && buttons[2].active)
        restore_in_table(buttons[2], l.direction->index, 640, 0x00500010, l.direction->format,
                         l.direction->hashes.palette);
    restore_pair(memory);
    restore_name(memory);
}

// The pair names its own table, so it goes straight to restore_cache without the shared size
// check.
void TextureGuard::restore_pair(std::uint8_t* memory) {
    if (!pair_cache.active || !layout.pair) return;
    const PromptPairLayout& p = *layout.pair;
    restore_cache(memory, pair_cache, p.table, p.index, 256, 0x00200010, p.format, p.hashes.palette);
}

void TextureGuard::restore_name(std::uint8_t* memory) {
    // The sizes are passed by the caller because the hint layout supplies dimensions and format
    // but no byte count here.
    const auto one = [&](Cache& cache, const std::optional<PromptPackedHintLayout>& h, std::uint32_t size) {
        if (cache.active && h)
            restore_cache(memory, cache, h->table, h->index, size, h->dimensions, h->format, h->hashes.palette);
    };
    one(packed_cache, layout.packed[1], 512);
    one(cell_caches[0], layout.cells[0], 128);
    one(cell_caches[1], layout.cells[1], 128);
}

}  // namespace kesvara::prompt_detail
