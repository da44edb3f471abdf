// The storage text lookup and the stage setter chain against their bare
// forms. Goals: a text pointer the table does not hold at most 1.5 times a
// binary search over the 43 area pointers; an area already rewritten at most
// 1.5 times a memcmp of the area; a level-0 stage set through the five hooks
// at most 1.2 times the five setters run bare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/pal_storage_text_table.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/stage_hooks.hpp"
#include "kesvara/storage_screens.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

// Builds synthetic guest state once per group of benchmarks, then times a hooked path and its bare
// counterpart in separate runs, so the two results are compared afterwards and no ratio is
// computed here. The text group fills guest RAM and a profile from the same generated bytes and
// passes the text pointer through the word at `record` + 0x14, which each lookup benchmark sets
// before its loop. The stage group registers five fake setters and installs the hooks over them;
// the `chained` flag decides whether a setter calls the next one itself.
constexpr std::uint32_t record = 0x80200000u;
// The same address sign-extended to 64 bits, as a guest register holds it.
constexpr std::uint64_t guest_record = 0xFFFFFFFF80200000ull;

// Every area's forms: bytes that differ per area and form.
struct Texts {
    Texts() {
        for (std::size_t i = 0; i < kesvara::pal_storage_text_area_count; ++i) {
            const auto length = kesvara::pal_storage_text_areas[i].length;
            for (int form = 0; form < 3; ++form) {
                bytes[i][form].resize(length);
                // Values stay within 0x20 to 0x79. Forms are shifted by 31, so two forms of one
                // area differ at every offset; area 28, form 2, byte 0 gives (196 + 62) % 90 = 78,
                // hence 0x6E.
                for (std::size_t b = 0; b < length; ++b)
                    bytes[i][form][b] = static_cast<std::uint8_t>(0x20 + (i * 7 + form * 31 + b) % 90);
            }
            const bool startup = kesvara::pal_storage_text_areas[i].forms ==
                                 kesvara::StorageTextForms::game_startup_replacement;
            // Only areas with a startup form get a middle pointer; the others pass null even
            // though their bytes were generated.
            profile.areas[i] = {bytes[i][0].data(), startup ? bytes[i][1].data() : nullptr, bytes[i][2].data()};
        }
        profile.texts_present = true;
        profile.game_selected = {selection.data(), compared.data()};
        profile.replacement_selected = {selection.data(), compared.data()};
        // The profile points into this object's own vectors and arrays, so the object must neither
        // move nor die while lookups use it; the static in `text_setup` ensures that.
        kesvara::storage_detail::use_pal_storage_profile(&profile);
    }
    std::array<std::array<std::vector<std::uint8_t>, 3>, kesvara::pal_storage_text_area_count> bytes;
    std::array<std::uint8_t, 20> selection{}, compared{};
    kesvara::PalStorageProfile profile{};
};

struct TextSetup {
    TextSetup() {
        for (std::size_t i = 0; i < kesvara::pal_storage_text_area_count; ++i) {
            const auto& area = kesvara::pal_storage_text_areas[i];
            // Form 2 goes into guest RAM, which is the already rewritten state that the hit
            // benchmark needs.
            for (std::uint32_t b = 0; b < area.length; ++b) ram.set_byte(area.start + b, texts.bytes[i][2][b]);
            // Dropping the top three bits turns 0x802DD6C9 into 0x002DD6C9, the form the binary
            // search looks for.
            pointers[i] = area.start & 0x1FFFFFFFu;
        }
        std::sort(pointers.begin(), pointers.end());
    }
    Texts texts;
    test_support::SyntheticGuestRam ram;
    std::array<std::uint32_t, kesvara::pal_storage_text_area_count> pointers{};
};

TextSetup& text_setup() {
    static TextSetup setup;
    return setup;
}

void BM_StorageTextMiss(benchmark::State& state) {
    TextSetup& s = text_setup();
    s.ram.set_word(record + 0x14, 0x802DD6C9u);  // inside an area, not a pointer the table holds
    for (auto _ : state) benchmark::DoNotOptimize(kesvara_pal_storage_text(s.ram.rdram(), guest_record));
}
BENCHMARK(BM_StorageTextMiss);

void BM_BinarySearchOf43Pointers(benchmark::State& state) {
    TextSetup& s = text_setup();
    // The miss benchmark's pointer without its segment bits. Passing it through DoNotOptimize on
    // each iteration keeps the search from being folded into a constant.
    std::uint32_t wanted = 0x2DD6C9u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wanted);
        benchmark::DoNotOptimize(std::binary_search(s.pointers.begin(), s.pointers.end(), wanted));
    }
}
BENCHMARK(BM_BinarySearchOf43Pointers);

