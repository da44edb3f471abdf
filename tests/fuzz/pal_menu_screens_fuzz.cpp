// The menu screens' recognitions over fuzzer bytes in an exact 8 MiB heap
// buffer: the object-list walks (Options screen, saved-data screens, main
// select), the sprite-record recognitions (the PC Settings label, the
// saved-data labels) and the main-select lift's scan of the display list. The
// profiles are computed per input over the bytes in place, so the proofs
// pass and the walks and scans are reached. Recognitions never write; the
// lift changes nothing when it refuses and only the list below the write
// position when it succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "base/sha256.hpp"
#include "fuzz_reader.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/pal_team_saved_data.hpp"

namespace {

constexpr std::uint32_t pool = 0x801E7070u;
constexpr std::uint32_t buffer = 0x800D0320u;

kesvara::ProfileDigest digest(std::span<const std::uint8_t> ram, std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = kesvara::span_byte(ram, address + i);
    return {true, address, length, base::sha256(bytes)};
}

using fuzz::pick;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The guest memory and a shadow that receives the same writes; both are
    // all zero between inputs (what an input wrote is cleared afterwards).
    static std::vector<std::uint8_t> memory(kesvara::guest_ram_bytes), shadow(kesvara::guest_ram_bytes);
    static std::vector<std::uint32_t> written;
    const std::span<std::uint8_t> ram(memory);
    fuzz::Reader in(data, size);

    // The screens' fixed words, each kept or spoiled by the input.
    const auto set = [&](std::uint32_t address, std::uint32_t value) {
        kesvara::set_span_word(ram, address, value);
        kesvara::set_span_word(shadow, address, value);
        written.push_back(address);
    };
    set(0x8009E02Cu, in.u8() % 8 == 0 ? in.u32() : 0x8013B418u);
    set(0x8013B428u, in.u8() % 8 == 0 ? in.u32() : 0);
    set(0x8013B42Cu, 0x014000F0u);
    set(0x80143D6Cu, 0x803D75D4u);
    const auto set_byte = [&](std::uint32_t address, std::uint8_t value) {
        memory[(address ^ 3u) - 0x80000000u] = shadow[(address ^ 3u) - 0x80000000u] = value;
        written.push_back(address & ~3u);
    };
    set_byte(0x8012DE74u, in.u8() % 16);
    set_byte(0x802B1090u, in.u8() % 10);
    set(0x80076CA4u, pick(in, {0x802D1C24u}));
    set(0x800A4AA4u, buffer);

