/*
 * Tracks the guest memory that framebuffers cover, finds CPU writes to it by hashing, and plans
 * the GPU work that follows. checkRAM() reports changed records, uploadRAM() turns them into
 * operations or discards, and performDiscards() erases records, which ends the life of pointers to
 * them. Loads from a framebuffer become TMEM regions that checkRegionsTMEM() later matches against
 * a read. Tile operations must pass through setupOperations() before recordOperations(), which
 * reads the sizes and flags left in the tile copies.
 */
#include "prism/prism_framebuffer_manager.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xxhash.h>

namespace Prism {

namespace {

// The bytes of [address, address + size) that lie inside guest memory.
std::size_t boundedSize(std::uint32_t address, std::uint32_t size, std::uint32_t rdramSize) {
    if (address >= rdramSize) {
        return 0;
    }
    return std::size_t(std::min<std::uint64_t>(size, rdramSize - address));
}

std::uint64_t hashRAM(const Framebuffer& fb, const std::uint8_t* rdram, std::uint32_t rdramSize) {
    const std::size_t bytes = boundedSize(fb.addressStart, fb.RAMBytes, rdramSize);
    return XXH3_64bits(bytes > 0 ? rdram + fb.addressStart : nullptr, bytes);
}

// Both ranges are half-open, so [0, 32) and [32, 64) do not overlap.
bool overlapsRange(std::uint64_t aStart, std::uint64_t aEnd, std::uint64_t bStart, std::uint64_t bEnd) {
    return aStart < bEnd && bStart < aEnd;
}

} // namespace

// Creates the record if there is none. The pointer survives the adding of other records, since
// unordered_map does not move its elements, and ends when this record is erased.
Framebuffer* FramebufferManager::get(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                     std::uint32_t height) {
    Framebuffer& fb = framebuffers[address];
    fb.widthChanged = width != fb.width;
    fb.sizChanged = siz != fb.siz;
    // With the same width and pixel size the height only grows, until resetTracking() clears
    // maxHeight: a 240-row record asked for 100 rows stays at 240. Another width or size takes the
    // requested height as it is and zeroes loadedHeight.
    if (!fb.widthChanged && !fb.sizChanged) {
        height = std::max(height, fb.maxHeight);
    } else {
        fb.loadedHeight = 0;
    }
    fb.maxHeight = height;
    fb.height = height;
    fb.siz = siz;
    fb.width = width;
    fb.addressStart = address;
    fb.addressEnd = std::uint32_t(address + std::uint64_t(fb.imageRowBytes(width)) * height);
    return &fb;
}

Framebuffer* FramebufferManager::find(std::uint32_t address) {
    auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

// An overlap is enough; the record need not contain the whole range. On equal timestamps the one
// visited later wins, in the map's unspecified order.
Framebuffer* FramebufferManager::findMostRecentContaining(std::uint32_t start, std::uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, fb] : framebuffers) {
        if (fb.overlaps(start, end) && (best == nullptr || fb.lastWriteTimestamp >= best->lastWriteTimestamp)) {
            best = &fb;
        }
    }
    return best;
}

// Flags the other records that share memory with a write. With a null `written`, every overlapping
// record is flagged.
void FramebufferManager::changeRAM(const Framebuffer* written, std::uint32_t start, std::uint32_t end) {
    for (auto& [address, fb] : framebuffers) {
        if (&fb != written && fb.overlaps(start, end)) {
            fb.rdramChanged = true;
        }
    }
}

void FramebufferManager::storeRAM(FramebufferStorage& storage, const std::uint8_t* rdram, std::uint32_t rdramSize,
                                  std::uint32_t pairIndex) const {
    for (const auto& [address, fb] : framebuffers) {
        const std::size_t bytes = boundedSize(fb.addressStart, fb.RAMBytes, rdramSize);
        storage.store(pairIndex, fb.addressStart, bytes > 0 ? rdram + fb.addressStart : nullptr,
                      std::uint32_t(bytes));
    }
}

// The pointers put out are usable until their records are discarded. With updateHashes false the
// stored hash stays, so the next check compares against the same old contents and reports the
// change again.
void FramebufferManager::checkRAM(const std::uint8_t* rdram, std::uint32_t rdramSize,
                                  std::vector<Framebuffer*>& changedOut, bool updateHashes) {
    changedOut.clear();
    for (auto& [address, fb] : framebuffers) {
        const std::uint64_t hash = hashRAM(fb, rdram, rdramSize);
        if (hash != fb.RAMHash) {
            changedOut.push_back(&fb);
            if (updateHashes) {
                fb.RAMHash = hash;
            }
        }
    }
}

