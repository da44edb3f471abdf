// What the microcode families' set-ups and handlers share: the RSP a handler
// forwards to, and the two sets of family constants.
#pragma once

#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"

namespace Prism::gbi_family {

// The RSP the interpreter was given; null until one is.
inline RSPInterface* rspOf(State* state) { return state->ext.interpreter->rsp; }

// The constants of F3D and the families built on its encoding (F3DEX, S2DEX).
inline void setF3DConstants(GBI* gbi) {
    gbi->constants.clear();
    gbi->constants = {
        {F3DENUM::MATRIX_MODELVIEW, 0},   {F3DENUM::MATRIX_PROJECTION, 0x1}, {F3DENUM::MATRIX_MUL, 0},
        {F3DENUM::MATRIX_LOAD, 0x2},      {F3DENUM::MATRIX_NOPUSH, 0},       {F3DENUM::MATRIX_PUSH, 0x4},
        {F3DENUM::TEXTURE_ENABLE, 0x2},   {F3DENUM::SHADING_SMOOTH, 0x200},  {F3DENUM::CULL_FRONT, 0x1000},
        {F3DENUM::CULL_BACK, 0x2000},     {F3DENUM::CULL_BOTH, 0x3000},
    };
}

// The constants of F3DEX2 and S2DEX2.
inline void setF3DEX2Constants(GBI* gbi) {
    gbi->constants.clear();
    gbi->constants = {
        {F3DENUM::MATRIX_MODELVIEW, 0},  {F3DENUM::MATRIX_PROJECTION, 0x4},   {F3DENUM::MATRIX_MUL, 0},
        {F3DENUM::MATRIX_LOAD, 0x2},     {F3DENUM::MATRIX_NOPUSH, 0},         {F3DENUM::MATRIX_PUSH, 0x1},
        {F3DENUM::TEXTURE_ENABLE, 0},    {F3DENUM::SHADING_SMOOTH, 0x200000}, {F3DENUM::CULL_FRONT, 0x200},
        {F3DENUM::CULL_BACK, 0x400},     {F3DENUM::CULL_BOTH, 0x600},
    };
}

}  // namespace Prism::gbi_family
