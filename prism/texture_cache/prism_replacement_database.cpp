/*
 * Converts the replacement database of a texture pack to and from JSON and answers which file
 * replaces a texture hash and how it is loaded. Reading fills gaps with defaults that depend on
 * the file's version, then builds an index from hash to position in the texture list. The index
 * must follow the list: adding and fixing update both, while other edits need buildHashMaps.
 * resolvePaths joins the list with the files of a pack, and its results keep the database's own
 * settings so that operations and shifts can be resolved again after filters change.
 */
#include "prism/prism_replacement_database.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>

#include "prism/prism_filesystem.hpp"
#include "prism_replacement_database_json.hpp"

namespace Prism {

namespace {

using json = nlohmann::json;

// The string tables of the enumerations, in value order; the first entry is
// also what an unknown value reads as and what a value outside the table
// writes as.
template <typename E>
struct NamedValue {
    E value;
    std::string_view name;
};

// An unknown text such as "fast" reads as preload, whereas an absent member takes the fallback
// chosen by the record being read. Reordering the table changes the first case.
constexpr NamedValue<ReplacementOperation> operationNames[] = {
    {ReplacementOperation::Preload, "preload"},
    {ReplacementOperation::Stream, "stream"},
    {ReplacementOperation::Stall, "stall"},
    {ReplacementOperation::Auto, "auto"},
};

constexpr NamedValue<ReplacementShift> shiftNames[] = {
    {ReplacementShift::None, "none"},
    {ReplacementShift::Half, "half"},
    {ReplacementShift::Auto, "auto"},
};

constexpr NamedValue<ReplacementAutoPath> autoPathNames[] = {
    {ReplacementAutoPath::Prism, "prism"},
    {ReplacementAutoPath::Rice, "rice"},
};

// The comparison is case-sensitive, and a value that is not a string, null included, also ends at
// the first entry instead of throwing.
template <typename E, std::size_t N>
E enumFromJson(const json& j, const NamedValue<E> (&table)[N]) {
    if (j.is_string()) {
        const auto& text = j.get_ref<const std::string&>();
        for (const auto& entry : table) {
            if (text == entry.name) return entry.value;
        }
    }
    return table[0].value;
}

template <typename E, std::size_t N>
void enumToJson(json& j, E value, const NamedValue<E> (&table)[N]) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            j = std::string(entry.name);
            return;
        }
    }
    j = std::string(table[0].name);
}

// The member of an object, or null when it is absent; the library's error for
// reading a member of anything but an object.
const json* findMember(const json& j, const char* key) {
    if (!j.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + j.type_name(), &j);
    }
    const auto found = j.find(key);
    // The pointer refers into j, so it is good only while j lives and is not changed.
    return found != j.end() ? &*found : nullptr;
}

// Only absence selects the fallback. A member that is present but not a string, null included,
// makes the library throw.
std::string readString(const json& j, const char* key, std::string fallback) {
    const json* member = findMember(j, key);
    return member != nullptr ? member->get<std::string>() : std::move(fallback);
}

// Any JSON number or a boolean: integers keep their low 32 bits, floating
// values are truncated toward zero and must then fit 32 bits.
std::uint32_t readNumber(const json& j, const char* key, std::uint32_t fallback) {
    const json* member = findMember(j, key);
    if (member == nullptr) return fallback;
    switch (member->type()) {
    case json::value_t::number_unsigned:
        // 4294967297 reads as 1.
        return static_cast<std::uint32_t>(member->get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_integer:
        // Going through 64 unsigned bits keeps the low bits of a negative number: -1 reads as
        // 4294967295.
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(member->get_ref<const json::number_integer_t&>()));
    case json::value_t::boolean:
        return member->get_ref<const json::boolean_t&>() ? 1u : 0u;
    case json::value_t::number_float: {
        const double truncated = std::trunc(member->get_ref<const json::number_float_t&>());
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The test has to precede the cast, since converting a double outside the target's range
        // is undefined. 2.9 gives 2, and -0.5 truncates to zero and passes.
        if (!(truncated >= 0.0 && truncated <= 4294967295.0)) {
            throw json::type_error::create(
                302, "type must be a number that fits 32 bits, but is " + member->dump(), member);
        }
        return static_cast<std::uint32_t>(truncated);
    }
    default:
        throw json::type_error::create(302, std::string("type must be number, but is ") + member->type_name(),
                                       member);
    }
}

