// The host helpers behind the floating-point conversions that live-generated
// code does not emit inline.
#include "live_operands.hpp"

#include "recompiler/live_generator.hpp"

namespace recompiler::live {

// Maps a conversion to its host helper, or to null for any other operation. The truncating
// conversions are left out and so yield null, although converts_to_long() knows them. The cast
// drops the helper's signature, so the caller must rebuild it from op: ConvertLFromS takes a float
// and returns a 64-bit integer, ConvertWFromD takes a double and returns a 32-bit one.
const void* conversion_helper(U op) {
    switch (op) {
        case U::ConvertWFromS: return reinterpret_cast<const void*>(&do_cvt_w_s);
        case U::ConvertWFromD: return reinterpret_cast<const void*>(&do_cvt_w_d);
        case U::ConvertLFromS: return reinterpret_cast<const void*>(&do_cvt_l_s);
        case U::ConvertLFromD: return reinterpret_cast<const void*>(&do_cvt_l_d);
        case U::RoundWFromS: return reinterpret_cast<const void*>(&do_round_w_s);
        case U::RoundWFromD: return reinterpret_cast<const void*>(&do_round_w_d);
        case U::RoundLFromS: return reinterpret_cast<const void*>(&do_round_l_s);
        case U::RoundLFromD: return reinterpret_cast<const void*>(&do_round_l_d);
        case U::CeilWFromS: return reinterpret_cast<const void*>(&do_ceil_w_s);
        case U::CeilWFromD: return reinterpret_cast<const void*>(&do_ceil_w_d);
        case U::CeilLFromS: return reinterpret_cast<const void*>(&do_ceil_l_s);
        case U::CeilLFromD: return reinterpret_cast<const void*>(&do_ceil_l_d);
        case U::FloorWFromS: return reinterpret_cast<const void*>(&do_floor_w_s);
        case U::FloorWFromD: return reinterpret_cast<const void*>(&do_floor_w_d);
        case U::FloorLFromS: return reinterpret_cast<const void*>(&do_floor_l_s);
        case U::FloorLFromD: return reinterpret_cast<const void*>(&do_floor_l_d);
        default: return nullptr;
    }
}

// Covers the truncating conversions too, which have no entry in conversion_helper(), so a null
// helper says nothing about the width of the result. A new 64-bit conversion must be listed here
// as well, because the default answers false.
bool converts_to_long(U op) {
    switch (op) {
        case U::ConvertLFromS: case U::ConvertLFromD: case U::RoundLFromS: case U::RoundLFromD:
        case U::CeilLFromS: case U::CeilLFromD: case U::FloorLFromS: case U::FloorLFromD:
        case U::TruncateLFromS: case U::TruncateLFromD: return true;
        default: return false;
    }
}

}  // namespace recompiler::live
