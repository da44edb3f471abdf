// The bytes the widescreen proofs' supplied profile entries stand for in the
// tests: tile and image tables shaped as the game's for the backgrounds the
// tests draw, intro lists that begin as the game's, and plain patterns for the
// rest. The build writes each to a file and takes its digest with sha256sum
// (tests/src/profile); tests put the same bytes into a synthetic guest RAM.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

struct SuppliedFixture {
    std::string name;
    std::uint32_t address;  // where the game keeps the bytes (for an intro list: unused)
    std::vector<std::uint8_t> bytes;  // in guest byte order
};

// A background tile of the game's tile tables: width, height and position.
struct FixtureTile {
    std::uint32_t x, y, w, h;
};

// Kind 5: 38 tiles in 8 rows, each row with a left and a right edge tile.
inline std::vector<FixtureTile> kind5_tiles() {
    std::vector<FixtureTile> tiles;
    for (std::uint32_t r = 0; r < 8; ++r) {
        const std::uint32_t y = 32 * r, h = r < 7 ? 32 : 16;
        tiles.push_back({0, y, 64, h});
        if (r < 7) {
            for (std::uint32_t x : {64u, 128u, 192u}) tiles.push_back({x, y, 64, h});
        } else {
            tiles.push_back({64, y, 192, h});
        }
        tiles.push_back({256, y, 64, h});
    }
    return tiles;
}

// Kind 6: 20 tiles in 6 rows of 40 lines, each row with a left and a right edge tile.
inline std::vector<FixtureTile> kind6_tiles() {
    std::vector<FixtureTile> tiles;
    for (std::uint32_t r = 0; r < 6; ++r) {
        const std::uint32_t y = 40 * r;
        tiles.push_back({0, y, 64, 40});
        if (r < 4) {
            tiles.push_back({64, y, 96, 40});
            tiles.push_back({160, y, 96, 40});
        }
        tiles.push_back({256, y, 64, 40});
    }
    return tiles;
}

// Kind 1: the 40 tiles' positions (x 4 to 292, y 2 to 194).
inline std::vector<FixtureTile> kind1_tiles() {
    std::vector<FixtureTile> tiles;
    const std::uint32_t xs[8] = {4, 44, 84, 124, 164, 204, 244, 292};
    for (std::uint32_t r = 0; r < 5; ++r)
        for (std::uint32_t c = 0; c < 8; ++c) tiles.push_back({xs[c], 2 + 48 * r, 32, 64});
    return tiles;
}

// The image address of background image i.
inline std::uint32_t fixture_image(std::uint32_t i) { return 0x80300000u + 0x800u * i; }

