// How the live generator reads the operands of the operation tables: which
// operands are general registers, which floating views are narrow (the low 4
// bytes of a slot), and which conversions call a host helper. Used both by
// the register-home plan and by instruction selection; no assembler here.
#pragma once

#include "recompiler/operations.hpp"

namespace recompiler::live {

using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

inline bool is_word_view(O o) { return o == O::FdU32L || o == O::FsU32L || o == O::FtU32L; }
inline bool is_single_view(O o) { return o == O::Fd || o == O::Fs || o == O::Ft; }
inline bool is_double_view(O o) { return o == O::FdDouble || o == O::FsDouble || o == O::FtDouble; }
// Word and single views use the low 4 bytes of the slot, the others all 8.
inline bool is_narrow_view(O o) { return is_word_view(o) || is_single_view(o); }
inline bool is_immediate(O o) { return o == O::ImmU16 || o == O::ImmS16; }

// The general register an operand names, or -1 when it names none.
inline int gpr_number(O o, const InstructionContext& c) {
    switch (o) {
        case O::Rd: return c.rd;
        case O::Rs: return c.rs;
        case O::Rt: return c.rt;
        default: return -1;
    }
}

// An odd word view reaches its 4 bytes through f_odd, which may point into
// the slot of another register.
inline bool is_odd_word_view(O o, const InstructionContext& c) {
    return is_word_view(o) && (float_register(o, c) & 1);
}

// The host function that performs conversion `op`, or null when the
// conversion is emitted inline.
const void* conversion_helper(U op);
// Whether conversion `op` produces a 64-bit integer.
bool converts_to_long(U op);

}  // namespace recompiler::live
