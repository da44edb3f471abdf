// The GPU side of the State's frame end. The State keeps the CPU bookkeeping
// of the full synchronisation (finalised calls, resolved tiles, framebuffer
// records, write-backs into guest memory) and asks this interface for the GPU
// work between. The frame's GPU libraries implement it over their workers,
// uploaders, caches and framebuffer renderer; the default does no GPU work, so
// a State without a GPU runs headless, and tests install recorders.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_draw_call.hpp"
#include "prism/prism_framebuffer_manager.hpp"

namespace Prism {

struct Framebuffer;
struct FramebufferChange;
struct Present;
class TextureCacheInterface;
struct Workload;

// What the immediate road decided for one framebuffer pair of a batch, in
// drawing order. The GPU side records exactly this.
struct PairRender {
    enum class Load : std::uint8_t {
        // The target keeps what it holds.
        Keep = 0,
        // The target is cleared first.
        Clear = 1,
        // The target first takes the contents of the render target that last
        // wrote the framebuffer as another type.
        CopyFromOtherTarget = 2,
    };

    std::uint32_t pairIndex = 0;
    Framebuffer* color = nullptr;
    // Null without depth: the dummy depth target.
    Framebuffer* depth = nullptr;
    // The pair's own target width (its colour image's width) and height: its
    // colour and depth targets are keyed by its addresses and this width,
    // whatever width a later pair of the frame gives the one framebuffer
    // record of an address.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Pixels per row read back into guest memory: the width, except for a
    // pair drawn in one row only, which goes back up to the right edge of what
    // it drew. Depth goes back only when `depthWidth` is not 0.
    std::uint32_t writeWidth = 0;
    std::uint32_t depthWidth = 0;
    // The colour image's pixel size, and the heights the colour and depth
    // records had when the pair's loads were decided.
    std::uint8_t colorSiz = 0;
    std::uint32_t colorHeight = 0;
    std::uint32_t depthHeight = 0;
    Load colorLoad = Load::Keep;
    Load depthLoad = Load::Keep;
    // Rows of guest memory pasted into the target before drawing, or null.
    FramebufferChange* colorRows = nullptr;
    FramebufferChange* depthRows = nullptr;
    std::uint32_t colorRowStart = 0;
    std::uint32_t depthRowStart = 0;
    // Running copy numbers of the read-backs into native pixels (the depth
    // one only when `depthWidth` is not 0).
    std::uint32_t colorCopy = 0;
    std::uint32_t depthCopy = 0;
};

// Decides how one pair of a batch brings its targets up to date (clears,
// copies from the other type, rows of guest memory) and stamps its
// framebuffer records as written.
class PairLoads {
public:
    virtual void decide(PairRender& render) = 0;

protected:
    ~PairLoads() = default;
};

class StateGPU {
public:
    virtual ~StateGPU() = default;

    // The texture cache uploads are queued to; null for none.
    virtual TextureCacheInterface* textureCache() { return nullptr; }
    // The raster shader cache compiles a shader once per distinct description.
    virtual void submitShader(const ShaderDescription&) {}
    // Uploads the workload's draw data, its output buffers and its projection
    // and world transforms.
    virtual void uploadDrawData(Workload&) {}
    virtual void waitForUbershaders() {}
    // The deferred road after its tiles are resolved: records and runs the
    // upload copies and waits for them and for texture uploads.
    virtual void finishUploads(Workload&) {}
    // Evicts textures unused since before `frame`, listing their hashes.
    virtual void evictTextures(std::uint64_t, std::vector<std::uint64_t>&) {}

    // The immediate road: the vertex pass, the sizes of the targets of the
    // listed pairs and the texture cache lock, then batches of pairs, then the
    // unlock.
    virtual void beginImmediate(Workload&, const std::vector<PairRender>&) {}
    // A batch: sets up the start and end operations of the listed pairs
    // (`FramebufferManager::setupOperations`), records each pair between
    // the recordings of its start and end operations
    // (`FramebufferManager::recordOperations` with the workload's change pool
    // and storage), executes and waits. Each pair with a drawn area has its
    // loads decided by `loads` after its start operations are recorded and
    // before anything of it is: what an earlier pair's operations read of a
    // framebuffer record is what the pairs before it left there. The
    // read-backs of the pairs are ready for `Framebuffer::copyNativeToRAM`
    // when it returns. Without a GPU only the loads are decided.
    virtual void renderPairs(Workload&, FramebufferManager&, std::vector<PairRender>& pairs, PairLoads& loads) {
        for (PairRender& render : pairs) {
            if (render.color != nullptr) {
                loads.decide(render);
            }
        }
    }
    virtual void endImmediate(Workload&) {}

    // The screen update, before it reads guest memory into a change: gives
    // every tracked framebuffer its native target.
    virtual void attachNativeTargets(FramebufferManager&) {}
    // The screen update: performs the present's framebuffer operations
    // (`FramebufferManager::performOperations` with the present queue's
    // change pool, at scale 1) on the framebuffer worker.
    virtual void performPresentOperations(FramebufferManager&, Present&) {}

    // Rebuilds everything that depends on the multisampling pattern (a new
    // pattern from the user configuration, no render targets or GPU
    // framebuffers over them, no dummy depth target). Returns the new sample
    // count, or 0 without a device.
    virtual std::uint32_t updateMultisampling() { return 0; }
};

}  // namespace Prism
