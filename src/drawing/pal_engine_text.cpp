/*
 * Draws up to ten lines of text by calling a guest text routine once per line. Each character is
 * turned into the game font's code, packed into words and placed with a 36-byte record in borrowed
 * space below the guest stack pointer. The checks on the lines, the display-list room and the
 * registers come before the first write, so a false result means that no line was drawn. The
 * caller's context is just read; the routine works on a copy.
 */
#include "kesvara/pal_engine_text.hpp"

#include <array>
#include <cstring>

#include "drawing_call.hpp"
#include "kesvara/pal_gfx.hpp"

namespace kesvara {
namespace {

// The areas below sp must not overlap: the record takes 36 bytes from sp - 0xE0, the codes at most
// 42 bytes from sp - 0xA0, and the scale block is written up to sp - 0x40. The routine's own stack
// starts at sp - 0x100 and has the other 0x300 bytes of the loan.
constexpr std::uint32_t stack_borrow = 0x400;
constexpr std::uint32_t record_offset = 0xE0;  // below sp
constexpr std::uint32_t codes_offset = 0xA0;
constexpr std::uint32_t scale_offset = 0x70;
constexpr std::uint32_t routine_stack_offset = 0x100;

constexpr std::uint32_t drawing_mode = 0x800BDB20u;

// The game font's code of every byte; no_code where it has none.
constexpr std::uint8_t no_code = 0xFF;
// Built at compile time: space is 0, digits are 1 to 10, capitals 11 to 36 and small letters 37 to
// 62, so 'N' is 24 and 'o' is 51.
constexpr std::array<std::uint8_t, 256> text_codes = [] {
    std::array<std::uint8_t, 256> codes{};
    codes.fill(no_code);
    codes[' '] = 0;
    for (int c = '0'; c <= '9'; ++c) codes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0' + 1);
    for (int c = 'A'; c <= 'Z'; ++c) codes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 11);
    for (int c = 'a'; c <= 'z'; ++c) codes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 37);
    codes['.'] = 63;
    codes['?'] = 64;
    return codes;
}();

// A line's codes and the end mark (255, 17), four to a word as the guest
// reads them; `bytes` of them, the last word holding fewer when it is short.
struct PackedCodes {
    std::array<std::uint32_t, 11> words;
    std::size_t bytes = 0;
};

// Checks a line and packs its codes; false when it cannot be drawn.
bool line_fits(const EngineTextLine& line, PackedCodes& packed) {
    const std::size_t length = line.text.size();
    if (length < 1 || length > 40 || line.x < 0 || line.y < 0) return false;
    // Counts six pixels per character whatever the size, so 40 characters can start no further
    // right than x = 80.
    if (line.x + 6 * static_cast<int>(length) > 320) return false;
    if (line.size != 8 && line.size != 12) return false;
    if (line.style != 0 && line.style != 4) return false;
    if (line.y + line.size + (line.size == 8 ? 1 : 0) > 240) return false;
    const auto code = [&](std::size_t k) -> std::uint32_t {
        return text_codes[static_cast<unsigned char>(line.text[k])];
    };
    // Codes are below 0x80, no_code is not.
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const std::uint32_t a = code(i), b = code(i + 1), c = code(i + 2), d = code(i + 3);
        if (((a | b | c | d) & 0x80u) != 0) return false;
        packed.words[i / 4] = a << 24 | b << 16 | c << 8 | d;
    }
    std::uint32_t word = 0;
    // Packs the tail and the end mark together. "No" gives 24, 51, 255, 17, the single word
    // 0x1833FF11; "Yes" gives 0x232937FF and then 17, shifted up to 0x11000000.
    for (; i < length + 2; ++i) {
        const std::uint32_t next = i < length ? code(i) : (i == length ? 255u : 17u);
        // The first byte of the end mark equals no_code, so this test has to stop at the text's
        // own length.
        if (i < length && next == no_code) return false;
        word = word << 8 | next;
        if (i % 4 == 3) {
            packed.words[i / 4] = word;
            word = 0;
        }
    }
    if (i % 4 != 0) packed.words[i / 4] = word << (8 * (4 - i % 4));
    packed.bytes = length + 2;
    return true;
}

}  // namespace

