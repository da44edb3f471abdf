// Builds ZIP archives byte by byte for tests, for what libzip cannot write:
// zstd entries (method 93), ZIP64 records, unknown methods and headers whose
// sizes, offsets and lengths are forged. Targets that use it link zlib and
// zstd.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One entry: `data` is written as it stands (already compressed); the other
// fields are what the headers declare.
struct RawZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint64_t uncompressedSize = 0;
    // The declared compressed size; the data's length when not given.
    std::optional<std::uint64_t> compressedSize;
    // The declared offset of the local header; the real one when not given.
    std::optional<std::uint64_t> localHeaderOffset;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    // Sizes and offset in the ZIP64 extra field of the central record (the
    // 32-bit fields all ones).
    bool zip64 = false;
    // The local header's name length, when it should lie.
    std::optional<std::uint16_t> localNameLength;
    std::optional<std::uint32_t> localSignature;
};

struct RawZip {
    std::vector<RawZipEntry> entries;
    // A ZIP64 end record and locator before the end record, whose own
    // fields are then all ones.
    bool zip64End = false;
    std::string comment;
};

inline std::string raw_deflate(std::string_view data, int level = 6) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::string zstd_frame(std::string_view data, int level = 3) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

inline std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry of the given method over data already in that form.
inline RawZipEntry raw_entry(std::string name, std::uint16_t method, std::string data, std::string_view original) {
    RawZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    entry.uncompressedSize = original.size();
    entry.crc = crc_of(original);
    return entry;
}

inline RawZipEntry stored_entry(std::string name, std::string_view data) {
    return raw_entry(std::move(name), 0, std::string(data), data);
}

inline RawZipEntry deflate_entry(std::string name, std::string_view data) {
    return raw_entry(std::move(name), 8, raw_deflate(data), data);
}

inline RawZipEntry zstd_entry(std::string name, std::string_view data) {
    return raw_entry(std::move(name), 93, zstd_frame(data), data);
}

// An archive of these entries.
inline RawZip raw_zip(std::vector<RawZipEntry> entries, bool zip64End = false, std::string comment = {}) {
    RawZip zip;
    zip.entries = std::move(entries);
    zip.zip64End = zip64End;
    zip.comment = std::move(comment);
    return zip;
}

namespace raw_zip_detail {

inline void put16(std::string& out, std::uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}
inline std::uint32_t narrow32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace raw_zip_detail

// The archive's bytes: local headers with their data, the central
// directory, the optional ZIP64 end record and locator, and the end record.
inline std::string build_raw_zip(const RawZip& zip) {
    using namespace raw_zip_detail;
    std::string out;
    std::vector<std::uint64_t> offsets;
    for (const RawZipEntry& e : zip.entries) {
        offsets.push_back(out.size());
        const std::uint64_t compressed = e.compressedSize.value_or(e.data.size());
        put32(out, e.localSignature.value_or(0x04034b50));
        put16(out, e.zip64 ? 45 : 20);
        put16(out, 0);  // flags
        put16(out, e.method);
        put16(out, 0);  // time
        put16(out, 0x21);  // date
        put32(out, e.crc);
        put32(out, e.zip64 ? 0xFFFFFFFFu : narrow32(compressed));
        put32(out, e.zip64 ? 0xFFFFFFFFu : narrow32(e.uncompressedSize));
        put16(out, e.localNameLength.value_or(static_cast<std::uint16_t>(e.name.size())));
        put16(out, e.zip64 ? 20 : 0);
        out += e.name;
        if (e.zip64) {
            put16(out, 0x0001);
            put16(out, 16);
            put64(out, e.uncompressedSize);
            put64(out, compressed);
        }
        out += e.data;
    }
    const std::uint64_t directoryOffset = out.size();
    for (std::size_t i = 0; i < zip.entries.size(); ++i) {
        const RawZipEntry& e = zip.entries[i];
        const std::uint64_t compressed = e.compressedSize.value_or(e.data.size());
        const std::uint64_t offset = e.localHeaderOffset.value_or(offsets[i]);
        put32(out, 0x02014b50);
        put16(out, (3 << 8) | 45);  // made by Unix
        put16(out, e.zip64 ? 45 : 20);
        put16(out, 0);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, e.crc);
        put32(out, e.zip64 ? 0xFFFFFFFFu : narrow32(compressed));
        put32(out, e.zip64 ? 0xFFFFFFFFu : narrow32(e.uncompressedSize));
        put16(out, e.name.size());
        put16(out, e.zip64 ? 28 : 0);
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, e.externalAttributes);
        put32(out, e.zip64 ? 0xFFFFFFFFu : narrow32(offset));
        out += e.name;
        if (e.zip64) {
            put16(out, 0x0001);
            put16(out, 24);
            put64(out, e.uncompressedSize);
            put64(out, compressed);
            put64(out, offset);
        }
    }
    const std::uint64_t directorySize = out.size() - directoryOffset;
    const std::uint64_t count = zip.entries.size();
    if (zip.zip64End) {
        const std::uint64_t recordOffset = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);  // size of the rest of the record
        put16(out, (3 << 8) | 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip.zip64End ? 0xFFFF : count);
    put16(out, zip.zip64End ? 0xFFFF : count);
    put32(out, zip.zip64End ? 0xFFFFFFFFu : directorySize);
    put32(out, zip.zip64End ? 0xFFFFFFFFu : directoryOffset);
    put16(out, zip.comment.size());
    out += zip.comment;
    return out;
}

}  // namespace test_support
