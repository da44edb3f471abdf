// The game-profile step: from the supported game image and a file of values
// the game builds only at run time, the header of range digests and code words
// the port proves game bytes against. Its two inputs are outside input: every
// line is checked, and a refusal is a typed outcome naming its cause.
//
// Entry table (checked in; one entry a line, '#' starts a comment):
//   NAME ADDRESS LENGTH KIND SOURCE
// NAME a C identifier; ADDRESS a guest address (0x...); LENGTH bytes (decimal
// or 0x...); KIND "digest" (SHA-256 of the bytes) or "words" (the bytes as
// big-endian 32-bit words; LENGTH a multiple of 4); SOURCE the code section
// the bytes are read from ("resident" or "overlay_<rom>_<vram>" in lower-case
// hexadecimal), at the section's image offset plus ADDRESS minus its load
// address; "asset_<number>" (decimal) for the digest of a decoded game asset,
// which must decode to LENGTH bytes (ADDRESS is not used); or "supplied" for
// values the digest file gives.
//
// Digest file (one line a supplied entry, '#' starts a comment):
//   NAME VALUE
// VALUE 64 lower-case hexadecimal characters for a digest entry, or LENGTH/4
// words of eight hexadecimal characters (separated by blanks) for a words entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesvara::profile {

enum class Kind : std::uint8_t { digest, words };

struct Entry {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    Kind kind = Kind::digest;
    std::string source;  // section name, or "supplied"
    std::size_t line = 0;
};

struct TableRead {
    std::optional<std::vector<Entry>> entries;
    std::string error;
};
TableRead parse_entry_table(std::string_view text);

// The value of one entry: a digest or words.
struct Value {
    std::array<std::uint8_t, 32> digest{};
    std::vector<std::uint32_t> words;
};

struct SuppliedRead {
    // Per entry of the table: its value when the file supplies one.
    std::optional<std::vector<std::optional<Value>>> values;
    std::string error;
};
SuppliedRead parse_digest_file(std::string_view text, std::span<const Entry> entries);

// The image offset of an entry read from the image, or an error.
struct ImageRange {
    std::optional<std::uint32_t> offset;
    std::string error;
};
ImageRange image_range(const Entry& entry, std::size_t image_size);

struct Profile {
    std::optional<std::vector<std::optional<Value>>> values;  // null entries are absent
    std::string error;
};
// The values from a big-endian image and the supplied ones; with no image
// every entry is absent.
Profile build_profile(std::span<const Entry> entries, const std::vector<std::optional<Value>>* supplied,
                      std::span<const std::uint8_t> image);

// The generated header's text: the entries in the named namespace.
std::string profile_header(std::span<const Entry> entries, const std::vector<std::optional<Value>>& values,
                           const std::string& name_space);

// A line of the tool's text files as its words, without its '#' comment.
std::vector<std::string_view> line_words(std::string_view line);

}  // namespace kesvara::profile
