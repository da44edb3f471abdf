// The F3DEX2 family's decoder (the game's own microcode) and its F3DZEX2 and
// L3DEX2 variants, with the handlers they share with the older families.
#pragma once

#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3d.hpp"

namespace Prism {

struct GBI_F3DEX2 {
    static void setup(GBI* gbi);
    static void reset(State* state);

    static void vertex(State*, DisplayList**);
    static void tri1(State*, DisplayList**);
    static void tri2(State*, DisplayList**);
    static void quad(State*, DisplayList**);
    static void line3D(State*, DisplayList**);
    static void special1(State*, DisplayList**);
    static void dmaIO(State*, DisplayList**);
    static void texture(State*, DisplayList**);
    static void popMatrix(State*, DisplayList**);
    static void geometryMode(State*, DisplayList**);
    static void matrix(State*, DisplayList**);
    static void moveWord(State*, DisplayList**);
    static void moveMem(State*, DisplayList**);
    static void setOtherModeL(State*, DisplayList**);
    static void setOtherModeH(State*, DisplayList**);
    static void setOtherMode(State*, DisplayList**);
};

struct GBI_F3DZEX2 {
    static void setup(GBI* gbi);
    static void branchW(State*, DisplayList**);
};

struct GBI_L3DEX2 {
    static void setup(GBI* gbi);
    static void line3D(State*, DisplayList**);
};

}  // namespace Prism