template <typename E, std::size_t N>
E readEnum(const json& j, const char* key, E fallback, const NamedValue<E> (&table)[N]) {
    const json* member = findMember(j, key);
    return member != nullptr ? enumFromJson(*member, table) : fallback;
}

// A member read as a whole record or list, replacing `target` only when read.
template <typename T>
void readInto(const json& j, const char* key, T& target, T fallback) {
    const json* member = findMember(j, key);
    // The new value is complete before it is assigned, so a throw while reading it leaves target
    // as it was. An absent member still overwrites target, so nothing of an earlier load survives
    // in it.
    target = member != nullptr ? member->get<T>() : std::move(fallback);
}

void forwardSlashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The -1 for other characters is what ends the digit loop in stringToHash.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills the text from its right end, so short values keep leading zeros and bits above the
// requested digits are dropped: 0x1A2B with 8 digits gives "00001a2b".
std::string formatHex(std::uint64_t value, int digits) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; i--) {
        text[static_cast<std::size_t>(i)] = hexDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// The whole path against the whole wildcard, greedily with one back-tracking
// point: the most recent "*".
bool matchWildcard(std::string_view path, std::string_view wildcard) {
    // s and w walk the path and the wildcard. "?" takes one character and "*" any run, slashes
    // included. For "a/b.dds" against "*.dds", the star first takes nothing, then grows over "a",
    // "/" and "b" until ".dds" matches the rest.
    std::size_t s = 0;
    std::size_t w = 0;
    std::size_t starW = std::string_view::npos;
    std::size_t starS = 0;
    while (s < path.size()) {
        if (w < wildcard.size() && (wildcard[w] == '?' || wildcard[w] == path[s])) {
            s++;
            w++;
        } else if (w < wildcard.size() && wildcard[w] == '*') {
            starW = w;
            starS = s;
            w++;
        } else if (starW != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes right
            // after it. starS only grows, so the loop ends.
            w = starW + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (w < wildcard.size() && wildcard[w] == '*') w++;
    // The path is used up here, so only trailing stars, which can match nothing, may remain. An
    // empty path therefore matches an empty wildcard or one made of stars.
    return w == wildcard.size();
}

// A relative path that stays inside the pack: not empty, not absolute, no
// parent-folder component anywhere (a folder walk through a link that leaves
// the pack gives such paths, and so may an archive's entry names).
bool staysInsidePack(std::string_view path) {
    // Looks for "/" only, so callers turn backslashes into slashes first.
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The bound includes path.size() so that the empty component after a final slash is visited as
    // well. Components are compared whole: "a/../b" is refused, while "a/..b" passes.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The extension as the standard file-system library gives it: from the file
// name's last "." on, none when that "." is the name's first character.
std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extensionOf(std::string_view fileName) {
    if (fileName == "." || fileName == "..") return {};
    const std::size_t dot = fileName.rfind('.');
    // "a.b.dds" gives ".dds", and ".dds" alone gives nothing. The dot is part of the result, as
    // comparisons with the known extensions expect.
    if (dot == std::string_view::npos || dot == 0) return {};
    return fileName.substr(dot);
}

template <typename Filters, typename Value, typename Member>
Value lastMatchingFilter(const std::string& relativePath, Value result, const Filters& filters, Member member) {
    for (const auto& filter : filters) {
        if (matchWildcard(relativePath, filter.wildcard)) result = filter.*member;
    }
    return result;
}

}  // namespace

// JSON records.

void to_json(json& j, const ReplacementOperation& value) { enumToJson(j, value, operationNames); }
// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of their types; the record conversions below depend on that when they assign or get
// members.
void from_json(const json& j, ReplacementOperation& value) { value = enumFromJson(j, operationNames); }
void to_json(json& j, const ReplacementShift& value) { enumToJson(j, value, shiftNames); }
void from_json(const json& j, ReplacementShift& value) { value = enumFromJson(j, shiftNames); }
void to_json(json& j, const ReplacementAutoPath& value) { enumToJson(j, value, autoPathNames); }
void from_json(const json& j, ReplacementAutoPath& value) { value = enumFromJson(j, autoPathNames); }

void to_json(json& j, const ReplacementConfiguration& value) {
    j = json::object();
    j["autoPath"] = value.autoPath;
    // The written version is fixed and does not come from value, because the members are written
    // in the form of version 3.
    j["configurationVersion"] = std::uint32_t{3};
    j["defaultOperation"] = value.defaultOperation;
    j["defaultShift"] = value.defaultShift;
    j["hashVersion"] = value.hashVersion;
}

// Missing members take what a file older than the member needs: version 1, and
// no shift before version 3.
void from_json(const json& j, ReplacementConfiguration& value) {
    // Read first, because the fallback for the shift depends on it: a version 2 file without
    // "defaultShift" gets none, a version 3 file gets half.
    value.configurationVersion = readNumber(j, "configurationVersion", 1);
    value.autoPath = readEnum(j, "autoPath", ReplacementAutoPath::Prism, autoPathNames);
    value.defaultOperation = readEnum(j, "defaultOperation", ReplacementOperation::Stream, operationNames);
    const ReplacementShift shiftFallback =
        value.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    value.defaultShift = readEnum(j, "defaultShift", shiftFallback, shiftNames);
    value.hashVersion = readNumber(j, "hashVersion", 1);
}

void to_json(json& j, const ReplacementHashes& value) {
    j = json::object();
    j["prism"] = value.prism;
    j["rice"] = value.rice;
}

// "prismv1" is the older name of the "prism" member; "prism" wins when both
// are present.
void from_json(const json& j, ReplacementHashes& value) {
    value.prism = readString(j, "prismv1", std::string());
    // The older member's text serves as the fallback. It is moved into a parameter before the
    // result is assigned, so reading from and writing to the same field do not clash. A "prism"
    // that is present but empty still wins.
    value.prism = readString(j, "prism", std::move(value.prism));
    value.rice = readString(j, "rice", std::string());
}

void to_json(json& j, const ReplacementTexture& value) {
    j = json::object();
    j["path"] = value.path;
    j["hashes"] = value.hashes;
    // Auto is left out because reading an absent member gives Auto again, so a round trip keeps
    // the value.
    if (value.operation != ReplacementOperation::Auto) j["operation"] = value.operation;
    if (value.shift != ReplacementShift::Auto) j["shift"] = value.shift;
}

void from_json(const json& j, ReplacementTexture& value) {
    // Kept as spelled in the file, unlike the wildcards below; resolvePaths converts the slashes
    // when it uses the path.
    value.path = readString(j, "path", std::string());
    readInto(j, "hashes", value.hashes, ReplacementHashes());
    value.operation = readEnum(j, "operation", ReplacementOperation::Auto, operationNames);
    value.shift = readEnum(j, "shift", ReplacementShift::Auto, shiftNames);
}

void to_json(json& j, const ReplacementOperationFilter& value) {
    j = json::object();
    j["wildcard"] = value.wildcard;
    j["operation"] = value.operation;
}

void from_json(const json& j, ReplacementOperationFilter& value) {
    value.wildcard = readString(j, "wildcard", std::string());
    // Wildcards are matched character by character against paths with forward slashes, so one with
    // backslashes would not match.
    forwardSlashes(value.wildcard);
    value.operation = readEnum(j, "operation", ReplacementOperation::Stream, operationNames);
}

void to_json(json& j, const ReplacementShiftFilter& value) {
    j = json::object();
    j["wildcard"] = value.wildcard;
    j["shift"] = value.shift;
}

void from_json(const json& j, ReplacementShiftFilter& value) {
    value.wildcard = readString(j, "wildcard", std::string());
    forwardSlashes(value.wildcard);
    value.shift = readEnum(j, "shift", ReplacementShift::Half, shiftNames);
}

// The hash index is not written, as reading rebuilds it from the textures.
void to_json(json& j, const ReplacementDatabase& value) {
    j = json::object();
    j["configuration"] = value.configuration;
    j["textures"] = value.textures;
    j["operationFilters"] = value.operationFilters;
    j["shiftFilters"] = value.shiftFilters;
    j["extraFiles"] = value.extraFiles;
}

void from_json(const json& j, ReplacementDatabase& value) {
    readInto(j, "configuration", value.configuration, ReplacementConfiguration());
    readInto(j, "textures", value.textures, std::vector<ReplacementTexture>());
    readInto(j, "operationFilters", value.operationFilters, std::vector<ReplacementOperationFilter>());
    readInto(j, "shiftFilters", value.shiftFilters, std::vector<ReplacementShiftFilter>());
    readInto(j, "extraFiles", value.extraFiles, std::vector<std::string>());
    // Must follow the reading of the textures, since the index stores positions in that list.
    value.buildHashMaps();
    // Raised only after the configuration was read, when the older version has already chosen its
    // shift default. The record then holds that default explicitly and can be treated as version
    // 3.
    value.configuration.configurationVersion = 3;
}

// Queries.

void ReplacementDatabase::buildHashMaps() {
    textureIndexByHash.clear();
    textureIndexByHash.reserve(textures.size());
    for (std::size_t i = 0; i < textures.size(); i++) {
        const std::string& prism = textures[i].hashes.prism;
        // An entry without a hash text is left out, because the empty text converts to 0 and would
        // claim that key. When two entries share a hash, the later one takes the index.
        if (!prism.empty()) textureIndexByHash[stringToHash(prism)] = static_cast<std::uint32_t>(i);
    }
}

// Returns a copy, so later changes to the list do not affect it. An unknown hash gives a default
// record rather than an error.
ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    const auto found = textureIndexByHash.find(hash);
    return found != textureIndexByHash.end() ? textures[found->second] : ReplacementTexture();
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hashText) const {
    return getReplacement(stringToHash(hashText));
}

// An entry with the same hash is overwritten in place, so positions already handed out stay valid.
// Returns the position of the entry either way.
std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t hash = stringToHash(texture.hashes.prism);
    const auto found = textureIndexByHash.find(hash);
    if (found != textureIndexByHash.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(textures.size());
    textures.push_back(texture);
    textureIndexByHash[hash] = index;
    return index;
}

// Replaces the entry found under the old hash, even if the new record has a different hash. An
// unknown old hash changes nothing.
void ReplacementDatabase::fixReplacement(const std::string& oldHashText, const ReplacementTexture& texture) {
    const std::uint64_t oldHash = stringToHash(oldHashText);
    const std::uint64_t newHash = stringToHash(texture.hashes.prism);
    const auto found = textureIndexByHash.find(oldHash);
    if (found == textureIndexByHash.end()) return;
    // Copied out because erasing the index entry below invalidates found.
    const std::uint32_t index = found->second;
    textures[index] = texture;
    // An unchanged hash keeps its index entry: the entry was overwritten in place.
    if (newHash != oldHash) {
        textureIndexByHash.erase(found);
        textureIndexByHash[newHash] = index;
    }
}

// An operation set on the texture itself bypasses the filters; Auto starts from the configured
// default and lets the filters override it.
ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    return lastMatchingFilter(relativePath, configuration.defaultOperation, operationFilters,
                              &ReplacementOperationFilter::operation);
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    return lastMatchingFilter(relativePath, configuration.defaultShift, shiftFilters, &ReplacementShiftFilter::shift);
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, resolved] : resolvedPathMap) {
        // Starts from the database's setting and not from the previous result, so an entry that
        // was Auto follows changed filters or defaults however often this runs.
        resolved.operation = resolveOperation(resolved.relativePath, resolved.databaseOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, resolved] : resolvedPathMap) {
        resolved.shift = resolveShift(resolved.relativePath, resolved.databaseShift);
    }
}

