// The controller screen's drawing over arbitrary display lists, in an exact
// 8 MiB heap buffer: every proved range holds fixed bytes of its own digest,
// and the input writes the game's list (texture images, texture rectangles
// whole or cut, any other words), the write cursor, the stack pointer, the
// cursor state and the view's selection. A refusal leaves the memory
// identical; a drawing changes only the display list from the old cursor on,
// the cursor word, the drawing-mode record and removed rectangles (zeroed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/sha256.hpp"
#include "fuzz_drawing_routine.hpp"
#include "fuzz_reader.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_controller_screen.hpp"

namespace {

constexpr std::uint32_t head_word = fuzz::gfx_head_word;
constexpr std::uint32_t buffer = 0x800D0320u;

std::vector<std::uint8_t>& memory() {
    // Allocated once at exactly the guest RAM size and never resized, so spans over it stay valid
    // between inputs.
    static std::vector<std::uint8_t> ram(kesvara::guest_ram_bytes);
    return ram;
}
std::span<std::uint8_t> span() { return memory(); }

using fuzz::append_one;
void nothing(std::uint8_t*, guest_context*) {}
// Answers true in every state, so the screen test is never the reason for a refusal.
bool showing(std::uint8_t*, bool) { return true; }

// Fills a guest range with one value and returns the profile entry whose digest matches it. The
// write into memory() is a needed side effect: without it the range would not hold the bytes that
// were hashed.
kesvara::ProfileDigest prove(std::uint32_t address, std::uint32_t length, std::uint8_t value) {
    std::vector<std::uint8_t> bytes(length, value);
    // Guest bytes are stored reversed within each 32-bit word, so guest address 0x80270140 lands
    // at index 0x270143.
    for (std::uint32_t i = 0; i < length; ++i) memory()[((address + i) ^ 3u) - 0x80000000u] = value;
    return {true, address, length, base::sha256(bytes)};
}

const kesvara::PalControllerScreenProfile& profile() {
    // Built on the first call only, which is also when the ranges are written.
    static const kesvara::PalControllerScreenProfile p{
        prove(0x802C48F4u, 196, 1),  prove(0x802C49B8u, 188, 2),  prove(0x80270140u, 8576, 3),
        prove(0x802CD8D0u, 6704, 4), prove(0x80352800u, 12288, 0x11), prove(0x80087460u, 32, 0x01),
        prove(0x80008A54u, 96, 5),   prove(0x80007C2Cu, 100, 6),  prove(0x80041B50u, 2220, 7),
        prove(0x80048660u, 764, 8),
    };
    return p;
}

kesvara::PalControllerScreenView view(fuzz::Reader& in) {
    kesvara::PalControllerScreenView v;
    v.labels = {"Type 1", "Free", "Type 5", "Type 2"};
    const char* const texts[] = {"Pass", "Shoot", "Dash", "Lob", "Through", "One Two", "Curve", "Cursor"};
    const char* const glyphs[] = {"Cross", "LT", "Qq", "Left Shift", "ZR", "Z", "B", "R1"};
    for (std::size_t i = 0; i < 8; ++i) {
        v.rows[i].text = texts[i];
        v.rows[i].glyph_family = static_cast<std::uint8_t>(in.u8() % 6);
        v.rows[i].glyph = glyphs[in.u8() % 8];
    }
    v.message = "Left Right select. A edits Free";
    // Ports run from 0 to 4 and actions from 0 to 8, each one past the four cursor states and the
    // eight rows that are filled in, so the drawing also meets a selection beyond them.
    v.port = in.u8() % 5;
    v.free_mode = in.u8() % 2 == 1;
    v.action = in.u8() % 9;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from the same memory.
    static const std::vector<std::uint8_t> pristine = [] {
        // Must come before the copy returned below, because the first call of profile() writes the
        // proved ranges into memory().
        kesvara::profile_detail::use_pal_controller_screen_profile(&profile());
        kesvara::controller_screen_detail::use_controller_screen_test(showing);
        kesvara::controller_screen_detail::set_configured(true);
        const std::span<std::uint8_t> ram = span();
        kesvara::set_span_word(ram, 0x800A4AA4u, buffer);
        // This word points at 0x8013B418; the next line sets the word 0x14 bytes into what it
        // points at.
        kesvara::set_span_word(ram, 0x8009E02Cu, 0x8013B418u);
        kesvara::set_span_word(ram, 0x8013B42Cu, 0x014000F0u);
        return memory();
    }();
    // Undoes whatever the previous input and its drawing wrote. The sizes are equal, so the buffer
    // stays where it is.
    memory() = pristine;
    fuzz::Reader in(data, size);
    const std::span<std::uint8_t> ram = span();

    // The game's list: most inputs start from a recognised panel with pieces
    // placed by the input, then commands from a small alphabet around the
    // panel's values follow.
    std::uint32_t at = buffer + 8;
    // Appends one eight-byte command and moves the write position. It checks no limit itself; the
    // loops that call it keep the list short enough.
    const auto put = [&](std::uint32_t w0, std::uint32_t w1) {
        kesvara::set_span_word(ram, at, w0);
        kesvara::set_span_word(ram, at + 4, w1);
        at += 8;
    };
    // A whole rectangle, coordinates in quarter pixels.
    const auto rect = [&](std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
        // The lower right corner goes in the first word and the upper left in the second, twelve
        // bits each. For (92, 568, 1200, 844) the words are 0xE44B034C and 0x0005C238.
        put(0xE4000000u | (lrx & 0xFFF) << 12 | (lry & 0xFFF), (ulx & 0xFFF) << 12 | (uly & 0xFFF));
        put(0xE1000000u, in.u32());
        put(0xF1000000u, in.u32());
    };
    const std::uint8_t shape = in.u8();
    // The low two bits decide whether a panel comes first; a multiple of four leaves only the
    // random commands.
    if (shape % 4 != 0) {
        put(0xFD100000u, 0x80270140u);
        for (int k = 0; k < 8; ++k) rect(348 + in.u8() * 3u, 316, 400 + in.u8() * 3u, 380);
        put(0xFD100000u, 0x801BBD60u);
        rect(92, 568, 1200, 844);
        put(0xFD100000u, 0x80240C40u);
        for (int k = 0; k < 48; ++k) rect(in.u8() * 4u, 560 + in.u8() % 8, 1000, 848 - in.u8() % 8);
        put(0xFD100000u, 0x80300000u | in.u8());
        // The upper six bits give 28 to 63 rectangles: shape 5 gives 28 + 1 = 29. At 63 the whole
        // panel is 364 commands, or 2912 bytes.
        const int content = 28 + (shape >> 2) % 36;
        for (int k = 0; k < content; ++k) rect(120 + in.u8(), 580 + in.u8() % 64, 1100 + in.u8() % 112, 840 - in.u8() % 64);
    }
    const std::uint32_t images[] = {0x801BBD60u, 0x80270140u, 0x80240C40u, 0x80300000u};
    const std::uint32_t count = in.u8() % 64;
    // A pass writes at most three commands, hence the 24 bytes that must still fit.
    for (std::uint32_t n = 0; n < count && at + 24 <= buffer + 0x10008u; ++n) {
        const std::uint8_t kind = in.u8() % 6;
        std::uint32_t w0 = in.u32(), w1 = in.u32();
        if (kind == 0) w0 = 0xFD100000u, w1 = images[in.u8() % 4];
        // Kind 1 is completed with its two following commands below, kind 2 stays cut after the
        // first, and kinds 3 to 5 keep the raw input words.
        if (kind <= 2 && kind > 0) {
            const std::uint32_t ulx = 80 + in.u8() * 4u, uly = in.u8() % 2 == 0 ? 316 : 560 + in.u8();
            const std::uint32_t lrx = ulx + in.u8() * 2u, lry = uly + in.u8();
            w0 = 0xE4000000u | (lrx & 0xFFF) << 12 | (lry & 0xFFF);
            w1 = (ulx & 0xFFF) << 12 | (uly & 0xFFF);
        }
        put(w0, w1);
        if (kind == 1) {  // a whole rectangle
            put(0xE1000000u, 0);
            put(0xF1000000u, 0);
        }
    }
    // The cursor may sit up to three commands past the last one written, over words that are still
    // zero.
    const std::uint32_t head = at + (in.u8() % 4) * 8;
    // One value in sixteen puts the cursor anywhere from the buffer's end down to 0xFFF8 bytes
    // before it, to try a drawing with little or no room left.
    kesvara::set_span_word(ram, head_word, in.u8() % 16 == 15 ? buffer + 0x10008u - (in.u16() & 0xFFF8u) : head);
    for (std::uint32_t p = 0; p < 4; ++p) ram[((0x802D21E0u + p) ^ 3u) - 0x80000000u] = in.u8() % 3;
    guest_context ctx{};
    const std::uint16_t sp = in.u16();
    // Either a fixed aligned stack pointer or one that is never a multiple of eight, since the low
    // bits of sp are then nonzero. The casts sign-extend it as a 64-bit MIPS register holds it:
    // 0x800A3000 becomes 0xFFFFFFFF800A3000.
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(
        sp % 8 == 0 ? 0x800A3000u : 0x800A0800u + (sp & 0x3FFFu))));
    ctx.f_odd = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&ctx.f0) + 4);
    const kesvara::PalControllerScreenView v = view(in);
    const kesvara::PalControllerScreenFunctions functions{nothing, nothing, append_one, append_one};

    static std::vector<std::uint8_t> before(kesvara::guest_ram_bytes);
    // Taken after the last input write and before the drawing, so every difference found below
    // comes from the drawing.
    std::copy(memory().begin(), memory().end(), before.begin());
    const std::uint32_t cursor = kesvara::span_word(ram, head_word);
    const bool drawn = kesvara::draw_pal_controller_screen(ram, ctx, v, functions);
    const std::vector<std::uint8_t>& after = memory();
    if (!drawn) {
        if (after != before) std::abort();
    } else {
        const std::uint32_t end = kesvara::span_word(ram, head_word);
        // A drawing has to add something and end within the buffer.
        if (end <= cursor || end > buffer + 0x10008u) std::abort();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i]) continue;
            const std::uint32_t address = static_cast<std::uint32_t>(i) + 0x80000000u;
            // Byte reversal stays inside a word, so rounding down gives the right guest word
            // without undoing it.
            const std::uint32_t word = address & ~3u;
            if (word >= cursor && word < end) continue;
            if (word == head_word || (word >= 0x800BDB20u && word < 0x800BDB2Cu)) continue;
            // Before the old cursor a byte may only have turned to zero, as in a removed
            // rectangle.
            if (word >= buffer + 8 && word < cursor && after[i] == 0) continue;
            std::abort();
        }
    }
    return 0;
}
