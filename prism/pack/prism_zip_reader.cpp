/*
 * Parses a zip archive held in memory and unpacks single entries from it. Reading the directory
 * finds the end record near the tail, takes the central directory's place and entry count from it
 * or from its ZIP64 counterpart, then walks the headers and fills a table keyed by path.
 * Extraction starts from one table entry, goes through its local header to the data, and copies or
 * decompresses it. Offsets and lengths read from the archive are checked against its bounds before
 * the bytes they lead to are read.
 */
#include "prism_zip_reader.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "prism/prism_filesystem.hpp"

namespace Prism {

namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;

// These are the fixed parts of the records; names, extra fields and comments of variable length
// follow some of them.
constexpr std::uint64_t LocalHeaderSize = 30;
constexpr std::uint64_t CentralHeaderSize = 46;
constexpr std::uint64_t EndSize = 22;
constexpr std::uint64_t Zip64EndSize = 56;
constexpr std::uint64_t Zip64LocatorSize = 20;
constexpr std::uint64_t MaxCommentSize = 0xFFFF;

constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint16_t MethodStored = 0;
constexpr std::uint16_t MethodDeflate = 8;
constexpr std::uint16_t MethodZstandard = 93;
// The MS-DOS folder attribute in the low byte of the external attributes.
constexpr std::uint32_t DosDirectoryAttribute = 0x10;

// Bytes are combined one by one, lowest first, so the result depends neither on the host's byte
// order nor on alignment: 0x50, 0x4b gives 0x4b50.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read32(const std::uint8_t* p) {
    // Each byte is widened before shifting, because a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t read64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(read32(p)) | (static_cast<std::uint64_t>(read32(p + 4)) << 32);
}

// True when [offset, offset + length) lies inside a block of `total` bytes.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
    // Subtracting avoids the wrap of `offset + length`: with offset 10, total 100 and a length of
    // 2^64 - 1, the sum would wrap to 9 and pass, whereas here the length is compared with 90.
    return offset <= total && length <= total - offset;
}

// Where the archive's central directory is and how many entries it holds.
struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The end-of-central-directory record, searching back over at most a full
// comment: the last signature whose comment ends exactly at the end of the
// archive, or else (bytes appended after the archive) the last one whose
// comment fits in it. A comment holding a stray signature is not taken for
// the record.
bool findEnd(std::span<const std::uint8_t> archive, std::uint64_t& endOffset) {
    const std::uint64_t total = archive.size();
    if (total < EndSize) return false;
    // The comment length is a 16-bit field, so the record cannot start earlier than this. Smaller
    // archives are searched from offset 0.
    const std::uint64_t lowest = total - EndSize > MaxCommentSize ? total - EndSize - MaxCommentSize : 0;
    bool found = false;
    // The test compares before decrementing, so the body sees `total - EndSize` first and `lowest`
    // last, and the unsigned offset stops correctly even when `lowest` is 0.
    for (std::uint64_t offset = total - EndSize + 1; offset-- > lowest;) {
        const std::uint8_t* p = archive.data() + offset;
        if (read32(p) != EndSignature) continue;
        const std::uint64_t commentSize = read16(p + 20);
        if (commentSize > total - EndSize - offset) continue;
        if (commentSize == total - EndSize - offset) {
            endOffset = offset;
            return true;
        }
        // The search runs backwards, so the first fallback met is the one nearest the end and is
        // kept while an exact match is still sought.
        if (!found) endOffset = offset;
        found = true;
    }
    return found;
}

