/*
 * Identifies the microcode a guest has loaded by hashing its text and data in guest memory, and
 * hands back a GBI set up for that microcode's family. At build time the carried digests and an
 * optional table are merged into one set of digests per row and checked by static assertions. At
 * run time the rows are grouped into text and data segments; a manager sorts these by size,
 * matches one of each kind, and picks the row listed in both. That row's family selects a slot in
 * the manager, set up on first use and reused afterwards. If either segment is not recognised,
 * hints found in the data are reported and no GBI is returned.
 */
#include "prism/prism_gbi.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi_extended.hpp"
#include "prism_gbi_prefix_hash.hpp"
#include "prism_gbi_rows.hpp"

namespace Prism {

namespace {

using gbi_rows::Digests;

// Digests of the microcode table the build was given (empty without one).
constexpr Digests tableRows[] = {
    {"", 0, 0, 0, 0},
#define KESVARA_GBI_ROW(name, textSize, textHash, dataSize, dataHash) {#name, textSize, textHash, dataSize, dataHash},
#include "prism_gbi_table.inc"
#undef KESVARA_GBI_ROW
};
// The first entry is a placeholder that keeps the array from being empty when no table is given,
// so it is not counted, and every loop over tableRows starts at 1.
constexpr std::size_t tableRowCount = std::size(tableRows) - 1;

// Linear search over the rows. The returned index is also valid for `digests` and `instances`,
// which are laid out in the same order.
constexpr int rowIndex(std::string_view name) {
    for (std::size_t i = 0; i < gbi_rows::rows.size(); ++i) {
        if (gbi_rows::rows[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// The digests of every row: the table's where it has them, else the carried
// ones; `known` is false for a row neither names.
struct RowDigests {
    bool known = false;
    std::uint32_t textSize = 0;
    std::uint64_t textHash = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t dataHash = 0;
};

// Carried digests go in first, so a table entry for the same row overwrites them;
// tableAgreesWithCarried() makes sure the two do not differ.
constexpr std::array<RowDigests, 110> mergedDigests() {
    std::array<RowDigests, 110> out{};
    for (const Digests& d : gbi_rows::carried) {
        // No check for -1 here: a carried name that matches no row would index far outside the
        // array, which a constant expression cannot do, so the build stops.
        out[static_cast<std::size_t>(rowIndex(d.name))] = {true, d.textSize, d.textHash, d.dataSize, d.dataHash};
    }
    for (std::size_t i = 1; i < std::size(tableRows); ++i) {
        const Digests& d = tableRows[i];
        const int index = rowIndex(d.name);
        // An unknown table name is skipped rather than indexed, which leaves it to
        // tableNamesKnownRowsOnce() to fail the build with a readable message.
        if (index >= 0) out[static_cast<std::size_t>(index)] = {true, d.textSize, d.textHash, d.dataSize, d.dataHash};
    }
    return out;
}
constexpr std::array<RowDigests, 110> digests = mergedDigests();

// --- Checks of the microcode table, at build time --------------------------

constexpr bool tableNamesKnownRowsOnce() {
    for (std::size_t i = 1; i < std::size(tableRows); ++i) {
        if (rowIndex(tableRows[i].name) < 0) return false;
        for (std::size_t j = 1; j < i; ++j) {
            if (tableRows[j].name == tableRows[i].name) return false;
        }
    }
    return true;
}
// Looks at names present in both sources; a name found in only one of them cannot disagree.
constexpr bool tableAgreesWithCarried() {
    for (std::size_t i = 1; i < std::size(tableRows); ++i) {
        for (const Digests& c : gbi_rows::carried) {
            const Digests& t = tableRows[i];
            if (c.name == t.name && (c.textSize != t.textSize || c.textHash != t.textHash ||
                                     c.dataSize != t.dataSize || c.dataHash != t.dataHash)) {
                return false;
            }
        }
    }
    return true;
}
constexpr bool everyRowKnown() {
    for (const RowDigests& d : digests) {
        if (!d.known) return false;
    }
    return true;
}

// Size and hash must both agree, the same pair of values addToSegment() groups by at run time.
constexpr bool sameText(std::size_t a, std::size_t b) {
    return digests[a].textSize == digests[b].textSize && digests[a].textHash == digests[b].textHash;
}
constexpr bool sameData(std::size_t a, std::size_t b) {
    return digests[a].dataSize == digests[b].dataSize && digests[a].dataHash == digests[b].dataHash;
}

// Segments of one kind: the count and, per size, how many there are.
template <bool Text>
constexpr bool segmentsMatch(int expectedCount, const auto& sizes) {
    int count = 0;
    // Indexed in step with `sizes`, so a list of more than 64 sizes needs a larger array here.
    std::array<int, 64> perSize{};
    for (std::size_t i = 0; i < digests.size(); ++i) {
        bool first = true;
        for (std::size_t j = 0; j < i; ++j) {
            if (Text ? sameText(i, j) : sameData(i, j)) first = false;
        }
        if (!first) continue;
        ++count;
        const std::uint32_t size = Text ? digests[i].textSize : digests[i].dataSize;
        bool listed = false;
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            if (sizes[s].size == size) {
                ++perSize[s];
                listed = true;
            }
        }
        // A size missing from the list fails at once; the total alone would not show which sizes
        // make it up.
        if (!listed) return false;
    }
    if (count != expectedCount) return false;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        if (perSize[s] != sizes[s].count) return false;
    }
    return true;
}

// Each shared segment lists exactly its rows, at its size.
template <bool Text>
constexpr bool sharedSegmentsMatch(const auto& shared) {
    for (const gbi_rows::SharedSegment& segment : shared) {
        // The first name serves as the reference for the others, so it must be a real row name;
        // only later entries may be empty.
        const auto first = static_cast<std::size_t>(rowIndex(segment.names[0]));
        if ((Text ? digests[first].textSize : digests[first].dataSize) != segment.size) return false;
        int members = 0;
        for (std::string_view name : segment.names) {
            // Empty names pad the lists of segments that are shared by fewer rows than the array
            // has room for.
            if (name.empty()) continue;
            ++members;
            const auto index = static_cast<std::size_t>(rowIndex(name));
            if (!(Text ? sameText(first, index) : sameData(first, index))) return false;
        }
        int sharing = 0;
        for (std::size_t i = 0; i < digests.size(); ++i) {
            // The loop also meets the reference row itself, just as `members` counts it, so the
            // two numbers are comparable.
            if (Text ? sameText(first, i) : sameData(first, i)) ++sharing;
        }
        if (sharing != members) return false;
    }
    return true;
}

// A text and data pair has to name a single row, because getGBIForUCode() identifies the microcode
// by the row that both segments have in common.
constexpr bool noRowPairShared() {
    for (std::size_t i = 0; i < digests.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (sameText(i, j) && sameData(i, j)) return false;
        }
    }
    return true;
}

static_assert(tableNamesKnownRowsOnce(), "the microcode table names a row that does not exist, or one row twice");
static_assert(tableAgreesWithCarried(), "the microcode table disagrees with the digests the renderer carries");
// Without a table, rows may lack digests and keep their default zeros. Such rows would compare
// equal to each other and fail the checks below, so these apply only when a table is present.
static_assert(tableRowCount == 0 || everyRowKnown(), "the microcode table leaves rows without digests");
static_assert(tableRowCount == 0 || segmentsMatch<true>(gbi_rows::textSegmentCount, gbi_rows::textSizes),
              "the microcode table's text segments do not have the expected count and sizes");
static_assert(tableRowCount == 0 || segmentsMatch<false>(gbi_rows::dataSegmentCount, gbi_rows::dataSizes),
              "the microcode table's data segments do not have the expected count and sizes");
static_assert(tableRowCount == 0 || sharedSegmentsMatch<true>(gbi_rows::sharedText),
              "the microcode table's shared text segments are not the expected ones");
static_assert(tableRowCount == 0 || sharedSegmentsMatch<false>(gbi_rows::sharedData),
              "the microcode table's shared data segments are not the expected ones");
static_assert(tableRowCount == 0 || noRowPairShared(), "two rows of the microcode table share both segments");

// --- The rows and the built-in database ------------------------------------

constexpr std::array<GBIInstance, 110> makeInstances() {
    std::array<GBIInstance, 110> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const gbi_rows::Row& row = gbi_rows::rows[i];
        out[i] = {row.label.data(), row.family, gbi_rows::flagsOf(row.name), gbi_rows::pointLightingOf(row.name)};
    }
    return out;
}
// These objects have static storage, so the pointers kept in the database segments and returned by
// findGBIInstance() stay valid for the whole run.
constexpr std::array<GBIInstance, 110> instances = makeInstances();

// Adds the row to the segment with the same size and hash, or starts a new one. Rows sharing a
// segment therefore end up in a single entry, and the segment is hashed and compared once for all
// of them.
void addToSegment(std::vector<GBISegment>& segments, std::uint32_t size, std::uint64_t hash, const GBIInstance* row) {
    for (GBISegment& segment : segments) {
        if (segment.size == size && segment.hash == hash) {
            segment.instances.push_back(row);
            return;
        }
    }
    segments.push_back({size, hash, {row}});
}

// Puts each row with known digests into one text and one data segment. The result is in row order,
// not size order; the manager's constructor does the sorting.
GBIDatabase buildDatabase() {
    GBIDatabase database;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const RowDigests& d = digests[i];
        // A row without digests would otherwise be entered under its default zeros as a segment of
        // size 0.
        if (!d.known) continue;
        addToSegment(database.textSegments, d.textSize, d.textHash, &instances[i]);
        addToSegment(database.dataSegments, d.dataSize, d.dataHash, &instances[i]);
    }
    return database;
}

// The guest byte at an offset into the guest memory window.
std::uint8_t guestByte(const std::uint8_t* rdram, std::uint32_t offset) {
    return runtime::read_u8(rdram, runtime::guest_base + offset);
}

// The sum is made in 64 bits so that it cannot wrap: offset 0xFFFFFFFF with size 1 gives
// 0x100000000, where 32 bits would give 0 and pass the test.
bool insideWindow(std::uint32_t offset, std::uint64_t size) {
    return std::uint64_t{offset} + size <= runtime::guest_window_size;
}

}  // namespace