std::optional<std::uint8_t> game_text_code(char c) {
    const std::uint8_t code = text_codes[static_cast<unsigned char>(c)];
    if (code == no_code) return std::nullopt;
    return code;
}

bool draw_pal_engine_text(std::span<std::uint8_t> rdram, const guest_context& context,
                          std::span<const EngineTextLine> lines, guest_function* text_routine) {
    if (!is_guest_ram(rdram) || lines.empty() || lines.size() > 10 || text_routine == nullptr) return false;
    const auto odd = drawing::odd_register_offset(context);
    if (!odd) return false;
    const auto sp = drawing::borrowing_stack_pointer(context, stack_borrow);
    if (!sp) return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    if (bounds.start == 0) return false;
    std::uint64_t room = 0;
    std::array<PackedCodes, 10> packed;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (!line_fits(lines[n], packed[n])) return false;
        // Budgets 128 bytes of display list for each code, the two of the end mark included.
        room += (lines[n].text.size() + 2) * 128u;
    }
    if (bounds.end - bounds.head < room) return false;
    const std::uint32_t screen = span_word(rdram, drawing::screen_word);
    if (screen < 0x80000000u || screen > 0x807FFFECu) return false;

    const std::uint32_t record = *sp - record_offset;
    const std::uint32_t codes = *sp - codes_offset;
    const std::uint32_t scale = *sp - scale_offset;
    const drawing::StackLoan<stack_borrow> loan(rdram, *sp);
    guest_context copy;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const EngineTextLine& line = lines[n];
        std::memset(rdram.data() + (record - guest_ram_base), 0, 36);
        drawing::put_byte(rdram, record + 0x04, 2);
        drawing::put_half(rdram, record + 0x0A, 0x2000);
        drawing::put_half(rdram, record + 0x0C, line.size == 8 ? 8 : 0);
        drawing::put_half(rdram, record + 0x0E, static_cast<std::uint16_t>(line.x));
        drawing::put_half(rdram, record + 0x10, static_cast<std::uint16_t>(line.y));
        drawing::put_byte(rdram, record + 0x12, line.style);
        drawing::put_word(rdram, record + 0x14, codes);
        drawing::put_word(rdram, record + 0x1C, line.size == 8 ? scale : 0);
        drawing::put_half(rdram, record + 0x22, 0xFFFF);
        if (line.size == 8) {
            drawing::put_f32(rdram, scale + 0x28, 1.0f);
            drawing::put_word(rdram, scale + 0x2C, 0x3F2AAAABu);
        }
        // The bytes after the end mark keep what the stack held.
        const PackedCodes& p = packed[n];
        const std::size_t whole = p.bytes / 4;
        for (std::size_t w = 0; w < whole; ++w)
            drawing::put_word(rdram, codes + 4 * static_cast<std::uint32_t>(w), p.words[w]);
        if (const std::size_t rest = p.bytes % 4; rest != 0) {
            const std::uint32_t at = codes + 4 * static_cast<std::uint32_t>(whole);
            // With 5 packed bytes, rest is 1 and the mask 0x00FFFFFF keeps the lower three bytes
            // of the guest's word.
            const std::uint32_t kept = span_word(rdram, at) & ((1u << (8 * (4 - rest))) - 1u);
            drawing::put_word(rdram, at, p.words[whole] | kept);
        }

        // Rebuilt for every line, since the routine may change the registers in the copy.
        drawing::copy_for_call(copy, context, *odd);
        copy.r4 = drawing::sign_extended(record);
        copy.r29 = drawing::sign_extended(*sp - routine_stack_offset);
        text_routine(rdram.data(), &copy);
    }
    // Written once, after the last line. The second word covers the half-word at 0x800BDB26, which
    // the exit dialog also sets to 0xFFFF.
    drawing::put_word(rdram, drawing_mode, 0x80041980u);
    drawing::put_word(rdram, drawing_mode + 4, 0xFFFFFFFFu);
    drawing::put_word(rdram, drawing_mode + 8, 0xFFFF0000u);
    return true;
}

}  // namespace kesvara
