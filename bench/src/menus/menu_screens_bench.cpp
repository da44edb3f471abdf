// The menu screens' per-frame costs beside plain references measured in the
// same run: the two sprite recognitions on an ordinary sprite against reading
// the record's first 16 words; the Options-screen answer on a proven screen,
// a saved-data label, a full skin page with three shortcuts and the main
// menu's exit row (routines returning at once) against the SHA-256 of exactly the bytes each proves; the main-select lift's
// scan of a 64 KiB list against a bare loop over the same words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_main_exit.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/pal_artwork_image.hpp"
#include "kesvara/pal_team_saved_data.hpp"

namespace {

// Builds one guest memory of random bytes, plants the few words and records the menu code looks
// for, and takes digests of what then lies there, so that the proofs succeed without any game
// data. A benchmark installs its profiles, times the call, calls it once more to check that it was
// accepted, and clears the profiles again. The memory is shared and stays changed between
// benchmarks, so fixtures must write their words before they take a digest over them. The
// reference benchmarks hash or scan the same addresses directly.
constexpr std::uint32_t pool = 0x801E7070u;
constexpr std::uint32_t sprites = 0x8013C47Cu;
constexpr std::uint32_t buffer = 0x800D0320u;
constexpr std::uint32_t options_code[8][2] = {{0x8029F274u, 100}, {0x8029F2D8u, 60}, {0x8029F004u, 108},
                                              {0x8029F33Cu, 84},  {0x8029F390u, 84}, {0x802A6CC8u, 56},
                                              {0x802B08C0u, 20},  {0x802B08D4u, 60}};

struct Guest {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kesvara::guest_ram_bytes);
    std::span<std::uint8_t> ram{memory};

    Guest() {
        std::mt19937 random(5);
        // The fill comes first because the words set below would be lost under it. A fixed seed
        // gives the same bytes in every run.
        for (auto& b : memory) b = static_cast<std::uint8_t>(random());
        set(0x8009E02Cu, 0x8013B418u);
        // A single byte is stored at its address xor 3, its mirrored place inside the 32-bit word:
        // 0x8013B42A becomes offset 0x13B429.
        memory[(0x8013B42Au ^ 3u) - 0x80000000u] = 0;
        set(0x8013B42Cu, 0x014000F0u);
        set(0x80143D6Cu, 0x803D75D4u);
        memory[(0x8012DE74u ^ 3u) - 0x80000000u] = 1;
        memory[(0x802B1090u ^ 3u) - 0x80000000u] = 6;
        // Ten screen objects, the Options screen's and the main menu's among them.
        set(0x80077390u, pool);
        // The first word of each 116-byte object links to the next and is 0 in the tenth, which
        // ends the chain. The word at 0x0C is the object's handler: objects 4 and 7 get the two
        // real ones, the others distinct fillers.
        for (std::uint32_t i = 0; i < 10; ++i) {
            set(pool + 116 * i, i + 1 < 10 ? pool + 116 * (i + 1) : 0);
            set(pool + 116 * i + 0x0C, i == 4 ? 0x8029F274u : i == 7 ? 0x803C29FCu : 0x80100000u + i);
        }
    }
    void set(std::uint32_t address, std::uint32_t value) { kesvara::set_span_word(ram, address, value); }
    // Describes the range as it is at this moment, reading it in guest byte order. A later write
    // inside the range makes the digest stale.
    kesvara::ProfileDigest digest(std::uint32_t address, std::uint32_t length) const {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i) bytes[i] = kesvara::span_byte(ram, address + i);
        return {true, address, length, base::sha256(bytes)};
    }
};

Guest& guest() {
    static Guest g;
    return g;
}

void BM_OrdinarySpriteRecognitions(benchmark::State& state) {
    const Guest& g = guest();
    std::uint32_t k = 0;
    for (auto _ : state) {
        // Walks 200 records of 60 bytes and starts over: k = 201 gives record 1. SkinPage later
        // fills record 0 and SavedDataLabel record 26 (1,560 bytes in), so this benchmark is
        // registered ahead of both, while those still hold random bytes.
        const std::uint64_t sprite = sprites + 60 * (k++ % 200);
        benchmark::DoNotOptimize(kesvara::pal_team_saved_data_label(g.ram, sprite));
        benchmark::DoNotOptimize(kesvara::pal_options_pc_label(g.ram, sprite));
    }
}
BENCHMARK(BM_OrdinarySpriteRecognitions);

