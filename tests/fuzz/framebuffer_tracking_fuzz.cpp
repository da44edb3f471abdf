// Drives the framebuffer manager's CPU bookkeeping with game-controlled values:
// colour images (address, pixel size, width, height), the bytes the GPU wrote,
// texture-memory loads and ranges, palettes, write-backs, tile copies and their
// reinterpretations. Guest memory is a
// buffer of exactly its size, so any read or write past its end is caught;
// framebuffer tiles must lie inside their framebuffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_reader.hpp"
#include "prism/prism_framebuffer_manager.hpp"

namespace {

using fuzz::Reader;

// Holds nothing: the bookkeeping needs an object to own, not GPU images.
class Images : public Prism::FramebufferChangeImages {};

class Factory : public Prism::FramebufferChangeFactory {
public:
    // Ignores the requested kind and size and always returns an object, so a failed creation is
    // not covered here.
    std::unique_ptr<Prism::FramebufferChangeImages> create(Prism::FramebufferChange::Type, std::uint32_t,
                                                           std::uint32_t, bool) override {
        return std::make_unique<Images>();
    }
};

// Reads every byte it is handed and writes a pattern on read-back.
class Target : public Prism::NativeTargetAccess {
public:
    std::uint32_t copyFromRAM(Prism::FramebufferChange*, std::uint32_t width, std::uint32_t rowCount, std::uint32_t,
                              std::uint8_t siz, std::uint8_t, const std::uint8_t* swapped, bool) override {
        // The pixel size code doubles the bytes at each step, starting at half a byte. A 320-pixel
        // row at size 2 is (320 << 2) >> 1 = 640 bytes; at size 0 an odd width rounds down.
        const std::size_t bytes = std::size_t((std::uint64_t(width) << siz) >> 1) * rowCount;
        std::uint32_t sum = 0;
        // Touches every byte promised by the caller, so a source range that is too short shows up
        // as a read past the buffer.
        for (std::size_t i = 0; i < bytes; i++) sum += swapped[i];
        // Returns a value from 0 to the number of pixels. The added one also keeps the divisor
        // from being zero for an empty area.
        return sum % (width * rowCount + 1);
    }
    void copyToRAM(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint8_t* dst,
                   std::size_t bytes) override {
        // Writes the full length it is given, so a length beyond guest memory shows up as a write
        // past its end.
        std::memset(dst, 0x5A, bytes);
    }
};

// Render targets of a fixed size; tile-copy textures without GPU objects.
class Targets : public Prism::TileCopyTargets {
public:
    // The answer comes from the input through grow, so both outcomes of a resize are exercised
    // whatever size was asked for.
    bool resizeTarget(const Prism::Framebuffer&, Prism::Framebuffer::Type, float, float) override { return grow; }
    void targetSize(const Prism::Framebuffer&, Prism::Framebuffer::Type, std::uint32_t& w, std::uint32_t& h) override {
        w = 640;
        h = 480;
    }
    std::unique_ptr<Prism::TileCopyImages> createTileCopy(std::uint32_t w, std::uint32_t h, bool, bool) override {
        // A tile copy must have an area, and neither side may pass 16384 + 31 = 16415.
        if (w == 0 || h == 0 || w > 16384 + 31 || h > 16384 + 31) std::abort();
        // No image object is made, so the manager has to carry on with a null one.
        return nullptr;
    }
    // Odd hashes count as available and even ones as missing, which lets the input reach both
    // paths.
    bool useTexture(std::uint64_t hash, std::uint64_t) override { return (hash & 1) != 0; }
    bool grow = false;
};

// Picks a framebuffer by position, wrapping the selector: 7 with three framebuffers gives index 1.
// Returns null while there are none, which every caller tests for.
Prism::Framebuffer* pick(Prism::FramebufferManager& manager, std::uint8_t selector) {
    if (manager.framebuffers.empty()) return nullptr;
    auto it = manager.framebuffers.begin();
    std::advance(it, selector % manager.framebuffers.size());
    return &it->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // From 256 to 65536 bytes in steps of 256. Framebuffer addresses have 24 bits, so many lie
    // partly or wholly outside this memory.
    const std::uint32_t rdramSize = (std::uint32_t(in.u8()) + 1) * 256;
    std::vector<std::uint8_t> rdram(rdramSize);
    // Seven is odd, so each run of 256 bytes holds every value once; index 37 gives 259, stored as
    // 3.
    for (std::uint32_t i = 0; i < rdramSize; i++) rdram[i] = std::uint8_t(i * 7);

    // The manager and the objects below live for one input and are shared by its steps. The tile
    // operations queued by cases 14 and 15 wait here until case 16 performs them, and the storage
    // filled by case 3 is handed to it as well.
    Prism::FramebufferManager manager;
    Factory factory;
    Prism::FramebufferChangePool pool;
    Prism::FramebufferStorage storage;
    std::vector<Prism::Framebuffer*> changed;
    std::vector<Prism::FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
    Targets targets;
    std::vector<Prism::FramebufferOperation> tileOperations;

    for (int steps = 0; steps < 256 && !in.empty(); steps++) {
        // Seventeen choices, of which 13 has no case of its own and goes to the default at the
        // end.
        switch (in.u8() % 17) {
            case 0: {
                // Colour image widths are 12 bits; heights come from the scissor.
                const std::uint32_t address = in.u32() & 0xFFFFFF;
                const std::uint8_t siz = in.u8() & 3;
                const std::uint32_t width = in.u16() & 0xFFF;
                const std::uint32_t height = in.u16() & 0x1FF;
                Prism::Framebuffer* fb = manager.get(address, siz, width, height);
                // get() may return a framebuffer from an earlier step, which keeps its target. A
                // new one needs one before case 9 or an upload can copy through it.
                if (fb->nativeTarget == nullptr) fb->nativeTarget = std::make_unique<Target>();
                break;
            }
            case 1:
                if (Prism::Framebuffer* fb = pick(manager, in.u8())) {
                    fb->RAMBytes = in.u32() & 0xFFFFFF;
                    fb->lastWriteFmt = in.u8() % 6;
                    // The mask clears the top bit, so the signed count is never negative.
                    fb->modifiedBytes = std::int32_t(in.u32() & 0x7FFFFFFF);
                }
                break;
            case 2: manager.checkRAM(rdram.data(), rdramSize, changed, in.u8() & 1); break;
            case 3: manager.storeRAM(storage, rdram.data(), rdramSize, in.u8()); break;
            case 4: manager.hashTracking(rdram.data(), rdramSize); break;
            case 5:
                // Checks again right before the upload, so that the list handed on takes in
                // whatever earlier steps did to the framebuffers.
                manager.checkRAM(rdram.data(), rdramSize, changed, false);
                manager.uploadRAM(factory, changed.data(), changed.size(), pool, rdram.data(), rdramSize,
                                  in.u8() & 1, operations, discards, false);
                pool.reset();
                break;
            case 6: {
                Prism::Framebuffer* fb = pick(manager, in.u8());
                const std::uint32_t loadStart = in.u32() & 0xFFFFFF;
                // Adds at most 4095 to a 24-bit start, so the sum cannot overflow, though it may
                // run past the framebuffer or guest memory.
                const std::uint32_t loadEnd = loadStart + (in.u16() & 0xFFF);
                const std::uint32_t lineWidth = in.u16() & 0x3FF;
                const std::uint32_t tileHeight = in.u8();
                Prism::FramebufferTile tile;
                if (fb != nullptr && manager.makeFramebufferTile(fb, loadStart, loadEnd, lineWidth, tileHeight, tile)) {
                    // An accepted tile must lie inside its framebuffer and pass its own validity
                    // test; loads that do not fit have to be turned down by makeFramebufferTile.
                    if (tile.right > fb->width || tile.bottom > fb->height || !tile.valid()) std::abort();
                    std::vector<Prism::FramebufferManager::RegionTMEM*> added;
                    manager.discardRegionsTMEM(in.u16(), in.u16() & 0x1FF, 511);
                    manager.insertRegionsTMEM(fb->addressStart, in.u16(), in.u16() & 0x1FF, 511, in.u8() & 1,
                                              in.u8() & 1, &added);
                    // Gives the new regions their tile and a copy id from 0 to 255, which the
                    // lookups of case 8 can then come across.
                    for (auto* region : added) {
                        region->tile = tile;
                        region->tileCopyId = in.u8();
                    }
                }
                break;
            }
            case 7: manager.discardRegionsTMEM(in.u32(), in.u32(), in.u8() & 1 ? 511 : 255); break;
            case 8: {
                const std::uint32_t start = in.u16() & 0x1FF;
                // The end can reach 511 + 511 = 1022, past the 511 used as the mask elsewhere, and
                // may equal the start.
                const std::uint32_t end = start + (in.u16() & 0x1FF);
                const auto result = manager.checkRegionsTMEM(start, end, in.u16() & 0x3FF, in.u8() & 3, in.u8() & 7,
                                                             0, in.u8() & 1, in.u8() & 15);
                // An id of zero means no tile copy was found, so no size or reinterpretation may
                // come with it.
                if (result.tileCopyId == 0 && (result.width | result.height | result.reinterpret)) std::abort();
                break;
            }
            case 9:
                if (Prism::Framebuffer* fb = pick(manager, in.u8())) {
                    // Without this test the pointer would start outside guest memory and the
                    // remaining size would wrap: 256 - 300 is close to 4 GiB unsigned.
                    if (fb->addressStart < rdramSize) {
                        const std::uint32_t rowStart = in.u16() & 0x3FF;
                        // Rows can reach 2046 while heights stop at 511, so the copy has to limit
                        // itself by the height and the bytes left.
                        const std::uint32_t rowEnd = rowStart + (in.u16() & 0x3FF);
                        fb->copyNativeToRAM(rdram.data() + fb->addressStart, rdramSize - fb->addressStart, fb->width,
                                            rowStart, rowEnd);
                    }
                }
                break;
            case 10: manager.performDiscards({in.u32() & 0xFFFFFF}); break;
            case 11: manager.resetTracking(); break;
            case 12:
                if (Prism::Framebuffer* fb = pick(manager, in.u8())) {
                    manager.changeRAM(fb, fb->addressStart, fb->addressEnd);
                }
                break;
            case 14: {
                // A load of a framebuffer rectangle takes a tile-copy id.
                Prism::FramebufferTile tile;
                tile.address = in.u32() & 0xFFFFFF;
                tile.siz = in.u8() & 3;
                tile.left = in.u16();
                tile.top = in.u16();
                tile.right = tile.left + in.u16();
                tile.bottom = tile.top + in.u16();
                // The id is requested by size and then stored with the tile. The address is
                // arbitrary, so when case 16 runs the operation there may be no framebuffer there.
                const std::uint64_t id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
                tileOperations.push_back(Prism::FramebufferManager::makeTileCopyTMEM(id, tile));
                break;
            }
            case 15: {
                // A reinterpretation of one id into a new one.
                const std::uint32_t shift[2] = {in.u8(), 0};
                const std::uint32_t mask[2] = {in.u32(), 0xFFFFFFFF};
                // Ids 1 to 8, never the zero that means no copy. The id may still belong to no
                // existing copy.
                const std::uint64_t source = in.u8() % 8 + 1;
                const std::uint64_t destination = manager.findTileCopyId(in.u16(), in.u16());
                tileOperations.push_back(Prism::FramebufferManager::makeTileReintepretation(
                    source, in.u8() & 3, in.u8() & 7, destination, in.u8() & 3, in.u8() & 7, in.u8() & 1, true, shift,
                    mask, in.u32(), in.u8()));
                break;
            }
            case 16: {
                targets.grow = in.u8() & 1;
                // Scales from 0.5 to 4.0 in half steps: byte 10 gives (2 + 1) * 0.5 = 1.5.
                const float scale = float(in.u8() % 8 + 1) * 0.5f;
                const auto& recording = manager.performOperations(factory, pool, &storage, tileOperations, targets,
                                                                  scale, scale, in.u8(), 0, false);
                for (const auto& copy : recording.copies) {
                    if (copy.rect[2] > 16384.0f || copy.rect[3] > 16384.0f) std::abort();
                }
                for (const auto& tileCopy : manager.tileCopies) {
                    const auto& copy = tileCopy.second;
                    // A copy that is going to be used must fit the texture allotted to it; skipped
                    // copies and those without a texture are exempt.
                    if (copy.hasTexture && !copy.skip &&
                        (copy.width > copy.textureWidth || copy.height > copy.textureHeight)) {
                        std::abort();
                    }
                }
                // Performed operations are dropped so that the next case 16 does not run them
                // again.
                tileOperations.clear();
                // Clearing only on some inputs lets tile copies live on into later steps.
                if (in.u8() & 1) manager.clearUsedTileCopies();
                break;
            }
            default: manager.synchronizeRegionsTMEM(); break;
        }
    }
    return 0;
}
