// The emulated RDP: texture memory, images, tile descriptors, combiner,
// colour registers, other modes, scissor and the extended alignments. Most
// registers are stacks of sixteen entries whose top is the current value.
//
// The State owns the RDP and the draw-call building reads it, so the record
// lives with the State; the command decoders above call its operations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_load_types.hpp"

namespace Prism {

class State;
class TextureCacheInterface;
struct GBI;
struct DisplayList;
enum class DrawAttribute : std::uint32_t;

class RDP {
public:
    static constexpr int stackCapacity = 16;

    struct ColorImage {
        std::uint32_t address = 0;
        std::uint8_t fmt = 0;
        std::uint8_t siz = 0;
        std::uint16_t width = 0;
        bool changed = false;
    };

    struct DepthImage {
        std::uint32_t address = 0;
        bool changed = false;
    };

    struct OtherMode {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    };

    // Bits of `extendedFlags`.
    static constexpr std::uint32_t upscale2DBit = 0x1;
    static constexpr std::uint32_t trueBilerpMask = 0x6;
    static constexpr int trueBilerpShift = 1;
    static constexpr std::uint32_t scaleLODBit = 0x8;

    // Texture memory: byte i holds the console's byte i.
    alignas(64) std::array<std::uint8_t, 4096> TMEM{};
    LoadTexture texture;
    std::array<LoadTile, 8> tiles{};
    std::array<std::uint64_t, 8> tileReplacementHashes{};
    ColorImage colorImage;
    DepthImage depthImage;
    ExtendedAlignment rectAlign;
    ExtendedAlignment scissorAlign;
    std::uint8_t rectAspect = 0;
    std::array<std::uint16_t, stackCapacity> scissorLeftOrigins{};
    std::array<std::uint16_t, stackCapacity> scissorRightOrigins{};
    std::uint32_t extendedFlags = 0;
    std::array<LoadOperation, 512> loadOperationsTMEM{};
    GBI* gbi = nullptr;
    std::array<std::uint8_t, 256> commandWordLengths{};
    State* state = nullptr;
    OtherMode otherMode;
    std::array<std::uint64_t, stackCapacity> combineStack{};
    std::array<hlslpp::float4, stackCapacity> envColorStack{};
    std::array<hlslpp::float4, stackCapacity> primColorStack{};
    std::array<hlslpp::float4, stackCapacity> primLODStack{};
    std::array<hlslpp::float4, stackCapacity> primDepthStack{};
    std::array<hlslpp::float4, stackCapacity> blendColorStack{};
    std::array<hlslpp::float4, stackCapacity> fogColorStack{};
    std::array<std::uint32_t, stackCapacity> fillColorStack{};
    std::array<FixedRect, stackCapacity> scissorRectStack{};
    std::array<std::uint8_t, stackCapacity> scissorModeStack{};
    std::int32_t combineStackSize = 1;
    std::int32_t envColorStackSize = 1;
    std::int32_t primColorStackSize = 1;
    std::int32_t primDepthStackSize = 1;
    std::int32_t blendColorStackSize = 1;
    std::int32_t fogColorStackSize = 1;
    std::int32_t fillColorStackSize = 1;
    std::int32_t scissorStackSize = 1;
    std::array<std::int32_t, 6> convertK{};
    hlslpp::float4 keyCenter{};
    hlslpp::float4 keyScale{};

    // Every field zero, the alignments at their defaults, the command lengths
    // filled, then `reset`.
    explicit RDP(State* state);

    // Stacks back to one zero entry, the scissor to 2048 pixels square, the
    // extended settings to their defaults; TMEM, tiles, texture and images
    // are kept.
    void reset();
    // The extended settings back to their defaults.
    void clearExtended();
    // The address as the RDP keeps it: the low 24 bits, or without bit 31
    // when extended RDRAM is on and bit 31 is set.
    std::uint32_t maskAddress(std::uint32_t address) const;

