// The widescreen walkers over arbitrary display lists: the radar background
// repair, the radar marker alignment and the background scope's edge walker.
// Each stays inside guest RAM (the sanitizers watch) and writes only what an
// exact match allows: the repair only the seam strips' first words, the
// marker only its own rectangle, the edge walker only whole rectangles
// inserted between the game's commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_widescreen_fixtures.hpp"

namespace {

using test_support::PalScreen;
using test_support::SyntheticGuestRam;

// Keeps two prepared guest memories, one with a radar match and one with a menu background, and a
// profile whose digests are taken from those same memories, so that the walkers accept the
// surroundings and the input alone decides the list. The first input byte picks the walker; the
// rest becomes command words written into the matching memory. Each check then compares memory
// after the call with what was written before it and aborts on a change it does not allow. Memory
// is not restored between inputs, so each run first writes the words it depends on.
constexpr std::uint32_t gfx = 0x8009E0C8u;
constexpr std::uint32_t list_start = 0x800D0328u;
// Entry 5 in steps of 60 bytes from the address the radar object uses: 0x8013C47C + 300 =
// 0x8013C5A8.
constexpr std::uint32_t menu_object = 0x8013C47Cu + 60 * 5;

// Hashes the bytes as they stand at the call, so the region must be filled beforehand. The hex
// text is turned back into 32 bytes, two digits at a time: "0a" becomes 10.
kesvara::ProfileDigest digest_of(const SyntheticGuestRam& ram, std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = ram.byte(address + i);
    const std::string hex = base::sha256_hex(bytes);
    kesvara::ProfileDigest entry{true, address, length, {}};
    for (std::size_t i = 0; i < 32; ++i) entry.sha256[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return entry;
}

void put_fixture(SyntheticGuestRam& ram, const std::string& name) {
    const auto& f = test_support::widescreen_fixture(name);
    for (std::size_t i = 0; i < f.bytes.size(); ++i) ram.set_byte(f.address + static_cast<std::uint32_t>(i), f.bytes[i]);
}

struct World {
    World() {
        // A high-resolution match whose radar the placement proves.
        test_support::set_pal_match(radar, PalScreen::high_resolution);
        test_support::set_pal_gfx(radar, 0);
        const std::uint32_t r = 0x8013C47Cu;
        radar.set_byte(r + 4, 1);
        radar.set_byte(r + 5, 11);
        radar.set_word(r + 0x14, 0x80259918u);
        radar.set_word(r + 0x34, 0x8006D718u);
        radar.set_word(r + 0x28, 0x3F800000u);
        radar.set_word(r + 0x2C, 0x3F800000u);
        radar.set_word(r + 0x30, 0x80261B44u);
        radar.set_word(0x80259918u, 0x00400040u);
        radar.set_word(0x8025991Cu, 0x010C0000u);
        radar.set_word(0x80259920u, 0x80201280u);
        // Record 3 of 152 bytes each: 0x80145624 + 456 = 0x801457EC.
        const std::uint32_t owner = 0x80145624u + 152 * 3;
        radar.set_word(0x802B2950u, owner);
        radar.set_word(owner + 0x28, 0x80000000u);
        radar.set_word(owner + 0x7C, 0x802A5290u);
        radar.set_word(owner + 0x24, 0x802B4408u);
        profile.high_sprite_edges_code = digest_of(radar, 0x807AA008u, 692);
        profile.radar_piece_table = digest_of(radar, 0x80261B44u, 168);
        // A menu with a kind-6 background.
        test_support::set_pal_screen(menu, PalScreen::low_resolution);
        test_support::set_pal_gfx(menu, 0);
        for (const char* name : {"pal_background_10_w", "pal_background_10_v", "pal_background_kind6_list",
                                 "pal_background_kind6_a1", "pal_background_kind6_a2", "pal_background_kind6_a3"})
            put_fixture(menu, name);
        menu.set_byte(menu_object + 4, 1);
        menu.set_byte(menu_object + 5, 5);
        menu.set_word(menu_object + 0x14, 0x803D5B58u);
        menu.set_word(menu_object + 0x30, 0x802B8D40u);
        menu.set_word(menu_object + 0x28, 0x3F800000u);
        menu.set_word(menu_object + 0x2C, 0x3F800000u);
        menu.set_word(menu_object + 0x34, 0x803D3E10u);
        menu.set_word(0x80076BB0u, 0x803D5B58u);
        menu.set_word(0x8007690Cu, 0x803D52F0u);
        menu.set_word(0x803D52F0u, 0x803D3E10u);
        menu.set_word(0x80143D6Cu, 0x802B926Cu);
        profile.background_w[9] = digest_of(menu, 0x803D5B58u, 240);
        profile.background_v[9] = digest_of(menu, 0x802B8D40u, 240);
        profile.kind6_list = digest_of(menu, 0x8009CB78u, 48);
        profile.kind6_a[0] = digest_of(menu, 0x802B92FCu, 12);
        profile.kind6_a[1] = digest_of(menu, 0x802B933Cu, 24);
        profile.kind6_a[2] = digest_of(menu, 0x802B9534u, 12);
        // The profile is handed over by address, so this object has to outlive every walker call.
        // It is installed before the kind check below, which stops the run at once if the menu
        // fixture is not recognised, as the background runs would then prove nothing.
        kesvara::profile_detail::use_pal_widescreen_profile(&profile);
        if (kesvara::pal_background_kind(menu.span(), true, menu_object) != 6) std::abort();
    }
    SyntheticGuestRam radar, menu;
    kesvara::PalWidescreenProfile profile{};
};

// Built on first use and kept until the process ends, which also keeps the installed profile
// pointer valid.
World& world() {
    static World instance;
    return instance;
}

// Reads big-endian words and drops an odd last one, as a command takes two: 30 bytes hold 7 whole
// words, of which 6 are kept. Callers rely on the even count when they look at the word after an
// even index.
std::vector<std::uint32_t> words_of(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::vector<std::uint32_t> words(std::min(size / 4, limit) & ~std::size_t{1});
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = (std::uint32_t{data[4 * i]} << 24) | (std::uint32_t{data[4 * i + 1]} << 16) |
                   (std::uint32_t{data[4 * i + 2]} << 8) | data[4 * i + 3];
    return words;
}

void put_words(SyntheticGuestRam& ram, std::uint32_t at, const std::vector<std::uint32_t>& words) {
    for (std::uint32_t w : words) {
        ram.set_word(at, w);
        at += 4;
    }
}

void radar_background(const std::vector<std::uint32_t>& list) {
    SyntheticGuestRam& ram = world().radar;
    const std::uint32_t end = list_start + 4 * static_cast<std::uint32_t>(list.size());
    put_words(ram, list_start, list);
    // A sentinel just past the list, checked at the end to show that the repair did not write
    // beyond it.
    ram.set_word(end, 0x12345678u);
    const bool repaired = kesvara::repair_pal_radar_background(ram.span(), true, list_start, end);
    int changed = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t now = ram.word(list_start + 4 * static_cast<std::uint32_t>(i));
        if (now == list[i]) continue;
        ++changed;
        // Only a strip's first word: the lower-right corner set to the upper-left one.
        if (!repaired || i % 2 != 0 || (list[i] >> 24) != 0xE4 || now != (0xE4000000u | (list[i + 1] & 0xFFFFFFu)))
            std::abort();
    }
    if (changed > 28 || ram.word(end) != 0x12345678u) std::abort();
}

void radar_marker(const std::vector<std::uint32_t>& words, std::uint8_t where) {
    SyntheticGuestRam& ram = world().radar;
    // The low seven bits move the marker in 8-byte steps, 0 to 1016 bytes from the base; the top
    // bit is used below to choose the end address.
    const std::uint32_t marker = 0x802B4408u + 8u * (where & 0x7F);
    std::vector<std::uint32_t> before(8);
    // Eight words from one before the marker: the first and last are the neighbours that must
    // survive, the six between are the rectangle.
    for (std::uint32_t i = 0; i < 8; ++i) before[i] = ram.word(marker - 4 + 4 * i);
    for (std::uint32_t i = 0; i < 6 && i < words.size(); ++i) ram.set_word(marker + 4 * i, words[i]);
    // The end is either exactly past the six words or 8 bytes short of them, so both a complete
    // and a cut-off rectangle are tried.
    ram.set_word(0x802B4400u, (where & 0x80) ? marker + 16 : marker + 24);
    std::array<std::uint32_t, 6> rect{};
    // Read back rather than taken from the input, because an input of fewer than six words leaves
    // older contents in the rest.
    for (std::uint32_t i = 0; i < 6; ++i) rect[i] = ram.word(marker + 4 * i);
    const bool aligned = kesvara::align_pal_radar_marker(ram.span(), true, marker);
    if (ram.word(marker - 4) != before[0] || ram.word(marker + 24) != before[7]) std::abort();
    for (std::uint32_t i = 0; i < 6; ++i)
        if (!aligned && ram.word(marker + 4 * i) != rect[i]) std::abort();
}

void background(const std::vector<std::uint32_t>& drawing) {
    SyntheticGuestRam& ram = world().menu;
    test_support::set_pal_gfx(ram, 0);
    std::vector<std::uint32_t> out;
    {
        // The scope must be open before the drawing is written and the gfx pointer moved past it.
        // The inner block closes it before the list is read back, so whatever its destructor does
        // is part of the result.
        const kesvara::PalBackgroundScope scope(ram.span(), true, menu_object);
        if (!scope.active()) std::abort();
        put_words(ram, list_start + 40, drawing);
        ram.set_word(gfx, list_start + 40 + 4 * static_cast<std::uint32_t>(drawing.size()));
    }
    const std::uint32_t end = ram.word(gfx);
    // The drawing starts 40 bytes into the list, and the last 16 bytes before the final pointer
    // are left out of the comparison.
    for (std::uint32_t at = list_start + 40; at < end - 16; at += 4) out.push_back(ram.word(at));
    // The drawing, with nothing but whole inserted rectangles between its commands.
    std::size_t i = 0, j = 0, inserted = 0;
    // i walks the result and j the drawing. A word equal to the next drawing word is taken as the
    // game's own first, so a drawing may itself contain 0x64000002. Otherwise six words are
    // skipped as one inserted rectangle, and only at an even j, so never inside a command.
    while (i < out.size()) {
        if (j < drawing.size() && out[i] == drawing[j]) {
            ++i, ++j;
        } else if (out[i] == 0x64000002u && i + 6 <= out.size() && j % 2 == 0) {
            i += 6;
            ++inserted;
        } else {
            std::abort();
        }
    }
    // The whole drawing must have been found again, with either no rectangles or all twelve: 4
    // drawing words then come back as 4 or as 76.
    if (j != drawing.size() || (inserted != 0 && inserted != 12)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes are control bytes, the second used only by the marker. The limit is 3072
    // words, so a list written at list_start ends at 0x800D3328 at the latest.
    const std::vector<std::uint32_t> words = words_of(data + 2, size - 2, 0x3000 / 4);
    switch (data[0] % 3) {
        case 0: radar_background(words); break;
        case 1: radar_marker(words, data[1]); break;
        default: background(words); break;
    }
    return 0;
}