    std::uint32_t list_words = 0;
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        switch (in.u8() % 5) {
        case 0: set(0x80077390u, in.u8() % 4 == 0 ? in.u32() : pool + 116 * (in.u8() % 224)); break;
        case 1: {
            const std::uint32_t object = pool + 116 * (in.u8() % 220);
            set(object, in.u8() % 4 == 0 ? in.u32() : in.u8() % 5 == 0 ? 0 : pool + 116 * (in.u8() % 224));
            set(object + 0x0C, pick(in, {0x8029F274u, 0x803C29FCu, 0x8000C96Cu, 0x802A0C48u, 0x802A8434u}));
            set(object + 0x10, pick(in, {0x803C297Cu, 0x803C29FCu}));
            break;
        }
        case 2: {
            const std::uint32_t record = (in.u8() % 2 == 0 ? 0x8013C47Cu : 0x8013C9E0u) + 60 * (in.u16() % 280);
            set(record + (in.u8() % 15) * 4,
                pick(in, {0x01080000u, 0x3F800000u, 0x802D1C3Cu, 0x802A6B6Cu, 0x00360000u, 0x00A60000u, 0x802AEA74u,
                          0x801BE0F4u, 0x801BF0D8u, 0x803DB42Cu, 0x803DB408u, 0x803DB510u, 0x803D9AB8u, 0x803D6EE0u,
                          0x01000000u}));
            break;
        }
        case 3:
            set(buffer + 8 + 4 * list_words++,
                pick(in, {0xE4000000u | (in.u32() & 0xFFFFFFu), 0xFD000000u | (in.u32() & 0xFFFFFFu), 0x64000006u,
                          0x64000005u, 0xE1000000u, 0xF1000000u, 0x00234980u, 0x0023CB00u, 0}));
            break;
        case 4: set(in.u32() & 0x807FFFFCu | 0x80000000u, in.u32()); break;
        }
    }
    const std::uint32_t head = buffer + 8 + ((4 * list_words + 7) & ~7u);
    set(0x8009E0C8u, in.u8() % 16 == 0 ? in.u32() : head);

    kesvara::PalOptionsProfile options{};
    const std::uint32_t code[8][2] = {{0x8029F274u, 100}, {0x8029F2D8u, 60}, {0x8029F004u, 108}, {0x8029F33Cu, 84},
                                      {0x8029F390u, 84},  {0x802A6CC8u, 56}, {0x802B08C0u, 20},  {0x802B08D4u, 60}};
    for (int i = 0; i < 8; ++i) options.code[i] = digest(ram, code[i][0], code[i][1]);
    const std::uint32_t label[4][2] = {{0x802A6C20u, 12}, {0x802D1C3Cu, 12}, {0x802A6B6Cu, 24}, {0x80277640u, 2048}};
    for (int i = 0; i < 4; ++i) options.label_data[i] = digest(ram, label[i][0], label[i][1]);
    const kesvara::PalSavedDataProfile saved{
        digest(ram, 0x802A0C48u, 64),   digest(ram, 0x802A8434u, 64), digest(ram, 0x802AEA74u, 12),
        digest(ram, 0x803DB42Cu, 12),   digest(ram, 0x801BE0F4u, 48), digest(ram, 0x803DB408u, 48),
        digest(ram, 0x80271140u, 4096), digest(ram, 0x803DC4E0u, 32), digest(ram, 0x803DB510u, 12),
        digest(ram, 0x802768C0u, 384),  digest(ram, 0x801BF0D8u, 12), digest(ram, 0x801BF0E4u, 12)};
    const kesvara::PalMainSelectProfile main{digest(ram, 0x803C2C74u, 120), digest(ram, 0x803C29FCu, 96),
                                             digest(ram, 0x803D75D4u, 48), digest(ram, 0x803D7D00u, 8192),
                                             digest(ram, 0x803D6EE0u, 1696)};
    kesvara::PalDrawingProfile drawing{};
    drawing.font_sheet = digest(ram, 0x80352800u, 12288);
    kesvara::profile_detail::use_pal_options_profile(&options);
    kesvara::profile_detail::use_pal_saved_data_profile(&saved);
    kesvara::profile_detail::use_pal_main_select_profile(&main);
    kesvara::profile_detail::use_pal_drawing_profile(&drawing);

    (void)kesvara::pal_options_entry(ram);
    const std::uint64_t sprite = in.u8() % 2 == 0 ? in.u32() : 0xFFFFFFFF00000000ull | (0x8013C47Cu + 60 * (in.u16() % 300));
    (void)kesvara::pal_options_pc_label(ram, sprite);
    (void)kesvara::pal_team_saved_data_label(ram, sprite);
    (void)kesvara::pal_team_saved_data_label(ram, 0x8013C9E0u + 60 * (in.u8() % 80));
    (void)kesvara::pal_main_select_active(ram, false);
    (void)kesvara::pal_main_select_active(ram, true);
    if (memory != shadow) std::abort();

    // The lift changes nothing when it refuses, and only the list below the
    // write position when it succeeds.
    const std::uint32_t written_to = kesvara::span_word(ram, 0x8009E0C8u);
    const bool lifted = kesvara::lift_pal_main_select(ram, in.u8() % 2 == 0);
    if (!lifted) {
        if (memory != shadow) std::abort();
    } else {
        const std::size_t from = buffer + 8 - 0x80000000u, to = written_to - 0x80000000u;
        if (!std::equal(memory.begin(), memory.begin() + from, shadow.begin()) ||
            !std::equal(memory.begin() + to, memory.end(), shadow.begin() + to))
            std::abort();
    }
    for (const std::uint32_t address : written) {
        kesvara::set_span_word(ram, address, 0);
        kesvara::set_span_word(shadow, address, 0);
    }
    written.clear();
    std::fill(memory.begin() + (buffer - 0x80000000u), memory.begin() + (buffer - 0x80000000u) + 0x10010, 0);

    kesvara::profile_detail::use_pal_options_profile(nullptr);
    kesvara::profile_detail::use_pal_saved_data_profile(nullptr);
    kesvara::profile_detail::use_pal_main_select_profile(nullptr);
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    return 0;
}