    // The current entries.
    std::uint64_t combine() const { return combineStack[combineStackSize - 1]; }
    const hlslpp::float4& envColor() const { return envColorStack[envColorStackSize - 1]; }
    const hlslpp::float4& primColor() const { return primColorStack[primColorStackSize - 1]; }
    const hlslpp::float4& primLOD() const { return primLODStack[primColorStackSize - 1]; }
    const hlslpp::float4& primDepth() const { return primDepthStack[primDepthStackSize - 1]; }
    const hlslpp::float4& blendColor() const { return blendColorStack[blendColorStackSize - 1]; }
    const hlslpp::float4& fogColor() const { return fogColorStack[fogColorStackSize - 1]; }
    std::uint32_t fillColor() const { return fillColorStack[fillColorStackSize - 1]; }
    const FixedRect& scissorRect() const { return scissorRectStack[scissorStackSize - 1]; }
    std::uint8_t scissorMode() const { return scissorModeStack[scissorStackSize - 1]; }
    std::uint16_t scissorLeftOrigin() const { return scissorLeftOrigins[scissorStackSize - 1]; }
    std::uint16_t scissorRightOrigin() const { return scissorRightOrigins[scissorStackSize - 1]; }

    // A raw command cut by the end of a list: the bytes held so far, the bytes
    // still missing and room for the longest command (read as display-list
    // commands through `commands`).
    struct PendingCommand {
        std::uint32_t bytesHeld = 0;
        std::uint32_t bytesMissing = 0;
        alignas(8) std::array<std::uint32_t, 64> words{};

        DisplayList* commands() { return reinterpret_cast<DisplayList*>(words.data()); }
    };

    // Reused by the raw triangle decoder: the triangles found, then per vertex
    // x, y, z, w; r, g, b, a; s, t; and the tile and level count of the last.
    struct TriangleScratch {
        std::vector<const DisplayList*> pointers;
        std::vector<float> positions;
        std::vector<float> colors;
        std::vector<float> texcoords;
        std::uint8_t tile = 0;
        std::uint8_t levels = 0;
    };

    PendingCommand pendingCommand;
    TriangleScratch triangleScratch;
    // The TMEM regions a load just added to the framebuffer manager (reused).
    std::vector<FramebufferManager::RegionTMEM*> regionScratch;
    // The texture cache `loadTileReplacementCheck` asks; without one nothing
    // has a replacement. The host sets it beside the State's texture cache.
    TextureCacheInterface* textureCache = nullptr;

    // The raw-list decoder, from the interpreter's microcode manager.
    void setGBI();

    // The x coordinate moved by an origin below 0x800: by origin / 256 of the
    // colour image's width (10.2 units).
    static int movedFromOrigin(int x, std::uint16_t origin, std::uint16_t colorWidth);
    int movedFromOrigin(int x, std::uint16_t origin) const { return movedFromOrigin(x, origin, colorImage.width); }

    // Setters: each stores its value and marks the draw attribute it changes;
    // the image setters raise the image's `changed` flag instead.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    // Mind the order: cmt before cms, maskt before masks, shiftt before shifts.
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts);
    void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void setTileReplacementHash(std::uint8_t tile, std::uint64_t hash);
    void clearTileReplacementHash(std::uint8_t tile);
    void setCombine(std::uint64_t combine);
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setEnvColor(std::uint32_t rgba);
    void setBlendColor(std::uint32_t rgba);
    void setFogColor(std::uint32_t rgba);
    void setPrimColor(std::uint8_t lodFrac, std::uint8_t minLevel, std::uint32_t rgba);
    void setFillColor(std::uint32_t color);
    void setPrimDepth(std::uint16_t z, std::uint16_t dz);
    // The first form aligns with `scissorAlign`.
    void setScissor(std::uint8_t mode, int ulx, int uly, int lrx, int lry);
    void setScissor(std::uint8_t mode, int ulx, int uly, int lrx, int lry, const ExtendedAlignment& a);
    void setConvert(int k0, int k1, int k2, int k3, int k4, int k5);
    void setKeyR(std::uint32_t centre, std::uint32_t scale, std::uint32_t width);
    void setKeyGB(std::uint32_t centreG, std::uint32_t scaleG, std::uint32_t widthG, std::uint32_t centreB,
                  std::uint32_t scaleB, std::uint32_t widthB);
    void setRectAlign(const ExtendedAlignment& a) { rectAlign = a; }
    void setScissorAlign(const ExtendedAlignment& a) { scissorAlign = a; }
    void setRectAspect(std::uint8_t aspect) { rectAspect = aspect; }
    void forceUpscale2D(bool enabled);
    void forceTrueBilerp(std::uint8_t mode);
    void forceScaleLOD(bool enabled);

