// SHA-256 (FIPS 180-4): a portable compression function and one built on the
// x86 SHA extensions, chosen once per process from CPUID.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/sha256.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Guards both the CPUID test and the intrinsics, so other architectures build only the portable
// path.
#define KESVARA_SHA_X86 1
#endif

namespace base {
namespace {

using State = std::array<std::uint32_t, 8>;

// The alignment is required by sha_block_x86, which reads four constants at a time with the
// aligned load _mm_load_si128.
alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr State initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must be 1 to 31; with 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Shifting single bytes together works at any alignment and on any host byte order.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Compression function for `blocks` consecutive 64-byte blocks. The rounds are
// unrolled eight at a time with the working variables renamed instead of
// moved, and the message schedule kept in a 16-word ring.
#define KESVARA_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                        \
    do {                                                                                                   \
        const std::uint32_t t1 =                                                                           \
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + round_constants[i] + w[(i) & 15]; \
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));     \
        d += t1;                                                                                           \
        h = t1 + t2;                                                                                       \
    } while (0)

// Before the addition the slot still holds word i - 16, which is why `+=` supplies that term. For
// i = 16 it computes w[0] += s0(w[1]) + w[9] + s1(w[14]). Calls must go in ascending `i`, starting
// at 16, since each overwrites the oldest word.
inline void extend_schedule(std::uint32_t* w, int i) {
    const std::uint32_t w15 = w[(i - 15) & 15];
    const std::uint32_t w2 = w[(i - 2) & 15];
    const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
    const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
    w[i & 15] += s0 + w[(i - 7) & 15] + s1;
}

void sha_block(State& state, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
        for (int i = 0; i < 64; i += 8) {
            // The first sixteen rounds use the message words themselves. After that, eight new
            // words are made just before the eight rounds that read them.
            if (i >= 16) {
                for (int k = 0; k < 8; ++k) extend_schedule(w, i + k);
            }
            // A round writes only its `d` and `h`, which become the next round's `e` and `a`, so
            // each line passes the letters rotated by one. After eight lines every letter is back
            // in its place, as the next pass and the additions to `state` need.
            KESVARA_SHA_ROUND(a, b, c, d, e, f, g, h, i + 0);
            KESVARA_SHA_ROUND(h, a, b, c, d, e, f, g, i + 1);
            KESVARA_SHA_ROUND(g, h, a, b, c, d, e, f, i + 2);
            KESVARA_SHA_ROUND(f, g, h, a, b, c, d, e, i + 3);
            KESVARA_SHA_ROUND(e, f, g, h, a, b, c, d, i + 4);
            KESVARA_SHA_ROUND(d, e, f, g, h, a, b, c, i + 5);
            KESVARA_SHA_ROUND(c, d, e, f, g, h, a, b, i + 6);
            KESVARA_SHA_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}
#undef KESVARA_SHA_ROUND

#ifdef KESVARA_SHA_X86
// The same compression function with the SHA-NI instructions. The state is kept
// as the ABEF/CDGH register pair those instructions work on.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_block_x86(State& state, const std::uint8_t* data,
                                                                 std::size_t blocks) {
    // Reverses the bytes within each 32-bit lane, the vector counterpart of load_be32.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // From low to high lane, the shuffles turn A B C D into B A D C and E F G H into H G F E.
    // Joining their halves gives F E B A in state0 and H G D C in state1.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abef_saved = state0;
        const __m128i cdgh_saved = state1;
        __m128i m[4];
#pragma GCC unroll 16
        // Each pass does four rounds, with m[q & 3] holding message words 4q to 4q + 3.
        for (int q = 0; q < 16; ++q) {
            if (q < 4) {
                m[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * q)), byte_swap);
            }
            __m128i msg = _mm_add_epi32(m[q & 3],
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(&round_constants[4 * q])));
            // Two rounds turn the old ABEF into the new CDGH, so only the other half is computed
            // and the registers swap roles. The second call below swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Completes the words for pass q + 1. The alignr picks the words seven places back: at
            // q = 3, words 9 to 12 for the new words 16 to 19. msg2 then adds the s1 terms.
            if (q >= 3 && q <= 14) {
                const __m128i next = _mm_add_epi32(m[(q + 1) & 3], _mm_alignr_epi8(m[q & 3], m[(q - 1) & 3], 4));
                m[(q + 1) & 3] = _mm_sha256msg2_epu32(next, m[q & 3]);
            }
            // Moves the upper two sums into the low lanes, where the instruction reads its two
            // round inputs.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Adds the s0 terms for the words of pass q + 3, hence the stop at 12. It must follow
            // the alignr above, which still needs the unmodified m[(q - 1) & 3].
            if (q >= 1 && q <= 12) m[(q - 1) & 3] = _mm_sha256msg1_epu32(m[(q - 1) & 3], m[q & 3]);
        }
        state0 = _mm_add_epi32(state0, abef_saved);
        state1 = _mm_add_epi32(state1, cdgh_saved);
    }

    // Undoes the lane arrangement made on entry, so that `state` is again in A to H order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// All three features named in sha_block_x86's target attribute must be present. A CPUID leaf that
