/*
 * Turns the bytes of a low-mip cache file into GPU textures with their copies recorded. The parser
 * first walks the records in file order on the CPU, carrying one running offset from record to
 * record, and gives up on the whole file at the first bad one. Only then does setLowMipCache
 * upload the file in one piece, create a texture for each path the table lacks, and record the
 * copies from the offsets the parser found. Whatever can fail comes before the first command, so
 * the caller's table, total and command list change together or stay as they were.
 */
#include "prism_low_mip_cache.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include "prism/prism_texture_cache.hpp"
#include "prism_dds.hpp"

namespace Prism {

namespace {

using dds::ceilDiv;
using dds::fullChainLength;

// The fixed part of a record: magic, version, width, height, format, level
// count and path length, 4 bytes each.
constexpr std::uint64_t RecordHeaderSize = 28;

// Puts the value together from single bytes, lowest first, so neither the alignment of p nor the
// byte order of the machine matters: 01 02 00 00 reads as 513.
std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads the record at offset into record, or gives the reason it is bad.
// offset moves past the record's last level.
const char* readRecord(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide, std::uint64_t& offset,
                       LowMipCacheRecord& record) {
    // The caller passes an offset below byteCount, so this subtraction cannot wrap. Comparing the
    // remaining bytes also avoids adding to an offset that might overflow.
    if (byteCount - offset < RecordHeaderSize) {
        return "record header runs past the end of the file";
    }
    const std::uint8_t* header = bytes + offset;
    if (std::memcmp(header, ReplacementMipmapCacheHeaderMagic.data(), 4) != 0) {
        return "record has the wrong magic";
    }
    // Older versions, 0 included, pass and are read with the same field layout.
    if (readU32(header + 4) > ReplacementMipmapCacheHeaderVersion) {
        return "record version is above 3";
    }
    const std::uint32_t width = readU32(header + 8);
    const std::uint32_t height = readU32(header + 12);
    const std::uint32_t dxgiFormat = readU32(header + 16);
    const std::uint32_t mipCount = readU32(header + 20);
    const std::uint32_t pathLength = readU32(header + 24);
    // Each level has a 4-byte size and a 4-byte pitch, hence 8. The product needs 64 bits:
    // 0x20000000 levels would wrap to 0 in 32 bits and pass the next check.
    const std::uint64_t arraysAndPath = std::uint64_t(mipCount) * 8 + pathLength;
    if (byteCount - offset - RecordHeaderSize < arraysAndPath) {
        return "record arrays or path run past the end of the file";
    }
    const std::uint8_t* sizes = header + RecordHeaderSize;
    const std::uint8_t* pitches = sizes + std::uint64_t(mipCount) * 4;
    const char* path = reinterpret_cast<const char*>(pitches + std::uint64_t(mipCount) * 4);
    // The path has no terminator in the file, so its length comes from the header. Backslashes are
    // replaced here so that both spellings of a path compare equal in the duplicate check and in
    // the texture table.
    record.path.assign(path, pathLength);
    std::replace(record.path.begin(), record.path.end(), '\\', '/');
    offset += RecordHeaderSize + arraysAndPath;

    record.format = dds::renderFormatFromDXGI(dxgiFormat);
    if (record.format == rhi::RenderFormat::UNKNOWN) {
        return "record format has no GPU format";
    }
    if (mipCount == 0) {
        return "record has no levels";
    }
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
        return "record side is 0 or larger than the largest texture";
    }
    // Besides rejecting impossible chains, this bounds the resize below and keeps the shifts by i
    // under 32. A 256 x 64 texture may have at most 9 levels.
    if (mipCount > fullChainLength(width, height)) {
        return "record has more levels than its sides allow";
    }
    record.width = width;
    record.height = height;
    const std::uint32_t block = dds::blockSide(record.format);
    const std::uint32_t formatSize = rhi::RenderFormatSize(record.format);
    record.levels.resize(mipCount);
    record.memorySize = 0;
    for (std::uint32_t i = 0; i < mipCount; i++) {
        LowMipCacheLevel& level = record.levels[i];
        level.width = std::max<std::uint32_t>(width >> i, 1);
        level.height = std::max<std::uint32_t>(height >> i, 1);
        level.size = readU32(sizes + std::uint64_t(i) * 4);
        level.rowPitch = readU32(pitches + std::uint64_t(i) * 4);
        // Level data starts at the next multiple of 512. With a 28-byte header, two levels (16
        // bytes) and a 20-byte path, a record at 0 ends its arrays at 64 and its first level
        // starts at 512; if that level is 1000 bytes, the second starts at 1536.
        level.offset = (offset + 511) / 512 * 512;
        // Rounding up can carry the offset past the end of the file, so that is tested before the
        // subtraction, which would otherwise wrap.
        if (level.offset > byteCount || byteCount - level.offset < level.size) {
            return "record level runs past the end of the file";
        }
        // Rows are counted in blocks for compressed formats: 10 texels with blocks of 4 make 3
        // blocks, which at 8 bytes a block is 24 bytes.
        const std::uint64_t rowBytes = ceilDiv(level.width, block) * formatSize;
        const std::uint64_t rows = ceilDiv(level.height, block);
        if (level.rowPitch < rowBytes) {
            return "record level pitch is below its row bytes";
        }
        if (level.rowPitch % formatSize != 0 || level.offset % formatSize != 0) {
            return "record level rows do not start on whole texels";
        }
        // The last row must also be there at full pitch, not just its texels. The product is taken
        // in 64 bits, so a huge pitch cannot wrap below the size.
        if (rows * level.rowPitch > level.size) {
            return "record level size does not cover its rows";
        }
        // The copy takes its pitch in texels. A pitch of 256 bytes with 8-byte blocks of side 4
        // gives 32 blocks, or 128 texels; the remainder test above makes the division exact.
        level.rowWidth = std::uint32_t(ceilDiv(level.rowPitch, formatSize) * block);
        // The next level is aligned from this end. After the last level the next record follows
        // directly, without alignment.
        offset = level.offset + level.size;
        record.memorySize += level.size;
    }
    return nullptr;
}

}  // namespace