void BM_OrdinarySpriteFirstWords(benchmark::State& state) {
    const Guest& g = guest();
    std::uint32_t k = 0;
    for (auto _ : state) {
        const std::uint32_t sprite = sprites + 60 * (k++ % 200);
        std::uint32_t sum = 0;
        // Sixteen words are 64 bytes, so the last one already belongs to the next record. The sum
        // is unsigned and may wrap.
        for (std::uint32_t i = 0; i < 16; ++i) sum += kesvara::span_word(g.ram, sprite + 4 * i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_OrdinarySpriteFirstWords);

void BM_OptionsEntryProven(benchmark::State& state) {
    const Guest& g = guest();
    kesvara::PalOptionsProfile profile{};
    for (int i = 0; i < 8; ++i) profile.code[i] = g.digest(options_code[i][0], options_code[i][1]);
    // The profile is a local of this function, so it must be taken out of use again before the
    // function returns.
    kesvara::profile_detail::use_pal_options_profile(&profile);
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::pal_options_entry(g.ram));
    // A screen that is not proven could be turned down early and look fast; this extra call
    // outside the timing reports that as an error instead.
    if (!kesvara::pal_options_entry(g.ram)) state.SkipWithError("the Options screen is not proven");
    kesvara::profile_detail::use_pal_options_profile(nullptr);
}
BENCHMARK(BM_OptionsEntryProven);

void BM_OptionsEntryBytesSha256(benchmark::State& state) {
    const Guest& g = guest();
    for (auto _ : state) {
        for (const auto& [address, length] : options_code) {
            // 108 is the longest length in options_code; a longer range added there needs a larger
            // array. The eight ranges come to 572 bytes.
            std::uint8_t bytes[108];
            for (std::uint32_t i = 0; i < length; ++i) bytes[i] = kesvara::span_byte(g.ram, address + i);
            benchmark::DoNotOptimize(base::sha256(std::span<const std::uint8_t>(bytes, length)));
        }
    }
}
BENCHMARK(BM_OptionsEntryBytesSha256);

// A 64 KiB list of ordinary commands with the main-select screen proven.
struct LiftList {
    kesvara::PalMainSelectProfile profile{};
    LiftList() {
        Guest& g = guest();
        // Writes 8,191 commands of two words each, from buffer + 8 up to but not including buffer
        // + 0x10000.
        for (std::uint32_t at = buffer + 8; at < buffer + 8 + 0x10000 - 8; at += 8) {
            g.set(at, 0xE7000000u);
            g.set(at + 4, 0);
        }
        g.set(0x800A4AA4u, buffer);
        // The same end as the loop above, one past the last command: 0x800E0320.
        g.set(0x8009E0C8u, buffer + 8 + 0x10000 - 8);
        // The digests fill the profile by position, so their order must follow its fields.
        profile = {g.digest(0x803C2C74u, 120), g.digest(0x803C29FCu, 96), g.digest(0x803D75D4u, 48),
                   g.digest(0x803D7D00u, 8192), g.digest(0x803D6EE0u, 1696)};
    }
};

void BM_MainSelectLift64KiB(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; a
    // static list is built only for the first call.
    static LiftList list;
    kesvara::profile_detail::use_pal_main_select_profile(&list.profile);
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::lift_pal_main_select(guest().ram, true));
    if (!kesvara::lift_pal_main_select(guest().ram, true)) state.SkipWithError("the main menu is not proven");
    kesvara::profile_detail::use_pal_main_select_profile(nullptr);
}
BENCHMARK(BM_MainSelectLift64KiB);