void FramebufferManager::uploadRAM(FramebufferChangeFactory& factory, Framebuffer* const* framebufferList,
                                   std::size_t count, FramebufferChangePool& pool, const std::uint8_t* rdram,
                                   std::uint32_t rdramSize, bool allowDiscards,
                                   std::vector<FramebufferOperation>& operationsOut,
                                   std::vector<std::uint32_t>& discardsOut, bool usesHDR) {
    operationsOut.clear();
    for (std::size_t i = 0; i < count; i++) {
        Framebuffer* fb = framebufferList[i];
        const FramebufferChange::Type type =
            fb->lastWriteFmt == 5 ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
        FramebufferChange* change = pool.use(factory, type, fb->width, fb->height, usesHDR);
        const std::size_t available = fb->addressStart < rdramSize ? rdramSize - fb->addressStart : 0;
        const std::uint8_t* bytes = available > 0 ? rdram + fb->addressStart : nullptr;
        const std::uint32_t changed =
            fb->copyRAMToNativeAndChanges(change, bytes, available, 0, fb->height, fb->lastWriteFmt, false);
        // Turns a pixel count into bytes: 100 pixels are 50 bytes at siz 0, 200 at siz 2 and 400
        // at siz 3. The sum runs in 64 bits and is capped, so modifiedBytes cannot overflow.
        const std::int64_t modified = std::int64_t(fb->modifiedBytes) + ((std::int64_t(changed) << fb->siz) >> 1);
        fb->modifiedBytes = std::int32_t(std::min<std::int64_t>(modified, INT32_MAX));
        // Once the overwritten bytes reach a quarter of RAMBytes, the record is listed for discard
        // instead of patched; for 153600 bytes the limit is 38400. discardsOut is appended to, and
        // the record stays until the caller passes the list to performDiscards().
        if (allowDiscards && std::uint32_t(fb->modifiedBytes) >= fb->RAMBytes / 4) {
            discardsOut.push_back(fb->addressStart);
        } else {
            FramebufferOperation operation;
            operation.type = FramebufferOperation::Type::WriteChanges;
            operation.address = fb->addressStart;
            operation.changeId = change->id;
            operationsOut.push_back(operation);
        }
    }
}