std::span<const GBIInstance> gbiInstances() { return instances; }

// Returns null for an unknown name. The result points into the static instances, so the caller
// does not own it.
const GBIInstance* findGBIInstance(std::string_view name) {
    const int index = rowIndex(name);
    return index < 0 ? nullptr : &instances[static_cast<std::size_t>(index)];
}

// Built on the first call and then shared. It is returned as a mutable reference because a manager
// sorts the segments in place, and later managers find the work already done.
GBIDatabase& builtInGBIDatabase() {
    static GBIDatabase database = buildDatabase();
    return database;
}

// A non-empty table is enough, since the static assertion above refuses to build one that leaves a
// row without digests. With no table, the carried digests must cover every row by themselves.
bool gbiTableComplete() { return tableRowCount != 0 || everyRowKnown(); }

// The prefix states of one pass, kept so that the pass can look for its match
// from the longest segment down and stop there.
struct GBIManager::HashState {
    gbi_hash::PrefixHasher hasher;
    std::vector<gbi_hash::Prefix> prefixes;
};

GBIManager::GBIManager() : GBIManager(builtInGBIDatabase()) {}

// The manager keeps a pointer to the database, which must outlive it. matchSegments() relies on
// ascending sizes, so segments added after this sort while the flag is still set would break its
// early stop and its search order.
GBIManager::GBIManager(GBIDatabase& database, GBIFamilySetups setups)
    : database_(&database), setups_(setups), hash_(std::make_unique<HashState>()) {
    // Fills the table of extended commands before the handler from getExtendedFunction() can be
    // obtained from this manager.
    GBI_EXTENDED::initialize();
    if (!database_->textAndDataSegmentsSorted) {
        // Only the size is compared, and std::sort does not keep the order of equal elements, so
        // the order among segments of one size is unspecified.
        const auto bySize = [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; };
        std::sort(database_->textSegments.begin(), database_->textSegments.end(), bySize);
        std::sort(database_->dataSegments.begin(), database_->dataSegments.end(), bySize);
        database_->textAndDataSegmentsSorted = true;
    }
}