// the processor does not offer counts as no support.
bool cpu_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // This call overwrites the registers, so the leaf 1 bits are extracted before it.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}
#endif

using BlockFunction = void (*)(State&, const std::uint8_t*, std::size_t);

BlockFunction select_block_function() {
#ifdef KESVARA_SHA_X86
    if (cpu_has_sha()) return &sha_block_x86;
#endif
    return &sha_block;
}

BlockFunction best_block_function() {
    // The static's initialization is thread-safe and runs once, so CPUID is not queried again for
    // later hashes.
    static const BlockFunction chosen = select_block_function();
    return chosen;
}

// Pads the last 0-63 bytes and compresses them; `length` counts every byte.
Sha256Digest finish_digest(State& state, const std::uint8_t* rest_bytes, std::size_t rest, std::uint64_t length,
                           BlockFunction compress) {
    // Tail, the 0x80 marker, zeros and the bit length: one or two blocks.
    std::uint8_t tail[128] = {};
    // With no remaining bytes the pointer may be null, which memcpy does not permit even for size
    // 0.
    if (rest != 0) std::memcpy(tail, rest_bytes, rest);
    tail[rest] = 0x80;
    // The marker and the eight length bytes need nine bytes: 55 remaining bytes still fit one
    // block, 56 need two.
    const std::size_t tail_length = rest < 56 ? 64 : 128;
    const std::uint64_t bit_length = length * 8;
    // Writes the length big-endian at the end of the last block; for a 3-byte message, 24 bits
    // puts 0x18 in tail[63].
    for (int i = 0; i < 8; ++i) tail[tail_length - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    compress(state, tail, tail_length / 64);

    Sha256Digest out;
    for (std::size_t word = 0; word < 8; ++word) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            out[word * 4 + byte] = static_cast<std::uint8_t>(state[word] >> (24 - 8 * byte));
        }
    }
    return out;
}

// Whole blocks are compressed straight from the caller's memory; only the last partial block is
// copied, by finish_digest.
Sha256Digest digest(std::span<const std::uint8_t> bytes, BlockFunction compress) {
    State state = initial_state;
    const std::size_t full_blocks = bytes.size() / 64;
    if (full_blocks != 0) compress(state, bytes.data(), full_blocks);
    return finish_digest(state, bytes.data() + full_blocks * 64, bytes.size() - full_blocks * 64, bytes.size(),
                         compress);
}

std::string hex(const Sha256Digest& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high nibble goes first and leading zeros stay: 0x0f gives "0f".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return digest(bytes, best_block_function()); }

Sha256::Sha256() : state_(initial_state) {}

// Splitting a message over several calls does not change the digest, because fewer than 64 bytes
// wait in pending_ between calls. With 10 bytes waiting, an update of 100 uses 54 to complete a
// block and leaves 46.
void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const BlockFunction compress = best_block_function();
    length_ += bytes.size();
    std::size_t used = 0;
    if (pending_size_ != 0) {
        used = std::min(bytes.size(), pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, bytes.data(), used);
        pending_size_ += used;
        // Returning here keeps the partial block; the code below would set pending_size_ to 0.
        if (pending_size_ < pending_.size()) return;
        compress(state_, pending_.data(), 1);
        pending_size_ = 0;
    }
    const std::size_t full_blocks = (bytes.size() - used) / 64;
    if (full_blocks != 0) compress(state_, bytes.data() + used, full_blocks);
    used += full_blocks * 64;
    pending_size_ = bytes.size() - used;
    if (pending_size_ != 0) std::memcpy(pending_.data(), bytes.data() + used, pending_size_);
}

// The digest is taken before the reset because finish_digest compresses into state_ itself.
// Afterwards the object is ready for a new message.
Sha256Digest Sha256::finish() {
    const Sha256Digest out = finish_digest(state_, pending_.data(), pending_size_, length_, best_block_function());
    state_ = initial_state;
    pending_size_ = 0;
    length_ = 0;
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex(sha256(bytes)); }

// Bypasses the CPU selection, so its result can be compared with sha256_hex on the same machine.
std::string sha256_hex_portable(std::span<const std::uint8_t> bytes) { return hex(digest(bytes, &sha_block)); }

bool sha256_uses_cpu_extensions() { return best_block_function() != &sha_block; }

}  // namespace base
