#include "kesvara/pal_real_names.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "real_names_internal.hpp"

namespace {

using kesvara::PalPlayerName;
using kesvara::PalRealNames;

constexpr std::size_t image_bytes = 0x1000000;
constexpr std::size_t ram_bytes = 0x800000;
constexpr std::uint32_t table_ram = 0x801BFC40u;  // physical 0x2F1290 - 0x131650

std::uint8_t code_of(char c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(1 + c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(11 + c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(37 + c - 'a');
    return 63;  // '.'
}

// A synthetic image with its digest, and a roster of 2,332 names of every
// length from 3 to 8 drawn from the whole character set.
struct Synthetic {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(image_bytes);
    std::string digest;
    std::vector<std::string> names;
    std::vector<std::string_view> views;

    Synthetic() {
        std::mt19937 random(2332);
        for (auto& b : image) b = static_cast<std::uint8_t>(random());
        digest = base::sha256_hex(image);
        const std::string alphabet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.";
        for (std::size_t i = 0; i < PalRealNames::name_count; ++i) {
            std::string name(3 + i % 6, ' ');
            for (std::size_t k = 0; k < name.size(); ++k) name[k] = alphabet[(i * 7 + k * 13) % alphabet.size()];
            name[0] = alphabet[1 + i % 63];  // never blank only
            names.push_back(name);
        }
        for (const auto& n : names) views.push_back(n);
    }

    // The encoded name field of record i.
    PalPlayerName encoded(std::size_t i) const {
        PalPlayerName out{};
        for (std::size_t k = 0; k < names[i].size(); ++k) out[k] = code_of(names[i][k]);
        return out;
    }
};

const Synthetic& synthetic() {
    static const Synthetic s;
    return s;
}

PalRealNames& configured() {
    static PalRealNames roster = [] {
        PalRealNames r;
        const Synthetic& s = synthetic();
        if (!kesvara::real_names_detail::Access::configure(r, s.image, s.views, s.digest)) std::abort();
        return r;
    }();
    return roster;
}

// Guest RAM filled with a pattern that no encoded name byte takes (above 63).
std::vector<std::uint8_t> fresh_ram() {
    std::vector<std::uint8_t> ram(ram_bytes);
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(0x80 | (i & 0x7F));
    return ram;
}

std::uint8_t guest_byte(const std::vector<std::uint8_t>& ram, std::uint32_t physical) { return ram[physical ^ 3u]; }

// The ROM position that a physical RAM byte holds after a copy of the table.
std::uint32_t rom_of(std::uint32_t physical) { return physical + PalRealNames::ram_distance; }

// Whether a ROM position lies in some record's name field.
bool in_name_field(std::uint32_t rom, std::size_t* record = nullptr, std::size_t* at = nullptr) {
    if (rom < PalRealNames::table_start || rom >= PalRealNames::table_end) return false;
    const std::uint32_t within = (rom - PalRealNames::table_start) % PalRealNames::record_bytes;
    if (within < PalRealNames::name_offset || within >= PalRealNames::name_offset + 8) return false;
    if (record) *record = (rom - PalRealNames::table_start) / PalRealNames::record_bytes;
    if (at) *at = within - PalRealNames::name_offset;
    return true;
}

// Checks every byte of RAM after a copy [rom, rom + size) to its matching RAM
// address: name-field bytes inside the copy hold the roster, all else the
// pattern. Returns the number of roster bytes expected.
std::uint64_t check_ram(const std::vector<std::uint8_t>& ram, std::uint32_t rom, std::uint32_t size) {
    const std::vector<std::uint8_t> pattern = fresh_ram();
    std::uint64_t expected = 0;
    std::size_t mismatches = 0;
    for (std::uint32_t physical = 0; physical < ram_bytes; ++physical) {
        const std::uint32_t position = rom_of(physical);
        std::size_t record = 0, at = 0;
        std::uint8_t want = guest_byte(pattern, physical);
        if (position >= rom && position - rom < size && in_name_field(position, &record, &at)) {
            want = synthetic().encoded(record)[at];
            ++expected;
        }
        if (guest_byte(ram, physical) != want && ++mismatches < 5)
            ADD_FAILURE() << "byte at physical 0x" << std::hex << physical;
    }
    EXPECT_EQ(mismatches, 0u);
    return expected;
}

TEST(PalRealNames, WholeTableRewritesEveryNameField) {
    auto ram = fresh_ram();
    const std::uint32_t size = PalRealNames::table_end - PalRealNames::table_start;
    EXPECT_EQ(configured().apply(ram, PalRealNames::table_start, table_ram, size), 18656u);
    EXPECT_EQ(check_ram(ram, PalRealNames::table_start, size), 18656u);
    // A three-character name leaves zeros in the rest of its field.
    const std::uint32_t field = 0x1BFC40u + PalRealNames::name_offset;
    ASSERT_EQ(synthetic().names[0].size(), 3u);
    for (std::uint32_t k = 3; k < 8; ++k) EXPECT_EQ(guest_byte(ram, field + k), 0u);
}

TEST(PalRealNames, PartialTransfersWriteOnlyTheirPartOfAField) {
    const std::uint32_t field = PalRealNames::table_start + 5 * 56 + 24;  // record 5's name
    struct Case {
        std::uint32_t rom;
        std::uint32_t size;
        std::uint64_t written;
    };
    const Case cases[] = {
        {field + 4, 4, 4},                              // the last four bytes of one field
        {field + 4, 100, 4 + 8},                        // and the whole next one
        {field - 2, 5, 3},                              // the first three bytes
        {field + 8, 48, 0},                             // between two fields
        {PalRealNames::table_start - 0x1000, 0x1000, 0},  // just before the table
        {PalRealNames::table_end - 32, 0x1000, 8},        // the last field, and beyond the table
        {PalRealNames::table_start - 8, 40, 8},           // across the table's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rom << " + " << c.size);
        auto ram = fresh_ram();
        const std::uint32_t target = (c.rom - PalRealNames::ram_distance) | 0x80000000u;
        EXPECT_EQ(configured().apply(ram, c.rom, target, c.size), c.written);
        EXPECT_EQ(check_ram(ram, c.rom, c.size), c.written);
    }
}

TEST(PalRealNames, TransfersThatAreNotTheTablesCopyWriteNothing) {
    const std::uint32_t whole = PalRealNames::table_end - PalRealNames::table_start;
    struct Case {
        const char* what;
        std::uint32_t rom;
        std::uint32_t ram;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"another RAM address", PalRealNames::table_start, 0x80300000u, whole},
        {"one byte off", PalRealNames::table_start, table_ram + 1, whole},
        {"a physical address", PalRealNames::table_start, 0x001BFC40u, whole},
        {"top bits 11", PalRealNames::table_start, 0xC01BFC40u, whole},
        {"top bits 01", PalRealNames::table_start, 0x401BFC40u, whole},
        {"at 8 MiB", 0x800000u + PalRealNames::ram_distance, 0x80800000u, 8},
        {"size 0", PalRealNames::table_start, table_ram, 0},
        {"past 8 MiB", 0x7FFFF8u + PalRealNames::ram_distance, 0x807FFFF8u, 16},
        // In 32 bits both end checks would wrap and pass.
        {"size near 2^32", PalRealNames::table_start, table_ram, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ram = fresh_ram();
        EXPECT_EQ(configured().apply(ram, c.rom, c.ram, c.size), 0u);
        EXPECT_EQ(ram, fresh_ram());
    }
    // KSEG1 is the same physical memory.
    auto ram = fresh_ram();
    EXPECT_EQ(configured().apply(ram, PalRealNames::table_start, table_ram | 0x20000000u, whole), 18656u);
    // A RAM span that is not 8 MiB.
    std::vector<std::uint8_t> small(ram_bytes - 4);
    EXPECT_EQ(configured().apply(small, PalRealNames::table_start, table_ram, whole), 0u);
    // A roster that is not ready.
    PalRealNames unready;
    ram = fresh_ram();
    EXPECT_EQ(unready.apply(ram, PalRealNames::table_start, table_ram, whole), 0u);
    EXPECT_EQ(ram, fresh_ram());
}

TEST(PalRealNames, ConfigureRefusals) {
    const Synthetic& s = synthetic();
    auto names_with = [&](std::size_t index, std::string_view name) {
        std::vector<std::string_view> v = s.views;
        v[index] = name;
        return v;
    };
    std::vector<std::uint8_t> short_image(s.image.begin(), s.image.end() - 1);
    std::vector<std::uint8_t> other_image = s.image;
    other_image[0x2F12A8] ^= 1;
    const std::vector<std::string_view> fewer(s.views.begin(), s.views.end() - 1);
    const std::vector<std::string_view> nine = names_with(7, "ABCDEFGHI");
    const std::vector<std::string_view> blanks = names_with(7, "    ");
    const std::vector<std::string_view> hyphen = names_with(2331, "Jean-Luc");
    const std::vector<std::string_view> empty = names_with(0, "");
    struct Case {
        const char* what;
        std::span<const std::uint8_t> image;
        std::span<const std::string_view> names;
        std::string_view digest;
    };
    const Case cases[] = {
        {"image one byte short", short_image, s.views, s.digest},
        {"another image", other_image, s.views, s.digest},
        {"2,331 names", s.image, fewer, s.digest},
        {"a name of nine characters", s.image, nine, s.digest},
        {"a name of blanks only", s.image, blanks, s.digest},
        {"a name with a hyphen", s.image, hyphen, s.digest},
        {"an empty name", s.image, empty, s.digest},
        {"no stored digest", s.image, s.views, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PalRealNames roster;
        ASSERT_TRUE(kesvara::real_names_detail::Access::configure(roster, s.image, s.views, s.digest));
        // A refusal also withdraws an earlier success.
        EXPECT_FALSE(kesvara::real_names_detail::Access::configure(roster, c.image, c.names, c.digest));
        EXPECT_FALSE(roster.ready());
        auto ram = fresh_ram();
        EXPECT_EQ(roster.apply(ram, PalRealNames::table_start, table_ram, 0x1000), 0u);
    }
}

TEST(PalRealNames, EncodeOneName) {
    struct Case {
        std::string_view name;
        std::optional<PalPlayerName> encoded;
    };
    const Case cases[] = {
        {"A", PalPlayerName{11, 0, 0, 0, 0, 0, 0, 0}},
        {"Zz09 .", PalPlayerName{36, 62, 1, 10, 0, 63, 0, 0}},
        {"abcdefgh", PalPlayerName{37, 38, 39, 40, 41, 42, 43, 44}},
        {" a", PalPlayerName{0, 37, 0, 0, 0, 0, 0, 0}},
        {"", std::nullopt},
        {"        ", std::nullopt},
        {"abcdefghi", std::nullopt},
        {"M\xfcller", std::nullopt},
        {"O'Neil", std::nullopt},
        {std::string_view("A\0B", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(kesvara::encode_pal_player_name(c.name), c.encoded);
    }
}

TEST(PalRealNames, TheBuildsOwnProfile) {
    // The process's roster starts not ready.
    EXPECT_FALSE(kesvara::pal_real_names_override().ready());
    const auto roster = kesvara::pal_default_real_names();
    const Synthetic& s = synthetic();
    if (roster.empty()) {
        // A build without the roster setting: configure refuses.
        PalRealNames r;
        EXPECT_FALSE(r.configure(s.image, roster));
    } else {
        ASSERT_EQ(roster.size(), PalRealNames::name_count);
        for (std::string_view name : roster) {
            EXPECT_GE(name.size(), 3u);
            EXPECT_TRUE(kesvara::encode_pal_player_name(name).has_value()) << name;
        }
    }
    if (kesvara::real_names_detail::stored_pal_digest().empty()) {
        // Without the digest no image is the supported one.
        PalRealNames r;
        EXPECT_FALSE(r.configure(s.image, s.views));
    }
}

}  // namespace
