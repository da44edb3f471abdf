// The out-of-line vector operations against a plain per-element loop over the
// same data: the 128-bit versions must not cost more than the scalar ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rsp_microcode.hpp"

namespace {

// Operand numbers are taken modulo this, so they index r in both forms without a range check.
constexpr std::size_t register_count = 32;
constexpr std::size_t operations = 256;

// Operand register numbers, as a stretch of translated microcode would use them.
struct Operands {
    std::uint8_t vd, vs, vt;
};

// The fixed seed gives the vector and scalar benchmarks the same 256 operand triples. A
// destination may also be a source of the same operation.
std::vector<Operands> make_program() {
    std::mt19937 rng(5);
    std::vector<Operands> program(operations);
    for (auto& o : program) {
        o.vd = static_cast<std::uint8_t>(rng() % register_count);
        o.vs = static_cast<std::uint8_t>(rng() % register_count);
        o.vt = static_cast<std::uint8_t>(rng() % register_count);
    }
    return program;
}

// Same seed and same order of draws as the scalar overload below, so element i of each register
// starts with the same 16 bits in both forms.
void fill_registers(RSP& rsp) {
    std::mt19937 rng(9);
    for (auto& r : rsp.r) {
        for (unsigned i = 0; i < 8; ++i) r.set_element(i, static_cast<std::uint16_t>(rng()));
    }
}

// The scalar form: registers as element arrays, the accumulator as 48-bit
// values kept in three 16-bit slices.
struct ScalarRsp {
    std::int16_t r[register_count][8];
    std::uint16_t acch[8], accm[8], accl[8];

    // Joins the slices and sign-extends from bit 47: the left shift moves that bit to the top, and
    // the arithmetic right shift copies it back down. Slices FFFF, FFFF, FFFE give -2.
    std::int64_t acc(unsigned i) const {
        const std::uint64_t bits = (std::uint64_t{acch[i]} << 32) | (std::uint64_t{accm[i]} << 16) | accl[i];
        return static_cast<std::int64_t>(bits << 16) >> 16;
    }
    // Bits above 47 are dropped, so a sum that leaves the 48-bit range wraps when acc() reads it
    // back.
    void set_acc(unsigned i, std::int64_t a) {
        acch[i] = static_cast<std::uint16_t>(a >> 32);
        accm[i] = static_cast<std::uint16_t>(a >> 16);
        accl[i] = static_cast<std::uint16_t>(a);
    }
    static std::int16_t clamp(std::int64_t v) {
        return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
    }

