// Drawing through the game's own routines, each path beside its baseline in
// the same run, with game routines that return at once: a menu sound against
// the digest of its two proved ranges; ten 40-character text lines against a
// copy of the bytes the drawer must move (the borrowed stack out and back, per
// line a context, a text record and its codes); a drawing-pass opening and a
// prompt of 8 icons and 8 texts against the digests of what they prove; the
// start-up configuration against the digest of the 16 MiB image; the asset
// decoder against a copy of its output, on back-reference-heavy data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_menu_audio.hpp"
#include "kesvara/pal_prompt_sprite.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/synthetic_drawing_profile.hpp"

namespace {

using kesvara::options_skin::Session;

void returns_at_once(std::uint8_t*, guest_context*) {}

// Guest memory with every proved range, the profile of their digests and the
// artwork cache configured.
struct Scene {
    Scene() {
        test_support::prove_drawing_profile(guest, art, digest, profile);
        kesvara::profile_detail::use_pal_drawing_profile(&profile);
        configured = kesvara::configure_pal_options_skin(art.image);
        guest.put(Session::font_texture, std::span<const std::uint8_t>(art.font_asset).subspan(0x1A740, 8192));
        test_support::hooked_context(ctx, 0x800A3000u);
    }
    // The bytes of guest ranges, in guest order.
    std::vector<std::uint8_t> ranges(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> list) {
        std::vector<std::uint8_t> out;
        for (const auto& [address, length] : list) {
            const auto bytes = guest.bytes(address, length);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    }

    test_support::SyntheticArtwork art;
    test_support::DrawingGuest guest;
    std::string digest;
    kesvara::PalDrawingProfile profile{};
    bool configured = false;
    guest_context ctx;
};

Scene& scene() {
    static Scene s;
    return s;
}

// Hashes each range on its own, as the proofs do.
void hash_each(const std::vector<std::vector<std::uint8_t>>& ranges) {
    for (const auto& range : ranges) benchmark::DoNotOptimize(base::sha256(range));
}

void MenuSound(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(kesvara::play_pal_menu_sound(s.guest.ram(), s.ctx, kesvara::PalMenuSound::move, returns_at_once));
    if (kesvara::play_pal_menu_sound(s.guest.ram(), s.ctx, kesvara::PalMenuSound::move, returns_at_once) != 0)
        state.SkipWithError("the sound was refused");
}
BENCHMARK(MenuSound);

void MenuSound_Baseline(benchmark::State& state) {
    Scene& s = scene();
    const std::vector<std::vector<std::uint8_t>> ranges{s.guest.bytes(0x8004C59Cu, 36), s.guest.bytes(0x8004C608u, 288)};
    for (auto _ : state) hash_each(ranges);
}
BENCHMARK(MenuSound_Baseline);

const std::vector<kesvara::EngineTextLine> ten_lines(10, kesvara::EngineTextLine{0, 0, std::string(40, 'x'), 12, 0});

void EngineText_TenLines(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::draw_pal_engine_text(s.guest.ram(), s.ctx, ten_lines, returns_at_once));
    if (!kesvara::draw_pal_engine_text(s.guest.ram(), s.ctx, ten_lines, returns_at_once)) state.SkipWithError("refused");
}
BENCHMARK(EngineText_TenLines);

// The stack borrowed and given back, and per line the call's context, the
// 36-byte record and the 42 code bytes.
void EngineText_Baseline(benchmark::State& state) {
    Scene& s = scene();
    std::vector<std::uint8_t> stack(1024), record(36 + 42);
    guest_context copy;
    std::uint8_t* below = s.guest.rdram() + (0x800A3000u - 1024 - 0x80000000u);
    for (auto _ : state) {
        std::memcpy(stack.data(), below, 1024);
        for (int line = 0; line < 10; ++line) {
            std::memcpy(&copy, &s.ctx, sizeof copy);
            benchmark::DoNotOptimize(&copy);
            std::memcpy(below + 0x320, record.data(), record.size());
            benchmark::ClobberMemory();
        }
        std::memcpy(below, stack.data(), 1024);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(EngineText_Baseline);

void PassOpening(benchmark::State& state) {
    Scene& s = scene();
    const kesvara::PalOptionsSkinFunctions functions{returns_at_once, returns_at_once, returns_at_once, returns_at_once};
    bool opened = true;
    for (auto _ : state) {
        const std::lock_guard lock(kesvara::options_skin::cache_mutex());
        Session session(s.guest.ram(), s.ctx, functions);
        opened &= session.open(4096);
    }
    if (!opened) state.SkipWithError("the pass did not open");
}
BENCHMARK(PassOpening);

void PassOpening_Baseline(benchmark::State& state) {
    Scene& s = scene();
    const std::vector<std::vector<std::uint8_t>> ranges{s.guest.bytes(0x80008A54u, 96), s.guest.bytes(0x80007C2Cu, 100),
                                                        s.guest.bytes(0x80041B50u, 2220),
                                                        s.guest.bytes(Session::font_texture, 8192)};
    for (auto _ : state) hash_each(ranges);
}
BENCHMARK(PassOpening_Baseline);

void PromptSprite_8Icons8Texts(benchmark::State& state) {
    Scene& s = scene();
    kesvara::PromptSpriteResult prompt;
    prompt.status = 2;
    prompt.icon_count = prompt.text_count = 8;
    // The name is assigned from a string, not a literal: GCC 12 reports a
    // false overlap (-Wrestrict) for the literal's inlined copy.
    const std::string icon_name(1, 'A');
    for (auto& icon : prompt.icons) icon.family = 1, icon.name = icon_name, icon.width = icon.height = 16;
    for (auto& text : prompt.texts) text.text = std::string(30, 'T');
    const kesvara::PalPromptSpriteFunctions functions{returns_at_once, returns_at_once, returns_at_once, returns_at_once};
    bool drawn = true;
    for (auto _ : state) {
        drawn &= kesvara::draw_pal_prompt_sprite(s.guest.ram(), s.ctx, prompt, functions);
        s.guest.head(test_support::DrawingGuest::buffer + 8);
    }
    if (!drawn) state.SkipWithError("the prompt was refused");
}
BENCHMARK(PromptSprite_8Icons8Texts);

void PromptSprite_Baseline(benchmark::State& state) {
    Scene& s = scene();
    const std::vector<std::vector<std::uint8_t>> ranges{s.guest.bytes(0x80008A54u, 96), s.guest.bytes(0x80007C2Cu, 100),
                                                        s.guest.bytes(0x80041B50u, 2220), s.guest.bytes(0x80048660u, 764),
                                                        s.guest.bytes(0x80352800u, 12288)};
    for (auto _ : state) {
        hash_each(ranges);
        s.guest.head(test_support::DrawingGuest::buffer + 8);
    }
}
BENCHMARK(PromptSprite_Baseline);

void Configure(benchmark::State& state) {
    Scene& s = scene();
    bool configured = true;
    for (auto _ : state) {
        {
            const std::lock_guard lock(kesvara::options_skin::cache_mutex());
            kesvara::options_skin::cache().configured = false;
        }
        configured &= kesvara::configure_pal_options_skin(s.art.image);
    }
    if (!configured) state.SkipWithError("not configured");
}
BENCHMARK(Configure)->Unit(benchmark::kMillisecond);

void Configure_Baseline(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256(s.art.image));
}
BENCHMARK(Configure_Baseline)->Unit(benchmark::kMillisecond);

// 256 KiB of a 700-byte random pattern over and over: after the first copy the
// encoder finds nothing but back-references.
const std::vector<std::uint8_t>& repeating() {
    static const std::vector<std::uint8_t> data = [] {
        const std::vector<std::uint8_t> pattern = test_support::random_bytes(700, 5);
        std::vector<std::uint8_t> out(0x40000);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern[i % pattern.size()];
        return out;
    }();
    return data;
}

void Unpack_BackReferences(benchmark::State& state) {
    static std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes = scene().art.image;
        test_support::put_asset(bytes, 30, 0x500000, test_support::encode_asset(repeating()));
        return bytes;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::options_skin::unpack(image, 30));
    if (kesvara::options_skin::unpack(image, 30) != repeating()) state.SkipWithError("decoded wrongly");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x40000);
}
BENCHMARK(Unpack_BackReferences);

void Unpack_Baseline(benchmark::State& state) {
    std::vector<std::uint8_t> out(0x40000);
    for (auto _ : state) {
        std::memcpy(out.data(), repeating().data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x40000);
}
BENCHMARK(Unpack_Baseline);

}  // namespace
