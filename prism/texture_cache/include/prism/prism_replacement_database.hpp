// The replacement database of a texture pack ("prism.json" at the pack root):
// which image replaces which texture hash, how the texture cache brings each
// image in and which shift it draws with, the wildcard rules that decide for
// entries that leave it to the pack, and the pack-wide defaults. Plain values;
// whoever holds a database serialises access to it. The JSON reader and writer
// live beside the implementation, away from this header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Prism {

class FileSystem;

enum class ReplacementOperation : std::uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : std::uint32_t { None = 0, Half = 1, Auto = 2 };

// One replacement file found for a texture hash in one loaded directory.
struct ReplacementResolvedPath {
    std::uint32_t directoryIndex = 0;
    std::uint64_t hash = 0;
    std::string relativePath;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementOperation databaseOperation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    ReplacementShift databaseShift = ReplacementShift::Auto;
};

// Files at a pack's root and the pack's extensions.
inline constexpr std::string_view ReplacementDatabaseFilename = "prism.json";
inline constexpr std::string_view ReplacementLowMipCacheFilename = "prism-low-mip-cache.bin";
inline constexpr std::string_view ReplacementPackExtension = ".prz";
// The image extensions a pack may hold, in the order they are tried.
inline constexpr std::array<std::string_view, 2> ReplacementKnownExtensions = {".dds", ".png"};
// The low-mip cache file's header.
inline constexpr std::array<char, 4> ReplacementMipmapCacheHeaderMagic = {'L', 'O', 'M', 'C'};
inline constexpr std::uint32_t ReplacementMipmapCacheHeaderVersion = 3;

// How automatic entries (an empty path) find their file: by a name that begins
// with the "prism" hash, or by the "rice" texture-dump naming.
enum class ReplacementAutoPath : std::uint32_t { Prism = 0, Rice = 1 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Prism;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    std::uint32_t configurationVersion = 3;
    // Version of the texture hash the pack's "prism" hashes were made with.
    std::uint32_t hashVersion = 5;

    bool operator==(const ReplacementConfiguration&) const = default;
};

// Both texts are kept exactly as read: case, leading zeros and prefixes stay.
struct ReplacementHashes {
    std::string prism;
    std::string rice;

    bool operator==(const ReplacementHashes&) const = default;
};

struct ReplacementTexture {
    // Relative to the pack root, forward slashes; empty for automatic entries.
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;

    bool operator==(const ReplacementTexture&) const = default;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;

    bool operator==(const ReplacementOperationFilter&) const = default;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;

    bool operator==(const ReplacementShiftFilter&) const = default;
};

// One directory's resolved paths, by texture hash.
using ReplacementResolvedPathMap = std::unordered_map<std::uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    // An entry is addressed by its position here (its database index).
    std::vector<ReplacementTexture> textures;
    // The last matching filter wins.
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    // Kept and written back; nothing interprets it.
    std::vector<std::string> extraFiles;
    // Parsed "prism" text to database index; derived from textures, never
    // stored. Edits of textures other than through the members below call
    // buildHashMaps afterwards.
    std::unordered_map<std::uint64_t, std::uint32_t> textureIndexByHash;

    bool operator==(const ReplacementDatabase&) const = default;

    void buildHashMaps();
    // A copy of the entry indexed under the hash, or a default entry (empty
    // "prism" text) when there is none.
    ReplacementTexture getReplacement(std::uint64_t hash) const;
    ReplacementTexture getReplacement(const std::string& hashText) const;
    // Overwrites the entry indexed under the texture's hash, or appends one;
    // returns its database index.
    std::uint32_t addReplacement(const ReplacementTexture& texture);
    // Moves the entry indexed under the old hash to the texture's contents and
    // hash; an old hash that is not indexed changes nothing.
    void fixReplacement(const std::string& oldHashText, const ReplacementTexture& texture);
    // The given value unless it is Auto; otherwise the pack's default, replaced
    // by every filter whose wildcard matches the whole path.
    ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;
    // Re-resolves every path of one directory from what its entry asks for.
    void resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const;
    void resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const;
    // Ties the pack's image files to texture hashes: explicit entries by their
    // path (".dds" before ".png"), automatic entries by file name. The first
    // entry that resolves a hash wins; no resolved path is absolute or climbs
    // out of the pack. Errors of the file system propagate, and what resolved
    // by then stays.
    void resolvePaths(const FileSystem* fileSystem, std::uint32_t directoryIndex,
                      ReplacementResolvedPathMap& resolvedPathMap, bool ddsOnly,
                      std::vector<std::uint64_t>* unresolvedHashes = nullptr,
                      std::unordered_set<std::string>* preloadPaths = nullptr) const;

    // Base-16 text as the C library's strtoull reads it: leading space, a
    // sign, a "0x" prefix; no digit gives 0 and overflow all bits set.
    static std::uint64_t stringToHash(std::string_view text);
    // Lower-case hexadecimal, zero-padded to 8 or 16 digits.
    static std::string hashToString(std::uint32_t hash);
    static std::string hashToString(std::uint64_t hash);
    // Exactly ".dds" or ".png" (case-sensitive).
    static bool isExtensionKnown(std::string_view extension);
    static bool endsWith(std::string_view value, std::string_view ending);
    // ASCII letters only; every other byte stays.
    static std::string toLower(std::string text);
    // Drops one trailing ".dds" or ".png", compared without regard to case.
    static std::string removeKnownExtension(const std::string& path);
};

}  // namespace Prism
