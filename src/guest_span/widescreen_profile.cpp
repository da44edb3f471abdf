/*
 * Checks stretches of guest memory against a table of expected SHA-256 digests. Callers fetch the
 * active profile, pick an entry and pass it to matches_profile_digest, which hashes the range in
 * guest byte order. Guest memory is held with the bytes of each word reversed, so copy_guest_words
 * turns them back first. The profile is one atomic pointer shared by all threads, which
 * use_pal_widescreen_profile can swap.
 */
#include "kesvara/widescreen_profile.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <tmmintrin.h>
#endif

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_profile_values.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

constexpr PalWidescreenProfile built_in{
    pal_high_sprite_edges_code,
    pal_intro_canvas_code,
    pal_radar_piece_table,
    {pal_background_1_w, pal_background_2_w, pal_background_3_w, pal_background_4_w, pal_background_5_w,
     pal_background_6_w, pal_background_7_w, pal_background_8_w, pal_background_9_w, pal_background_10_w,
     pal_background_11_w, pal_background_12_w},
    {pal_background_1_v, pal_background_2_v, pal_background_3_v, pal_background_4_v, pal_background_5_v,
     pal_background_6_v, pal_background_7_v, pal_background_8_v, pal_background_9_v, pal_background_10_v,
     pal_background_11_v, pal_background_12_v},
    {pal_background_kind5_a, pal_background_kind5_b, pal_background_kind5_c, pal_background_kind5_d},
    pal_background_kind6_list,
    {pal_background_kind6_a1, pal_background_kind6_a2, pal_background_kind6_a3},
    {pal_background_kind6_b1, pal_background_kind6_b2, pal_background_kind6_b3},
    {pal_background_kind7_a, pal_background_kind7_b, pal_background_kind7_c, pal_background_kind7_d},
    {pal_background_kind8_a, pal_background_kind8_b},
    pal_intro_header,
    {{pal_intro_1_a, pal_intro_1_b, pal_intro_1_c, pal_intro_1_d, pal_intro_1_list},
     {pal_intro_2_a, pal_intro_2_b, pal_intro_2_c, pal_intro_2_d, pal_intro_2_list},
     {pal_intro_3_a, pal_intro_3_b, pal_intro_3_c, pal_intro_3_d, pal_intro_3_list}},
};

// Holds a pointer and no copy, so a profile installed here must outlive every reader. The release
// store pairs with the acquire load, which makes its contents visible before its address is used.
std::atomic<const PalWidescreenProfile*> active{&built_in};

}  // namespace

const PalWidescreenProfile& pal_widescreen_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
void use_pal_widescreen_profile(const PalWidescreenProfile* profile) {
    // Null brings back the built-in table, so active never holds null and the getter can
    // dereference it unchecked.
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

#if defined(__x86_64__)
namespace {
// Four words at a time, each word's bytes reversed by one shuffle; the count
// of bytes copied.
[[gnu::target("ssse3")]] std::size_t copy_guest_words_ssse3(const std::uint8_t* from, std::span<std::uint8_t> out) {
    // Index 3 comes first in each group of four: bytes 04 03 02 01 become 01 02 03 04.
    const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::size_t i = 0;
    for (; i + 16 <= out.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), _mm_shuffle_epi8(v, reverse));
    }
    return i;
}

// SSSE3 is bit 9 of ECX in CPUID leaf 1. The shuffle must not run without this check, as it would
// be an illegal instruction on an older processor.
bool cpu_has_ssse3() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
}
}  // namespace
#endif

// The caller must have proved the range, since nothing is checked here. The address must be
// word-aligned and the size a multiple of 4; one to three bytes left over would stay unwritten.
void copy_guest_words(ConstGuestRam ram, std::uint32_t address, std::span<std::uint8_t> out) {
    const std::uint8_t* from = ram.data() + (address - guest_ram_base);
    std::size_t i = 0;
#if defined(__x86_64__)
    // Asked once and kept. After the SSSE3 copy fewer than 16 bytes remain, so the SSE2 loop finds
    // nothing to do and the word loop finishes.
    static const bool ssse3 = cpu_has_ssse3();
    if (ssse3) i = copy_guest_words_ssse3(from, out);
#endif
#if defined(__SSE2__)
    // Four words at a time: the bytes of each halfword swapped, then the
    // halfwords of each word.
    for (; i + 16 <= out.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // On 04 03 02 01 this gives 03 04 01 02, and the halfword swap below then gives 01 02 03
        // 04.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), v);
    }
#endif
    for (; i + 4 <= out.size(); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, from + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out.data() + i, &word, 4);
    }
}

bool matches_profile_digest(std::span<const std::uint8_t> bytes, const ProfileDigest& entry, std::uint32_t length) {
    // Hashes the bytes as they lie, with no reordering, so they must already be in guest order.
    if (!entry.present || entry.length != length || bytes.size() != length) return false;
    return entry.matches(base::sha256(bytes));
}

bool matches_profile_digest(std::span<const std::uint8_t> ram, const ProfileDigest& entry) {
    // An absent or empty entry, or a range outside guest memory, counts as a mismatch, so callers
    // fall back to doing nothing.
    if (!entry.present || !is_guest_ram(ram) || entry.length == 0 || !guest_range_inside(entry.address, entry.length))
        return false;
    // The bytes in guest order, as the image holds them, hashed a piece at a
    // time; a word-aligned range is gathered a word at a time.
    const bool words = (entry.address | entry.length) % 4 == 0;
    std::array<std::uint8_t, 1024> piece;
    base::Sha256 hasher;
    for (std::uint32_t done = 0; done < entry.length;) {
        // The piece size is a multiple of 4, so an aligned range stays aligned in every piece:
        // 2500 bytes go as 1024, 1024 and 452.
        const std::uint32_t size = std::min<std::uint32_t>(piece.size(), entry.length - done);
        const std::uint32_t from = entry.address + done;
        if (words) {
            copy_guest_words(ram, from, std::span(piece.data(), size));
        } else {
            for (std::uint32_t i = 0; i < size; ++i) piece[i] = span_byte(ram, from + i);
        }
        hasher.update(std::span<const std::uint8_t>(piece.data(), size));
        done += size;
    }
    return entry.matches(hasher.finish());
}

}  // namespace kesvara
