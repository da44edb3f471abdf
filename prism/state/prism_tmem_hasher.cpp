// Texture hashing over TMEM and the texture manager's upload bookkeeping.
#include "prism/prism_tmem_hasher.hpp"

#include <algorithm>
#include <bitset>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "prism/prism_load_types_json.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_texture_cache_interface.hpp"

namespace Prism {

namespace {

constexpr std::int64_t tmemBytes = 4096;

// Streams selected TMEM bytes into one XXH3 state. The version tests choose which bytes are fed
// and in what order, so altering one changes the hashes of that version. The object keeps a
// pointer to TMEM and a reference to the tile, and both must outlive it.
class Hasher {
public:
    Hasher(const std::uint8_t* tmem, const LoadTile& tile, std::uint32_t tlut, std::uint32_t version)
        : tmem_(tmem), tile_(tile), version_(version), usesTLUT_(tlut != 0) {
        XXH3_64bits_reset(&state_);
        rgba32_ = tile.siz == 3 && tile.fmt == 0;
        // 32-bit RGBA texels are split across the two halves of TMEM, and palettes occupy the
        // upper half. In these cases texel addresses wrap at 2048 instead of 4096; for palettes
        // this applies from version 3 on.
        area_ = (rgba32_ || (version > 2 && usesTLUT_)) ? 2048 : 4096;
    }

    std::int64_t area() const { return area_; }
    bool rgba32() const { return rgba32_; }

    // Small pieces (rows, palette entries) are gathered before they reach
    // the hash: one update per piece costs more than the bytes.
    // A piece as large as the staging buffer goes to the hash directly.
    void feed(const void* bytes, std::size_t count) {
        // Staged bytes go out first, since the hash depends on byte order.
        if (count >= sizeof(staging_)) {
            flush();
            XXH3_64bits_update(&state_, bytes, count);
            return;
        }
        // With 1000 bytes staged, a piece of 24 still fits the 1024-byte buffer, while one of 32
        // forces a flush.
        if (count > sizeof(staging_) - staged_) flush();
        std::memcpy(staging_ + staged_, bytes, count);
        staged_ += count;
    }
    void flush() {
        if (staged_ > 0) XXH3_64bits_update(&state_, staging_, staged_);
        staged_ = 0;
    }
    // Feeds the value's bytes as they lie in memory, so the width of its type is part of the hash.
    // Changing a field from 16 to 32 bits would change every result.
    template <typename T>
    void feedValue(T value) {
        feed(&value, sizeof(value));
    }

    // Feeds TMEM bytes [base + address, base + address + count), collecting
    // the palette entries they use.
    void feedTMEM(std::int64_t base, std::int64_t address, std::int64_t count) {
        if (count <= 0) return;
        const std::uint8_t* p = tmem_ + base + address;
        feed(p, std::size_t(count));
        // From version 5 on, the palette indices are noted so that palette() can leave out unused
        // entries. A 4-bit texture holds two indices per byte: 0x3A marks entries 10 and 3.
        if (version_ > 4 && usesTLUT_) {
            if (tile_.siz != 0) {
                for (std::int64_t i = 0; i < count; i++) used_.set(p[i]);
            } else {
                for (std::int64_t i = 0; i < count; i++) {
                    used_.set(p[i] & 15);
                    used_.set(p[i] >> 4);
                }
            }
        }
    }