bool readCentralDirectory(std::span<const std::uint8_t> archive, CentralDirectory& directory, std::string& error) {
    const std::uint64_t total = archive.size();
    std::uint64_t endOffset = 0;
    if (!findEnd(archive, endOffset)) {
        error = "no end of central directory record";
        return false;
    }
    const std::uint8_t* end = archive.data() + endOffset;
    std::uint32_t disk = read16(end + 4);
    std::uint32_t directoryDisk = read16(end + 6);
    std::uint64_t entriesOnDisk = read16(end + 8);
    directory.entries = read16(end + 10);
    directory.size = read32(end + 12);
    directory.offset = read32(end + 16);

    // A ZIP64 archive puts a locator right before the record, pointing at
    // the ZIP64 end record with the full-width values.
    if (endOffset >= Zip64LocatorSize && read32(end - Zip64LocatorSize) == Zip64LocatorSignature) {
        const std::uint64_t recordOffset = read64(end - Zip64LocatorSize + 8);
        if (!inside(recordOffset, Zip64EndSize, total) || read32(archive.data() + recordOffset) != Zip64EndSignature) {
            error = "bad ZIP64 end of central directory record";
            return false;
        }
        const std::uint8_t* record = archive.data() + recordOffset;
        disk = read32(record + 16);
        directoryDisk = read32(record + 20);
        entriesOnDisk = read64(record + 24);
        directory.entries = read64(record + 32);
        directory.size = read64(record + 40);
        directory.offset = read64(record + 48);
    }
    if (disk != directoryDisk || entriesOnDisk != directory.entries) {
        error = "archives spanning several disks are not supported";
        return false;
    }
    // An entry takes at least 46 bytes, so a directory of 460 bytes can claim at most 10. This
    // bounds the later `reserve` by the archive's real size.
    if (!inside(directory.offset, directory.size, total) || directory.entries > directory.size / CentralHeaderSize) {
        error = "central directory outside the archive";
        return false;
    }
    return true;
}

// Applies the ZIP64 extra field: each 32-bit field that is all ones is
// followed there, in order, by its 64-bit value.
bool applyZip64Extra(const std::uint8_t* extra, std::uint64_t extraSize, FileSystemZipInfo& info) {
    const bool wideUncompressed = info.uncompressedSize == 0xFFFFFFFFu;
    const bool wideCompressed = info.compressedSize == 0xFFFFFFFFu;
    const bool wideOffset = info.localHeaderOffset == 0xFFFFFFFFu;
    if (!wideUncompressed && !wideCompressed && !wideOffset) return true;
    std::uint64_t position = 0;
    // Walks the extra blocks, each a 2-byte id and a 2-byte length followed by its data. Fewer
    // than 4 leftover bytes are ignored.
    while (extraSize - position >= 4) {
        const std::uint16_t id = read16(extra + position);
        const std::uint64_t fieldSize = read16(extra + position + 2);
        position += 4;
        if (fieldSize > extraSize - position) return false;
        if (id == Zip64ExtraId) {
            const std::uint8_t* field = extra + position;
            std::uint64_t used = 0;
            // Only saturated fields have a value here, so positions shift: if the uncompressed
            // size and the offset are all ones but the compressed size is not, the offset is in
            // bytes 8 to 15, not 16 to 23.
            for (std::uint64_t* value : {wideUncompressed ? &info.uncompressedSize : nullptr,
                                         wideCompressed ? &info.compressedSize : nullptr,
                                         wideOffset ? &info.localHeaderOffset : nullptr}) {
                if (value == nullptr) continue;
                if (fieldSize - used < 8) return false;
                *value = read64(field + used);
                used += 8;
            }
            return true;
        }
        position += fieldSize;
    }
    // Without a ZIP64 block the all-ones values stand as they are; an uncompressed size like that
    // is later refused by extraction as above `MaxFileSize`.
    return true;
}

bool inflateRaw(const std::uint8_t* data, std::uint64_t dataSize, std::uint8_t* destination, std::uint64_t size) {
    // zlib counts input and output in unsigned int, so larger sizes would be cut off by the casts
    // below.
    if (dataSize > UINT_MAX || size > UINT_MAX) return false;
    z_stream stream{};
    // Negative window bits select raw deflate data, which is how zip stores it, without a zlib
    // header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(dataSize);
    stream.next_out = destination;
    stream.avail_out = static_cast<uInt>(size);
    const int result = inflate(&stream, Z_FINISH);
    const std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    // The whole output buffer is offered in one call, so success means the stream ended and filled
    // it exactly. A stream that is cut short, or longer than recorded, fails.
    return result == Z_STREAM_END && produced == size;
}

}  // namespace