void FramebufferManager::performDiscards(const std::vector<std::uint32_t>& addresses) {
    for (std::uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

// What a record holds on to: the RAM bytes snapshotted and hashed at each
// check, and the rows of its extent that an upload swaps into its scratch.
std::uint64_t FramebufferManager::trackedBytes(const Framebuffer& fb) {
    return std::max<std::uint64_t>(fb.RAMBytes, std::uint64_t(fb.imageRowBytes(fb.width)) * fb.height);
}

void FramebufferManager::boundTracking(std::size_t maxCount, std::uint64_t maxBytes,
                                       std::vector<std::uint32_t>& discardsOut) {
    std::uint64_t totalBytes = 0;
    for (const auto& [address, fb] : framebuffers) {
        totalBytes += trackedBytes(fb);
    }
    if (framebuffers.size() <= maxCount && totalBytes <= maxBytes) {
        return;
    }
    // Copied out first because the map cannot be sorted, and because erasing an element while
    // walking the map would invalidate the walk's iterator.
    struct Candidate {
        std::uint64_t timestamp;
        std::uint32_t address;
        std::uint64_t bytes;
    };
    std::vector<Candidate> byAge;
    byAge.reserve(framebuffers.size());
    for (const auto& [address, fb] : framebuffers) {
        byAge.push_back({fb.lastWriteTimestamp, address, trackedBytes(fb)});
    }
    std::sort(byAge.begin(), byAge.end(), [](const Candidate& a, const Candidate& b) {
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.address < b.address;
    });
    std::size_t count = byAge.size();
    // Both limits must hold before the loop stops. With 66 records and a count limit of 64, two go
    // on count alone, and more follow while the bytes are over maxBytes.
    for (const Candidate& oldest : byAge) {
        if (count <= 1 || (count <= maxCount && totalBytes <= maxBytes)) {
            break;
        }
        framebuffers.erase(oldest.address);
        discardsOut.push_back(oldest.address);
        totalBytes -= oldest.bytes;
        count--;
    }
}

void FramebufferManager::hashTracking(const std::uint8_t* rdram, std::uint32_t rdramSize) {
    for (auto& [address, fb] : framebuffers) {
        // A record cleared by resetTracking() and not asked for again through get() has a
        // maxHeight of 0 and keeps its old hash.
        if (fb.maxHeight != 0 && fb.RAMBytes != 0) {
            fb.RAMHash = hashRAM(fb, rdram, rdramSize);
        }
    }
}

// Records and hashes stay, but the next get() may choose a smaller height, since maxHeight is what
// held the old one up.
void FramebufferManager::resetTracking() {
    for (auto& [address, fb] : framebuffers) {
        fb.maxHeight = 0;
        fb.ditherPatterns = {0, 0, 0, 0};
    }
}

// Maps a load of guest memory onto a rectangle of framebuffer pixels by splitting its byte offset
// into row and column, then cuts the rectangle to the framebuffer and the loaded bytes. tileOut is
// written only on success. With 640-byte rows of 2-byte pixels, a load at offset 1380 is in row 2
// at byte 100, so top is 2 and left is 50.
bool FramebufferManager::makeFramebufferTile(const Framebuffer* fb, std::uint32_t loadStart, std::uint32_t loadEnd,
                                             std::uint32_t lineWidth, std::uint32_t tileHeight,
                                             FramebufferTile& tileOut, bool) const {
    const std::uint64_t r = fb->imageRowBytes(fb->width);
    // A 4-bit framebuffer has no whole bytes per pixel to map a load onto, and
    // a framebuffer without row bytes would never move a load down to it.
    if (fb->siz == 0 || r == 0) {
        return false;
    }
    // A load that begins before the framebuffer is moved down by whole rows, which keeps its
    // column. Starting 100 bytes early with 640-byte rows moves it to offset 540.
    std::uint64_t start = loadStart;
    if (start < fb->addressStart) {
        start += ((fb->addressStart - start + r - 1) / r) * r;
    }
    const std::uint64_t end = std::min<std::uint64_t>(loadEnd, fb->addressEnd);
    if (start >= end) {
        return false;
    }
    const std::uint64_t bpp = (1u << fb->siz) >> 1;
    const std::uint64_t offset = start - fb->addressStart;
    if (offset % bpp != 0) {
        return false;
    }
    const std::uint64_t column = offset % r;
    const std::uint64_t left = column / bpp;
    const std::uint64_t top = offset / r;
    std::uint64_t right = lineWidth != 0 ? left + lineWidth : left + (r - column) / bpp;
    std::uint64_t bottom;
    if (tileHeight != 0) {
        // Without a tile height the rows come from the load's length. Less than one row counts as
        // one. Several rows must start at column 0, because a long run from the middle of a row is
        // no rectangle.
        bottom = top + tileHeight;
    } else if (loadEnd <= start || loadEnd - start < r) {
        bottom = top + 1;
    } else {
        const std::uint64_t rows = (loadEnd - start) / r;
        if (rows > 1 && column != 0) {
            return false;
        }
        bottom = top + rows;
    }
    right = std::min<std::uint64_t>(right, fb->width);
    // The last term counts the rows that the loaded bytes reach, a partly loaded one included: an
    // end 1700 bytes in, with 640-byte rows, gives 3.
    bottom = std::min({bottom, std::uint64_t(fb->height), (end - fb->addressStart + r - 1) / r});
    if (!(left < right && top < bottom)) {
        return false;
    }
    tileOut = FramebufferTile();
    tileOut.address = fb->addressStart;
    tileOut.siz = fb->siz;
    tileOut.fmt = fb->lastWriteFmt;
    tileOut.left = std::uint32_t(left);
    tileOut.top = std::uint32_t(top);
    tileOut.right = std::uint32_t(right);
    tileOut.bottom = std::uint32_t(bottom);
    // The requested line width is kept even where right was cut at the framebuffer's edge, since
    // checkRegionsTMEM() compares it with the line width of the read.
    tileOut.lineWidth = lineWidth != 0 ? lineWidth : std::uint32_t(right - left);
    tileOut.ditherPattern = fb->bestDitherPattern();
    return true;
}

// New regions go to the front of the list, so checkRegionsTMEM() meets the newest first. Older
// regions in the same place stay; discardRegionsTMEM() is what removes them. Only the tile's
// address is filled in here. The pointers put out let the caller set the rest, and stay valid
// until the region is erased, as list nodes do not move.
void FramebufferManager::insertRegionsTMEM(std::uint32_t address, std::uint32_t tmemAddress, std::uint32_t size,
                                           std::uint32_t tmemMask, bool mirror, bool unsynced,
                                           std::vector<RegionTMEM*>* newRegionsOut) {
    if (newRegionsOut != nullptr) {
        newRegionsOut->clear();
    }
    if (size == 0) {
        return;
    }
    const std::uint32_t start = tmemAddress & tmemMask;
    auto push = [&](std::uint32_t from) {
        RegionTMEM region;
        region.tmemStart = from;
        region.tmemEnd = from + size;
        region.tile.address = address;
        region.unsynced = unsynced;
        regionsTMEM.push_front(region);
        if (newRegionsOut != nullptr) {
            newRegionsOut->push_back(&regionsTMEM.front());
        }
    };
    push(start);
    // The second region, 256 words higher, is the partner that checkRegionsTMEM() looks for when
    // siz is 3 and fmt is 0.
    if (mirror) {
        push(start + 256);
    }
}

// Cuts [start, end) out of the regions. What is left of a cut region loses its tile, which
// described the whole load, but keeps its tile copy id and unsynced flag. Discarding [32, 64) from
// [0, 128) leaves [0, 32) and [64, 128).
void FramebufferManager::discardRange(std::uint32_t start, std::uint64_t end) {
    for (auto it = regionsTMEM.begin(); it != regionsTMEM.end();) {
        RegionTMEM& region = *it;
        if (!overlapsRange(region.tmemStart, region.tmemEnd, start, end)) {
            ++it;
            continue;
        }
        if (region.tmemStart < start) {
            region.tile = FramebufferTile();
            // The part beyond the gap goes to the back and is visited later in this same loop. It
            // begins at `end`, so it does not overlap and the loop finishes.
            if (region.tmemEnd > end) {
                RegionTMEM tail;
                tail.tmemStart = std::uint32_t(end);
                tail.tmemEnd = region.tmemEnd;
                tail.tileCopyId = region.tileCopyId;
                tail.unsynced = region.unsynced;
                regionsTMEM.push_back(tail);
            }
            region.tmemEnd = start;
            ++it;
        } else if (region.tmemEnd <= end) {
            it = regionsTMEM.erase(it);
        } else {
            region.tile = FramebufferTile();
            if (region.tmemStart == start) {
                RegionTMEM tail;
                tail.tmemStart = std::uint32_t(end);
                tail.tmemEnd = region.tmemEnd;
                tail.tileCopyId = region.tileCopyId;
                tail.unsynced = region.unsynced;
                it = regionsTMEM.erase(it);
                regionsTMEM.push_back(tail);
            } else {
                region.tmemStart = std::uint32_t(end);
                ++it;
            }
        }
    }
}

// TMEM addresses wrap, so a range past the end is discarded in two parts. With a mask of 511,
// start 480 and size 64 remove [480, 512) and then [0, 32).
void FramebufferManager::discardRegionsTMEM(std::uint32_t tmemAddress, std::uint32_t size, std::uint32_t tmemMask) {
    std::uint64_t start = tmemAddress & tmemMask;
    std::uint64_t end = start + size;
    const std::uint64_t tmemSize = std::uint64_t(tmemMask) + 1;
    while (end > tmemSize) {
        discardRange(std::uint32_t(start), tmemSize);
        const std::uint64_t oldStart = start;
        start = 0;
        // The wrapped part stops at the old start, so an oversized range does not clear words
        // twice. The new end is then below tmemSize, and the loop runs at most once.
        end = std::min(end - tmemSize, oldStart);
    }
    discardRange(std::uint32_t(start), end);
}

// Decides whether a read of [tmemStart, tmemEnd) can use a tile copy. The first region in the list
// with a valid tile that holds the whole range decides alone: if it does not fit, the result goes
// back with tileCopyId 0 and older regions are not tried. Unsynced regions met up to that point
// set needsSync if they overlap the range. The returned siz and fmt are the tile's, while width
// counts texels of the requested size.
FramebufferManager::CheckRegionsResult FramebufferManager::checkRegionsTMEM(std::uint32_t tmemStart,
                                                                            std::uint32_t tmemEnd,
                                                                            std::uint32_t lineWidth, std::uint8_t siz,
                                                                            std::uint8_t fmt, std::uint16_t,
                                                                            bool usesTLUT,
                                                                            std::uint32_t palette) const {
    const bool rgba32 = siz == 3 && fmt == 0;
    CheckRegionsResult result;
    for (const RegionTMEM& region : regionsTMEM) {
        if (!result.needsSync && region.unsynced &&
            overlapsRange(region.tmemStart, region.tmemEnd, tmemStart, tmemEnd)) {
            result.needsSync = true;
        }
        if (!region.tile.valid() || region.tmemStart > tmemStart || tmemEnd > region.tmemEnd) {
            continue;
        }
        const FramebufferTile& tile = region.tile;
        std::uint64_t width = tile.right - tile.left;
        const std::uint32_t l = tile.lineWidth;
        bool reinterpret = false;
        bool convertSize = false;
        // With siz 2 on both sides, formats 0 and 5 stand for each other without conversion, and
        // other changes of format need a reinterpretation. A tile of format 0 is used directly
        // when read as 5 and converted when read as 3.
        if (tile.siz == 2 && siz == 2) {
            if (l != lineWidth) {
                return result;
            }
            if (tile.fmt == 5) {
                reinterpret = fmt != 0 && fmt != 5;
            } else if (tile.fmt != 0) {
                reinterpret = tile.fmt != fmt;
            } else {
                reinterpret = fmt != 0 && fmt != 5;
            }
        } else if (tile.siz == 2) {
            if (l == lineWidth) {
                return result;
            }
            convertSize = true;
        } else {
            reinterpret = tile.siz == 1 || tile.fmt != fmt;
            if (l == lineWidth) {
                if (tile.siz != siz) {
                    return result;
                }
            } else {
                convertSize = true;
            }
        }
        // A row must hold the same bytes on both sides, so the line widths have to differ by
        // exactly the ratio of the texel sizes. A tile of siz 2 with a line width of 32 fits a
        // read at siz 0 only at 128, and its width of 20 becomes 80. Equal sizes with different
        // line widths are turned down in both branches.
        if (convertSize) {
            if (l < lineWidth) {
                if (!(siz < tile.siz)) {
                    return result;
                }
                const unsigned shift = unsigned(tile.siz - siz);
                if ((std::uint64_t(l) << shift) != lineWidth) {
                    return result;
                }
                width <<= shift;
            } else {
                if (!(tile.siz < siz)) {
                    return result;
                }
                const unsigned shift = unsigned(siz - tile.siz);
                if ((std::uint64_t(lineWidth) << shift) != l) {
                    return result;
                }
                width >>= shift;
            }
            reinterpret = true;
        }
        // This kind of read uses both halves of TMEM, so a region at [0, 64) also needs one at
        // [256, 320) with the same tile copy.
        if (rgba32) {
            const bool upperHalf = std::any_of(regionsTMEM.begin(), regionsTMEM.end(), [&](const RegionTMEM& other) {
                return other.tileCopyId == region.tileCopyId && other.tmemStart == region.tmemStart + 256 &&
                       other.tmemEnd == region.tmemEnd + 256;
            });
            if (!upperHalf) {
                return result;
            }
        }
        result.tileCopyId = region.tileCopyId;
        result.width = std::uint32_t(width);
        result.height = tile.bottom - tile.top;
        result.lineWidth = lineWidth;
        result.siz = tile.siz;
        result.fmt = tile.fmt;
        result.reinterpret = reinterpret;
        return result;
    }
    // Reached when no region settled the texels. An indexed texture depends on its palette too, so
    // unsynced data there also asks for a sync. At siz 0 each palette has 16 words, which puts
    // palette 3 at [304, 320).
    if (usesTLUT && !result.needsSync) {
        std::uint64_t paletteStart;
        std::uint64_t paletteEnd;
        if (rgba32) {
            paletteStart = std::uint64_t(tmemStart) + 256;
            paletteEnd = std::uint64_t(tmemEnd) + 256;
        } else if (siz != 0) {
            paletteStart = 256;
            paletteEnd = 512;
        } else {
            paletteStart = 256 + 16 * std::uint64_t(palette);
            paletteEnd = paletteStart + 16;
        }
        for (const RegionTMEM& region : regionsTMEM) {
            if (region.unsynced && overlapsRange(region.tmemStart, region.tmemEnd, paletteStart, paletteEnd)) {
                result.needsSync = true;
                break;
            }
        }
    }
    return result;
}

void FramebufferManager::synchronizeRegionsTMEM() {
    for (RegionTMEM& region : regionsTMEM) {
        region.unsynced = false;
    }
}

namespace {

std::uint32_t roundUp32(std::uint32_t value) {
    return std::uint32_t((std::uint64_t(value) + 31) & ~std::uint64_t(31));
}

} // namespace

// The operation names the framebuffer by address, not by pointer, so setupCopy() can tell when the
// record was discarded in between.
FramebufferOperation FramebufferManager::makeTileCopyTMEM(std::uint64_t tileCopyId, const FramebufferTile& tile) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::CopyTile;
    operation.address = tile.address;
    operation.tileCopyId = tileCopyId;
    operation.tile = tile;
    return operation;
}

FramebufferOperation FramebufferManager::makeTileReintepretation(
    std::uint64_t srcTileCopyId, std::uint8_t srcSiz, std::uint8_t srcFmt, std::uint64_t dstTileCopyId,
    std::uint8_t dstSiz, std::uint8_t dstFmt, bool scaleXEnabled, bool scaleYEnabled, const std::uint32_t texelShift[2],
    const std::uint32_t texelMask[2], std::uint64_t tlutHash, std::uint32_t tlutMode) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::ReinterpretTile;
    operation.srcTileCopyId = srcTileCopyId;
    operation.srcSiz = srcSiz;
    operation.srcFmt = srcFmt;
    operation.dstTileCopyId = dstTileCopyId;
    operation.dstSiz = dstSiz;
    operation.dstFmt = dstFmt;
    operation.scaleXEnabled = scaleXEnabled;
    operation.scaleYEnabled = scaleYEnabled;
    operation.texelShift[0] = texelShift[0];
    operation.texelShift[1] = texelShift[1];
    operation.texelMask[0] = texelMask[0];
    operation.texelMask[1] = texelMask[1];
    operation.tlutHash = tlutHash;
    operation.tlutMode = tlutMode;
    return operation;
}