void ReplacementDatabase::resolvePaths(const FileSystem* fileSystem, std::uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPathMap, bool ddsOnly,
                                       std::vector<std::uint64_t>* unresolvedHashes,
                                       std::unordered_set<std::string>* preloadPaths) const {
    const ReplacementAutoPath autoPath = configuration.autoPath;

    // Every image file of the pack by the text its name matches: the hash
    // that begins a Prism name, the fragment between the first "#" and the
    // last "_" of a Rice name. The file visited last wins.
    std::unordered_map<std::string, std::string> autoPathMap;
    for (auto it = fileSystem->begin(), end = fileSystem->end(); !(it == end); ++it) {
        const std::string& path = *it;
        const std::string_view fileName = fileNameOf(path);
        // The extension is lowered first, so files with an upper-case extension count as well.
        const std::string extension = toLower(std::string(extensionOf(fileName)));
        if (extension != ReplacementKnownExtensions[0] && extension != ReplacementKnownExtensions[1]) continue;

        std::string matchText;
        if (autoPath == ReplacementAutoPath::Rice) {
            const std::size_t hashMark = fileName.find('#');
            const std::size_t underscore = fileName.rfind('_');
            // Both marks must exist in this order, or the length computed below would wrap. In
            // "GAME#1A2B3C4D#0#2_all.png" the text between them is "1a2b3c4d#0#2" after lowering.
            if (underscore == std::string_view::npos || hashMark == std::string_view::npos || hashMark >= underscore) {
                continue;
            }
            matchText = toLower(std::string(fileName.substr(hashMark + 1, underscore - hashMark - 1)));
        } else if (autoPath == ReplacementAutoPath::Prism) {
            // Cuts at the first dot, not the last: "0123abcd.x.dds" gives "0123abcd". The lookup
            // further down uses the database's text unchanged, so hash texts there must be
            // lower-case to match.
            matchText = toLower(std::string(fileName.substr(0, fileName.find('.'))));
        } else {
            continue;
        }

        std::string relativePath = path;
        forwardSlashes(relativePath);
        if (!staysInsidePack(relativePath)) continue;
        autoPathMap.insert_or_assign(std::move(matchText), std::move(relativePath));
    }

    for (const ReplacementTexture& texture : textures) {
        const std::uint64_t hash = stringToHash(texture.hashes.prism);
        std::string relativePath;
        if (!texture.path.empty()) {
            std::string stem = texture.path;
            forwardSlashes(stem);
            // A known extension in the database is only a hint: an entry for "a/b.png" can resolve
            // to "a/b" with whichever known extension is found first, so the order of the
            // extension table sets the preference.
            stem = removeKnownExtension(stem);
            // The first extension whose file exists inside the pack decides.
            std::string_view foundExtension;
            for (std::string_view extension : ReplacementKnownExtensions) {
                const std::string canonical = fileSystem->makeCanonical(stem + std::string(extension));
                if (canonical.empty()) continue;
                std::string normalised = canonical;
                forwardSlashes(normalised);
                // The containment check needs forward slashes, while the file system is asked with
                // the exact text it returned.
                if (!staysInsidePack(normalised) || !fileSystem->exists(canonical)) continue;
                foundExtension = extension;
                relativePath = std::move(normalised);
                break;
            }
            if (foundExtension.empty()) {
                // Only entries that name a path are reported. An entry matched by file name that
                // finds no file is skipped silently below.
                if (unresolvedHashes != nullptr) unresolvedHashes->push_back(hash);
                continue;
            }
            // Relies on the DDS extension being first in the table. An entry found in another
            // format is skipped here without being reported, since its file does exist.
            if (ddsOnly && foundExtension != ReplacementKnownExtensions[0]) continue;
        } else {
            const std::string* matchText = nullptr;
            if (autoPath == ReplacementAutoPath::Rice) {
                matchText = &texture.hashes.rice;
            } else if (autoPath == ReplacementAutoPath::Prism) {
                matchText = &texture.hashes.prism;
            }
            const auto mapped = autoPathMap.find(matchText != nullptr ? *matchText : std::string());
            if (mapped == autoPathMap.end()) continue;
            relativePath = mapped->second;
        }

        // The first entry that resolves a hash wins.
        if (resolvedPathMap.count(hash) != 0) continue;
        ReplacementResolvedPath resolved;
        resolved.directoryIndex = directoryIndex;
        resolved.hash = hash;
        resolved.relativePath = std::move(relativePath);
        // The unresolved settings are stored beside the resolved ones because resolveOperations
        // and resolveShifts start from them.
        resolved.databaseOperation = texture.operation;
        resolved.databaseShift = texture.shift;
        resolved.operation = resolveOperation(resolved.relativePath, texture.operation);
        resolved.shift = resolveShift(resolved.relativePath, texture.shift);
        // Tests the resolved operation, so a filter or default can put a file in the preload set.
        // Entries that lost to an earlier one do not get here.
        if (resolved.operation == ReplacementOperation::Preload && preloadPaths != nullptr) {
            preloadPaths->insert(resolved.relativePath);
        }
        resolvedPathMap.emplace(hash, std::move(resolved));
    }
}

