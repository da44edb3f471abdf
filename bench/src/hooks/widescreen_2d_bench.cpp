// The widescreen 2D proofs against their bare parts, over a synthetic guest
// RAM whose proven ranges hold pseudo-random bytes and a profile of their
// digests built here:
// - HUD placement of the radar on the high-resolution screen against SHA-256
//   of the same 692 + 168 bytes alone (goal: at most 1.1 times); the score
//   flags on the low-resolution screen (no digest) against reading the same
//   guest words (goal: at most 2 times);
// - background identification of a kind-8 object against hashing its ranges
//   alone (goal: at most 1.1 times); an unrecognised object against one
//   2,160-byte digest (goal: at most 5 percent);
// - the background scope around the game's kind-3 drawing in a 12 KiB list,
//   whose 16 edge rectangles the scope inserts, against the scope around no
//   drawing and one memmove of the list (goal: the difference at most 2 times
//   the memmove).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t gfx = 0x8009E0C8u;
constexpr std::uint32_t radar_record = 0x8013C47Cu;
constexpr std::uint32_t kind3_object = 0x8013C47Cu;
constexpr std::uint32_t kind8_object = 0x8013DD90u;
constexpr std::uint32_t one = 0x3F800000u;
constexpr std::uint32_t score_frames = 0x8026182Cu;

std::vector<std::uint8_t> guest_bytes(const SyntheticGuestRam& ram, std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> out(length);
    for (std::uint32_t i = 0; i < length; ++i) out[i] = ram.byte(address + i);
    return out;
}

// Pseudo-random bytes at the range unless `keep`, and the entry proving them.
kesvara::ProfileDigest prove(SyntheticGuestRam& ram, std::uint32_t address, std::uint32_t length, bool keep = false) {
    if (!keep) {
        std::mt19937 random(address);
        for (std::uint32_t i = 0; i < length; ++i) ram.set_byte(address + i, static_cast<std::uint8_t>(random()));
    }
    return {true, address, length, base::sha256(guest_bytes(ram, address, length))};
}

struct Hud {
    explicit Hud(PalScreen screen) {
        test_support::set_pal_match(ram, screen);
        profile.high_sprite_edges_code = prove(ram, 0x807AA008u, 692);
        profile.radar_piece_table = prove(ram, 0x80261B44u, 168);
        const std::uint32_t frames = 0x80261B44u;
        ram.set_byte(radar_record + 0x04, 1);
        ram.set_byte(radar_record + 0x05, 11);
        ram.set_word(radar_record + 0x14, 0x80259918u);
        ram.set_word(radar_record + 0x28, one);
        ram.set_word(radar_record + 0x2C, one);
        ram.set_word(radar_record + 0x30, frames);
        ram.set_word(radar_record + 0x34, 0x8006D718u);
        ram.set_word(0x80259918u, 0x00400040u);
        ram.set_word(0x8025991Cu, 0x010C0000u);
        ram.set_word(0x80259920u, 0x80201280u);
        // The score flags: record 30 with its first frame placed.
        const std::uint32_t flags = radar_record + 60 * 30;
        ram.set_byte(flags + 0x04, 1);
        ram.set_byte(flags + 0x05, 11);
        ram.set_word(flags + 0x14, 0x80076F7Cu);
        ram.set_word(flags + 0x28, one);
        ram.set_word(flags + 0x2C, one);
        ram.set_word(flags + 0x30, score_frames);
        ram.set_byte(score_frames, 0x80);
        kesvara::profile_detail::use_pal_widescreen_profile(&profile);
    }
    ~Hud() { kesvara::profile_detail::use_pal_widescreen_profile(nullptr); }
    kesvara::PalHudPlacement place() const {
        return kesvara::pal_hud_placement(ram.span(), true, kesvara::PalHudDraw::sprite, radar_record);
    }

    kesvara::PalWidescreenProfile profile{};
    SyntheticGuestRam ram;
};