void BM_BareLoop64KiB(benchmark::State& state) {
    // The list is not named again, but its constructor writes the commands that the loop reads, so
    // the benchmark also works when run alone.
    static LiftList list;
    const Guest& g = guest();
    for (auto _ : state) {
        std::uint32_t count = 0;
        // Same bounds and stride as the fill in LiftList. Each command's top byte is 0xE7, so the
        // count stays 0 and the loop costs the same on every pass.
        for (std::uint32_t at = buffer + 8; at < buffer + 8 + 0x10000 - 8; at += 8)
            count += (kesvara::span_word(g.ram, at) >> 24) == 0xE4;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_BareLoop64KiB);

// What the lift proves before it scans (the screen's three ranges and its
// images), hashed: the lift less this is its walk and its scans.
void BM_MainSelectLiftProofsSha256(benchmark::State& state) {
    // Sized for the longest of the four ranges; together they are 8,456 bytes.
    static std::vector<std::uint8_t> bytes(8192);
    const Guest& g = guest();
    for (auto _ : state) {
        for (const auto& [address, length] : {std::pair{0x803C2C74u, 120u}, std::pair{0x803C29FCu, 96u},
                                              std::pair{0x803D75D4u, 48u}, std::pair{0x803D7D00u, 8192u}}) {
            for (std::uint32_t i = 0; i < length; ++i) bytes[i] = kesvara::span_byte(g.ram, address + i);
            benchmark::DoNotOptimize(base::sha256(std::span<const std::uint8_t>(bytes.data(), length)));
        }
    }
}
BENCHMARK(BM_MainSelectLiftProofsSha256);

// Hashes the guest ranges one after another, as the proofs read them.
void hash_ranges(const Guest& g, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    // A range may be at most 16,384 bytes long; the longest one passed is 12,288. The span below
    // is cut to the range's length, so bytes left from a longer one before it do not enter the
    // hash.
    static std::vector<std::uint8_t> bytes(16384);
    for (const auto& [address, length] : ranges) {
        for (std::uint32_t i = 0; i < length; ++i) bytes[i] = kesvara::span_byte(g.ram, address + i);
        benchmark::DoNotOptimize(base::sha256(std::span<const std::uint8_t>(bytes.data(), length)));
    }
}

// The "Load Saved Data" label of record 3 on its screen, proven.
struct SavedDataLabel {
    static constexpr std::uint32_t record = 0x8013C9E0u + 60 * 3;
    kesvara::PalSavedDataProfile profile{};
    kesvara::PalDrawingProfile drawing{};
    SavedDataLabel() {
        Guest& g = guest();
        // Object 2 of the chain built in Guest gives up its filler handler for the one digested
        // below as load_screen_handler.
        g.set(pool + 116 * 2 + 0x0C, 0x802A0C48u);
        g.set(record + 0x04, 0x01000000u);
        g.set(record + 0x08, 0);
        g.set(record + 0x1C, 0);
        // Points at the 12 bytes digested as load_image, as the word at 0x30 points at those of
        // load_tiles_1.
        g.set(record + 0x14, 0x803DB510u);
        g.set(record + 0x20, 100u << 16);
        g.set(record + 0x24, 50u << 16);
        // The bits of 1.0f, here and in the next word.
        g.set(record + 0x28, 0x3F800000u);
        g.set(record + 0x2C, 0x3F800000u);
        g.set(record + 0x30, 0x801BF0D8u);
        // This word lies inside the 12 bytes digested as load_tiles_1, so it has to be written
        // before that digest is taken.
        g.set(0x801BF0D8u + 4, 0x00100002u);
        profile.load_screen_handler = g.digest(0x802A0C48u, 64);
        profile.load_image = g.digest(0x803DB510u, 12);
        profile.load_pixels = g.digest(0x802768C0u, 384);
        profile.load_tiles_1 = g.digest(0x801BF0D8u, 12);
        drawing.font_sheet = g.digest(0x80352800u, 12288);
    }
};

void BM_SavedDataLabelProven(benchmark::State& state) {
    static SavedDataLabel label;
    kesvara::profile_detail::use_pal_saved_data_profile(&label.profile);
    kesvara::profile_detail::use_pal_drawing_profile(&label.drawing);
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::pal_team_saved_data_label(guest().ram, label.record));
    if (!kesvara::pal_team_saved_data_label(guest().ram, label.record)) state.SkipWithError("no label");
    kesvara::profile_detail::use_pal_saved_data_profile(nullptr);
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}
BENCHMARK(BM_SavedDataLabelProven);

// Hashes the five ranges that SavedDataLabel digests, 12,760 bytes in all; a change to one list
// belongs in the other too.
void BM_SavedDataLabelBytesSha256(benchmark::State& state) {
    for (auto _ : state)
        hash_ranges(guest(), {{0x802A0C48u, 64}, {0x80352800u, 12288}, {0x803DB510u, 12}, {0x802768C0u, 384},
                              {0x801BF0D8u, 12}});
}
BENCHMARK(BM_SavedDataLabelBytesSha256);