    // Opens a new framebuffer pair in the current workload when an image
    // changed since the last draw; called before every draw.
    void checkFramebufferPair();

    // Ends the current framebuffer pair when a load is about to read what it
    // has drawn (console addresses, end exclusive).
    void checkImageOverlap(std::uint32_t addressStart, std::uint32_t addressEnd);

    // Texture-memory loads. Recording stores the coordinates in the tile and
    // appends the load to the workload; TMEM is written only by the replays,
    // which the full synchronisation runs for each recorded load.
    void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt);
    void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadTileOperation(const LoadTile& tile, const LoadTexture& texture, bool trackingOnly);
    void loadBlockOperation(const LoadTile& tile, const LoadTexture& texture, bool trackingOnly);
    void loadTLUTOperation(const LoadTile& tile, const LoadTexture& texture, bool trackingOnly);
    // The replays copy with the processor's vector instructions where it has
    // them, the same bytes as without; tests switch them off to check the
    // plain copies too (process-wide).
    static void allowVectorCopies(bool allowed);
    // Records in the State's framebuffer manager which TMEM words a load fills
    // from the framebuffer that holds its RDRAM range (console addresses, end
    // exclusive): regions, and for tile and block loads the framebuffer tile
    // with a tile-copy id shared by equal tiles of one frame.
    void checkFramebufferOverlap(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask,
                                 std::uint32_t addressStart, std::uint32_t addressEnd, std::uint32_t lineWidth,
                                 std::uint32_t tileHeight, bool rgba32, bool makeTile);
    // Whether a tile load of these coordinates would read a framebuffer the
    // GPU holds (nothing is recorded).
    bool loadTileCopyCheck(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                           std::uint16_t lrt);
    // The hash of the RDRAM a tile load of these coordinates reads, with the
    // image's size, format, load and palette fields; true when the texture
    // cache holds a replacement for it. False without a hash for lrs < uls.
    bool loadTileReplacementCheck(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                  std::uint16_t lrt, std::uint8_t imageSiz, std::uint8_t imageFmt,
                                  std::uint16_t imageLoad, std::uint16_t imagePal, std::uint64_t& hash);
    // Rectangles, in 10.2 screen units with s10.5 texture coordinates and
    // s5.10 steps: each closes the pending call and adds a unit quad whose
    // placement is the call's `rect`. The forms without an alignment use
    // `rectAlign`.
    void drawRect(int ulx, int uly, int lrx, int lry, short uls, short ult, short dsdx, short dtdy, bool flip);
    void drawRect(int ulx, int uly, int lrx, int lry, short uls, short ult, short dsdx, short dtdy, bool flip,
                  const ExtendedAlignment& align);
    void fillRect(int ulx, int uly, int lrx, int lry);
    void fillRect(int ulx, int uly, int lrx, int lry, const ExtendedAlignment& align);
    void drawTexRect(int ulx, int uly, int lrx, int lry, std::uint8_t tile, short uls, short ult, short dsdx,
                     short dtdy, bool flip);
    void drawTexRect(int ulx, int uly, int lrx, int lry, std::uint8_t tile, short uls, short ult, short dsdx,
                     short dtdy, bool flip, const ExtendedAlignment& align);
    // Triangles with three vertices each: positions x, y (screen pixels), z,
    // w; texture coordinates s, t; colours r, g, b, a. Consecutive triangles
    // with unchanged state share a draw call.
    void drawTris(std::uint32_t triangleCount, const float* positions, const float* texcoords, const float* colours,
                  std::uint8_t tile, std::uint8_t levels);

    // Widens the texture-coordinate bounds of every tile of the pending draw
    // call by one coordinate pair (in texels).
    void updateCallTexcoords(float s, float t);

    // A push copies the top one place up (nothing at 16 entries); a pop drops
    // it (nothing at one entry) and marks the attribute.
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

private:
    void mark(DrawAttribute attribute);
    // The emulator configuration's setting (on without a configuration).
    bool framebufferCopyWithGPU() const;
};

}  // namespace Prism