// Ids are matched on rounded native size, so 60×20 can take a copy made for 64×32. The timestamp
// keeps an id from being handed out twice in one cycle. The width and height set here are native;
// the operation's setup replaces them with scaled ones.
std::uint64_t FramebufferManager::findTileCopyId(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t roundedWidth = roundUp32(width);
    const std::uint32_t roundedHeight = roundUp32(height);
    std::uint64_t largestId = 0;
    for (auto& [id, tileCopy] : tileCopies) {
        largestId = std::max(largestId, id);
        if (tileCopy.usedTimestamp != usedTimestamp && roundUp32(tileCopy.nativeWidth) == roundedWidth &&
            roundUp32(tileCopy.nativeHeight) == roundedHeight) {
            tileCopy.nativeWidth = width;
            tileCopy.nativeHeight = height;
            tileCopy.width = width;
            tileCopy.height = height;
            tileCopy.usedTimestamp = usedTimestamp;
            return id;
        }
    }
    // The loop has seen every entry by now, so this id is unused. Numbering starts at 1, which
    // leaves 0 to mean no tile copy in CheckRegionsResult.
    const std::uint64_t id = largestId + 1;
    TileCopy& tileCopy = tileCopies[id];
    tileCopy.id = id;
    tileCopy.nativeWidth = width;
    tileCopy.nativeHeight = height;
    tileCopy.width = width;
    tileCopy.height = height;
    tileCopy.usedTimestamp = usedTimestamp;
    return id;
}

