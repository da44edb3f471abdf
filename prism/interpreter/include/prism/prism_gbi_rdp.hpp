// The RDP command decoder: RDP commands in display lists (opcode 0xC0 | the
// RDP opcode, texture rectangles spread over three commands) and in raw RDP
// lists (the 6-bit opcode, 128-bit texture rectangles, triangles with their
// coefficient blocks inline).
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_gbi.hpp"

namespace Prism {

struct GBI_RDP {
    // Fills the handler entries of the RDP commands: at 0xC0 | opcode for
    // display lists, at the opcode itself for raw lists (with the triangles).
    static void setup(GBI* gbi, bool displayList);

    // The one triangle at `list` when its opcode is a triangle's and it ends
    // within `count` words; `next` is the position after what was taken.
    static void getTrianglePointers(DisplayList* list, unsigned long count, DisplayList*& next,
                                    std::vector<const DisplayList*>& triangles, bool& incomplete);
    // Rebuilds the three vertices of the triangle at `list` into the RDP's
    // scratch arrays; returns the position after the triangle.
    static DisplayList* decodeTriangles(State* state, DisplayList* list, unsigned long count);

    static void noOp(State*, DisplayList**);
    static void tri(State*, DisplayList**);
    static void texrect(State*, DisplayList**);
    static void texrectFlip(State*, DisplayList**);
    static void texrectLLE(State*, DisplayList**);
    static void texrectFlipLLE(State*, DisplayList**);
    static void loadSync(State*, DisplayList**);
    static void pipeSync(State*, DisplayList**);
    static void tileSync(State*, DisplayList**);
    static void fullSync(State*, DisplayList**);
    static void setKeyGB(State*, DisplayList**);
    static void setKeyR(State*, DisplayList**);
    static void setConvert(State*, DisplayList**);
    static void setScissor(State*, DisplayList**);
    static void setPrimDepth(State*, DisplayList**);
    static void setOtherMode(State*, DisplayList**);
    static void loadTLUT(State*, DisplayList**);
    static void setTileSize(State*, DisplayList**);
    static void loadBlock(State*, DisplayList**);
    static void loadTile(State*, DisplayList**);
    static void setTile(State*, DisplayList**);
    static void fillRect(State*, DisplayList**);
    static void setFillColor(State*, DisplayList**);
    static void setFogColor(State*, DisplayList**);
    static void setBlendColor(State*, DisplayList**);
    static void setPrimColor(State*, DisplayList**);
    static void setEnvColor(State*, DisplayList**);
    static void setCombine(State*, DisplayList**);
    static void setTextureImage(State*, DisplayList**);
    static void setDepthImage(State*, DisplayList**);
    static void setColorImage(State*, DisplayList**);
};

}  // namespace Prism
