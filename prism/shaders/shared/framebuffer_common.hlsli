// Push constants and pixel addressing shared by the passes that move
// framebuffers between native buffers and render targets.
#ifndef FRAMEBUFFER_COMMON_HLSLI
#define FRAMEBUFFER_COMMON_HLSLI

#include "native_formats.hlsli"

struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};

// Guest byte address of pixel (x, y) of an image `width` pixels wide.
uint nativePixelAddress(uint2 p, uint width, uint siz) { return p.y * nativeRowBytes(width, siz) + nativeByteInRow(p.x, siz); }

// The pixel value of pixel p read through a typed view of the native buffer:
// a 4-bit pixel is the high nibble of its byte for even x, the low for odd x;
// the last pixel of an odd-width 4-bit row has no byte and reads as 0.
uint readNativePixel(Buffer<uint> input, uint2 p, uint width, uint siz) {
    if (nativeByteInRow(p.x, siz) >= nativeRowBytes(width, siz)) {
        return 0u;
    }
    const uint element = input.Load(int(nativeElementIndex(nativePixelAddress(p, width, siz), siz)));
    if (siz == 0u) {
        return ((p.x & 1u) != 0u) ? (element & 0xFu) : ((element >> 4) & 0xFu);
    }
    return element;
}

#endif