// Raising the timestamp frees the tile copies without touching their textures. The changes in
// changePool become free as well, so a recording that points at them must be finished with first.
void FramebufferManager::clearUsedTileCopies() {
    changePool.reset();
    reinterpretedTileCopies.clear();
    usedTimestamp++;
}

// Numbering in findTileCopyId() begins again at 1 afterwards, so ids given out earlier must not be
// used any more.
void FramebufferManager::destroyAllTileCopies() { tileCopies.clear(); }

namespace {

constexpr std::uint32_t maxDimension = 16384;

// Rounds to the nearest pixel and keeps the result within [low, 16384]: 33 × 1.5 = 49.5 gives 50.
// Sizes pass a low of 1 so that none is empty; positions pass 0.
std::uint32_t scaledClamp(double value, std::uint32_t low) {
    const long long rounded = std::llround(value);
    return std::uint32_t(std::clamp<long long>(rounded, low, maxDimension));
}

} // namespace

void FramebufferManager::Recording::clear() {
    writeChanges.clear();
    discards.clear();
    copies.clear();
    reinterpretations.clear();
}

// Keeps a texture while the wanted size fits in it, and otherwise replaces it with one rounded up
// to multiples of 32. A size of 100×50 makes 128×64, 120×60 then reuses it, and 130×50 makes
// 160×64. textureCreated tells recordOperations() to discard the new contents once.
void FramebufferManager::allocate(TileCopy& tileCopy, TileCopyTargets& targets, bool usesHDR, bool copy) {
    if (tileCopy.hasTexture && (tileCopy.textureWidth < tileCopy.width || tileCopy.textureHeight < tileCopy.height)) {
        tileCopy.images.reset();
        tileCopy.hasTexture = false;
    }
    if (!tileCopy.hasTexture) {
        tileCopy.textureWidth = roundUp32(tileCopy.width);
        tileCopy.textureHeight = roundUp32(tileCopy.height);
        tileCopy.images = targets.createTileCopy(tileCopy.textureWidth, tileCopy.textureHeight, usesHDR, copy);
        tileCopy.hasTexture = true;
        tileCopy.textureCreated = true;
    }
}