// Defined here because destroying the unique_ptr needs the complete HashState type.
GBIManager::~GBIManager() = default;

GBIHandler GBIManager::getExtendedFunction() { return GBI_EXTENDED::extendedOp; }

// Without a sink the message is dropped; no caller depends on it being delivered.
void GBIManager::report(GBIMessageStream stream, std::string_view text) const {
    if (sink_) sink_(stream, text);
}

// The index of the longest segment whose digest matches the bytes from the
// address, or -1 (among equal sizes the last one in the array). Each byte is
// hashed once: a longer segment only feeds what lies beyond the previous size.
// A segment reaching past the guest-memory window is not hashed, and neither
// are the longer ones after it. The digest of a size is taken at most once:
// searching from the longest segment down stops at the first match, and only
// segments of unknown digest, whose digests are reported, make every size's
// digest be taken, in ascending order.
int GBIManager::matchSegments(const std::vector<GBISegment>& segments, const std::uint8_t* rdram,
                              std::uint32_t address) {
    std::size_t count = 0;
    bool unknownDigests = false;
    for (; count < segments.size(); ++count) {
        const GBISegment& segment = segments[count];
        // Stopping at the first segment that does not fit is correct only because sizes ascend. A
        // segment of size 0 reads no bytes, so it is accepted at any address.
        if (segment.size != 0 && !insideWindow(address, segment.size)) break;
        unknownDigests = unknownDigests || segment.hash == unknownSegmentHash;
    }

    // One streamed pass over the longest prefix, keeping the state of each size.
    gbi_hash::PrefixHasher& hasher = hash_->hasher;
    std::vector<gbi_hash::Prefix>& prefixes = hash_->prefixes;
    prefixes.clear();
    std::uint32_t hashed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t size = segments[i].size;
        // Segments of equal size share one prefix state, and size 0 gets none. Sizes 0x100, 0x200,
        // 0x200 and 0x400 leave three prefixes.
        if (hashed >= size) continue;
        // `hashed` is 0 only before the first non-empty segment, so the hasher is pointed at guest
        // memory once, and not at all if there is nothing to hash.
        if (hashed == 0) hasher.reset(runtime::guest_pointer(rdram, runtime::guest_base + address));
        prefixes.push_back(hasher.advance(size));
        hashed = size;
    }
    const auto digestOf = [&](std::size_t prefix) { return hasher.digest(prefixes[prefix]); };

    if (unknownDigests) {
        std::uint64_t digest = 0;
        std::size_t next = 0;
        hashed = 0;
        int match = -1;
        for (std::size_t i = 0; i < count; ++i) {
            const GBISegment& segment = segments[i];
            // The same condition as when the prefixes were stored, which keeps `next` in step with
            // them: it moves on only when the size grows.
            if (hashed < segment.size) {
                digest = digestOf(next++);
                hashed = segment.size;
            }
            if (segment.hash == unknownSegmentHash) {
                char line[64];
                std::snprintf(line, sizeof(line), "HASH: 0x%016" PRIX64 "ULL SIZE: 0x%X\n", digest, hashed);
                report(GBIMessageStream::Output, line);
            }
            // No early exit: each unknown segment has to be reported, and letting later matches
            // overwrite earlier ones leaves the longest.
            if (digest == segment.hash) match = static_cast<int>(i);
        }
        return match;
    }

    // Starts one past the last prefix and steps down whenever the size changes. With sizes 0x100,
    // 0x200, 0x200 and 0x400, the last segment uses prefix 2, the two middle ones share prefix 1
    // and the first uses prefix 0.
    std::size_t prefix = prefixes.size();
    std::uint32_t digestSize = 0;
    std::uint64_t digest = 0;
    bool taken = false;
    for (std::size_t i = count; i-- > 0;) {
        const std::uint32_t size = segments[i].size;
        if (!taken || size != digestSize) {
            // A size of 0 is never fed and keeps the digest a pass starts with.
            digest = size == 0 ? 0 : digestOf(--prefix);
            digestSize = size;
            taken = true;
        }
        if (digest == segments[i].hash) return static_cast<int>(i);
    }
    return -1;
}