void BM_HudPlacementHighResolution(benchmark::State& state) {
    const Hud hud(PalScreen::high_resolution);
    if (hud.place().group != kesvara::PalHudGroup::radar) {
        state.SkipWithError("the radar is not placed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(hud.place());
}
BENCHMARK(BM_HudPlacementHighResolution);

void BM_Sha256OfTheHudRanges(benchmark::State& state) {
    const Hud hud(PalScreen::high_resolution);
    const std::vector<std::uint8_t> code = guest_bytes(hud.ram, 0x807AA008u, 692);
    const std::vector<std::uint8_t> table = guest_bytes(hud.ram, 0x80261B44u, 168);
    for (auto _ : state) {
        benchmark::DoNotOptimize(base::sha256(code));
        benchmark::DoNotOptimize(base::sha256(table));
    }
}
BENCHMARK(BM_Sha256OfTheHudRanges);

// The score flags on the low-resolution screen: no digest, only guest words.
void BM_HudPlacementLowResolution(benchmark::State& state) {
    const Hud hud(PalScreen::low_resolution);
    const auto place = [&hud] {
        return kesvara::pal_hud_placement(hud.ram.span(), true, kesvara::PalHudDraw::score_flags, 0);
    };
    if (place().group != kesvara::PalHudGroup::left_edge) {
        state.SkipWithError("the score flags are not placed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(place());
}
BENCHMARK(BM_HudPlacementLowResolution);

// The guest words that placement reads: the state record's, the menu screen,
// the score flags' record and its first frame.
void BM_ReadTheLowResolutionHudWords(benchmark::State& state) {
    const Hud hud(PalScreen::low_resolution);
    const std::span<const std::uint8_t> ram = hud.ram.span();
    const std::uint32_t flags = radar_record + 60 * 30;
    for (auto _ : state) {
        std::uint32_t sum = kesvara::span_word(ram, 0x8009E02Cu) + kesvara::span_byte(ram, 0x8013B446u) +
                            kesvara::span_byte(ram, 0x8013B44Cu) + kesvara::span_byte(ram, 0x8013B452u) +
                            kesvara::span_byte(ram, 0x8012DE27u) + kesvara::span_byte(ram, 0x8013B42Au) +
                            kesvara::span_word(ram, 0x80143D6Cu);
        sum += kesvara::span_byte(ram, flags + 4) + kesvara::span_byte(ram, flags + 5);
        for (std::uint32_t field : {0x14u, 0x28u, 0x2Cu, 0x30u}) sum += kesvara::span_word(ram, flags + field);
        sum += kesvara::span_byte(ram, score_frames);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadTheLowResolutionHudWords);

// A menu background of the kind on the low-resolution screen, every range of
// its proofs holding pseudo-random bytes (the kind-3 image table holds the
// drawing's images).
struct Menu {
    explicit Menu(std::uint32_t kind) {
        test_support::set_pal_screen(ram, PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, 0x100);
        ram.set_word(0x80143D6Cu, 0x80261E68u);
        const std::size_t row = kind == 8 ? 11 : 6;
        object = kind == 8 ? kind8_object : kind3_object;
        const std::uint32_t w = kind == 8 ? 0x8025A014u : 0x80086FECu;
        const std::uint32_t v = kind == 8 ? 0x80260848u : 0x80086BC0u;
        const std::uint32_t w_length = kind == 8 ? 12 : 480;
        const std::uint32_t v_length = kind == 8 ? 2160 : 480;
        if (kind == 3) {
            for (std::uint32_t i = 0; i < w_length; i += 4) ram.set_word(w + i, 0);
            for (std::uint32_t l = 0; l < 40; ++l) ram.set_word(w + 8 + 12 * l, image(l));
        }
        profile.background_w[row] = prove(ram, w, w_length, kind == 3);
        profile.background_v[row] = prove(ram, v, v_length);
        ram.set_byte(object + 4, 1);
        ram.set_byte(object + 5, kind == 8 ? 11 : 0);
        ram.set_word(object + 0x14, w);
        ram.set_word(object + 0x30, v);
        ram.set_word(object + 0x28, one);
        ram.set_word(object + 0x2C, one);
        if (kind == 8) {
            ram.set_word(0x80076AE4u, 0x80259900u);
            ram.set_word(object + 8, 0x26000000u);
            ram.set_byte(0x8013DDA1u, 96);
            profile.kind8[0] = prove(ram, 0x80263434u, 12);
            profile.kind8[1] = prove(ram, 0x80212580u, 2048);
        }
        kesvara::profile_detail::use_pal_widescreen_profile(&profile);
    }
    ~Menu() { kesvara::profile_detail::use_pal_widescreen_profile(nullptr); }
    static std::uint32_t image(std::uint32_t l) { return 0x80300000u + 0x800u * l; }
    kesvara::PalBackgroundKind kind() const { return kesvara::pal_background_kind(ram.span(), true, object); }

    kesvara::PalWidescreenProfile profile{};
    SyntheticGuestRam ram;
    std::uint32_t object = 0;
};

void BM_BackgroundKind8(benchmark::State& state) {
    const Menu menu(8);
    if (menu.kind() != 8) {
        state.SkipWithError("the background is not recognised");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(menu.kind());
}
BENCHMARK(BM_BackgroundKind8);

void BM_Sha256OfTheKind8Ranges(benchmark::State& state) {
    const Menu menu(8);
    std::vector<std::vector<std::uint8_t>> ranges;
    for (const kesvara::ProfileDigest* entry :
         {&menu.profile.background_w[11], &menu.profile.background_v[11], &menu.profile.kind8[0], &menu.profile.kind8[1]})
        ranges.push_back(guest_bytes(menu.ram, entry->address, entry->length));
    for (auto _ : state)
        for (const auto& range : ranges) benchmark::DoNotOptimize(base::sha256(range));
}
BENCHMARK(BM_Sha256OfTheKind8Ranges);

// The object shows no background the profile knows (its image table differs).
void BM_BackgroundKindUnrecognised(benchmark::State& state) {
    Menu menu(8);
    menu.ram.set_word(menu.object + 0x14, 0x8025A018u);
    if (menu.kind() != 0) {
        state.SkipWithError("the background is recognised");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(menu.kind());
}
BENCHMARK(BM_BackgroundKindUnrecognised);

void BM_Sha256Of2160Bytes(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(2160, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256(bytes));
}
BENCHMARK(BM_Sha256Of2160Bytes);

// The game's kind-3 drawing: 40 tiles in 8 columns of 64 pixels, 16 of them
// at the screen's left or right edge, each tile after 31 pipe syncs, which
// make the list 12,168 bytes long.
std::vector<std::uint32_t> kind3_drawing() {
    std::vector<std::uint32_t> words{0xDE000000u, 0x8009CB78u};
    for (std::uint32_t l = 0; l < 40; ++l) {
        for (int sync = 0; sync < 31; ++sync) words.insert(words.end(), {0xE7000000u, 0});
        words.insert(words.end(), {0xE7000000u, 0, 0xF5100000u, 0x07000000u, 0xFD100000u, Menu::image(l), 0xF3000000u,
                                   0x073FF100u});
        const std::uint32_t x = l <= 34 ? (l / 7) * 64 : (l - 35) * 64;
        const std::uint32_t y = l <= 34 ? (l % 7) * 32 : 224;
        const std::uint32_t lry = l <= 34 ? y + 31 : 239;
        words.insert(words.end(), {0xE4000000u | ((4 * (x + 63)) << 12) | (4 * lry), ((4 * x) << 12) | (4 * y),
                                   0xE1000000u, l <= 34 ? 0x7C00u : 0x7E00u, 0xF1000000u, 0x10000400u});
    }
    return words;
}

// One frame: the scope opened, the drawing written (or not), the scope closed.
void scope_frame(Menu& menu, const std::vector<std::uint32_t>& words, std::uint32_t begin) {
    menu.ram.set_word(gfx, begin);
    const kesvara::PalBackgroundScope scope(menu.ram.span(), true, menu.object);
    const std::uint32_t at = menu.ram.word(gfx);
    std::memcpy(menu.ram.rdram() + (at - 0x80000000u), words.data(), 4 * words.size());
    menu.ram.set_word(gfx, at + 4 * static_cast<std::uint32_t>(words.size()));
}

void BM_BackgroundScopeWithEdges(benchmark::State& state) {
    Menu menu(3);
    const std::vector<std::uint32_t> words = kind3_drawing();
    const std::uint32_t begin = menu.ram.word(gfx);
    scope_frame(menu, words, begin);
    const std::uint32_t end = menu.ram.word(gfx);
    // Open 40 bytes, 16 edge rectangles of 24 bytes, close 16 bytes.
    if (end - begin != 40 + 4 * words.size() + 16 * 24 + 16) {
        state.SkipWithError("the edges are not inserted");
        return;
    }
    for (auto _ : state) scope_frame(menu, words, begin);
    state.counters["list_bytes"] = static_cast<double>(4 * words.size());
}
BENCHMARK(BM_BackgroundScopeWithEdges);

void BM_BackgroundScopeWithoutDrawing(benchmark::State& state) {
    Menu menu(3);
    const std::vector<std::uint32_t> none;
    const std::uint32_t begin = menu.ram.word(gfx);
    for (auto _ : state) scope_frame(menu, none, begin);
}
BENCHMARK(BM_BackgroundScopeWithoutDrawing);

void BM_MemmoveOfTheDrawing(benchmark::State& state) {
    Menu menu(3);
    const std::vector<std::uint32_t> words = kind3_drawing();
    std::uint8_t* list = menu.ram.rdram() + 0x100000;
    std::memcpy(list, words.data(), 4 * words.size());
    std::size_t shift = 24;
    for (auto _ : state) {
        std::memmove(list + 24 - shift, list + shift, 4 * words.size());
        benchmark::ClobberMemory();
        shift = 24 - shift;
    }
}
BENCHMARK(BM_MemmoveOfTheDrawing);

}  // namespace
