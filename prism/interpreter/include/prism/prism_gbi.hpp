// Microcode decoders and their identification.
//
// A decoder (`GBI`) is a 256-entry table of command handlers with the
// constants and variant flags of one microcode family. The `GBIManager` keeps
// one decoder slot per family, recognises the microcode of a graphics task by
// digests of the leading bytes of its text and data, and fills a slot the first
// time its family is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Prism {

class State;

// One 8-byte command, read in place from guest memory (host-order words).
struct DisplayList {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;

    // The field of `bits` bits (1-31) at `position` of the first or second word.
    std::uint32_t p0(std::uint8_t position, std::uint8_t bits) const { return (w0 >> position) & ((1u << bits) - 1u); }
    std::uint32_t p1(std::uint8_t position, std::uint8_t bits) const { return (w1 >> position) & ((1u << bits) - 1u); }
};

// The family of a microcode; its value indexes the manager's slots.
enum class MicrocodeFamily : std::uint32_t {
    None = 0,
    RDP = 1,
    F3D = 2,
    F3DGOLDEN = 3,
    F3DPD = 4,
    F3DWAVE = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
inline constexpr std::size_t microcodeFamilyCount = 12;

// Family-dependent constants a family set-up stores in its decoder.
enum class F3DENUM : std::uint32_t {
    MATRIX_MODELVIEW = 0,
    MATRIX_PROJECTION,
    MATRIX_MUL,
    MATRIX_LOAD,
    MATRIX_NOPUSH,
    MATRIX_PUSH,
    TEXTURE_ENABLE,
    SHADING_SMOOTH,
    CULL_FRONT,
    CULL_BACK,
    CULL_BOTH,
};

// Variant flags of one microcode.
struct GBIFlags {
    bool lxVariant = false;
    bool noNearClipping = false;
    bool rejVariant = false;
    bool specialModelViewProj = false;

    friend bool operator==(const GBIFlags&, const GBIFlags&) = default;
};

using GBIHandler = void (*)(State*, DisplayList**);
using GBIReset = void (*)(State*);

// One decoder.
struct GBI {
    MicrocodeFamily family = MicrocodeFamily::None;
    GBIReset resetFromTask = nullptr;
    GBIReset resetFromLoad = nullptr;
    std::array<GBIHandler, 256> handlers{};
    std::unordered_map<F3DENUM, std::uint32_t> constants;
    GBIFlags flags;
    bool pointLighting = false;
};

// One row of the microcode database.
struct GBIInstance {
    const char* name;
    MicrocodeFamily family;
    GBIFlags flags;
    bool pointLighting;
};

// A hashed range: XXH3-64 (seed 0) of the leading `size` bytes as they lie in
// guest memory (host-order words, hashed in memory order).
struct GBISegment {
    std::uint32_t size = 0;
    std::uint64_t hash = 0;
    std::vector<const GBIInstance*> instances;
};

// Marks a segment whose digest is not known yet: identification then reports
// the digest it computed for the segment's size.
inline constexpr std::uint64_t unknownSegmentHash = 0xFFFFFFFFFFFFFFFFull;

// The text and data segments that identification searches.
struct GBIDatabase {
    std::vector<GBISegment> textSegments;
    std::vector<GBISegment> dataSegments;
    bool textAndDataSegmentsSorted = false;
};

// The 110 known microcodes.
std::span<const GBIInstance> gbiInstances();
// The row of that name, or null.
const GBIInstance* findGBIInstance(std::string_view name);
// The process-wide database built from the known digests. Without the build's
// microcode table it holds only the rows whose digests the renderer carries.
GBIDatabase& builtInGBIDatabase();
// True when the build carries the full microcode table.
bool gbiTableComplete();

// The set-ups that fill a slot: the raw-RDP handlers (with the flag telling
// display-list use from raw-list use) and one per family. A null entry leaves
// the slot's handlers as they are.
struct GBIFamilySetups {
    void (*rdp)(GBI*, bool displayList) = nullptr;
    std::array<void (*)(GBI*), microcodeFamilyCount> family{};
};

// Where identification's report lines go: what a console program prints on
// standard output and on standard error. Each text ends with its newline.
enum class GBIMessageStream { Output, Error };
using GBIMessageSink = std::function<void(GBIMessageStream, std::string_view)>;

class GBIManager {
public:
    // The built-in database, with no family set-ups: an identified slot gets
    // its family and flags, its handlers stay as they are.
    GBIManager();
    // A database of the caller's (sorted once, in place) and its own set-ups.
    explicit GBIManager(GBIDatabase& database, GBIFamilySetups setups = {});
    ~GBIManager();
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // Identifies the microcode at the two offsets into guest memory (byte 0 is
    // the start of the window); the slot of its family, or null when it is
    // unknown. Only bytes inside the guest-memory window are read: a segment
    // reaching past the window's end does not match, nor does any longer one,
    // so such microcode is unknown unless a shorter prefix inside matches.
    GBI* getGBIForUCode(std::uint8_t* rdram, std::uint32_t textAddress, std::uint32_t dataAddress);
    // The raw-RDP decoder, filled on the first call.
    GBI* getGBIForRDP();
    // The handler of extended commands: `GBI_EXTENDED::extendedOp`.
    static GBIHandler getExtendedFunction();
    // Reports what the microcode's data tells about it (name, sizes), reading
    // only the part of its first 2048 bytes inside the window.
    void deduceGBIInformation(std::uint8_t* rdram, std::uint32_t textAddress, std::uint32_t dataAddress);

    // Without a sink the report lines are dropped.
    void setMessageSink(GBIMessageSink sink) { sink_ = std::move(sink); }
    GBI& slot(MicrocodeFamily family) { return slots_[static_cast<std::size_t>(family)]; }

private:
    struct HashState;
    int matchSegments(const std::vector<GBISegment>& segments, const std::uint8_t* rdram, std::uint32_t address);
    void report(GBIMessageStream stream, std::string_view text) const;

    GBIDatabase* database_;
    GBIFamilySetups setups_;
    std::array<GBI, microcodeFamilyCount> slots_{};
    std::unique_ptr<HashState> hash_;
    GBIMessageSink sink_;
};

}  // namespace Prism