// The tile is in native pixels and is scaled here: at scale 2, left 10 and right 42 give left 20
// and width 64. If the record was discarded since the operation was made, skip makes
// recordOperations() pass over the copy.
void FramebufferManager::setupCopy(const FramebufferOperation& operation, float scaleX, float scaleY,
                                   TileCopyTargets& targets, bool usesHDR) {
    TileCopy& tileCopy = tileCopies[operation.tileCopyId];
    Framebuffer* framebuffer = find(operation.address);
    if (framebuffer == nullptr) {
        tileCopy.skip = true;
        return;
    }
    const FramebufferTile& tile = operation.tile;
    tileCopy.width = scaledClamp(double(tile.right - tile.left) * scaleX, 1);
    tileCopy.height = scaledClamp(double(tile.bottom - tile.top) * scaleY, 1);
    tileCopy.left = tileCopy.sourceLeft = scaledClamp(double(tile.left) * scaleX, 0);
    tileCopy.top = tileCopy.sourceTop = scaledClamp(double(tile.top) * scaleY, 0);
    tileCopy.id = operation.tileCopyId;
    tileCopy.address = operation.address;
    tileCopy.scaleXEnabled = true;
    tileCopy.texelShift[0] = tileCopy.texelShift[1] = 0;
    tileCopy.texelMask[0] = tileCopy.texelMask[1] = 0xFFFFFFFF;
    tileCopy.ditherPattern = tile.ditherPattern;
    tileCopy.skip = false;
    tileCopy.colorResized = false;
    tileCopy.depthResized = false;
    allocate(tileCopy, targets, usesHDR, true);
    tileCopy.colorResized = targets.resizeTarget(*framebuffer, Framebuffer::Type::Color, scaleX, scaleY);
    if (framebuffer->usedAsDepth) {
        tileCopy.depthResized = targets.resizeTarget(*framebuffer, Framebuffer::Type::Depth, scaleX, scaleY);
    }
}