bool readZipDirectory(std::span<const std::uint8_t> archive, const std::string& basePrefix,
                      FileSystemZipEntries& entries, std::string& error) {
    CentralDirectory directory;
    if (!readCentralDirectory(archive, directory, error)) return false;
    // Cannot wrap, as the directory was already checked to lie inside the archive.
    const std::uint64_t directoryEnd = directory.offset + directory.size;
    std::uint64_t position = directory.offset;
    // One allocation up front; skipped entries merely leave the table with spare room.
    entries.reserve(static_cast<std::size_t>(directory.entries));
    for (std::uint64_t index = 0; index < directory.entries; ++index) {
        if (!inside(position, CentralHeaderSize, directoryEnd) ||
            read32(archive.data() + position) != CentralHeaderSignature) {
            error = "bad central directory entry " + std::to_string(index);
            return false;
        }
        const std::uint8_t* header = archive.data() + position;
        const std::uint64_t nameSize = read16(header + 28);
        const std::uint64_t extraSize = read16(header + 30);
        const std::uint64_t commentSize = read16(header + 32);
        const std::uint64_t recordSize = CentralHeaderSize + nameSize + extraSize + commentSize;
        if (!inside(position, recordSize, directoryEnd)) {
            error = "bad central directory entry " + std::to_string(index);
            return false;
        }
        // Advanced before any `continue` below, so a skipped entry still moves the walk to the
        // next header.
        position += recordSize;

        const std::uint16_t method = read16(header + 10);
        FileSystemZipInfo info;
        info.crc32 = read32(header + 16);
        info.compressedSize = read32(header + 20);
        info.uncompressedSize = read32(header + 24);
        info.localHeaderOffset = read32(header + 42);
        if (!applyZip64Extra(header + CentralHeaderSize + nameSize, extraSize, info)) {
            error = "bad ZIP64 extra field in central directory entry " + std::to_string(index);
            return false;
        }

        std::string name(reinterpret_cast<const char*>(header + CentralHeaderSize), nameSize);
        // Done before the folder and prefix tests, so names written with backslashes are treated
        // like the others.
        std::replace(name.begin(), name.end(), '\\', '/');
        const bool folder = (name.empty() || name.back() == '/') || (read32(header + 38) & DosDirectoryAttribute);
        if (folder) continue;
        if (!basePrefix.empty()) {
            // A name equal to the prefix ends in "/" and was dropped as a folder, so the name left
            // after the erase is not empty.
            if (name.size() < basePrefix.size() || name.compare(0, basePrefix.size(), basePrefix) != 0) continue;
            name.erase(0, basePrefix.size());
        }
        switch (method) {
        case MethodStored: info.compression = FileSystemZipCompression::Stored; break;
        case MethodDeflate: info.compression = FileSystemZipCompression::Deflate; break;
        case MethodZstandard: info.compression = FileSystemZipCompression::Zstandard; break;
        // Continues the entry loop: a file with an unsupported method is left out of the table,
        // and the rest of the archive stays usable.
        default: continue;
        }
        // When a path occurs twice, the later directory entry wins.
        entries.insert_or_assign(std::move(name), info);
    }
    return true;
}

bool extractZipEntry(std::span<const std::uint8_t> archive, const FileSystemZipInfo& info,
                     std::uint8_t* destination, std::size_t size) {
    // A larger buffer is accepted, and the bytes past the file's size are not part of the result.
    // The upper limit also keeps the output size within zlib's range.
    if (size < info.uncompressedSize || info.uncompressedSize > FileSystem::MaxFileSize) return false;
    const std::uint64_t total = archive.size();
    if (!inside(info.localHeaderOffset, LocalHeaderSize, total)) return false;
    const std::uint8_t* header = archive.data() + info.localHeaderOffset;
    if (read32(header) != LocalHeaderSignature) return false;
    // The name and extra lengths are read from the local header, as its extra field may differ in
    // length from the central one. With offset 1000, a name of 8 and an extra of 4, the data
    // starts at 1042.
    const std::uint64_t dataOffset = info.localHeaderOffset + LocalHeaderSize + read16(header + 26) + read16(header + 28);
    if (!inside(dataOffset, info.compressedSize, total)) return false;
    const std::uint8_t* data = archive.data() + dataOffset;
    // The decompressors refuse a null output even when nothing is to be written.
    std::uint8_t empty = 0;
    if (destination == nullptr) destination = &empty;

    switch (info.compression) {
    case FileSystemZipCompression::Stored:
        // Stored data is copied as it is, so differing sizes mean a damaged entry.
        if (info.compressedSize != info.uncompressedSize) return false;
        if (info.uncompressedSize != 0) std::memcpy(destination, data, info.uncompressedSize);
        return true;
    case FileSystemZipCompression::Deflate:
        return inflateRaw(data, info.compressedSize, destination, info.uncompressedSize);
    case FileSystemZipCompression::Zstandard: {
        const std::size_t produced = ZSTD_decompress(destination, info.uncompressedSize, data, info.compressedSize);
        // Zstandard returns either an error code or the byte count, so both are tested; a shorter
        // result counts as failure.
        return !ZSTD_isError(produced) && produced == info.uncompressedSize;
    }
    }
    return false;
}

}  // namespace Prism
