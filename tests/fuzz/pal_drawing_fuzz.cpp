// The drawers through the game's own routines over arbitrary inputs, in an
// exact 8 MiB heap buffer: the row-label builder over any asset 66 (proved
// against its own digest), and the engine-text drawer over random lines,
// registers and checked guest words with a host routine that appends one
// command per call. A refusal leaves the memory identical; a success changes
// only the display list from the old head on, the head and the drawing-mode
// record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "fuzz_drawing_routine.hpp"
#include "fuzz_reader.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_options_artwork.hpp"

namespace {

constexpr std::uint32_t head_word = fuzz::gfx_head_word;

using fuzz::append_one;

void row_bitmaps(fuzz::Reader& in) {
    std::vector<std::uint8_t> asset(0x2C00);
    for (std::uint8_t& b : asset) b = in.u8();
    kesvara::PalDrawingProfile profile{};
    profile.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(asset)};
    kesvara::profile_detail::use_pal_drawing_profile(&profile);
    for (const char* label : {"Back", "Player", "Resolution", "PC Settings", "Graphics", "Aspect", "Vibration",
                              "Controller type", "Save options", "Cancel", "Screen", "Controls", "Filtering",
                              "Framerate limit"}) {
        const auto bitmap = kesvara::pal_options_row_bitmap(asset, label);
        if (!bitmap || bitmap->advance > 128 || bitmap->pixels.size() != 1024) std::abort();
    }
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}

void engine_text(fuzz::Reader& in) {
    static std::vector<std::uint8_t> ram(kesvara::guest_ram_bytes);
    const std::span<std::uint8_t> span(ram);
    const std::uint32_t buffer = in.u8() % 2 == 0 ? 0x800D0320u : 0x800E0380u + (in.u8() % 3 == 0 ? 8 : 0);
    kesvara::set_span_word(span, 0x800A4AA4u, buffer);
    kesvara::set_span_word(span, head_word, buffer + 8 + (in.u16() & 0xFFFFu) * 2);
    kesvara::set_span_word(span, 0x8009E02Cu, 0x80000000u | (in.u32() & 0x807FFFFFu));
    guest_context ctx{};
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x800A0000u + (in.u16() & 0x7FFFu))));
    const std::uint8_t odd = in.u8();
    ctx.f_odd = odd == 0xFF ? nullptr : reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&ctx.f0) + odd);
    std::vector<kesvara::EngineTextLine> lines(in.u8() % 12);
    for (auto& line : lines) {
        line.x = static_cast<std::int16_t>(in.u16());
        line.y = static_cast<std::int16_t>(in.u16());
        line.size = in.u8();
        line.style = in.u8();
        line.text.resize(in.u8() % 44);
        for (char& c : line.text) c = static_cast<char>(in.u8());
    }
    const std::vector<std::uint8_t> before = ram;
    const std::uint32_t head = kesvara::span_word(span, head_word);
    const bool drawn = kesvara::draw_pal_engine_text(span, ctx, lines, append_one);
    if (!drawn) {
        if (ram != before) std::abort();
        return;
    }
    const std::uint32_t end = kesvara::span_word(span, head_word);
    if (end != head + 8 * lines.size()) std::abort();
    std::vector<std::uint8_t> expected = before;
    const auto allow = [&](std::uint32_t from, std::uint32_t to) {
        std::copy(ram.begin() + (from - 0x80000000u), ram.begin() + (to - 0x80000000u),
                  expected.begin() + (from - 0x80000000u));
    };
    allow(head, end);
    allow(head_word, head_word + 4);
    allow(0x800BDB20u, 0x800BDB2Cu);
    if (expected != ram) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    if (in.u8() % 2 == 0) {
        row_bitmaps(in);
    } else {
        engine_text(in);
    }
    return 0;
}