// Operations are set up in list order, so the one that makes the source must come before this one;
// a source without a texture is skipped.
void FramebufferManager::setupReinterpretation(const FramebufferOperation& operation, TileCopyTargets& targets,
                                               bool usesHDR) {
    TileCopy& source = tileCopies[operation.srcTileCopyId];
    if (!source.hasTexture) {
        source.skip = true;
        return;
    }
    // A source with a texture from an earlier cycle is used even when setupCopy() had marked it to
    // be skipped.
    source.skip = false;
    std::uint64_t width = source.width;
    float factor = 1.0f;
    // A row keeps its bytes, so larger texels make it narrower. From siz 1 to 2, a width of 64
    // becomes 32 with a factor of 2; from siz 2 to 0 it becomes 256 with a factor of 0.25.
    if (operation.srcSiz < operation.dstSiz) {
        const unsigned shift = unsigned(operation.dstSiz - operation.srcSiz);
        width >>= shift;
        factor = float(1u << shift);
    } else if (operation.dstSiz < operation.srcSiz) {
        const unsigned shift = unsigned(operation.srcSiz - operation.dstSiz);
        width <<= shift;
        factor = 1.0f / float(1u << shift);
    }
    // This may add an entry, but unordered_map keeps references to its elements valid, so `source`
    // can still be read below.
    TileCopy& destination = tileCopies[operation.dstTileCopyId];
    destination.id = operation.dstTileCopyId;
    destination.scaleXEnabled = operation.scaleXEnabled;
    destination.texelShift[0] = operation.texelShift[0];
    destination.texelShift[1] = operation.texelShift[1];
    destination.texelMask[0] = operation.texelMask[0];
    destination.texelMask[1] = operation.texelMask[1];
    destination.width = std::uint32_t(std::clamp<std::uint64_t>(width, 1, maxDimension));
    destination.height = std::clamp<std::uint32_t>(source.height, 1, maxDimension);
    destination.sourceLeft = source.sourceLeft;
    destination.sourceTop = source.sourceTop;
    destination.ditherPattern = source.ditherPattern;
    destination.widthFactor = factor;
    allocate(destination, targets, usesHDR, false);
}

void FramebufferManager::setupOperations(const std::vector<FramebufferOperation>& operations, float scaleX,
                                         float scaleY, TileCopyTargets& targets, bool usesHDR) {
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::CopyTile: setupCopy(operation, scaleX, scaleY, targets, usesHDR); break;
        case FramebufferOperation::Type::ReinterpretTile: setupReinterpretation(operation, targets, usesHDR); break;
        default: break;
        }
    }
}

