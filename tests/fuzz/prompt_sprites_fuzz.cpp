// Fuzzes the prompt sprite entry points over the synthetic scene of every
// recognised screen: fuzzed sprite records, bitmap lists, texture entries,
// screen words and requests. Guest memory may change only inside the texel
// ranges the rewriter can prove, and no answer holds more than 8 texts or icons.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.hpp"
#include "prompt_screen_scene.hpp"

namespace {

using namespace prompt_test;

struct Range {
    std::uint32_t at, size;
};
constexpr Range writable[] = {
    {button_texels[0], 128}, {button_texels[1], 128}, {strip_texels, 640}, {pair_texels, 256},
    {hint_texels[1], 512},   {cell_texels[0], 128},   {cell_texels[1], 128},
};

// Places the fuzzer may overwrite: sprite record words, list entries, texture
// entries, screen record and the bytes beside it.
constexpr std::uint32_t sprites[] = {sprite,   pause_sprite, start_sprite, 0x13E1C8, 0x13E204,
                                     0x13E0D8, handicap_sprite, region_sprite, team_sprite};
constexpr std::uint32_t words[] = {
    sprite + 8,  sprite + 20, sprite + 28, sprite + 32, sprite + 48, sprite + 52, list, list + 4, list + 8,
    list + 16,   list + 20,   main_table + 60, main_table + 64, main_table + 68, pair_table + 228,
    hint_table + 8, screen + 16, screen + 20, 0x13B444, 0x13B44C, 0x13B450, 0x12DE34, 0x1BE5E8, 0x76B30,
};

const kesvara::PromptGlyphRequest requests[] = {
    {1, "A", 0}, {1, "B", 1}, {2, "Cross", 0}, {3, "ZL", 2}, {4, "Return", 0}, {1, "Paddle 1", 0},
    {1, "Nothing", 0}, {1, "D-pad up", 3}, {4, "Left Shift", 4}, {2, "L2", 0},
};

kesvara::PromptGlyphRequest request(fuzz::Reader& in) {
    return requests[in.u8() % std::size(requests)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScreenScene pristine;
    static ScreenScene scene;
    std::copy(pristine.memory.begin(), pristine.memory.end(), scene.memory.begin());
    fuzz::Reader in(data, size);

    std::uint32_t target = sprites[in.u8() % std::size(sprites)];
    const int edits = in.u8() % 8;
    for (int i = 0; i < edits; ++i) {
        std::uint32_t at = words[in.u8() % std::size(words)];
        if (at >= sprite && at < sprite + 56) at = at - sprite + target;
        scene.word(at, in.u32());
    }
    if (in.u8() & 1) scene.handicap_screen();
    if (in.u8() & 1) scene.high_resolution(in.u8() & 1);

    const std::array<kesvara::PromptGlyphRequest, 2> start{request(in), request(in)};
    const std::array<kesvara::PromptGlyphRequest, 4> field{request(in), request(in), request(in), request(in)};
    const std::optional<kesvara::PromptGlyphRequest> extra =
        (in.u8() & 1) ? std::optional(request(in)) : std::nullopt;
    const std::optional<std::array<kesvara::PromptGlyphRequest, 3>> three =
        (in.u8() & 1) ? std::optional(std::array{request(in), request(in), request(in)}) : std::nullopt;
    const std::uint64_t address = (in.u8() & 1) ? (0xFFFFFFFF00000000ull | 0x80000000u | target) : in.u32();
    const std::optional<std::uint32_t> fallback = (in.u8() & 1) ? std::optional(std::uint32_t(in.u8() % 6)) : std::nullopt;

    static std::vector<std::uint8_t> before;
    before = scene.memory;
    kesvara::prompt_detail::TextureGuard guard(scene.layout, scene.fixed);
    const int calls = 1 + in.u8() % 3;
    for (int c = 0; c < calls; ++c) {
        const auto port = guard.sprite_port(scene.rdram(), address, fallback);
        if (port && *port > 3) std::abort();
        const auto result = guard.prepare_sprite(scene.rdram(), address, start, field, extra, three);
        if (result.text_count > 8 || result.icon_count > 8 || result.status > 3) std::abort();
    }
    for (std::uint32_t a = 0; a < 0x800000; ++a) {
        // Whole pages that did not change are passed over at once.
        if (a % 4096 == 0 && std::memcmp(&scene.memory[a], &before[a], 4096) == 0) {
            a += 4095;
            continue;
        }
        if (scene.memory[a] == before[a]) continue;
        const std::uint32_t guest = a ^ 3u;
        const bool inside = std::any_of(std::begin(writable), std::end(writable),
                                        [&](const Range& r) { return guest >= r.at && guest < r.at + r.size; });
        if (!inside) std::abort();
    }
    return 0;
}
