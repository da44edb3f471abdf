// Which guest registers a live-generated function keeps in host registers
// for its whole body: pure analysis of the function's instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "recompiler/context.hpp"

namespace recompiler::live {

// The host registers that can hold guest registers: six general ones
// (numbered 0 to 5 here) and fourteen vector ones (xmm2 to xmm15).
constexpr int home_gpr_count = 6;
constexpr int first_home_xmm = 2;
constexpr int home_xmm_count = 14;

// The register homes of one function.
struct RegisterHomes {
    RegisterHomes() {
        gpr.fill(-1);
        fpr.fill(-1);
    }
    std::array<std::int8_t, 32> gpr;  // index of the host general register, or -1
    std::array<std::int8_t, 32> fpr;  // xmm register number, or -1
    // The homed registers the body may write: these are stored back to ctx.
    std::uint32_t gpr_written = 0;
    std::uint32_t fpr_written = 0;
    // The floating homes that hold only the low 4 bytes of their slot.
    std::uint32_t fpr_narrow = 0;
    bool any_fpr = false;
};

// The homes of function `function_index` of `context`: its most used
// registers, a use inside a loop counting eight times more per loop around
// it. A register gets a home only when its weight pays for the store and the
// load that every call costs a home; the heaviest take the host registers.
// Floating registers get no home in a function that uses odd word views, and
// a narrow one when the function never uses more than their low 4 bytes.
// No homes for a function index the context does not have.
RegisterHomes plan_register_homes(const Context& context, std::size_t function_index);

}  // namespace recompiler::live