    void vmulf(int vd, int vs, int vt) {  // selector 14: element 6
        const std::int64_t t = r[vt][6];
        // Results are collected here and copied at the end, because vd may name the same register
        // as vs or vt.
        std::int16_t out[8];
        for (unsigned i = 0; i < 8; ++i) {
            // Adding 0x8000 rounds the part that the shift by 16 drops. With both operands at
            // -32768, a is 0x80008000, the shift gives 32768 and the clamp returns 32767.
            const std::int64_t a = 2 * r[vs][i] * t + 0x8000;
            set_acc(i, a);
            out[i] = clamp(a >> 16);
        }
        std::memcpy(r[vd], out, sizeof out);
    }
    void vmacf(int vd, int vs, int vt) {  // selector 0
        std::int16_t out[8];
        for (unsigned i = 0; i < 8; ++i) {
            // The 64-bit factor is needed: -32768 times -32768 doubled is 2^31, one more than an
            // int holds.
            const std::int64_t a = acc(i) + 2 * std::int64_t{r[vs][i]} * r[vt][i];
            set_acc(i, a);
            // Reads the accumulator back instead of using a, so that the result follows the
            // wrapped 48-bit value.
            out[i] = clamp(acc(i) >> 16);
        }
        std::memcpy(r[vd], out, sizeof out);
    }
    void vmadn(int vd, int vs, int vt) {  // selector 8: element 0
        const std::int64_t t = r[vt][0];
        std::int16_t out[8];
        for (unsigned i = 0; i < 8; ++i) {
            // The vs element counts as unsigned and t as signed: a stored -1 multiplies as 65535.
            set_acc(i, acc(i) + static_cast<std::uint16_t>(r[vs][i]) * t);
            const std::int64_t a = acc(i);
            // While the sum fits in 32 signed bits its low slice is the result, so 0x12345 gives
            // 0x2345. Outside that range the result saturates: 2^31 gives 0xFFFF, and a sum below
            // -2^31 gives 0.
            if (a >= -(std::int64_t{1} << 31) && a < (std::int64_t{1} << 31)) {
                out[i] = static_cast<std::int16_t>(accl[i]);
            } else {
                out[i] = static_cast<std::int16_t>(a < 0 ? 0 : 0xFFFF);
            }
        }
        std::memcpy(r[vd], out, sizeof out);
    }
};

void fill_registers(ScalarRsp& rsp) {
    std::mt19937 rng(9);
    for (auto& r : rsp.r) {
        for (auto& e : r) e = static_cast<std::int16_t>(rng());
    }
    std::memset(rsp.acch, 0, sizeof rsp.acch);
    std::memset(rsp.accm, 0, sizeof rsp.accm);
    std::memset(rsp.accl, 0, sizeof rsp.accl);
}

enum class Op { Mulf, Macf, Madn };

// The operation is a template argument, so if constexpr settles it at compile time and the timed
// loop has no branch on it.
template <Op op>
void BM_Vector(benchmark::State& state) {
    const auto program = make_program();
    RSP rsp{};
    fill_registers(rsp);
    for (auto _ : state) {
        // Registers and accumulator carry over from one pass to the next; they are not refilled
        // between iterations.
        for (const auto& o : program) {
            if constexpr (op == Op::Mulf) {
                rsp.VMULF<14>(rsp.r[o.vd], rsp.r[o.vs], rsp.r[o.vt]);
            } else if constexpr (op == Op::Macf) {
                rsp.VMACF<0>(rsp.r[o.vd], rsp.r[o.vs], rsp.r[o.vt]);
            } else {
                rsp.VMADN<8>(rsp.r[o.vd], rsp.r[o.vs], rsp.r[o.vt]);
            }
        }
        // Makes the whole register state observable, so the compiler cannot drop operations whose
        // results are overwritten later.
        benchmark::DoNotOptimize(rsp);
        benchmark::ClobberMemory();
    }
    // One item is one vector operation, so the reported rate can be compared between the two
    // forms.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * operations));
}

template <Op op>
void BM_Scalar(benchmark::State& state) {
    const auto program = make_program();
    ScalarRsp rsp{};
    fill_registers(rsp);
    for (auto _ : state) {
        for (const auto& o : program) {
            // The scalar methods have their selector built in, and it must match the template
            // argument in BM_Vector: 14, 0 and 8.
            if constexpr (op == Op::Mulf) {
                rsp.vmulf(o.vd, o.vs, o.vt);
            } else if constexpr (op == Op::Macf) {
                rsp.vmacf(o.vd, o.vs, o.vt);
            } else {
                rsp.vmadn(o.vd, o.vs, o.vt);
            }
        }
        benchmark::DoNotOptimize(rsp);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * operations));
}

void BM_SelectorAtRunTime(benchmark::State& state) {
    RSP rsp{};
    fill_registers(rsp);
    unsigned e = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < operations; ++i) {
            // The source is seven registers ahead, wrapping at 32: for i = 30 it is register 5.
            rsp.r[i & 31] = rsp.r[(i + 7) & 31](e);
            // The step is odd, so e goes through all 16 selectors (0, 5, 10, 15, 4, ...) before
            // repeating. The 256 operations are 16 full rounds, and e is 0 again when the next
            // iteration starts.
            e = (e + 5) & 15;
        }
        benchmark::DoNotOptimize(rsp);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * operations));
}

BENCHMARK(BM_Vector<Op::Mulf>)->Name("RspVMULF/vector");
BENCHMARK(BM_Scalar<Op::Mulf>)->Name("RspVMULF/scalar");
BENCHMARK(BM_Vector<Op::Macf>)->Name("RspVMACF/vector");
BENCHMARK(BM_Scalar<Op::Macf>)->Name("RspVMACF/scalar");
BENCHMARK(BM_Vector<Op::Madn>)->Name("RspVMADN/vector");
BENCHMARK(BM_Scalar<Op::Madn>)->Name("RspVMADN/scalar");
BENCHMARK(BM_SelectorAtRunTime)->Name("RspSelector/runtime");

}  // namespace
