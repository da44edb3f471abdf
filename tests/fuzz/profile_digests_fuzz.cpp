// The game-profile step's digest-file parser (and its entry-table parser)
// over arbitrary text: a typed outcome every time, values only for supplied
// entries, each value of its entry's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kesvara/profile_tables.hpp"

namespace {

// The fixed table the digest files are read against, parsed once and kept for later inputs. It
// mixes one entry with a named source and three supplied ones, in both the digest and the words
// kind, so each check below has entries to act on.
const std::vector<kesvara::profile::Entry>& entries() {
    static const std::vector<kesvara::profile::Entry> table = [] {
        auto read = kesvara::profile::parse_entry_table(
            "code 0x807AA008 692 digest overlay_515890_807aa000\n"
            "radar 0x80261B44 168 digest supplied\n"
            "list 0x80200000 12 words supplied\n"
            "one 0x80200010 4 words supplied\n");
        if (!read.entries) std::abort();
        return *read.entries;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = kesvara::profile::parse_digest_file(text, entries());
    // Exactly one of values and error text must be present: both or neither aborts.
    if (read.values.has_value() == !read.error.empty()) std::abort();
    if (read.values) {
        // Values run parallel to the entries, with an empty slot where the file gave none.
        if (read.values->size() != entries().size()) std::abort();
        for (std::size_t i = 0; i < entries().size(); ++i) {
            const auto& value = (*read.values)[i];
            if (!value) continue;
            const auto& entry = entries()[i];
            if (entry.source != "supplied") std::abort();
            // Lengths are in bytes and a word is four, so the 12-byte list entry must hold 3
            // words.
            if (entry.kind == kesvara::profile::Kind::words && value->words.size() != entry.length / 4) std::abort();
        }
    }
    const auto table = kesvara::profile::parse_entry_table(text);
    if (table.entries.has_value() == !table.error.empty()) std::abort();
    if (table.entries) {
        for (const auto& entry : *table.entries) {
            // The sum is made in 64 bits because 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and
            // pass. An entry may end exactly at 0x80800000.
            if (entry.length == 0 || std::uint64_t{entry.address} + entry.length > 0x80800000u) std::abort();
            if (entry.source != "supplied") (void)kesvara::profile::image_range(entry, 0x1000000);
        }
    }
    return 0;
}