// Stands in for the game's drawing routines, so that only the work around the calls is timed.
void returns_at_once(std::uint8_t*, guest_context*) {}

// The exit row on the proven main menu.
void BM_MainExitRow(benchmark::State& state) {
    static LiftList list;
    Guest& g = guest();
    kesvara::PalDrawingProfile drawing{};
    drawing.font_sheet = g.digest(0x80352800u, 12288);
    drawing.text_routine = g.digest(0x80048660u, 764);
    drawing.sprite_initializer = g.digest(0x80008A54u, 96);
    drawing.image_routine = g.digest(0x80007C2Cu, 100);
    drawing.sprite_routine = g.digest(0x80041B50u, 2220);
    kesvara::profile_detail::use_pal_main_select_profile(&list.profile);
    kesvara::profile_detail::use_pal_drawing_profile(&drawing);
    // Moves the end from where LiftList put it back to buffer + 8, leaving the 64 KiB of commands
    // outside the list.
    g.set(0x8009E0C8u, buffer + 8);
    guest_context ctx{};
    // Sign-extends the 32-bit address to 0xFFFFFFFF800A3000; a direct cast from unsigned would
    // leave the upper half zero.
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x800A3000u)));
    const std::array<kesvara::PromptGlyphRequest, 3> requests{{{1, "Y", 0}, {1, "A", 0}, {1, "B", 0}}};
    const kesvara::PalPromptSpriteFunctions functions{returns_at_once, returns_at_once, returns_at_once,
                                                      returns_at_once};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kesvara::draw_pal_main_exit(g.ram, ctx, {true, false, 0}, requests, functions));
        // Each pass starts from the same list end, so commands do not pile up over the iterations.
        // This one store is part of the measured time.
        g.set(0x8009E0C8u, buffer + 8);
    }
    if (!kesvara::draw_pal_main_exit(g.ram, ctx, {true, false, 0}, requests, functions)) state.SkipWithError("no row");
    // Restores the full 64 KiB list. The lift benchmark's own static list is not built a second
    // time and would not do it.
    g.set(0x8009E0C8u, buffer + 8 + 0x10000 - 8);
    kesvara::profile_detail::use_pal_main_select_profile(nullptr);
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}
BENCHMARK(BM_MainExitRow);

// Three ranges of the main menu and five of the drawing profile, 15,732 bytes in all.
void BM_MainExitRowBytesSha256(benchmark::State& state) {
    for (auto _ : state)
        hash_ranges(guest(), {{0x803C2C74u, 120}, {0x803C29FCu, 96}, {0x803D75D4u, 48}, {0x80352800u, 12288},
                              {0x80048660u, 764}, {0x80008A54u, 96}, {0x80007C2Cu, 100}, {0x80041B50u, 2220}});
}
BENCHMARK(BM_MainExitRowBytesSha256);