namespace fixture_detail {

inline void put_word(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t word) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
}
inline void put_half(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t half) {
    out[at] = static_cast<std::uint8_t>(half >> 8);
    out[at + 1] = static_cast<std::uint8_t>(half);
}
inline std::vector<std::uint8_t> pattern(const std::string& name, std::uint32_t length) {
    std::uint32_t state = 2166136261u;
    for (char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
    std::vector<std::uint8_t> out(length);
    for (std::uint8_t& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}
// Image descriptors: width and height halfwords (kind 1: 32 x 64), the image at +8.
inline std::vector<std::uint8_t> images(std::uint32_t count, std::uint32_t length, bool sizes) {
    std::vector<std::uint8_t> out(length, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (sizes) {
            put_half(out, 12 * i, 32);
            put_half(out, 12 * i + 2, 64);
        }
        put_word(out, 12 * i + 8, fixture_image(i));
    }
    return out;
}
inline std::vector<std::uint8_t> tiles(const std::vector<FixtureTile>& list, std::uint32_t length) {
    std::vector<std::uint8_t> out(length, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        out[12 * i + 1] = static_cast<std::uint8_t>(list[i].w);
        out[12 * i + 2] = static_cast<std::uint8_t>(list[i].h);
        put_half(out, 12 * i + 4, list[i].x);
        put_half(out, 12 * i + 6, list[i].y);
    }
    return out;
}
// An intro list as the game's routine begins it (alpha 255), then a pattern.
inline std::vector<std::uint8_t> intro_list(const std::string& name, std::uint32_t length) {
    std::vector<std::uint8_t> out = pattern(name, length);
    put_word(out, 0, 0xDE000000u);
    put_word(out, 4, 0x801B7710u);
    put_word(out, 8, 0xFA000000u);
    put_word(out, 12, 0xFFFFFFFFu);
    return out;
}

}  // namespace fixture_detail

inline const std::vector<SuppliedFixture>& widescreen_fixtures() {
    using namespace fixture_detail;
    static const std::vector<SuppliedFixture> fixtures = [] {
        struct Range {
            const char* name;
            std::uint32_t address, length;
        };
        const Range ranges[] = {
            {"pal_background_1_w", 0x803D7EF8u, 480},   {"pal_background_1_v", 0x803E41A0u, 480},
            {"pal_background_2_w", 0x803D7EB0u, 36},    {"pal_background_2_v", 0x803E4CF8u, 144},
            {"pal_background_3_w", 0x803D7ED4u, 36},    {"pal_background_3_v", 0x803E4D88u, 144},
            {"pal_background_4_w", 0x803D7EB0u, 36},    {"pal_background_4_v", 0x803E4728u, 168},
            {"pal_background_5_w", 0x803D7ED4u, 36},    {"pal_background_5_v", 0x803E47D0u, 168},
            {"pal_background_6_w", 0x8022EE64u, 480},   {"pal_background_6_v", 0x8023E71Cu, 480},
            {"pal_background_7_w", 0x80086FECu, 480},   {"pal_background_7_v", 0x80086BC0u, 480},
            {"pal_background_8_w", 0x801F6EE0u, 12},    {"pal_background_8_v", 0x801EF7CCu, 1800},
            {"pal_background_9_w", 0x803D6428u, 456},   {"pal_background_9_v", 0x802BB640u, 456},
            {"pal_background_10_w", 0x803D5B58u, 240},  {"pal_background_10_v", 0x802B8D40u, 240},
            {"pal_background_11_w", 0x8022FC8Cu, 12},   {"pal_background_11_v", 0x802406FCu, 1080},
            {"pal_background_12_w", 0x8025A014u, 12},   {"pal_background_12_v", 0x80260848u, 2160},
            {"pal_background_kind5_a", 0x802BB89Cu, 12}, {"pal_background_kind5_b", 0x802BB9FCu, 28},
            {"pal_background_kind5_c", 0x802BBAA4u, 12}, {"pal_background_kind5_d", 0x8009CC20u, 40},
            {"pal_background_kind6_list", 0x8009CB78u, 48}, {"pal_background_kind6_a1", 0x802B92FCu, 12},
            {"pal_background_kind6_a2", 0x802B933Cu, 24}, {"pal_background_kind6_a3", 0x802B9534u, 12},
            {"pal_background_kind6_b1", 0x802BA58Cu, 12}, {"pal_background_kind6_b2", 0x802BA658u, 20},
            {"pal_background_kind6_b3", 0x802BA7FCu, 8}, {"pal_background_kind7_a", 0x8024660Cu, 12},
            {"pal_background_kind7_b", 0x80252898u, 12}, {"pal_background_kind7_c", 0x802537A8u, 44},
            {"pal_background_kind7_d", 0x80267E80u, 1536}, {"pal_background_kind8_a", 0x80263434u, 12},
            {"pal_background_kind8_b", 0x80212580u, 2048}, {"pal_intro_header", 0x801B7710u, 144},
            {"pal_intro_1_a", 0x801B7608u, 120},  {"pal_intro_1_b", 0x801AE080u, 512},
            {"pal_intro_1_c", 0x801AE280u, 1956}, {"pal_intro_1_d", 0x801B27C8u, 1024},
            {"pal_intro_1_list", 0x80000000u, 4536},
            {"pal_intro_2_a", 0x801B7680u, 96},   {"pal_intro_2_b", 0x801B2BC8u, 512},
            {"pal_intro_2_c", 0x801B2DC8u, 1152}, {"pal_intro_2_d", 0x801B6448u, 2048},
            {"pal_intro_2_list", 0x80000000u, 2816},
            {"pal_intro_3_a", 0x801B76E0u, 12},   {"pal_intro_3_b", 0x801B7048u, 512},
            {"pal_intro_3_c", 0x801B7248u, 960},  {"pal_intro_3_d", 0x801B6C48u, 1024},
            {"pal_intro_3_list", 0x80000000u, 2040},
        };
        std::vector<SuppliedFixture> out;
        for (const Range& r : ranges) {
            const std::string name = r.name;
            std::vector<std::uint8_t> bytes;
            if (name == "pal_background_1_w") bytes = images(40, r.length, true);
            else if (name == "pal_background_1_v") bytes = tiles(kind1_tiles(), r.length);
            else if (name == "pal_background_7_w") bytes = images(40, r.length, false);
            else if (name == "pal_background_9_w") bytes = images(38, r.length, false);
            else if (name == "pal_background_9_v") bytes = tiles(kind5_tiles(), r.length);
            else if (name == "pal_background_10_w") bytes = images(20, r.length, false);
            else if (name == "pal_background_10_v") bytes = tiles(kind6_tiles(), r.length);
            else if (name.size() > 5 && name.compare(name.size() - 5, 5, "_list") == 0 && name.rfind("pal_intro", 0) == 0)
                bytes = intro_list(name, r.length);
            else bytes = pattern(name, r.length);
            out.push_back({name, r.address, std::move(bytes)});
        }
        return out;
    }();
    return fixtures;
}

inline const SuppliedFixture& widescreen_fixture(const std::string& name) {
    for (const SuppliedFixture& f : widescreen_fixtures())
        if (f.name == name) return f;
    throw std::out_of_range("no widescreen fixture " + name);
}

}  // namespace test_support
