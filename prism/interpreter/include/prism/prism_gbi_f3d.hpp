// The decoders of the older microcode families: F3D and F3DEX, and the
// handlers the later families share with them. F3D and F3DEX use one opcode
// layout (microcode commands at 0x00-0x09 and 0xAF-0xC0, RDP commands above)
// and one set of family constants; they differ in how triangle and vertex
// commands encode their vertex indices (index x 10 and index x 2).
#pragma once

#include "prism/prism_gbi.hpp"

namespace Prism {

struct GBI_F3D {
    // Runs after the RDP set-up and replaces its entries 0x00 and 0xFD-0xFF.
    static void setup(GBI* gbi);
    // The task-start reset: look-at vectors (0, 1, 0) and (1, 0, 0), fog 256, 0.
    static void reset(State* state);

    static void matrix(State*, DisplayList**);
    static void moveMem(State*, DisplayList**);
    static void vertex(State*, DisplayList**);
    static void sprite2DBase(State*, DisplayList**);
    static void quad(State*, DisplayList**);
    static void clearGeometryMode(State*, DisplayList**);
    static void setGeometryMode(State*, DisplayList**);
    static void setOtherModeL(State*, DisplayList**);
    static void setOtherModeH(State*, DisplayList**);
    static void texture(State*, DisplayList**);
    static void moveWord(State*, DisplayList**);
    static void popMatrix(State*, DisplayList**);
    static void cullDl(State*, DisplayList**);
    static void tri1(State*, DisplayList**);

    // Shared with every later family.
    static void runDl(State*, DisplayList**);
    static void endDl(State*, DisplayList**);
    static void rdpHalf1(State*, DisplayList**);
    static void rdpHalf2(State*, DisplayList**);
    static void setTextureImage(State*, DisplayList**);
    static void setDepthImage(State*, DisplayList**);
    static void setColorImage(State*, DisplayList**);
};

struct GBI_F3DEX {
    // The F3D assignments with F3DEX's own vertex and triangle commands and
    // its microcode load; both resets are the F3D reset.
    static void setup(GBI* gbi);

    static void vertex(State*, DisplayList**);
    static void tri1(State*, DisplayList**);
    static void tri2(State*, DisplayList**);
    static void quad(State*, DisplayList**);

    // Shared with F3DEX2.
    static void modifyVertex(State*, DisplayList**);
    static void cullDl(State*, DisplayList**);
    static void branchZ(State*, DisplayList**);
    static void loadUCode(State*, DisplayList**);
};

// The three game-specific F3D variants.
struct GBI_F3DGOLDEN {
    static void setup(GBI* gbi);
    // Up to four triangles: two 4-bit indices in each byte of w1, the third
    // in the matching nibble of w0, ending at the first all-zero rest of w1.
    static void triX(State*, DisplayList**);
};

struct GBI_F3DPD {
    static void setup(GBI* gbi);
    static void vertex(State*, DisplayList**);
    static void vertexColor(State*, DisplayList**);
};

struct GBI_F3DWAVE {
    static void setup(GBI* gbi);
    static void vertex(State*, DisplayList**);
    static void tri1(State*, DisplayList**);
    static void tri2(State*, DisplayList**);
    static void quad(State*, DisplayList**);
};

}  // namespace Prism
