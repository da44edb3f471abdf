// The state that translated RSP microcode shares with the runtime: the RSP
// data memory, the reciprocal lookup tables and the vector unit with the
// operations it calls out of line. Internal to the runtime's RSP bridge: only
// rsp.cpp, its tests and its benchmark include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "runtime/rsp.hpp"

// RSP data memory, 4 KiB, shared by every task. It follows the guest-memory
// byte rule: RSP byte address a lives at index a XOR 3, 32-bit words in host
// order. Nothing clears it between tasks.
alignas(16) extern std::uint8_t dmem[0x1000];

// Lookup tables of the RSP's reciprocal and reciprocal-square-root
// instructions, filled by runtime::rsp::constants_init.
extern std::uint16_t rspReciprocals[512];
extern std::uint16_t rspInverseSquareRoots[512];

namespace runtime::rsp {

inline constexpr std::size_t dmem_size = 0x1000;
// Where the task record sits in data memory, as the boot microcode leaves it.
inline constexpr std::uint32_t task_record_address = 0xFC0;
// How much of the task's microcode data segment is loaded from address 0.
inline constexpr std::uint32_t data_segment_load_size = 0xF80;

}  // namespace runtime::rsp

// Vector-unit state of one run of translated microcode.
struct RSP {
    // One vector register: eight 16-bit elements. Element i (the RSP's
    // numbering, element 0 first in RSP memory order) is in host lane 7 - i.
    struct alignas(16) r128 {
        __m128i v;

        // The register seen through element selector e (0..15; only the low
        // four bits are used).
        r128 operator()(unsigned e) const;

        std::uint16_t element(unsigned i) const {
            std::uint16_t lanes[8];
            std::memcpy(lanes, &v, sizeof lanes);
            return lanes[7 - (i & 7)];
        }
        void set_element(unsigned i, std::uint16_t value) {
            std::uint16_t lanes[8];
            std::memcpy(lanes, &v, sizeof lanes);
            lanes[7 - (i & 7)] = value;
            std::memcpy(&v, lanes, sizeof lanes);
        }
    };

    r128 r[32];
    // The eight 48-bit accumulator elements as high, middle and low slices.
    r128 ACCH, ACCM, ACCL;

    // Signed fractional multiply, rounded (the unsigned variant clamps to
    // 0..0x7FFF and 0xFFFF).
    template <unsigned E, bool Unsigned = false>
    void VMULF(r128& vd, const r128& vs, const r128& vt);
    // Signed fractional multiply-accumulate (and its unsigned variant).
    template <unsigned E, bool Unsigned = false>
    void VMACF(r128& vd, const r128& vs, const r128& vt);
    // Unsigned-by-signed multiply-accumulate, low part.
    template <unsigned E>
    void VMADN(r128& vd, const r128& vs, const r128& vt);

    // vt through a selector known at compile time, with fixed word shuffles.
    template <unsigned E>
    static __m128i select(__m128i v);
};

namespace rsp_vector {

// All ones in the lanes where a + b carried out of 16 bits; sum is a + b.
inline __m128i carry_mask(__m128i a, __m128i b, __m128i sum) {
    const __m128i no_carry = _mm_cmpeq_epi16(_mm_adds_epu16(a, b), sum);
    return _mm_xor_si128(no_carry, _mm_set1_epi16(-1));
}

// Adds the 48-bit values hi:mid:lo to the accumulator slices, with carries.
inline void accumulate(__m128i& acch, __m128i& accm, __m128i& accl, __m128i hi, __m128i mid, __m128i lo) {
    const __m128i l = _mm_add_epi16(accl, lo);
    const __m128i carry_l = carry_mask(accl, lo, l);
    const __m128i m1 = _mm_add_epi16(accm, mid);
    const __m128i carry_m1 = carry_mask(accm, mid, m1);
    const __m128i m = _mm_sub_epi16(m1, carry_l);
    // The low carry overflows the middle slice only when it turned 0xFFFF into 0.
    const __m128i carry_m2 = _mm_and_si128(carry_l, _mm_cmpeq_epi16(m, _mm_setzero_si128()));
    acch = _mm_sub_epi16(_mm_add_epi16(acch, hi), _mm_or_si128(carry_m1, carry_m2));
    accm = m;
    accl = l;
}

// The 32-bit values hi:lo saturated to the signed 16-bit range.
inline __m128i clamp_signed(__m128i hi, __m128i lo) {
    return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
}

// value where hi:value fits (fits is all ones there), else 0 for a negative hi
// and 0xFFFF for a positive one.
inline __m128i clamp_or_value(__m128i fits, __m128i hi, __m128i value) {
    const __m128i negative = _mm_srai_epi16(hi, 15);
    return _mm_or_si128(_mm_and_si128(fits, value), _mm_andnot_si128(_mm_or_si128(fits, negative), _mm_set1_epi16(-1)));
}

// The 32-bit values hi:lo clamped the unsigned way: negative to 0, above
// 0x7FFF to 0xFFFF.
inline __m128i clamp_unsigned(__m128i hi, __m128i lo) {
    const __m128i fits = _mm_cmpeq_epi16(_mm_or_si128(hi, _mm_srai_epi16(lo, 15)), _mm_setzero_si128());
    return clamp_or_value(fits, hi, lo);
}

// 2 * s * t for signed s and t as three 16-bit slices of a 48-bit value.
inline void fractional_product(__m128i s, __m128i t, __m128i& hi, __m128i& mid, __m128i& lo) {
    const __m128i plo = _mm_mullo_epi16(s, t);
    const __m128i phi = _mm_mulhi_epi16(s, t);
    lo = _mm_slli_epi16(plo, 1);
    mid = _mm_or_si128(_mm_slli_epi16(phi, 1), _mm_srli_epi16(plo, 15));
    hi = _mm_srai_epi16(phi, 15);
}

}  // namespace rsp_vector

