// The decoders of the console's 2D sprite microcodes, S2DEX and S2DEX2. They
// add scaled and unscaled backgrounds (fed through TMEM in bands, each band a
// texture rectangle), object texture loads and the object render mode to the
// RDP handlers and the flow handlers of the F3D and F3DEX2 families. Object
// rectangles and sprites themselves are skipped; their loads are performed.
#pragma once

#include <cstdint>

#include "prism/prism_gbi.hpp"

namespace Prism {

struct GBI_S2DEX {
    // The background record both background commands read (40 bytes in the
    // console's layout; fields as they are used).
    struct uObjScaleBg_t {
        std::uint16_t imageX = 0;  // 10.5
        std::uint16_t imageW = 0;  // 10.2
        std::int16_t frameX = 0;   // 10.2
        std::uint16_t frameW = 0;  // 10.2
        std::uint16_t imageY = 0;  // 10.5
        std::uint16_t imageH = 0;  // 10.2
        std::int16_t frameY = 0;   // 10.2
        std::uint16_t frameH = 0;  // 10.2
        std::uint32_t imagePtr = 0;
        std::uint16_t imageLoad = 0;
        std::uint8_t imageFmt = 0;
        std::uint8_t imageSiz = 0;
        std::uint16_t imagePal = 0;
        std::uint16_t imageFlip = 0;
        std::uint16_t scaleW = 0;  // 5.10; in bgCopy's unscaled form the height of one band (10.2)
        std::uint16_t scaleH = 0;  // 5.10
        std::int32_t imageYorig = 0;  // 10.5
    };
    static constexpr std::uint32_t backgroundRecordSize = 40;

    // The first 24 bytes of every object load record.
    struct uObjTxtr {
        std::uint32_t type = 0;
        std::uint32_t image = 0;
        std::uint16_t tmem = 0;
        std::uint16_t tsize = 0;
        std::uint16_t tline = 0;
        std::uint16_t sid = 0;
        std::uint32_t flag = 0;
        std::uint32_t mask = 0;
    };

    static void setup(GBI* gbi);
    // Object render mode 0.
    static void reset(State* state);

    static void bg1Cyc(State*, DisplayList**);
    static void bgCopy(State*, DisplayList**);
    static void objLoadTxtr(State*, DisplayList**);
    static void objLoadTxSprite(State*, DisplayList**);
    static void objLoadTxRect(State*, DisplayList**);
    static void objLoadTxRectR(State*, DisplayList**);
    static void objRenderMode(State*, DisplayList**);
    static void moveWord(State*, DisplayList**);
    static void rdpHalf0(State*, DisplayList**);

    // Loads one band of a scaled background into TMEM (the band loop's
    // state lives in `Band`).
    struct Band;
    static void bg1CycTMEMLoad(State* state, Band& band);

    // Reads a background record at a physical RDRAM offset; false when it
    // does not lie inside the guest-memory window.
    static bool readBackground(const State* state, std::uint32_t address, uObjScaleBg_t& record);
};

struct GBI_S2DEX2 {
    static void setup(GBI* gbi);
    // Object render mode 0, the object record and the status words cleared.
    static void reset(State* state);
    static void resetFromLoad(State* state);

    static void moveWord(State*, DisplayList**);
    static void rdpHalf0(State*, DisplayList**);
};

}  // namespace Prism