// A PC Settings page of 8 rows with 3 shortcuts over the proven Options screen.
struct SkinPage {
    test_support::SyntheticArtwork art;
    // Must stay below art: members are initialised in the order they are declared, and this one
    // reads the image.
    std::string image_digest = base::sha256_hex(art.image);
    kesvara::PalDrawingProfile drawing{};
    kesvara::PalOptionsProfile options{};
    kesvara::PalWidescreenProfile wide{};
    kesvara::PalOptionsSkinView page;
    SkinPage() {
        Guest& g = guest();
        drawing.image_sha256 = image_digest;
        // Hashed from the artwork itself, unlike the digests further down, which read guest
        // memory.
        drawing.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(art.font_asset)};
        drawing.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(art.words_asset)};
        // The profile with the image's digest goes in before the skin is configured from that
        // image.
        kesvara::profile_detail::use_pal_drawing_profile(&drawing);
        kesvara::configure_pal_options_skin(art.image);
        for (std::uint32_t i = 0; i < 8192; i += 4) {
            const std::uint8_t* b = art.font_asset.data() + 0x1A740 + i;
            // Joins four asset bytes with the first one highest, so 12 34 56 78 becomes
            // 0x12345678. The loop copies 8,192 bytes, 2,048 words.
            g.set(0x8022CE40u + i, std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
        }
        g.set(0x800A4AA4u, buffer);
        g.set(0x8013B430u, 0x802E2000u);
        const std::uint32_t background = 0x8013C47Cu;
        // Clears all 15 words of the record first, so that no random bytes stay in the fields not
        // set below.
        for (std::uint32_t i = 0; i < 60; i += 4) g.set(background + i, 0);
        g.set(background + 0x04, 0x01010000u);
        // This word and the one at 0x30 name the two 480-byte ranges that the wide profile digests
        // below.
        g.set(background + 0x14, 0x803D7EF8u);
        g.set(background + 0x30, 0x803E41A0u);
        g.set(background + 0x28, 0x3F800000u);
        g.set(background + 0x2C, 0x3F800000u);
        g.set(0x80076B1Cu, 0x803D7D00u);
        wide.background_w[0] = g.digest(0x803D7EF8u, 480);
        wide.background_v[0] = g.digest(0x803E41A0u, 480);
        for (int i = 0; i < 8; ++i) options.code[i] = g.digest(options_code[i][0], options_code[i][1]);
        drawing.sprite_initializer = g.digest(0x80008A54u, 96);
        drawing.image_routine = g.digest(0x80007C2Cu, 100);
        drawing.sprite_routine = g.digest(0x80041B50u, 2220);
        drawing.text_routine = g.digest(0x80048660u, 764);
        drawing.font_sheet = g.digest(0x80352800u, 12288);
        page.title = "PC Settings";
        for (const char* label : {"Graphics", "Controls", "Aspect", "Resolution", "Screen", "Filtering", "Back", "Cancel"})
            page.rows.push_back({label, ""});
        // Rows count from 0, so this is the value beside "Aspect", and the selected row 3 is
        // "Resolution".
        page.rows[2].value = "16 9";
        page.selected = 3;
        page.shortcuts = {{1, "A", "Select"}, {2, "Cross", "Change"}, {4, "Left Shift", "Back"}};
    }
};

void BM_SkinPage(benchmark::State& state) {
    static SkinPage skin;
    Guest& g = guest();
    // Installed here although the constructor did so too: that ran only once, before the routine
    // and font digests were filled in, and each call of this benchmark ends by clearing the
    // profile.
    kesvara::profile_detail::use_pal_drawing_profile(&skin.drawing);
    kesvara::profile_detail::use_pal_options_profile(&skin.options);
    kesvara::profile_detail::use_pal_widescreen_profile(&skin.wide);
    g.set(0x8009E0C8u, buffer + 8);
    guest_context ctx{};
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x800A3000u)));
    const kesvara::PalOptionsSkinFunctions functions{returns_at_once, returns_at_once, returns_at_once,
                                                     returns_at_once};
    // The timed calls and the final check share this one definition, so the check covers exactly
    // what was measured.
    const auto draw = [&] {
        return kesvara::draw_pal_options_skin(g.ram, ctx, skin.page, kesvara::PalOptionsSkinOwner::options_screen,
                                              false, functions);
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(draw());
        g.set(0x8009E0C8u, buffer + 8);
    }
    if (!draw()) state.SkipWithError("the page is not drawn");
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    kesvara::profile_detail::use_pal_options_profile(nullptr);
    kesvara::profile_detail::use_pal_widescreen_profile(nullptr);
}
BENCHMARK(BM_SkinPage);

void BM_SkinPageBytesSha256(benchmark::State& state) {
    for (auto _ : state) {
        // The eight Options ranges (572 bytes) and eight more for the background, the routines and
        // the fonts: 25,192 bytes in all.
        hash_ranges(guest(), {{0x8029F274u, 100}, {0x8029F2D8u, 60}, {0x8029F004u, 108}, {0x8029F33Cu, 84},
                              {0x8029F390u, 84}, {0x802A6CC8u, 56}, {0x802B08C0u, 20}, {0x802B08D4u, 60},
                              {0x803D7EF8u, 480}, {0x803E41A0u, 480}, {0x80048660u, 764}, {0x80352800u, 12288},
                              {0x80008A54u, 96}, {0x80007C2Cu, 100}, {0x80041B50u, 2220}, {0x8022CE40u, 8192}});
    }
}
BENCHMARK(BM_SkinPageBytesSha256);

}  // namespace