template <unsigned E>
__m128i RSP::select(__m128i v) {
    static_assert(E < 16, "element selectors are 4 bits");
    if constexpr (E < 2) {
        return v;
    } else if constexpr (E == 2) {
        // Elements 0,0,2,2,4,4,6,6: each lane pair takes its upper lane.
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 1, 1));
    } else if constexpr (E == 3) {
        // Elements 1,1,3,3,5,5,7,7: each lane pair takes its lower lane.
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 2, 0, 0));
    } else if constexpr (E < 8) {
        // Element E-4 across the first half, element E across the second.
        constexpr int k = 3 - static_cast<int>(E - 4);
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(k, k, k, k));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(k, k, k, k));
    } else {
        // Element E-8 in every lane.
        constexpr int lane = 7 - static_cast<int>(E - 8);
        if constexpr (lane >= 4) {
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(lane - 4, lane - 4, lane - 4, lane - 4));
            return _mm_unpackhi_epi64(v, v);
        } else {
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(lane, lane, lane, lane));
            return _mm_unpacklo_epi64(v, v);
        }
    }
}

template <unsigned E, bool Unsigned>
void RSP::VMULF(r128& vd, const r128& vs, const r128& vt) {
    using namespace rsp_vector;
    const __m128i s = vs.v;
    const __m128i t = select<E>(vt.v);
    __m128i hi, mid, lo;
    fractional_product(s, t, hi, mid, lo);
    // Rounding: + 0x8000. Its carry out of the low slice is bit 15 of lo.
    const __m128i carry_l = _mm_srai_epi16(lo, 15);
    const __m128i accl = _mm_xor_si128(lo, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i accm = _mm_sub_epi16(mid, carry_l);
    const __m128i carry_m = _mm_and_si128(carry_l, _mm_cmpeq_epi16(accm, _mm_setzero_si128()));
    const __m128i acch = _mm_sub_epi16(hi, carry_m);
    ACCH.v = acch;
    ACCM.v = accm;
    ACCL.v = accl;
    vd.v = Unsigned ? clamp_unsigned(acch, accm) : clamp_signed(acch, accm);
}

template <unsigned E, bool Unsigned>
void RSP::VMACF(r128& vd, const r128& vs, const r128& vt) {
    using namespace rsp_vector;
    const __m128i s = vs.v;
    const __m128i t = select<E>(vt.v);
    __m128i hi, mid, lo;
    fractional_product(s, t, hi, mid, lo);
    __m128i acch = ACCH.v, accm = ACCM.v, accl = ACCL.v;
    accumulate(acch, accm, accl, hi, mid, lo);
    ACCH.v = acch;
    ACCM.v = accm;
    ACCL.v = accl;
    vd.v = Unsigned ? clamp_unsigned(acch, accm) : clamp_signed(acch, accm);
}

template <unsigned E>
void RSP::VMADN(r128& vd, const r128& vs, const r128& vt) {
    using namespace rsp_vector;
    const __m128i s = vs.v;
    const __m128i t = select<E>(vt.v);
    // Unsigned s times signed t: the signed high half plus t where s has its
    // top bit set. The product always fits in 32 signed bits.
    const __m128i lo = _mm_mullo_epi16(s, t);
    const __m128i mid = _mm_add_epi16(_mm_mulhi_epi16(s, t), _mm_and_si128(t, _mm_srai_epi16(s, 15)));
    const __m128i hi = _mm_srai_epi16(mid, 15);
    __m128i acch = ACCH.v, accm = ACCM.v, accl = ACCL.v;
    accumulate(acch, accm, accl, hi, mid, lo);
    ACCH.v = acch;
    ACCM.v = accm;
    ACCL.v = accl;
    // ACCL while the accumulator fits in 32 signed bits.
    const __m128i fits = _mm_cmpeq_epi16(acch, _mm_srai_epi16(accm, 15));
    vd.v = clamp_or_value(fits, acch, accl);
}

// The instances that translated microcode calls; compiled once, in the runtime.
extern template void RSP::VMULF<14, false>(RSP::r128&, const RSP::r128&, const RSP::r128&);
extern template void RSP::VMACF<0, false>(RSP::r128&, const RSP::r128&, const RSP::r128&);
extern template void RSP::VMADN<8>(RSP::r128&, const RSP::r128&, const RSP::r128&);