// Area 28 (191 bytes) and area 0 (114), already rewritten.
void BM_StorageTextHit(benchmark::State& state) {
    TextSetup& s = text_setup();
    const auto area = static_cast<std::size_t>(state.range(0));
    // If several keys name the area, the last one's pointer stays in the record.
    for (const kesvara::StorageTextKey& key : kesvara::pal_storage_text_keys)
        if (key.area == area) s.ram.set_word(record + 0x14, 0x80000000u | key.pointer);
    // One untimed lookup proves the area is recognised; after an error the timed loop does not
    // run.
    if (!kesvara_pal_storage_text(s.ram.rdram(), guest_record)) state.SkipWithError("not recognised");
    for (auto _ : state) benchmark::DoNotOptimize(kesvara_pal_storage_text(s.ram.rdram(), guest_record));
}
BENCHMARK(BM_StorageTextHit)->Arg(0)->Arg(28);

void BM_MemcmpOfTheArea(benchmark::State& state) {
    TextSetup& s = text_setup();
    const auto& area = kesvara::pal_storage_text_areas[static_cast<std::size_t>(state.range(0))];
    // The copy comes from the same host bytes, so the comparison finds no difference and must
    // cover the whole length.
    const std::vector<std::uint8_t> copy(s.ram.rdram() + (area.start - 0x80000000u),
                                         s.ram.rdram() + (area.start - 0x80000000u) + area.length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.ram.rdram());
        benchmark::DoNotOptimize(std::memcmp(s.ram.rdram() + (area.start - 0x80000000u), copy.data(), area.length));
    }
}
BENCHMARK(BM_MemcmpOfTheArea)->Arg(0)->Arg(28);

// ---- the stage setters ---------------------------------------------------------

constexpr std::array<std::uint32_t, 5> setters{0x80003914u, 0x80003868u, 0x800037BCu, 0x80003710u, 0x800036ACu};
// True lets one level-0 call reach all five setters; false limits each call to its own two bytes.
bool chained = true;

// The game's setter of a level: its stage byte, the byte after it, then the
// next deeper setter with 0 through the dispatch (when chained).
template <int Level>
void game_setter(std::uint8_t* rdram, guest_context* ctx) {
    // Guest bytes sit in host-order 32-bit words, so the address is XORed with 3: level 0 is
    // 0x13B446, stored at index 0x13B445.
    std::uint8_t* stage = rdram + ((0x0013B418u + 0x2E + 2 * Level) ^ 3u);
    *stage = static_cast<std::uint8_t>(ctx->r4);
    rdram[(0x0013B418u + 0x2F + 2 * Level) ^ 3u] = 0;
    if constexpr (Level < 4) {
        if (chained) {
            ctx->r4 = 0;
            // Going through the dispatch, not a direct call, lets the hook on each deeper level
            // take part.
            get_function(setters[Level + 1])(rdram, ctx);
        }
    }
}

// Registers the setters in the global section registry, so it is built only once, through the
// static below.
struct StageSetup {
    StageSetup() {
        const auto resident = test_support::fake_resident_section(
            0x10000, {{setters[0], game_setter<0>}, {setters[1], game_setter<1>}, {setters[2], game_setter<2>},
                      {setters[3], game_setter<3>}, {setters[4], game_setter<4>}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        kesvara::install_port_hooks();
    }
    test_support::SyntheticGuestRam ram;
    guest_context ctx{};
};

StageSetup& stage_setup() {
    static StageSetup setup;
    return setup;
}

void BM_LevelZeroStageThroughTheHooks(benchmark::State& state) {
    StageSetup& s = stage_setup();
    chained = true;
    for (auto _ : state) {
        // Must be set on each iteration, because the chain leaves r4 at 0.
        s.ctx.r4 = 5;
        get_function(setters[0])(s.ram.rdram(), &s.ctx);
    }
}
BENCHMARK(BM_LevelZeroStageThroughTheHooks);

void BM_FiveBareSetters(benchmark::State& state) {
    StageSetup& s = stage_setup();
    // With chaining on, the five calls would run 5 + 4 + 3 + 2 + 1 = 15 setter bodies instead of
    // 5.
    chained = false;
    for (auto _ : state) {
        for (std::uint32_t setter : setters) {
            s.ctx.r4 = 5;
            kesvara::run_original_guest(setter, s.ram.rdram(), &s.ctx);
        }
    }
    chained = true;
}
BENCHMARK(BM_FiveBareSetters);

}  // namespace