// Reads records until the offset reaches the end exactly, which the level checks guarantee it
// cannot pass. An empty file gives no records and no error.
LowMipCacheParse parseLowMipCache(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide) {
    LowMipCacheParse parse;
    if (byteCount > dds::MaxImageBytes) {
        parse.error = "file is larger than 2 GiB - 1";
        return parse;
    }
    std::unordered_set<std::string> paths;
    std::uint64_t offset = 0;
    LowMipCacheRecord record;
    while (offset < byteCount) {
        const std::uint64_t start = offset;
        if (const char* error = readRecord(bytes, byteCount, maxSide, offset, record)) {
            // Records that were already read are dropped too, so a failed parse does not hand out
            // part of a file.
            parse.records.clear();
            parse.error = error;
            parse.errorOffset = start;
            return parse;
        }
        // The set takes its own copy of the path before the record is moved away. A later
        // duplicate has still been checked in full, so a bad one fails the file even though a good
        // one is ignored.
        if (paths.insert(record.path).second) {
            parse.records.push_back(std::move(record));
        }
        // The record may have been moved from, so it is reset before the next read fills it.
        record = LowMipCacheRecord();
    }
    return parse;
}

// Returns true when the file was taken in, including when it is empty or adds nothing new. The
// copies read from dstUploadBuffer when the command list executes, so the caller must keep that
// buffer alive until then.
bool TextureCache::setLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                                  std::uint64_t byteCount, std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer,
                                  std::unordered_map<std::string, LowMipCacheTexture>& lowMipCacheTextures, std::uint64_t& totalMemory) {
    // Textures created here until they enter the table; a failure destroys
    // them all and leaves the table, the total and the command list as they
    // were.
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> created;
    std::vector<const LowMipCacheRecord*> sources;
    try {
        if (byteCount == 0) {
            return true;  // no records
        }
        if (bytes == nullptr) {
            return false;
        }
        const LowMipCacheParse parse = parseLowMipCache(bytes, byteCount, device->getCapabilities().maxTextureDimension2D);
        if (!parse.ok()) {
            return false;
        }

        // The whole file goes to the GPU as it is; levels are copied from the
        // same offsets.
        std::unique_ptr<rhi::RenderBuffer> buffer = device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(byteCount));
        if (!buffer->isValid()) {
            return false;
        }
        void* mapped = buffer->map();
        if (mapped == nullptr) {
            return false;
        }
        std::memcpy(mapped, bytes, byteCount);
        buffer->unmap();

        std::uint64_t addedMemory = 0;
        for (const LowMipCacheRecord& record : parse.records) {
            // A path already in the table keeps its texture, so caches loaded earlier take
            // precedence over later ones.
            if (lowMipCacheTextures.find(record.path) != lowMipCacheTextures.end()) {
                continue;
            }
            auto texture = std::make_unique<Texture>();
            const std::uint32_t mipCount = std::uint32_t(record.levels.size());
            texture->gpuTexture = device->createTexture(rhi::RenderTextureDesc::Texture2D(record.width, record.height, mipCount, record.format));
            if (!texture->gpuTexture->isValid()) {
                return false;
            }
            texture->format = record.format;
            texture->width = record.width;
            texture->height = record.height;
            texture->mipmaps = mipCount;
            texture->memorySize = record.memorySize;
            addedMemory += record.memorySize;
            created.emplace_back(record.path, std::move(texture));
            // Points into parse.records, which is const and lives to the end of the try block, so
            // the pointer stays valid through the copy loop.
            sources.push_back(&record);
        }
        // Handed over after the last texture was created, so the early returns above leave the
        // caller's buffer alone. It is replaced even when no record was new.
        dstUploadBuffer = std::move(buffer);
        if (created.empty()) {
            return true;
        }

        // The table's nodes are made first and its buckets reserved, so that
        // nothing throws once commands are recorded; the merge only moves.
        std::unordered_map<std::string, LowMipCacheTexture> staged;
        for (const auto& [path, texture] : created) {
            // The staged entry holds a plain pointer while created still owns the texture, so a
            // throw here frees it once. The parser removed duplicate paths, so each emplace
            // succeeds and the two containers match.
            staged.emplace(path, LowMipCacheTexture{texture.get(), false});
        }
        lowMipCacheTextures.reserve(lowMipCacheTextures.size() + staged.size());
        std::vector<rhi::RenderTextureBarrier> barriers;
        barriers.reserve(created.size());
        for (const auto& [path, texture] : created) {
            barriers.push_back({texture->gpuTexture.get(), rhi::RenderTextureLayout::COPY_DEST});
        }

        // One call moves the new textures to the copy layout, which must come before the copies
        // that write to them.
        commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
        for (std::size_t t = 0; t < created.size(); t++) {
            const LowMipCacheRecord& record = *sources[t];
            const rhi::RenderTexture* gpuTexture = created[t].second->gpuTexture.get();
            for (std::uint32_t i = 0; i < record.levels.size(); i++) {
                const LowMipCacheLevel& level = record.levels[i];
                // The buffer is a byte copy of the file, so the level's file offset serves
                // directly as its place in the buffer.
                commandList->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(gpuTexture, i),
                                               rhi::RenderTextureCopyLocation::PlacedFootprint(dstUploadBuffer.get(), record.format,
                                                                                               level.width, level.height, 1,
                                                                                               level.rowWidth, level.offset));
            }
        }
        // None of the staged paths is in the table, as the lookup above skipped those that were,
        // so every node moves over and staged ends up empty.
        lowMipCacheTextures.merge(staged);
        for (auto& [path, texture] : created) {
            (void)texture.release();  // owned by the table now
        }
        totalMemory += addedMemory;
        return true;
    } catch (const std::bad_alloc&) {
        // Memory ran out: the file is unreadable, like a bad one.
        return false;
    }
}

}  // namespace Prism