// Sorts the operations into the lists of a Recording, keeping their order within each list.
// setupOperations() must have run on the same operations. One whose framebuffer, change or tile
// copy is gone is left out without an error.
const FramebufferManager::Recording& FramebufferManager::recordOperations(
    FramebufferChangeFactory& factory, FramebufferChangePool& pool, const FramebufferStorage* storage,
    const std::vector<FramebufferOperation>& operations, TileCopyTargets& targets, std::uint32_t pairIndex,
    std::uint64_t frame, bool usesHDR) {
    thread_local Recording recording;
    recording.clear();
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::WriteChanges: {
            Framebuffer* framebuffer = find(operation.address);
            if (framebuffer == nullptr || framebuffer->lastWriteType == Framebuffer::Type::None) {
                break;
            }
            FramebufferChange* change = pool.get(operation.changeId);
            if (change == nullptr) {
                break;
            }
            recording.writeChanges.push_back({framebuffer, change});
            break;
        }
        case FramebufferOperation::Type::CopyTile: {
            const auto found = tileCopies.find(operation.tileCopyId);
            if (found == tileCopies.end() || found->second.skip) {
                break;
            }
            TileCopy& tileCopy = found->second;
            Framebuffer* framebuffer = find(operation.address);
            // Needed even after the skip test, since setupReinterpretation() can clear skip on a
            // tile copy whose framebuffer is gone.
            if (framebuffer == nullptr) {
                break;
            }
            Recording::Copy copy;
            copy.tileCopyId = tileCopy.id;
            copy.framebuffer = framebuffer;
            // Without storage the rows stay null and only the reload flag is set. The rows use a
            // change from the manager's own changePool, not from `pool`.
            if (tileCopy.colorResized) {
                copy.reloadColor = true;
                if (storage != nullptr) {
                    copy.colorRows = framebuffer->readChangeFromStorage(factory, *storage, changePool,
                                                                        FramebufferChange::Type::Color,
                                                                        framebuffer->lastWriteFmt, pairIndex, 0,
                                                                        framebuffer->height, usesHDR);
                }
            }
            if (framebuffer->lastWriteType == Framebuffer::Type::Depth) {
                copy.fromDepth = true;
                if (tileCopy.depthResized) {
                    copy.reloadDepth = true;
                    if (storage != nullptr) {
                        copy.depthRows = framebuffer->readChangeFromStorage(factory, *storage, changePool,
                                                                            FramebufferChange::Type::Depth,
                                                                            framebuffer->lastWriteFmt, pairIndex, 0,
                                                                            framebuffer->height, usesHDR);
                    }
                }
                // Saved before discardLastWrite(), so that the copy holds the rectangle of the
                // depth write whatever that call resets.
                copy.depthRect = framebuffer->lastWriteRect;
                framebuffer->discardLastWrite();
            }
            // Cleared once the discard is recorded, so later recordings keep the contents. A copy
            // left out above keeps the flag for the next recording.
            if (tileCopy.textureCreated) {
                recording.discards.push_back(tileCopy.id);
                tileCopy.textureCreated = false;
            }
            std::uint32_t targetWidth = 0;
            std::uint32_t targetHeight = 0;
            targets.targetSize(*framebuffer, Framebuffer::Type::Color, targetWidth, targetHeight);
            // The rectangle ends at the target's edge: left 600, width 100 and a target 640 wide
            // give a width of 40. The differences below are signed, so a tile wholly outside gets
            // a zero or negative width, not a huge one.
            const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t(tileCopy.left) + tileCopy.width, targetWidth);
            const std::uint64_t bottom =
                std::min<std::uint64_t>(std::uint64_t(tileCopy.top) + tileCopy.height, targetHeight);
            copy.rect[0] = float(tileCopy.left);
            copy.rect[1] = float(tileCopy.top);
            copy.rect[2] = float(std::int64_t(right) - std::int64_t(tileCopy.left));
            copy.rect[3] = float(std::int64_t(bottom) - std::int64_t(tileCopy.top));
            recording.copies.push_back(copy);
            break;
        }
        case FramebufferOperation::Type::ReinterpretTile: {
            const auto source = tileCopies.find(operation.srcTileCopyId);
            if (source == tileCopies.end() || source->second.skip) {
                break;
            }
            TileCopy& destination = tileCopies[operation.dstTileCopyId];
            if (destination.textureCreated) {
                recording.discards.push_back(operation.dstTileCopyId);
                destination.textureCreated = false;
            }
            Recording::Reinterpretation record;
            record.srcTileCopyId = operation.srcTileCopyId;
            record.dstTileCopyId = operation.dstTileCopyId;
            // performOperations() starts this count at 0; a direct call to recordOperations()
            // carries on from the last index.
            record.setIndex = reinterpretSetCursor++;
            // A palette the texture cache does not hold reads as the dummy
            // palette, so that the set's palette binding is always written.
            if (operation.tlutHash != 0 && targets.useTexture(operation.tlutHash, frame)) {
                record.palette = Recording::Reinterpretation::Palette::Cached;
                record.paletteHash = operation.tlutHash;
            }
            record.width = destination.width;
            record.height = destination.height;
            record.widthFactor = destination.widthFactor;
            record.srcSiz = operation.srcSiz;
            record.srcFmt = operation.srcFmt;
            record.dstSiz = operation.dstSiz;
            record.dstFmt = operation.dstFmt;
            // 0 is kept for no palette, so mode 0 is sent as 1. The operation's hash decides this,
            // not the cache, so the value stays above 0 even when the dummy palette is bound.
            record.tlut = operation.tlutHash == 0 ? 0 : operation.tlutMode + 1;
            record.ditherPattern = destination.ditherPattern;
            record.sequence = std::uint32_t(writeTimestamp + operation.dstTileCopyId);
            record.sourceLeft = destination.sourceLeft;
            record.sourceTop = destination.sourceTop;
            record.usesHDR = usesHDR ? 1 : 0;
            recording.reinterpretations.push_back(record);
            break;
        }
        default: break;
        }
    }
    return recording;
}

// Setup runs over the whole list before anything is recorded, since a later operation can still
// resize a target that an earlier one reads.
const FramebufferManager::Recording& FramebufferManager::performOperations(
    FramebufferChangeFactory& factory, FramebufferChangePool& pool, const FramebufferStorage* storage,
    const std::vector<FramebufferOperation>& operations, TileCopyTargets& targets, float scaleX, float scaleY,
    std::uint32_t pairIndex, std::uint64_t frame, bool usesHDR) {
    reinterpretSetCursor = 0;
    setupOperations(operations, scaleX, scaleY, targets, usesHDR);
    return recordOperations(factory, pool, storage, operations, targets, pairIndex, frame, usesHDR);
}

} // namespace Prism
