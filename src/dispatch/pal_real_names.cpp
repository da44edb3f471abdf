// The real-name roster: encoding, the image check and the rewrite of the
// name fields of a cartridge copy.
#include "kesvara/pal_real_names.hpp"

#include <algorithm>

#include "base/sha256.hpp"
#include "real_names_internal.hpp"

#ifndef KESVARA_PAL_ROM_SHA256
#error "KESVARA_PAL_ROM_SHA256 must be defined by the build (empty when unknown)"
#endif

namespace kesvara {
namespace {

// A supported image is exactly this long, 16 MiB; configure_against refuses a shorter or longer
// one before hashing it.
constexpr std::size_t image_bytes = 0x1000000;
constexpr std::size_t ram_bytes = 0x800000;

// Codes run in one sequence: space 0, digits 1 to 10, capitals 11 to 36, small letters 37 to 62,
// period 63. So 'B' gives 12 and 'z' gives 62; another character has no code and makes the whole
// name fail.
std::optional<std::uint8_t> game_text_code(char c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(1 + (c - '0'));
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(11 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(37 + (c - 'a'));
    if (c == '.') return 63;
    return std::nullopt;
}

}  // namespace

namespace real_names_detail {
std::string_view stored_pal_digest() { return KESVARA_PAL_ROM_SHA256; }
}  // namespace real_names_detail

// The array starts as zeros and zero is the code of a space, so a short name is padded with
// blanks: "AB" becomes 11, 12 and then zeros. Empty, overlong and all-space names are refused.
std::optional<PalPlayerName> encode_pal_player_name(std::string_view name) {
    if (name.empty() || name.size() > PalRealNames::name_bytes) return std::nullopt;
    PalPlayerName encoded{};
    bool blank_only = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::optional<std::uint8_t> code = game_text_code(name[i]);
        if (!code) return std::nullopt;
        if (*code != 0) blank_only = false;
        encoded[i] = *code;
    }
    if (blank_only) return std::nullopt;
    return encoded;
}

bool PalRealNames::configure(std::span<const std::uint8_t> image, std::span<const std::string_view> names) {
    return configure_against(image, names, real_names_detail::stored_pal_digest());
}

bool PalRealNames::configure_against(std::span<const std::uint8_t> image, std::span<const std::string_view> names,
                                     std::string_view expected_digest) {
    // Cleared before the first check, so a failed call switches off a roster that an earlier call
    // had configured.
    ready_ = false;
    if (image.size() != image_bytes || names.size() != name_count) return false;
    // A build without the digest knows no supported image.
    if (expected_digest.size() != 64) return false;
    // Running out of memory while hashing counts as a refusal, not as an error for the caller.
    std::string digest;
    try {
        digest = base::sha256_hex(image);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (digest != expected_digest) return false;
    // Names are encoded into a scratch array first, so one bad name leaves names_ as it was.
    std::array<PalPlayerName, name_count> scratch;
    for (std::size_t i = 0; i < name_count; ++i) {
        const std::optional<PalPlayerName> encoded = encode_pal_player_name(names[i]);
        if (!encoded) return false;
        scratch[i] = *encoded;
    }
    names_ = scratch;
    ready_ = true;
    return true;
}

std::uint64_t PalRealNames::apply(std::span<std::uint8_t> rdram, std::uint32_t rom_offset,
                                  std::uint32_t ram_address, std::uint32_t size) const {
    if (rdram.size() != ram_bytes || !ready_ || size == 0) return 0;
    // KSEG0 or KSEG1, physical address below 8 MiB.
    if ((ram_address >> 30) != 2u || (ram_address & 0x1F800000u) != 0) return 0;
    const std::uint32_t physical = ram_address & 0x1FFFFFFFu;
    // Sums in 64 bits: a size near 2^32 must not wrap past the bounds.
    const std::uint64_t rom_end = std::uint64_t{rom_offset} + size;
    // The last condition ties the copy to one place in RAM: the same cartridge bytes loaded at
    // another distance are left alone.
    if (std::uint64_t{physical} + size > ram_bytes || rom_offset > 0xFFFFFFu || rom_end > image_bytes ||
        rom_offset != physical + ram_distance) {
        return 0;
    }
    const std::uint64_t start = std::max<std::uint64_t>(rom_offset, table_start);
    const std::uint64_t end = std::min<std::uint64_t>(rom_end, table_end);
    if (start >= end) return 0;

    std::uint64_t written = 0;
    // Both indices are inclusive. Taking end - 1 keeps a copy that stops exactly on a record
    // boundary from reaching into the next record.
    const std::uint64_t first = (start - table_start) / record_bytes;
    const std::uint64_t last = (end - 1 - table_start) / record_bytes;
    for (std::uint64_t record = first; record <= last; ++record) {
        const std::uint64_t field = table_start + record * record_bytes + name_offset;
        // The name field is clipped to the copied range. When the copy misses the field, from is
        // not below to and the loop writes nothing.
        const std::uint64_t from = std::max(field, start);
        const std::uint64_t to = std::min(field + name_bytes, end);
        const PalPlayerName& name = names_[record];
        for (std::uint64_t p = from; p < to; ++p) {
            // Guest memory holds each 32-bit word with its bytes reversed, hence the XOR with 3.
            // Indexing by p - field lets a copy that begins in the middle of a name go on with the
            // right letter: starting at field + 4 writes name[4] first.
            rdram[(physical + (p - rom_offset)) ^ 3u] = name[p - field];
            ++written;
        }
    }
    return written;
}

// One roster is shared by whoever configures it and by the cartridge DMA. Neither
// configure_against nor apply takes a lock, so configuration has to be finished before the game's
// transfers begin.
PalRealNames& pal_real_names_override() {
    static PalRealNames instance;
    return instance;
}

}  // namespace kesvara