// Reads hexadecimal text in the manner of strtoull: leading spaces, a sign and "0x" are accepted,
// and reading stops at the first character that is no digit. "0x1F" gives 31, "12xz" gives 0x12,
// and text without digits gives 0, with no error reported.
std::uint64_t ReplacementDatabase::stringToHash(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); i++) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) break;
        // A value above this limit has its top four bits in use, and the next shift would lose
        // them. Sixteen digits fit; a seventeenth overflows unless the leading ones are zeros.
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    // Tested before the sign, so an overflowing negative number also gives the maximum.
    if (overflow) return UINT64_MAX;
    // Unsigned subtraction wraps, so "-1" gives UINT64_MAX.
    return negative ? 0 - value : value;
}

// The argument's type picks the width: 32-bit hashes get 8 digits here, 64-bit ones get 16 below,
// even when small. stringToHash reads both forms back to the same value.
std::string ReplacementDatabase::hashToString(std::uint32_t hash) { return formatHex(hash, 8); }

std::string ReplacementDatabase::hashToString(std::uint64_t hash) { return formatHex(hash, 16); }

bool ReplacementDatabase::isExtensionKnown(std::string_view extension) {
    for (std::string_view known : ReplacementKnownExtensions) {
        // An exact comparison, so the case and the leading dot matter.
        if (extension == known) return true;
    }
    return false;
}

bool ReplacementDatabase::endsWith(std::string_view value, std::string_view ending) {
    // The size test comes first, as the subtraction would wrap for a value shorter than the
    // ending.
    return value.size() >= ending.size() && value.substr(value.size() - ending.size()) == ending;
}

std::string ReplacementDatabase::toLower(std::string text) {
    for (char& c : text) {
        // Changes ASCII letters only, whatever the locale, so UTF-8 bytes stay intact and the
        // length does not change.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    const std::string lowered = toLower(path);
    for (std::string_view known : ReplacementKnownExtensions) {
        // The match is made on the lowered copy but the cut on the original, so the rest of the
        // path keeps its case. This works because toLower preserves the length.
        if (endsWith(lowered, known)) return path.substr(0, path.size() - known.size());
    }
    return path;
}

}  // namespace Prism