    // One range of texel bytes, wrapping at the texel area.
    void range(std::int64_t address, std::int64_t base, std::int64_t length, bool odd) {
        if (length <= 0) return;
        // With an area of 2048, address 2000 and length 100, 48 bytes are fed up to the end and 52
        // from the start. The second part is capped at the original address, so an overlong range
        // covers the area once and no byte twice. The part before the wrap is fed in stored order
        // even for odd rows.
        if (address + length > area_) {
            feedTMEM(base, address, area_ - address);
            const std::int64_t rest = std::min(address, address + length - area_);
            address = 0;
            length = rest;
        }
        if (odd && version_ > 3) {
            // Odd rows hold each word with its 32-bit halves exchanged: the
            // last partial word is read from the halves as stored.
            const std::int64_t whole = length & ~std::int64_t(7);
            feedTMEM(base, address, whole);
            address += whole;
            const std::int64_t r = length & 7;
            // With 6 bytes left, the first four texel bytes lie at offsets 4 to 7 and the other
            // two at offsets 0 and 1. With 3 left, they lie at offsets 4 to 6. Callers pass
            // addresses that are multiples of 8, so reading the whole word's span stays inside the
            // area.
            if (r > 4) {
                feedTMEM(base, address, r - 4);
                feedTMEM(base, address + 4, 4);
            } else if (r >= 1) {
                feedTMEM(base, address + 4, r);
            }
        } else {
            feedTMEM(base, address, length);
        }
    }

    // Must run after all texels are fed, because used_ is filled by feedTMEM(). Each palette entry
    // takes 8 bytes in TMEM, so 256 entries fill the upper 2048 bytes.
    void palette(std::uint8_t palette) {
        if (tile_.siz != 0) {
            // Up to version 4 no indices are collected, so the entire upper half enters the hash,
            // including entries the texture never uses.
            if (version_ <= 4) {
                feedTMEM(2048, 0, 2048);
                return;
            }
            for (std::size_t e = 0; e < 256; e++) {
                if (used_.test(e)) feed(tmem_ + 2048 + 8 * e, 8);
            }
            return;
        }
        // The descriptor's palette field is four bits wide.
        const std::int64_t base = 2048 + std::int64_t(palette & 0xF) * 128;
        // Palette 3 starts at 2048 + 3 * 128 = 2432. When all sixteen entries are used, the single
        // 128-byte feed gives the same byte sequence as sixteen separate ones and therefore the
        // same hash.
        bool all = true;
        for (std::size_t e = 0; e < 16; e++) all = all && used_.test(e);
        if (version_ <= 4 || all) {
            feed(tmem_ + base, 128);
            return;
        }
        for (std::size_t e = 0; e < 16; e++) {
            if (used_.test(e)) feed(tmem_ + base + 8 * std::int64_t(e), 8);
        }
    }