// Returns null if either segment is unmatched or if no row has both. Otherwise the result points
// into this manager's slots: it is not owned by the caller and lasts no longer than the manager.
GBI* GBIManager::getGBIForUCode(std::uint8_t* rdram, std::uint32_t textAddress, std::uint32_t dataAddress) {
    const int textIndex = matchSegments(database_->textSegments, rdram, textAddress);
    const int dataIndex = matchSegments(database_->dataSegments, rdram, dataAddress);
    if (textIndex < 0 || dataIndex < 0) {
        report(GBIMessageStream::Error,
               "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        deduceGBIInformation(rdram, textAddress, dataAddress);
        return nullptr;
    }

    const GBISegment& text = database_->textSegments[static_cast<std::size_t>(textIndex)];
    const GBISegment& data = database_->dataSegments[static_cast<std::size_t>(dataIndex)];
    const GBIInstance* chosen = nullptr;
    for (const GBIInstance* row : text.instances) {
        // Several rows may share the text or the data, so neither match is enough alone. If text
        // matches rows A and B and data matches B and C, the answer is B.
        if (std::find(data.instances.begin(), data.instances.end(), row) != data.instances.end()) chosen = row;
    }
    if (chosen == nullptr) {
        report(GBIMessageStream::Error,
               "Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
               "configured incorrectly?\n");
        return nullptr;
    }

    const auto familyIndex = static_cast<std::size_t>(chosen->family);
    // There is one slot per family, not per row, so two microcodes of the same family get the same
    // GBI object.
    GBI& gbi = slots_[familyIndex];
    // A family of None marks a slot that has not been set up. The RDP setup runs before the family
    // setup, which therefore has the last word on the contents.
    if (gbi.family == MicrocodeFamily::None) {
        gbi.family = chosen->family;
        if (setups_.rdp != nullptr) setups_.rdp(&gbi, true);
        if (setups_.family[familyIndex] != nullptr) setups_.family[familyIndex](&gbi);
    }
    // Rows of one family can differ in these values, so they are written on every call, not just
    // at setup. A pointer obtained earlier for the same family sees the new values too.
    gbi.flags = chosen->flags;
    gbi.pointLighting = chosen->pointLighting;
    return &gbi;
}

// Uses the slot of the RDP family and needs no microcode match. The setup gets false here, where
// the microcode path passes true.
GBI* GBIManager::getGBIForRDP() {
    GBI& gbi = slots_[static_cast<std::size_t>(MicrocodeFamily::RDP)];
    if (gbi.family == MicrocodeFamily::None) {
        gbi.family = MicrocodeFamily::RDP;
        if (setups_.rdp != nullptr) setups_.rdp(&gbi, false);
    }
    return &gbi;
}

// Reads the data in the guest's byte order. Only the part of the 2048 bytes
// inside the guest-memory window is read; a size line whose fields lie beyond
// it is left out.
void GBIManager::deduceGBIInformation(std::uint8_t* rdram, std::uint32_t, std::uint32_t dataAddress) {
    constexpr std::size_t copySize = 2048;
    std::array<std::uint8_t, copySize> copy{};
    std::size_t length = 0;
    while (length < copySize && insideWindow(dataAddress, length + 1)) {
        copy[length] = guestByte(rdram, dataAddress + static_cast<std::uint32_t>(length));
        ++length;
    }

    const std::string_view bytes(reinterpret_cast<const char*>(copy.data()), length);
    // The search works on raw bytes with an explicit length, so zero bytes ahead of the name do
    // not end it.
    const std::size_t start = bytes.find("RSP");
    if (start == std::string_view::npos) return;
    std::size_t end = start;
    while (end < length && copy[end] > 0x0A) ++end;
    // The name ends before the first byte of 0x0A or less, which covers both a newline and a
    // terminating zero, or at the end of the bytes read.
    const std::string_view name = bytes.substr(start, end - start);

    // The name can be nearly as long as the 2048 bytes copied, so the line is built in a string
    // rather than a fixed buffer.
    std::string line = "Detected name in data: ";
    line.append(name);
    line.push_back('\n');
    report(GBIMessageStream::Error, line);

    // Combines bytes with the most significant first and does not check the range; callers test
    // `length` before using it or `half`.
    const auto word = [&](std::size_t at) {
        return std::uint32_t{copy[at]} << 24 | std::uint32_t{copy[at + 1]} << 16 | std::uint32_t{copy[at + 2]} << 8 |
               copy[at + 3];
    };
    const auto half = [&](std::size_t at) { return static_cast<std::uint32_t>(copy[at] << 8 | copy[at + 1]); };
    const auto hex = [&](const char* label, std::uint32_t value) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s0x%X\n", label, value);
        report(GBIMessageStream::Error, text);
    };
    const bool version2 = gbi_rows::contains(name, "2.");
    if (gbi_rows::contains(name, "F3DEX") && version2) {
        // The last byte read is at 0x415, hence the test for 0x416 bytes. A word of 0x1000 and a
        // half of 0x0FFF are reported as 0x2000.
        if (length >= 0x416) hex("Detected text size is ", word(0x410) + half(0x414) + 1);
        if (length >= 0x382) hex("Estimated data size is ", half(0x380));
    }
    if (gbi_rows::contains(name, "S2DEX") && version2) {
        if (length >= 0x322) hex("Detected text size is ", word(0x31C) + half(0x320) + 1);
    }
}

}  // namespace Prism
