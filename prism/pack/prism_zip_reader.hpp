// The zip reader of the pack file systems, over the bytes of a whole archive:
// the central directory listed into a name table, and one entry extracted
// into a caller's buffer. Every offset and length is checked against the
// archive's bytes; nothing is read outside them. Both are pure functions of
// their arguments, safe to call from several threads on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace Prism {

enum class FileSystemZipCompression : std::uint32_t { Stored = 0, Deflate = 1, Zstandard = 2 };

// One listed entry, as its central-directory record gives it (ZIP64 extra
// fields applied).
struct FileSystemZipInfo {
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    // Recorded, never verified.
    std::uint32_t crc32 = 0;
    FileSystemZipCompression compression = FileSystemZipCompression::Stored;
};

using FileSystemZipEntries = std::unordered_map<std::string, FileSystemZipInfo>;

// Lists the archive's file entries under their names with "\" turned into
// "/". With a non-empty `basePrefix` (a folder followed by "/") only names
// beginning with it are listed, without it. Folder entries and entries of
// other compression methods than stored, deflate (8) and zstd (93) are left
// out; a later entry of the same name replaces an earlier one. False, with
// `error` set, when the archive's directory cannot be read; `entries` may
// then hold part of the listing.
bool readZipDirectory(std::span<const std::uint8_t> archive, const std::string& basePrefix,
                      FileSystemZipEntries& entries, std::string& error);

// Extracts one entry into `destination` (`size` bytes, at least the entry's
// uncompressed size). True only when exactly the uncompressed size was
// produced; false for entries larger than FileSystem::MaxFileSize, a local
// header or data outside the archive, stored entries whose two sizes differ,
// and corrupt or short compressed data.
bool extractZipEntry(std::span<const std::uint8_t> archive, const FileSystemZipInfo& info,
                     std::uint8_t* destination, std::size_t size);

}  // namespace Prism