    // Without the flush, the bytes still in the staging buffer would be missing from the result.
    std::uint64_t digest() {
        flush();
        return XXH3_64bits_digest(&state_);
    }

private:
    const std::uint8_t* tmem_;
    const LoadTile& tile_;
    std::uint32_t version_;
    bool usesTLUT_;
    bool rgba32_ = false;
    std::int64_t area_ = 4096;
    // Palette indices seen in the texels so far; it stays empty without a palette or before
    // version 5.
    std::bitset<256> used_;
    XXH3_state_t state_;
    std::size_t staged_ = 0;
    std::uint8_t staging_[1024];
};

}  // namespace

// Feeds the texels, then the palette, then the describing values. This order is part of the hash
// and must stay fixed within a version.
std::uint64_t TMEMHasher::hash(const std::uint8_t* tmem, const LoadTile& tile, std::uint16_t width,
                               std::uint16_t height, std::uint32_t tlut, std::uint32_t version) {
    Hasher h(tmem, tile, tlut, version);
    const std::int64_t area = h.area();
    // The tile's TMEM address counts 8-byte words. Word 256 is byte 2048, which the mask turns
    // into 0 when the area is 2048. The mask works because both areas are powers of two.
    const std::int64_t start = (std::int64_t(tile.tmem) * 8) & (area - 1);
    // A 32-bit RGBA texel has two bytes in each half, so a row is measured per half. A width of 32
    // gives 16 bytes at size 0, 32 at size 1, and 64 at size 2 or for RGBA32. A single 4-bit texel
    // would round down to zero and is raised to one byte.
    const int shift = h.rgba32() ? 2 : (tile.siz & 3);
    const std::int64_t lastRowBytes = std::max<std::int64_t>(1, (std::int64_t(width) << shift) >> 1);
    const std::int64_t stride = std::int64_t(tile.line) * 8;
    // Rows without padding between them can be fed as one range: 64-byte rows with a 64-byte
    // stride and height 4 give 64 + 64 * 3 = 256 bytes. Version 1 and below take this road even
    // with padding, which then enters the hash.
    if (version <= 1 || lastRowBytes >= stride) {
        // A zero height leaves less than one row: nothing is fed.
        const std::int64_t length = lastRowBytes + stride * (std::int64_t(height) - 1);
        h.range(start, 0, length, false);
        if (h.rgba32()) h.range(start, 2048, length, false);
    } else if (height > 0) {
        // Padding between rows is skipped, so leftover bytes there do not make equal textures
        // differ. Each row start wraps on its own, and the row's parity tells range() about the
        // exchanged halves.
        for (std::int64_t i = 0; i < height; i++) h.range((start + i * stride) & (area - 1), 0, lastRowBytes, (i & 1) != 0);
        if (h.rgba32()) {
            for (std::int64_t i = 0; i < height; i++) {
                h.range((start + i * stride) & (area - 1), 2048, lastRowBytes, (i & 1) != 0);
            }
        }
    }
    if (tlut != 0) h.palette(tile.palette);
    // The same bytes read with another size, format or stride are another texture, so these values
    // are hashed too. The tile's TMEM address and palette number are not fed themselves; they only
    // select bytes.
    h.feedValue(width);
    h.feedValue(height);
    h.feedValue(tlut);
    h.feedValue(tile.line);
    h.feedValue(tile.siz);
    h.feedValue(tile.fmt);
    return h.digest();
}

// Names an upload by the raw bytes of one TMEM range, whereas uploadTexture() hashes what a tile
// samples. The range serves only for the hash: the cache is handed all of TMEM, with an empty tile
// and no palette mode.
std::uint64_t TextureManager::uploadTMEM(State* state, const LoadTile& tile, TextureCacheInterface* cache,
                                         std::uint64_t creationFrame, std::uint16_t byteStart,
                                         std::uint16_t byteCount, std::uint16_t width, std::uint16_t height,
                                         std::uint32_t tlut) {
    const std::uint8_t* tmem = state->rdp->TMEM.data();
    // Only bytes inside TMEM are read; the range's own numbers still name it.
    const std::size_t first = std::min<std::size_t>(byteStart, tmemBytes);
    // A start of 4000 with a count of 200 reads 96 bytes. A start of 5000 is clamped to 4096 and
    // reads none.
    const std::size_t count = std::min<std::size_t>(byteCount, tmemBytes - first);
    XXH3_state_t xs;
    XXH3_64bits_reset(&xs);
    XXH3_64bits_update(&xs, tmem + first, count);
    XXH3_64bits_update(&xs, &byteStart, sizeof(byteStart));
    XXH3_64bits_update(&xs, &byteCount, sizeof(byteCount));
    const std::uint64_t h = XXH3_64bits_digest(&xs);
    // The insertion succeeds the first time a hash is seen, so repeated loads of the same content
    // queue no second upload until removeHashes() forgets it.
    if (uploadedHashes.insert(h).second && cache != nullptr) {
        cache->queueGPUUploadTMEM(h, creationFrame, tmem, int(tmemBytes), width, height, 0, LoadTile{}, false);
    }
    if (!state->textureDumpPath.empty() && width > 0 && width <= 4096 && height > 0 && height <= 4096) {
        dumpTexture(h, state, tile, width, height, tlut);
    }
    return h;
}

// The tile and palette mode go to the cache along with all of TMEM, since the raw bytes alone do
// not say how to decode them. The returned hash is the texture's key whether or not an upload was
// queued.
std::uint64_t TextureManager::uploadTexture(State* state, const LoadTile& tile, TextureCacheInterface* cache,
                                            std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                            std::uint32_t tlut) {
    const std::uint8_t* tmem = state->rdp->TMEM.data();
    const std::uint64_t h = TMEMHasher::hash(tmem, tile, width, height, tlut, TMEMHasher::CurrentHashVersion);
    if (uploadedHashes.insert(h).second && cache != nullptr) {
        cache->queueGPUUploadTMEM(h, creationFrame, tmem, int(tmemBytes), width, height, tlut, tile, true);
    }
    if (!state->textureDumpPath.empty()) dumpTexture(h, state, tile, width, height, tlut);
    return h;
}

namespace {

// Files that cannot be opened are skipped; a failed write stays in the
// stream's error state.
void writeBytes(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return;
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& j) {
    std::ofstream out(path, std::ios::trunc);
    if (!out.is_open()) return;
    out << j.dump(4) << '\n';
}

// The RDRAM bytes [start, start + count) clamped to the RDRAM in use: 8 MiB,
// or the whole guest window with extended RDRAM on. A range wholly outside
// writes no file.
void writeRDRAM(const State* state, const std::filesystem::path& path, std::int64_t start, std::int64_t count) {
    constexpr std::int64_t consoleRDRAM = std::int64_t(8) << 20, guestWindow = 0x20000000;
    // The limit is 8388608 bytes without extended RDRAM. A range of 1000 bytes from 8388000 is
    // then cut to 608.
    const std::int64_t size = state->extended.extendedRDRAM ? guestWindow : consoleRDRAM;
    if (state->rdram == nullptr || start < 0 || start >= size || count <= 0) return;
    const std::int64_t end = std::min(size, start + count);
    writeBytes(path, state->rdram + start, std::size_t(end - start));
}

nlohmann::json operationJSON(const LoadOperation& op) {
    nlohmann::json j;
    to_json(j, op);
    return j;
}

}  // namespace

// Writes the TMEM image, the source memory of the texture and palette, and JSON descriptions under
// one common name. Each hash is dumped once; removeHashes() does not reset this, so a texture
// uploaded again is not written again.
void TextureManager::dumpTexture(std::uint64_t hash, State* state, const LoadTile& tile, std::uint16_t width,
                                 std::uint16_t height, std::uint32_t tlut) {
    if (!dumpedHashes.insert(hash).second) return;
    char name[48];
    // The name is 16 hex digits, ".v" and at most ten version digits, which fits the buffer with
    // its terminator.
    std::snprintf(name, sizeof(name), "%016" PRIx64 ".v%u", hash, TMEMHasher::CurrentHashVersion);
    const std::filesystem::path& folder = state->textureDumpPath;
    const auto file = [&](const char* suffix) { return folder / (std::string(name) + suffix); };
    const RDP& rdp = *state->rdp;

    writeBytes(file(".tmem"), rdp.TMEM.data(), rdp.TMEM.size());

    // The texture's last load.
    const LoadOperation& op = rdp.loadOperationsTMEM[tile.tmem & 0x1FF];
    const int textureSiz = op.texture.siz & 3;
    // Bytes per row of the source image in guest memory: the shift counts half-bytes, so a width
    // of 64 at size 2 gives 128.
    std::int64_t rowBytes = (std::int64_t(op.texture.width) << textureSiz) >> 1;
    const std::int64_t x = ((std::int64_t(op.tile.uls / 4)) << textureSiz) >> 1;
    std::int64_t start = 0, loadBytes = 0;
    switch (op.type) {
        case LoadOperation::Type::Block:
            start = std::int64_t(op.texture.address) + rowBytes * op.tile.ult + x;
            // Converts the texel span to whole 8-byte words. At size 2, texels 0 to 1023 give
            // (1023 >> 2) * 8 + 8 = 2048 bytes.
            loadBytes = ((std::int64_t(op.tile.lrs) - op.tile.uls) >> (4 - (op.tile.siz & 3))) * 8 + 8;
            rowBytes = std::max<std::int64_t>(rowBytes, std::int64_t(tile.line) * 8);
            break;
        case LoadOperation::Type::Tile:
            // Tile coordinates are in quarter texels, and both end rows are included. An upper
            // edge of 8 and a lower edge of 124 cover rows 2 to 31, which is 30 full source rows.
            start = std::int64_t(op.texture.address) + rowBytes * (op.tile.ult / 4) + x;
            loadBytes = (std::int64_t(op.tile.lrt / 4) - op.tile.ult / 4 + 1) * rowBytes;
            break;
        case LoadOperation::Type::TLUT:
            start = op.texture.address;
            // A palette load gives no texel extent here, so the dumped length rests on texBytes
            // alone.
            loadBytes = 0;
            break;
    }
    const std::int64_t texBytes =
        std::max<std::int64_t>((std::int64_t(width) << (tile.siz & 3)) >> 1, rowBytes) * std::int64_t(height);
    if (texBytes != 0 || loadBytes != 0) {
        // The larger extent is written, so the file covers both what was loaded and what the
        // texture's own size spans.
        writeRDRAM(state, file(".rice.rdram"), start, std::max(texBytes, loadBytes));
        writeJSON(file(".rice.json"), operationJSON(op));
    }

    // Its palette: the one palette load of 8-bit textures, or the 4-bit
    // palette's own sixteen entries.
    if (tlut != 0) {
        // Load operations are indexed by TMEM word. Palettes begin at word 256, and each 4-bit
        // palette spans 16 words, so palette 3 is found at index 304.
        const LoadOperation& p = rdp.loadOperationsTMEM[(tile.siz & 3) != 0 ? 256 : 256 + (tile.palette & 0xF) * 16];
        const int paletteSiz = p.texture.siz & 3;
        const std::int64_t prow = (std::int64_t(p.texture.width) << paletteSiz) >> 1;
        // Counts 8 bytes per entry across the row, plus the source rows between the two edges. On
        // a single row, coordinates 0 to 1020 give 255 * 8 + 8 = 2048.
        const std::int64_t palBytes = (std::int64_t(p.tile.lrs / 4) - p.tile.uls / 4) * 8 +
                                      prow * (std::int64_t(p.tile.lrt / 4) - p.tile.ult / 4) + 8;
        if (palBytes != 0) {
            const std::int64_t paletteStart = std::int64_t(p.texture.address) + (p.tile.ult / 4) * prow +
                                              ((std::int64_t(p.tile.uls / 4) << paletteSiz) >> 1);
            writeRDRAM(state, file(".rice.palette.rdram"), paletteStart, palBytes);
            writeJSON(file(".rice.palette.json"), operationJSON(p));
        }
    }

    nlohmann::json tileJSON;
    to_json(tileJSON, tile);
    writeJSON(file(".tile.json"),
              nlohmann::json{{"tile", std::move(tileJSON)}, {"width", width}, {"height", height},
                             {"tlut", paletteModeName(tlut)}});
}

// Registers a texture that has a size but no content: the cache receives a null pointer with zero
// bytes. The caller supplies the hash, since there is nothing to compute it from, and no dump is
// made.
void TextureManager::uploadEmpty(State*, TextureCacheInterface* cache, std::uint64_t creationFrame,
                                 std::uint16_t width, std::uint16_t height, std::uint64_t hash) {
    if (uploadedHashes.insert(hash).second && cache != nullptr) {
        cache->queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile{}, false);
    }
}

// Once forgotten, a hash can be queued for upload again. Hashes that were never recorded are
// ignored.
void TextureManager::removeHashes(const std::vector<std::uint64_t>& hashes) {
    for (std::uint64_t h : hashes) uploadedHashes.erase(h);
}

}  // namespace Prism
