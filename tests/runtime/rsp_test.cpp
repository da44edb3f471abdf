/*
 * Checks the RSP vector operations, the two lookup tables and the bridge that runs a graphics or
 * audio task. The vector tests load the same operands and 48-bit accumulators into the real unit
 * and into a plain scalar model, then compare results, accumulators and, in the random runs, the
 * untouched sources. The table tests recompute entries from their arithmetic definitions. The task
 * tests write a task record into guest memory, let a chooser supply a fake microcode and inspect
 * what it saw; the fake reports through globals that the fixture resets before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "oslayer/callbacks.hpp"
#include "oslayer/os_task.hpp"
#include "guest/guest_memory.hpp"
#include "rsp_microcode.hpp"
#include "support/guest_memory.hpp"

namespace {

// ---------------------------------------------------------------------------
// Plain scalar model of the vector unit, in RSP element order.

using Elements = std::array<std::uint16_t, 8>;

// RSP element 0 is the highest host lane, so the index is mirrored: element i comes from lane 7 -
// i. The model works in RSP order and crosses over only here and in make_r128.
Elements elements_of(const RSP::r128& r) {
    std::uint16_t lanes[8];
    std::memcpy(lanes, &r.v, sizeof lanes);
    Elements e{};
    for (unsigned i = 0; i < 8; ++i) e[i] = lanes[7 - i];
    return e;
}

// The inverse of elements_of; converting there and back gives the same eight values.
RSP::r128 make_r128(const Elements& e) {
    std::uint16_t lanes[8];
    for (unsigned i = 0; i < 8; ++i) lanes[7 - i] = e[i];
    RSP::r128 r{};
    std::memcpy(&r.v, lanes, sizeof lanes);
    return r;
}

Elements splat(std::uint16_t value) {
    Elements e{};
    e.fill(value);
    return e;
}

// Source element of every result element, per selector, as the RSP defines them.
constexpr unsigned selector_map[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

// e must be below 16. For e = 2, row {0, 0, 2, 2, 4, 4, 6, 6} turns elements a to h into a a c c e
// e g g.
Elements select_reference(const Elements& s, unsigned e) {
    Elements out{};
    for (unsigned i = 0; i < 8; ++i) out[i] = s[selector_map[e][i]];
    return out;
}

constexpr std::int64_t acc_modulus = std::int64_t{1} << 48;

// Reduces a value to signed 48 bits: the mask drops the higher bits, then bit 47 acts as the sign.
// An input of 2^47 becomes 2^47 - 2^48 = -2^47.
std::int64_t wrap48(std::int64_t a) {
    a &= acc_modulus - 1;
    if (a & (std::int64_t{1} << 47)) a -= acc_modulus;
    return a;
}

using Accumulator = std::array<std::int64_t, 8>;

// Joins the three 16-bit slices of each element into one signed number. High 0xFFFF, middle 0xE000
// and low 0x8000 form 0xFFFFE0008000, which wraps to -0x1FFF8000.
Accumulator accumulator_of(const RSP& rsp) {
    const Elements h = elements_of(rsp.ACCH), m = elements_of(rsp.ACCM), l = elements_of(rsp.ACCL);
    Accumulator acc{};
    for (unsigned i = 0; i < 8; ++i) {
        acc[i] = wrap48(static_cast<std::int64_t>((std::uint64_t{h[i]} << 32) | (std::uint64_t{m[i]} << 16) | l[i]));
    }
    return acc;
}

void set_accumulator(RSP& rsp, const Accumulator& acc) {
    Elements h{}, m{}, l{};
    for (unsigned i = 0; i < 8; ++i) {
        // Going through an unsigned type keeps the two's complement bits of a negative value; the
        // casts below then cut out 16 bits each and drop anything above bit 47.
        const auto bits = static_cast<std::uint64_t>(acc[i]);
        h[i] = static_cast<std::uint16_t>(bits >> 32);
        m[i] = static_cast<std::uint16_t>(bits >> 16);
        l[i] = static_cast<std::uint16_t>(bits);
    }
    rsp.ACCH = make_r128(h);
    rsp.ACCM = make_r128(m);
    rsp.ACCL = make_r128(l);
}

std::uint16_t saturate_signed(std::int64_t v) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
}
// Not a plain clamp: anything above 0x7FFF becomes 0xFFFF, so 0x8000 does not come out as 0x8000.
std::uint16_t saturate_unsigned(std::int64_t v) {
    if (v < 0) return 0;
    if (v > 0x7FFF) return 0xFFFF;
    return static_cast<std::uint16_t>(v);
}

// The order matters: DestinationMayBeASource casts the loop numbers 0, 1 and 2 to this type.
enum class Op { Mulf, Macf, Madn };

// One element of one operation: updates the accumulator, returns the result.
std::uint16_t reference_element(Op op, bool is_unsigned, std::int64_t& acc, std::uint16_t s_bits, std::uint16_t t_bits) {
    // Both operands are read as signed here; Madn goes back to the raw bits for s.
    const std::int64_t s = static_cast<std::int16_t>(s_bits);
    const std::int64_t t = static_cast<std::int16_t>(t_bits);
    switch (op) {
        case Op::Mulf:
            // Replaces the accumulator instead of adding to it. The 0x8000 is half of the lowest
            // result bit, so the shift by 16 below rounds. The largest value, 0x80008000, fits in
            // 48 bits and needs no wrap.
            acc = 2 * s * t + 0x8000;
            break;
        case Op::Macf:
            // Adds without a rounding term and wraps at 48 bits; saturation touches only the
            // returned value, not the accumulator.
            acc = wrap48(acc + 2 * s * t);
            break;
        case Op::Madn:
            // Here s is unsigned and t signed: 0xFFFF times 0x0002 gives 0x1FFFE, not -2.
            acc = wrap48(acc + static_cast<std::int64_t>(s_bits) * t);
            // The low 16 bits are the result only while the accumulator fits a signed 32-bit
            // number; beyond that the result is 0 or 0xFFFF by sign. Madn returns in this case and
            // ignores is_unsigned.
            if (acc >= -(std::int64_t{1} << 31) && acc < (std::int64_t{1} << 31)) {
                return static_cast<std::uint16_t>(acc);
            }
            return acc < 0 ? 0 : 0xFFFF;
    }
    const std::int64_t high32 = acc >> 16;  // ACCH:ACCM
    return is_unsigned ? saturate_unsigned(high32) : saturate_signed(high32);
}

// Maps a model operation to the matching member template. The selector and signedness are template
// arguments there, so the choice has to be made at compile time; U has no effect for Madn.
template <Op op, unsigned E, bool U>
void apply(RSP& rsp, RSP::r128& vd, const RSP::r128& vs, const RSP::r128& vt) {
    if constexpr (op == Op::Mulf) {
        rsp.VMULF<E, U>(vd, vs, vt);
    } else if constexpr (op == Op::Macf) {
        rsp.VMACF<E, U>(vd, vs, vt);
    } else {
        rsp.VMADN<E>(vd, vs, vt);
    }
}

// ---------------------------------------------------------------------------
// Random inputs with the edge values mixed in.

constexpr std::uint16_t edge_values[] = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x7FFE,
                                         0x4000, 0xC000, 0x00FF, 0xFF00, 0x0002, 0xFFFE};

// The standard fixes the output of mt19937_64, so a given seed yields the same inputs on every run
// and a reported round can be reproduced.
struct Inputs {
    std::mt19937_64 rng;
    explicit Inputs(std::uint64_t seed) : rng(seed) {}

    std::uint16_t element() {
        // About one element in four is an edge value, since uniform 16-bit numbers would seldom
        // hit 0x8000 or 0x7FFF.
        if (rng() % 4 == 0) return edge_values[rng() % std::size(edge_values)];
        return static_cast<std::uint16_t>(rng());
    }
    Elements elements() {
        Elements e{};
        for (auto& x : e) x = element();
        return e;
    }
    std::int64_t accumulator_value() {
        // Spans -131072 to 131071, enough to land on both sides of each boundary chosen below.
        const std::int64_t jitter = static_cast<std::int64_t>(rng() % (1u << 18)) - (1 << 17);
        switch (rng() % 7) {
            case 0: return wrap48(static_cast<std::int64_t>(rng()));
            case 1: return jitter;                                        // near zero
            case 2: return (std::int64_t{1} << 31) + jitter;              // 32-bit signed edge, above
            case 3: return -(std::int64_t{1} << 31) + jitter;             // and below
            // With a jitter of zero or more the sum reaches 2^47 and wraps to the negative end, so
            // both ends of the accumulator range are tried.
            case 4: return wrap48((std::int64_t{1} << 47) + jitter);      // 48-bit wrap
            case 5: return (std::int64_t{1} << 15) + jitter;              // 16-bit result edge
            default: return -(std::int64_t{1} << 15) + jitter;
        }
    }
    Accumulator accumulator() {
        Accumulator a{};
        for (auto& x : a) x = accumulator_value();
        return a;
    }
};

// Runs one instance against the model on random and edge inputs.
template <Op op, unsigned E, bool U>
void check_against_reference(std::uint64_t seed, int rounds) {
    // Each selector and signedness gets its own sequence: E * 2 + U is at most 31, below the
    // factor 131, so two seeds cannot overlap.
    Inputs in(seed * 131 + E * 2 + (U ? 1 : 0));
    for (int round = 0; round < rounds; ++round) {
        RSP rsp{};
        const Elements s = in.elements(), t = in.elements();
        Accumulator acc = in.accumulator();
        set_accumulator(rsp, acc);
        rsp.r[1] = make_r128(s);
        rsp.r[2] = make_r128(t);
        // Random contents show up if an operation leaves part of the destination unwritten.
        rsp.r[3] = make_r128(in.elements());  // destination, overwritten
        apply<op, E, U>(rsp, rsp.r[3], rsp.r[1], rsp.r[2]);

        const Elements selected = select_reference(t, E);
        Elements expected{};
        // reference_element also updates acc in place, so acc holds the expected accumulator by
        // the time it is compared below.
        for (unsigned i = 0; i < 8; ++i) expected[i] = reference_element(op, U, acc[i], s[i], selected[i]);
        ASSERT_EQ(elements_of(rsp.r[3]), expected) << "selector " << E << " round " << round;
        ASSERT_EQ(accumulator_of(rsp), acc) << "selector " << E << " round " << round;
        // Sources are left alone.
        ASSERT_EQ(elements_of(rsp.r[1]), s);
        ASSERT_EQ(elements_of(rsp.r[2]), t);
    }
}

// Folds over all 16 selectors for five operation variants, 600 rounds each, 48000 rounds in total.
// A failed ASSERT returns only from its own instance, so the remaining ones still run.
template <unsigned... E>
void check_all_selectors(std::integer_sequence<unsigned, E...>) {
    (check_against_reference<Op::Mulf, E, false>(1, 600), ...);
    (check_against_reference<Op::Mulf, E, true>(2, 600), ...);
    (check_against_reference<Op::Macf, E, false>(3, 600), ...);
    (check_against_reference<Op::Macf, E, true>(4, 600), ...);
    (check_against_reference<Op::Madn, E, false>(5, 600), ...);
}

// Checks the selection by function argument and the one by template argument against the same
// table. The lambda is needed because ASSERT_EQ is a statement containing a return, which a fold
// expression cannot hold directly.
template <unsigned... E>
void check_compile_time_selectors(std::integer_sequence<unsigned, E...>, const RSP::r128& source) {
    (
        [&] {
            const RSP::r128 runtime_selected = source(E);
            ASSERT_EQ(elements_of(runtime_selected), select_reference(elements_of(source), E)) << "selector " << E;
            RSP::r128 compile_selected{};
            compile_selected.v = RSP::select<E>(source.v);
            ASSERT_EQ(elements_of(compile_selected), select_reference(elements_of(source), E)) << "selector " << E;
        }(),
        ...);
}

// Every s against the edge values of t, through the three instances that
// translated microcode calls.
template <Op op, unsigned E>
void sweep_every_s(std::uint64_t seed) {
    Inputs in(seed);
    for (const std::uint16_t t : edge_values) {
        // Each register covers eight neighbouring values of s, so 8192 registers cover all 65536
        // values for each t.
        for (std::uint32_t base = 0; base < 0x10000; base += 8) {
            RSP rsp{};
            Accumulator acc = in.accumulator();
            set_accumulator(rsp, acc);
            Elements s{};
            for (unsigned i = 0; i < 8; ++i) s[i] = static_cast<std::uint16_t>(base + i);
            const RSP::r128 vs = make_r128(s), vt = make_r128(splat(t));
            RSP::r128 vd{};
            apply<op, E, false>(rsp, vd, vs, vt);
            Elements expected{};
            // t is used without selection: its eight elements are equal, so every selector yields
            // the same register.
            for (unsigned i = 0; i < 8; ++i) expected[i] = reference_element(op, false, acc[i], s[i], t);
            ASSERT_EQ(elements_of(vd), expected) << "t " << t << " s from " << base;
            ASSERT_EQ(accumulator_of(rsp), acc) << "t " << t << " s from " << base;
        }
    }
}

// ---------------------------------------------------------------------------
// Vector unit

TEST(RspVector, ElementsLiveInReversedHostLanes) {
    RSP::r128 r{};
    // Gives each element its own value, from 0x1100 for element 0 to 0x8807 for element 7, so any
    // swapped lane is noticed.
    for (unsigned i = 0; i < 8; ++i) r.set_element(i, static_cast<std::uint16_t>(0x1100 * (i + 1) + i));
    std::uint16_t lanes[8];
    std::memcpy(lanes, &r.v, sizeof lanes);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(lanes[7 - i], 0x1100 * (i + 1) + i);
        EXPECT_EQ(r.element(i), 0x1100 * (i + 1) + i);
    }
}

// Random registers are enough here, as selection moves elements without looking at their values.
TEST(RspVector, SelectorsMatchTheirDefinition) {
    Inputs in(99);
    for (int round = 0; round < 50; ++round) {
        const RSP::r128 source = make_r128(in.elements());
        check_compile_time_selectors(std::make_integer_sequence<unsigned, 16>{}, source);
        // Only the four selector bits count.
        EXPECT_EQ(elements_of(source(16 + 9)), elements_of(source(9)));
    }
}

TEST(RspVector, SelectorEightBroadcastsFirstHalfwordOfDataMemory) {
    // Sixteen distinct bytes at RSP data addresses 0x100..0x10F.
    for (unsigned a = 0; a < 16; ++a) dmem[(0x100 + a) ^ 3] = static_cast<std::uint8_t>(0xA0 + a);
    // A register loaded from there: RSP byte 15 - j in host byte j.
    std::uint8_t host[16];
    // Byte addresses are XORed with 3 because data memory keeps each word in host order. Host byte
    // 15 takes address 0x100 (0xA0) and byte 14 takes 0x101 (0xA1), so the top lane on a
    // little-endian host reads 0xA0A1, element 0.
    for (unsigned j = 0; j < 16; ++j) host[j] = dmem[(0x100 + 15 - j) ^ 3];
    RSP::r128 r{};
    std::memcpy(&r.v, host, sizeof host);
    ASSERT_EQ(r.element(0), 0xA0A1);
    ASSERT_EQ(r.element(7), 0xAEAF);
    EXPECT_EQ(elements_of(r(8)), splat(0xA0A1));
    RSP::r128 compile_selected{};
    compile_selected.v = RSP::select<8>(r.v);
    EXPECT_EQ(elements_of(compile_selected), splat(0xA0A1));
}

TEST(RspVector, EveryInstanceMatchesScalarReference) {
    check_all_selectors(std::make_integer_sequence<unsigned, 16>{});
}

// Seeds differ from those of the random test. Selector 14 broadcasts element 6, 0 passes t through
// and 8 broadcasts element 0.
TEST(RspVector, CalledInstancesMatchScalarReferenceForEveryFirstOperand) {
    sweep_every_s<Op::Mulf, 14>(11);
    sweep_every_s<Op::Macf, 0>(12);
    sweep_every_s<Op::Madn, 8>(13);
}

// One register serves as destination and as both sources. An operation that wrote its result
// before it had finished reading would corrupt its own operands, so the expected values are
// computed from the separate copy v.
TEST(RspVector, DestinationMayBeASource) {
    Inputs in(21);
    for (int round = 0; round < 200; ++round) {
        const Elements v = in.elements();
        Accumulator acc = in.accumulator();
        Elements expected[3];
        Accumulator expected_acc[3];
        for (int op = 0; op < 3; ++op) {
            expected_acc[op] = acc;
            // Applies the selectors of the three calls below: 14, 0 (identity) and 8. They must
            // change together.
            const Elements t = op == 0 ? select_reference(v, 14) : op == 1 ? v : select_reference(v, 8);
            for (unsigned i = 0; i < 8; ++i) {
                expected[op][i] = reference_element(static_cast<Op>(op), false, expected_acc[op][i], v[i], t[i]);
            }
        }
        RSP rsp{};
        set_accumulator(rsp, acc);
        rsp.r[5] = make_r128(v);
        rsp.VMULF<14>(rsp.r[5], rsp.r[5], rsp.r[5]);
        EXPECT_EQ(elements_of(rsp.r[5]), expected[0]);
        EXPECT_EQ(accumulator_of(rsp), expected_acc[0]);

        // The previous operation changed the accumulator and overwrote register 5, so both are
        // loaded again before each call.
        set_accumulator(rsp, acc);
        rsp.r[5] = make_r128(v);
        rsp.VMACF<0>(rsp.r[5], rsp.r[5], rsp.r[5]);
        EXPECT_EQ(elements_of(rsp.r[5]), expected[1]);
        EXPECT_EQ(accumulator_of(rsp), expected_acc[1]);

        set_accumulator(rsp, acc);
        rsp.r[5] = make_r128(v);
        rsp.VMADN<8>(rsp.r[5], rsp.r[5], rsp.r[5]);
        EXPECT_EQ(elements_of(rsp.r[5]), expected[2]);
        EXPECT_EQ(accumulator_of(rsp), expected_acc[2]);
    }
}

// A worked case: operands and starting accumulator, then the expected result and the three
// accumulator slices afterwards. The values are spread over all eight elements.
struct VectorExample {
    const char* name;
    Op op;
    std::uint16_t s, t;
    std::int64_t acc_before;
    std::uint16_t result;
    std::uint16_t acch, accm, accl;
};

// In the half-by-half row, 2 * 0x4000 * 0x4000 + 0x8000 = 0x20008000 and the old accumulator is
// discarded. The "keeps counting" row starts at 0xFFFD0002, where the row before it ended. The
// last row adds 0x7FFE8001 to 0x17FFF and reaches exactly 2^31, the first value that no longer
// fits.
const VectorExample vector_examples[] = {
    {"VMULF min by min saturates", Op::Mulf, 0x8000, 0x8000, 0, 0x7FFF, 0x0000, 0x8000, 0x8000},
    {"VMULF half by half", Op::Mulf, 0x4000, 0x4000, 0x123456789A, 0x2000, 0x0000, 0x2000, 0x8000},
    {"VMULF rounds up", Op::Mulf, 0x0001, 0x4000, 0, 0x0001, 0x0000, 0x0001, 0x0000},
    {"VMULF negative", Op::Mulf, 0xC000, 0x4000, 0, 0xE000, 0xFFFF, 0xE000, 0x8000},
    {"VMACF passes 2^31 and saturates", Op::Macf, 0x7FFF, 0x7FFF, 0x7FFF0000, 0x7FFF, 0x0000, 0xFFFD, 0x0002},
    {"VMACF keeps counting", Op::Macf, 0x7FFF, 0x7FFF, 0xFFFD0002, 0x7FFF, 0x0001, 0x7FFB, 0x0004},
    {"VMACF saturates negative", Op::Macf, 0x8000, 0x7FFF, -0x7FFF0000LL, 0x8000, 0xFFFF, 0x0002, 0x0000},
    {"VMACF within range", Op::Macf, 0x0100, 0x0100, 0x00010000, 0x0003, 0x0000, 0x0003, 0x0000},
    {"VMADN negative beyond 32 bits", Op::Madn, 0x0000, 0x1234, -(std::int64_t{1} << 40), 0x0000, 0xFF00, 0x0000, 0x0000},
    {"VMADN positive beyond 32 bits", Op::Madn, 0x0000, 0x1234, std::int64_t{1} << 40, 0xFFFF, 0x0100, 0x0000, 0x0000},
    {"VMADN unsigned s", Op::Madn, 0xFFFF, 0x0002, 0, 0xFFFE, 0x0000, 0x0001, 0xFFFE},
    {"VMADN negative fits", Op::Madn, 0x0001, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {"VMADN crosses 2^31", Op::Madn, 0xFFFF, 0x7FFF, 0x7FFFFFFF - 0x7FFE8001 + 1, 0xFFFF, 0x0000, 0x8000, 0x0000},
};

TEST(RspVector, Examples) {
    for (const auto& ex : vector_examples) {
        SCOPED_TRACE(ex.name);
        RSP rsp{};
        Accumulator acc{};
        acc.fill(wrap48(ex.acc_before));
        set_accumulator(rsp, acc);
        const RSP::r128 vs = make_r128(splat(ex.s)), vt = make_r128(splat(ex.t));
        RSP::r128 vd{};
        // The selector has no influence on the result, because t is the same in every element;
        // these are the instances swept above.
        switch (ex.op) {
            case Op::Mulf: rsp.VMULF<14>(vd, vs, vt); break;
            case Op::Macf: rsp.VMACF<0>(vd, vs, vt); break;
            case Op::Madn: rsp.VMADN<8>(vd, vs, vt); break;
        }
        EXPECT_EQ(elements_of(vd), splat(ex.result));
        EXPECT_EQ(elements_of(rsp.ACCH), splat(ex.acch));
        EXPECT_EQ(elements_of(rsp.ACCM), splat(ex.accm));
        EXPECT_EQ(elements_of(rsp.ACCL), splat(ex.accl));
    }
}

TEST(RspVector, VmacfAccumulatorKeepsCountingPastSaturation) {
    RSP rsp{};
    const RSP::r128 big = make_r128(splat(0x7FFF));
    RSP::r128 vd{};
    std::int64_t expected = 0;
    for (int step = 0; step < 5; ++step) {
        rsp.VMACF<0>(vd, big, big);
        // The product is 0x7FFE0002 and still fits in an int. The first step returns its upper
        // half, 0x7FFE; the second reaches 0xFFFC0004, whose upper half exceeds 0x7FFF and
        // saturates while the sum goes on growing.
        expected += 2 * 0x7FFF * 0x7FFF;
        EXPECT_EQ(accumulator_of(rsp)[3], expected);
        EXPECT_EQ(elements_of(vd), splat(step == 0 ? 0x7FFE : 0x7FFF)) << "step " << step;
    }
}

// ---------------------------------------------------------------------------
// Lookup tables

std::uint16_t reciprocal_reference(unsigned k) {
    // The formula would give 0x20000 for entry 0, whose low 16 bits are zero, so this entry is set
    // apart.
    if (k == 0) return 0xFFFF;
    // The cast drops the leading 1. For k = 1 the quotient is 33489023; adding 1 and shifting by 8
    // gives 0x1FF00, stored as 0xFF00.
    return static_cast<std::uint16_t>((((std::uint64_t{1} << 34) / (512 + k)) + 1) >> 8);
}

// The definition as written: count b up from 0x20000.
std::uint16_t inverse_square_root_reference(unsigned i) {
    // Odd entries halve m, rounding down: entry 1 has m = 513 >> 1 = 256. The result is the
    // largest b with b * b * m below 2^44.
    const std::uint64_t m = (512 + i) >> (i & 1);
    // A start that is never too high: m is at most 1022, and 2^34 * 1022 is below 2^44.
    std::uint64_t b = 0x20000;
    while ((b + 1) * (b + 1) * m <= (std::uint64_t{1} << 44) - 1) ++b;
    // For entry 1, b ends at 0x3FFFF; halved it is 0x1FFFF, and the cast leaves 0xFFFF. Entry 0
    // ends at 0x2D413 and yields 0x6A09.
    return static_cast<std::uint16_t>(b >> 1);
}

TEST(RspTables, ExampleEntries) {
    // Overwrites both tables first, so the examples can match only if constants_init writes them,
    // even when an earlier test has already filled them.
    std::fill(std::begin(rspReciprocals), std::end(rspReciprocals), 0x5A5A);
    std::fill(std::begin(rspInverseSquareRoots), std::end(rspInverseSquareRoots), 0x5A5A);
    runtime::rsp::constants_init();
    const std::pair<unsigned, std::uint16_t> reciprocals[] = {{0, 0xFFFF}, {1, 0xFF00}, {2, 0xFE01}, {511, 0x0040}};
    for (const auto& [k, value] : reciprocals) EXPECT_EQ(rspReciprocals[k], value) << "entry " << k;
    const std::pair<unsigned, std::uint16_t> roots[] = {{0, 0x6A09}, {1, 0xFFFF}, {2, 0x6955},
                                                        {3, 0xFF00}, {510, 0x0040}, {511, 0x6A64}};
    for (const auto& [i, value] : roots) EXPECT_EQ(rspInverseSquareRoots[i], value) << "entry " << i;
}

TEST(RspTables, EveryEntryMatchesItsDefinition) {
    runtime::rsp::constants_init();
    for (unsigned k = 0; k < 512; ++k) ASSERT_EQ(rspReciprocals[k], reciprocal_reference(k)) << "entry " << k;
    for (unsigned i = 0; i < 512; ++i) {
        ASSERT_EQ(rspInverseSquareRoots[i], inverse_square_root_reference(i)) << "entry " << i;
    }
    // Filling again changes nothing.
    std::vector<std::uint16_t> before(std::begin(rspInverseSquareRoots), std::end(rspInverseSquareRoots));
    runtime::rsp::constants_init();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), std::begin(rspInverseSquareRoots)));
}

// ---------------------------------------------------------------------------
// Task bridge

constexpr std::uint32_t task_address = 0x80300000u;

// What the fake translated microcode saw when it ran.
struct Seen {
    int calls = 0;
    std::uint8_t* rdram = nullptr;
    std::uint32_t ucode_address = 0;
    std::array<std::uint8_t, 0x1000> dmem{};
};
// The microcode and the choosers are plain function pointers without a context argument, so what
// they see and what they return pass through these globals.
Seen seen;
// The one exit reason these tests expect run_task to accept.
int fake_exit_reason = 1;
const OSTask* chooser_task = nullptr;
int chooser_calls = 0;

int fake_microcode(std::uint8_t* rdram, std::uint32_t ucode_address) {
    ++seen.calls;
    seen.rdram = rdram;
    seen.ucode_address = ucode_address;
    // Data memory is copied during the call, as the microcode sees it. The copy takes the full
    // size of dmem, so Seen::dmem must be at least as large.
    std::memcpy(seen.dmem.data(), dmem, sizeof dmem);
    return fake_exit_reason;
}

runtime::rsp::microcode_t* audio_only_chooser(const OSTask* task) {
    ++chooser_calls;
    chooser_task = task;
    return task->type == 2 ? fake_microcode : nullptr;
}

runtime::rsp::microcode_t* no_microcode_chooser(const OSTask* task) {
    ++chooser_calls;
    chooser_task = task;
    return nullptr;
}

// Resets the shared records and registers the default chooser before each test, because some tests
// replace it and the registration outlives them. Data memory is not reset here; tests that care
// about its contents set them first.
class RspTask : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen{};
        fake_exit_reason = 1;
        chooser_task = nullptr;
        chooser_calls = 0;
        runtime::rsp::set_callbacks({audio_only_chooser});
    }

    // Writes a task record into guest memory; returns its host pointer.
    const OSTask* write_task(std::uint32_t type, std::uint32_t ucode, std::uint32_t ucode_data) {
        // A different value in each of the 16 words makes a missing or misplaced word visible in
        // the comparison of the whole record. The type, ucode and ucode_data fields then overwrite
        // their words.
        for (std::uint32_t w = 0; w < 16; ++w) runtime::write_u32(rdram(), task_address + 4 * w, 0xC0DE0000u + w);
        runtime::write_u32(rdram(), task_address + 0x00, type);
        runtime::write_u32(rdram(), task_address + 0x10, ucode);
        runtime::write_u32(rdram(), task_address + 0x18, ucode_data);
        // The pointer leads into guest memory and is valid only as long as the fixture's memory.
        // Fields can be read directly because guest words are kept in host order.
        return reinterpret_cast<const OSTask*>(runtime::guest_pointer(rdram(), task_address));
    }

    // Fills guest bytes from an address with a pattern that depends on the address.
    void fill_pattern(std::uint32_t address, std::uint32_t count, std::uint8_t salt) {
        // The factor 7 gives neighbouring bytes different values, and the salt separates fills of
        // the same address range.
        for (std::uint32_t i = 0; i < count; ++i) {
            runtime::write_u8(rdram(), address + i, static_cast<std::uint8_t>((address + i) * 7 + salt));
        }
    }

    struct Result {
        bool ok;
        std::string err;
    };
    // Calls the bridge with stderr captured; the flush makes sure buffered text is in the capture
    // before it is read.
    Result run(const OSTask* task) {
        testing::internal::CaptureStderr();
        const bool ok = runtime::rsp::run_task(rdram(), task);
        std::fflush(stderr);
        return {ok, testing::internal::GetCapturedStderr()};
    }

    std::uint8_t* rdram() { return memory.rdram(); }

    test_support::GuestMemory memory;
};

// Replaces the chooser that SetUp registered. The task must fail with a message that names its
// type, after a single query and without running anything.
TEST_F(RspTask, NoMicrocodeForTaskFails) {
    const OSTask* task = write_task(2, 0x80100000u, 0x80200000u);
    runtime::rsp::set_callbacks({no_microcode_chooser});
    const Result r = run(task);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "No registered RSP ucode for 2 (returned `nullptr`)\n");
    EXPECT_EQ(chooser_calls, 1);
    EXPECT_EQ(chooser_task, task);
    EXPECT_EQ(seen.calls, 0);
}

// The same default chooser accepts type 2 but returns null for 7, so the outcome depends on the
// record and not on the registration.
TEST_F(RspTask, ChooserDecidesByTask) {
    const OSTask* task = write_task(7, 0x80100000u, 0x80200000u);
    const Result r = run(task);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(seen.calls, 0);
}

// An empty callback record means there is no function to call; this must produce the same message
// as a chooser that returns null.
TEST_F(RspTask, WithoutChooserEveryTaskFails) {
    runtime::rsp::set_callbacks({});
    const OSTask* task = write_task(2, 0x80100000u, 0x80200000u);
    const Result r = run(task);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "No registered RSP ucode for 2 (returned `nullptr`)\n");
}

TEST_F(RspTask, LoadsTaskAndDataSegmentLikeTheBootMicrocode) {
    // Data segment at 0x80123450, named with its low bits set and through KSEG1.
    constexpr std::uint32_t segment = 0x80123450u;
    // Fills 64 extra bytes on both sides of the segment, so a load from a slightly wrong address
    // picks up other pattern values instead of zeros.
    fill_pattern(segment - 0x40, 0xF80 + 0x80, 0x11);
    // Data memory between the segment and the task record keeps what it held.
    for (unsigned a = 0xF80; a < 0xFC0; ++a) dmem[a] = static_cast<std::uint8_t>(a ^ 0x5A);

    // Of 0xA0123457, the bridge keeps 0x123450: the top byte goes, and so do the three lowest
    // bits.
    const OSTask* task = write_task(2, 0x80045670u, 0xA0123457u);
    const Result r = run(task);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.rdram, rdram());
    EXPECT_EQ(seen.ucode_address, 0x80045670u);

    // The record, word for word.
    EXPECT_EQ(std::memcmp(seen.dmem.data() + 0xFC0, task, 64), 0);
    // The record is copied word by word in host order, so its type can be read without the byte
    // XOR used for the segment.
    std::uint32_t type_word;
    std::memcpy(&type_word, seen.dmem.data() + 0xFC0, 4);
    EXPECT_EQ(type_word, 2u);
    // Byte i of data memory (index i XOR 3) is guest byte segment + i.
    EXPECT_EQ(seen.dmem[0 ^ 3], runtime::read_u8(rdram(), segment));
    for (std::uint32_t i = 0; i < 0xF80; ++i) {
        ASSERT_EQ(seen.dmem[i ^ 3], runtime::read_u8(rdram(), segment + i)) << "byte " << i;
    }
    // The 64 bytes between the segment and the record belong to neither load.
    for (unsigned a = 0xF80; a < 0xFC0; ++a) ASSERT_EQ(seen.dmem[a], static_cast<std::uint8_t>(a ^ 0x5A)) << a;
}

// Keeps only address bits 3 to 23 and adds the KSEG0 base: 0xFF210009 becomes 0x210008, hence
// 0x80210008.
TEST_F(RspTask, DataAddressIsMaskedToPhysicalSpace) {
    struct Case {
        std::uint32_t ucode_data;
        std::uint32_t segment;
    };
    const Case cases[] = {
        {0x80200000u, 0x80200000u},
        {0x80200007u, 0x80200000u},
        {0x00200004u, 0x80200000u},
        {0xFF210009u, 0x80210008u},
        {0x80FFFFF8u, 0x80FFFFF8u},  // the highest segment still reads inside the mapped window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ucode_data);
        // The salt is the low byte of the address and differs in every case. The first three share
        // one segment, so without it stale data memory from the previous case would pass.
        fill_pattern(c.segment, 0xF80, static_cast<std::uint8_t>(c.ucode_data));
        const Result r = run(write_task(2, 0x80001000u, c.ucode_data));
        ASSERT_TRUE(r.ok);
        // The odd step of 125 reaches all four byte positions within a word. The last sample is at
        // 0xF23, so the final byte is checked on its own below.
        for (std::uint32_t i = 0; i < 0xF80; i += 0x7D) {
            ASSERT_EQ(seen.dmem[i ^ 3], runtime::read_u8(rdram(), c.segment + i)) << "byte " << i;
        }
        ASSERT_EQ(seen.dmem[0xF7F ^ 3], runtime::read_u8(rdram(), c.segment + 0xF7F));
    }
}

// The microcode does run each time, as the call count of five shows; only its return value turns
// the task into a failure.
TEST_F(RspTask, UnexpectedExitReasonsFail) {
    for (const int reason : {0, 2, 3, -1, 1000}) {
        fake_exit_reason = reason;
        const Result r = run(write_task(2, 0x80100000u, 0x80200000u));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "RSP ucode 2 exited unexpectedly. exit_reason: " + std::to_string(reason) + "\n");
    }
    EXPECT_EQ(seen.calls, 5);
}

TEST_F(RspTask, DataMemoryCarriesOverBetweenTasks) {
    // What a microcode leaves above the loaded area stays for the next task.
    fill_pattern(0x80200000u, 0xF80, 3);
    ASSERT_TRUE(run(write_task(2, 0x80100000u, 0x80200000u)).ok);
    // Offset 0xF90 lies in the gap between the segment and the record, so neither the second load
    // nor a clearing step may touch it.
    dmem[0xF90] = 0x77;
    ASSERT_TRUE(run(write_task(2, 0x80100000u, 0x80200000u)).ok);
    EXPECT_EQ(seen.dmem[0xF90], 0x77);
    EXPECT_EQ(seen.calls, 2);
}

// Goes through the OS layer's callback record instead of calling the bridge directly. The static
// assertions turn a signature that drifts apart into a readable compile error.
TEST_F(RspTask, RunsThroughTheOsLayerRecord) {
    static_assert(std::is_same_v<decltype(&runtime::rsp::run_task), oslayer::rsp::callbacks_t::run_task_t*>);
    static_assert(std::is_same_v<decltype(&runtime::rsp::constants_init), oslayer::rsp::callbacks_t::init_t*>);
    oslayer::rsp::set_callbacks({runtime::rsp::constants_init, runtime::rsp::run_task});
    // Clears an entry whose value is known, so its return to 0xFE01 proves that init reached
    // constants_init.
    rspReciprocals[2] = 0;
    oslayer::rsp::init();
    EXPECT_EQ(rspReciprocals[2], 0xFE01);

    fill_pattern(0x80200000u, 0xF80, 9);
    const OSTask* task = write_task(2, 0x80100000u, 0x80200000u);
    EXPECT_TRUE(oslayer::rsp::run_task(rdram(), task));
    EXPECT_EQ(chooser_task, task);
    EXPECT_EQ(seen.calls, 1);
    fake_exit_reason = 3;
    // Captures by hand, since the run helper would call the bridge directly and bypass the layer
    // under test.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(oslayer::rsp::run_task(rdram(), task));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 3\n");
}

}  // namespace
