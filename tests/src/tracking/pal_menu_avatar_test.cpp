// The menu-avatar proof over a menu screen laid out from the game's tables,
// with synthetic code words through the proof's seam.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kesvara/pal_menu_avatar.hpp"
#include "support/display_list_writer.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "tracking_test_memory.hpp"

namespace {

using kesvara::PalMenuAvatarProof;
using test_support::SyntheticGuestRam;
using tracking_test::half0;
using tracking_test::half1;

// Builds a menu screen word by word in synthetic guest memory and holds the avatar proof against
// it. The fixture writes scene bytes, code words, a node list, two model tables, a vertex grid and
// two extra records. From the same address formulas expected() works out what the proof should
// contain, and expect_equal() compares the two. The tests then change one thing at a time and
// check whether the proof vanishes, loses a model or loses its extra slots. The last test writes a
// display list and asks which half of the matrix slots it draws from.
constexpr std::uint32_t block_a = 0x802BDA2Cu, block_b = 0x802A0C48u, block_c = 0x802A8434u;
constexpr std::uint32_t nodes = 0x801E7070u;
constexpr std::uint32_t pool_a = 0x80145624u, pool_b = 0x8014FF5Cu;
constexpr std::uint32_t vertices = 0x80200000u, grid = 0x80201000u;

// Words differ by seed and by position, so a block matches neither another block nor itself
// shifted by a word. The arithmetic wraps at 32 bits: code(1, 15) starts with 0x01000193,
// 0x9F377B4C.
std::vector<std::uint32_t> code(std::uint32_t seed, std::size_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = seed * 0x01000193u + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
    return words;
}

class AvatarScreen : public ::testing::Test {
protected:
    // Writes the whole screen and relies on no earlier contents, because ChangesToTheScreen calls
    // it again on a fresh ram for each case.
    void SetUp() override {
        ram.set_word(0x8009E02Cu, 0x8013B418u);
        // The bytes 6 and 7 are the high and low half of the scene 0x0607 that expected() states.
        ram.set_byte(0x8013B446u, 6);
        ram.set_byte(0x8013B44Cu, 7);
        // Two halves, 0x0140 and 0x00F0, give 320 by 240.
        ram.set_word(0x8013B42Cu, 0x014000F0u);
        // prove() passes these same vectors, so changing one word in memory makes it differ from
        // the profile.
        for (std::size_t i = 0; i < a.size(); ++i) ram.set_word(block_a + 4 * i, a[i]);
        for (std::size_t i = 0; i < b.size(); ++i) ram.set_word(block_b + 4 * i, b[i]);
        for (std::size_t i = 0; i < c.size(); ++i) ram.set_word(block_c + 4 * i, c[i]);
        // Two nodes: another kind, then the two-avatar kind.
        ram.set_word(0x80077390u, node(5));
        // Word 0 of a node is its link and the word at 12 names a code block, which gives its
        // kind. This address is none of the three blocks, so the walk has to pass node 5 to reach
        // node 2.
        ram.set_word(node(5) + 12, 0x80001234u);
        ram.set_word(node(5), node(2));
        ram.set_word(node(2) + 12, block_b);
        for (std::uint32_t m = 0; m < 2; ++m) {
            for (std::uint32_t k = 0; k < 19; ++k) {
                const std::uint32_t r = record(m, k);
                ram.set_word(table(m) + 4 * k, r);
                ram.set_word(r + 40, 0x80400000u);
                // Both halves use the same 64-byte slot index. Record 2 of model 1 has index 21,
                // so it lies 1344 bytes into each half.
                ram.set_word(r + 24, half0 + 64 * (19 * m + k));
                ram.set_word(r + 28, half1 + 64 * (19 * m + k));
                if (k > 0) ram.set_word(r + 68, record(m, k - 1));  // links inside the model
            }
            ram.set_word(record(m, 0) + 132, table(m));
            ram.set_word(record(m, 0) + 72, record(m, 1));
        }
        write_grid();
        for (std::uint32_t e = 0; e < 2; ++e) {
            const std::uint32_t r = extra(e);
            ram.set_word(0x802ACD78u + 4 * e, r);
            ram.set_word(r + 40, 0x80400000u);
            ram.set_word(r + 36, grid);
            ram.set_word(r + 84, 0xABCD0000u + e);
            ram.set_word(r + 92, 0x80210000u + 0x2000 * e);
            ram.set_word(r + 136, 0x80211000u + 0x2000 * e);
            // Slots 40 and 41 lie past the models' slots 0 to 37, so no matrix is shared.
            ram.set_word(r + 24, half0 + 64 * (40 + e));
            ram.set_word(r + 28, half1 + 64 * (40 + e));
            // The factor is 3 for one record and 4 for the other, and the mask below is 7 or 8, so
            // the two content hashes differ.
            for (std::uint32_t i = 0; i < 768; i += 4) ram.set_word(0x80210000u + 0x2000 * e + i, i * (e + 3));
            for (std::uint32_t i = 0; i < 512; i += 4) ram.set_word(0x80211000u + 0x2000 * e + i, i ^ (e + 7));
        }
    }

    static std::uint32_t node(std::uint32_t i) { return nodes + 116 * i; }
    static std::uint32_t table(std::uint32_t m) { return 0x801A07CCu + 256 * m; }
    // A model's first record comes from one pool and its other 18 from the second, with another
    // record size. record(1, 4) is entry 23 of the second pool, 2208 bytes in.
    static std::uint32_t record(std::uint32_t m, std::uint32_t k) {
        return k == 0 ? pool_a + 152 * m : pool_b + 96 * (19 * m + k);
    }
    // Entries 10 and 11 of the first pool, clear of the models' first records at 0 and 1.
    static std::uint32_t extra(std::uint32_t e) { return pool_a + 152 * (10 + e); }

    void write_grid() {
        ram.set_word(grid_vertices_word, vertices);
        ram.set_word(grid_list_word, grid);
        std::uint32_t at = grid;
        auto put = [&](std::uint32_t w0, std::uint32_t w1) {
            ram.set_word(at, w0);
            ram.set_word(at + 4, w1);
            at += 8;
        };
        put(0xDE000000u, 0x80084488u);
        for (std::uint32_t t = 0; t < 4; ++t) {
            // Loads 12 vertices, two rows of six, and moves on by one row (96 bytes) per turn.
            // Four loads thus cover the five rows, and index d + 6 is the vertex below d.
            put(0x0100C018u, vertices + 96 * t);
            for (std::uint32_t d = 0; d < 5; ++d) {
                const auto tri = test_support::dl::f3dex2::tri2(d, d + 1, d + 6, d + 1, d + 7, d + 6);
                put(tri.w0, tri.w1);
            }
        }
        put(0xE3001801u, 0xC0);
        // The end command is the 27th, at byte 208; the grid command case changes exactly this
        // word.
        put(0xDF000000u, 0);
        // The steps are uneven, 0x240 or 0x280, so the columns need a table rather than a formula.
        constexpr std::int16_t s[6] = {0, 0x240, 0x4C0, 0x700, 0x980, 0xC00};
        for (std::uint32_t l = 0; l < 30; ++l) {
            const std::uint32_t v = vertices + 16 * l;
            const auto column = static_cast<std::int16_t>(l % 6), row = static_cast<std::int16_t>(l / 6);
            ram.set_half(v, static_cast<std::uint16_t>(120 * column - 300));
            ram.set_half(v + 2, static_cast<std::uint16_t>(100 * row - 200));
            // Heights are 80 either way. Vertex 7 has +80, and raising it to 81 is enough to lose
            // the extra slots while both models stay.
            ram.set_half(v + 4, static_cast<std::uint16_t>(l % 3 == 0 ? -80 : 80));
            ram.set_half(v + 8, static_cast<std::uint16_t>(s[column]));
            ram.set_half(v + 10, static_cast<std::uint16_t>(512 * row - 63));
        }
    }

    // FNV-1a over three words of the record, then the 768 and 512 bytes that two of them point to.
    // The order of the parts is part of the result, and the pointers count as well as the
    // contents.
    std::uint64_t fnv(std::uint32_t r) const {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        auto add = [&](std::uint32_t at, std::uint32_t n) {
            for (std::uint32_t i = 0; i < n; ++i) hash = (hash ^ ram.byte(at + i)) * 0x100000001b3ull;
        };
        add(r + 84, 4);
        add(r + 92, 4);
        add(r + 136, 4);
        add(ram.word(r + 92), 768);
        add(ram.word(r + 136), 512);
        return hash;
    }

    // The proof the screen implies.
    PalMenuAvatarProof expected(std::uint32_t models, bool slots) const {
        PalMenuAvatarProof proof;
        proof.scope.scene = 0x0607;
        proof.scope.record_count = static_cast<std::uint8_t>(19 * models);
        for (std::uint32_t m = 0; m < models; ++m) {
            for (std::uint32_t k = 0; k < 19; ++k) {
                proof.scope.records[19 * m + k] = record(m, k);
                // The proof holds physical addresses, so the top three bits of the record's
                // pointers are dropped: 0x80001000 would become 0x00001000.
                proof.matrix_slots[19 * m + k] = {(half0 & 0x1FFFFFFF) + 64 * (19 * m + k),
                                                  (half1 & 0x1FFFFFFF) + 64 * (19 * m + k)};
            }
        }
        if (slots)
            for (std::uint32_t e = 0; e < 2; ++e) proof.scope.slots[e] = {extra(e), 0, fnv(extra(e))};
        return proof;
    }

    std::optional<PalMenuAvatarProof> prove() const {
        return kesvara::avatar_detail::verified_pal_menu_avatar(ram.span(), {a, b, c});
    }

    static void expect_equal(const PalMenuAvatarProof& found, const PalMenuAvatarProof& want) {
        EXPECT_EQ(found.scope.scene, want.scope.scene);
        EXPECT_EQ(found.scope.record_count, want.scope.record_count);
        EXPECT_EQ(found.scope.records, want.scope.records);
        for (std::size_t e = 0; e < 2; ++e) {
            EXPECT_EQ(found.scope.slots[e].record, want.scope.slots[e].record) << e;
            EXPECT_EQ(found.scope.slots[e].id, 0u) << e;
            EXPECT_EQ(found.scope.slots[e].content_hash, want.scope.slots[e].content_hash) << e;
        }
        EXPECT_EQ(found.matrix_slots, want.matrix_slots);
    }

    static constexpr std::uint32_t grid_vertices_word = 0x800BD9D8u, grid_list_word = 0x800BD9E0u;
    SyntheticGuestRam ram;
    // Constant members survive a repeated SetUp, so memory and profile keep agreeing after the ram
    // is replaced.
    const std::vector<std::uint32_t> a = code(1, 15), b = code(2, 16), c = code(3, 16);
};

TEST_F(AvatarScreen, TheProofIsTheRecordTheScreenImplies) {
    const auto proof = prove();
    ASSERT_TRUE(proof);
    expect_equal(*proof, expected(2, true));
    // Were the hashes equal, the comparison above could not tell if they had been swapped between
    // the slots.
    EXPECT_NE(proof->scope.slots[0].content_hash, proof->scope.slots[1].content_hash);
}

TEST_F(AvatarScreen, ChangesToTheScreen) {
    struct Case {
        const char* what;
        std::function<void(SyntheticGuestRam&)> change;
        int models;  // 0: no proof
        bool slots;
    };
    // The outcome has grades. A fault in the node list, a model's records, the scene or the code
    // gives no proof; a missing second table leaves one model; a fault in the grid or the extra
    // list leaves both models but costs slots.
    const std::vector<Case> cases = {
        {"the list loops", [](auto& r) { r.set_word(node(2), node(5)); }, 0, false},
        {"a node outside the area", [](auto& r) { r.set_word(node(2), node(2) + 4); }, 0, false},
        {"no head", [](auto& r) { r.set_word(0x80077390u, 0); }, 0, false},
        {"no second model", [](auto& r) { r.set_word(table(1), 0); }, 1, true},
        {"a record twice", [](auto& r) { r.set_word(table(0) + 4 * 7, record(0, 3)); }, 0, false},
        {"a first record from the wrong pool", [](auto& r) { r.set_word(table(1), record(1, 1)); }, 0, false},
        {"a record not drawn", [](auto& r) { r.set_word(record(1, 4) + 40, 0x80000000u); }, 0, false},
        {"a slot off the arena", [](auto& r) { r.set_word(record(0, 2) + 28, half1 + 0x5100); }, 0, false},
        {"a link outside the model", [](auto& r) { r.set_word(record(0, 5) + 80, record(1, 5)); }, 0, false},
        {"the table link", [](auto& r) { r.set_word(record(0, 0) + 132, table(1)); }, 0, false},
        {"a vertex at z 81", [](auto& r) { r.set_half(vertices + 16 * 7 + 4, 81); }, 2, false},
        {"a grid command", [](auto& r) { r.set_word(grid + 208, 0xDF000001u); }, 2, false},
        {"an extra record listed", [](auto& r) { r.set_word(0x802ACD78u, record(0, 0)); }, 2, false},
        {"the wrong scene", [](auto& r) { r.set_byte(0x8013B44Cu, 4); }, 0, false},
        {"another screen size", [](auto& r) { r.set_word(0x8013B42Cu, 0x028001E0u); }, 0, false},
        {"one changed code word", [](auto& r) { r.set_word(block_b + 60, r.word(block_b + 60) + 1); }, 0, false},
    };
    for (const Case& c : cases) {
        // Starts from a fresh screen, so that changes do not add up from case to case.
        ram = SyntheticGuestRam();
        SetUp();
        c.change(ram);
        const auto proof = prove();
        ASSERT_EQ(proof.has_value(), c.models != 0) << c.what;
        if (!proof) continue;
        PalMenuAvatarProof want = expected(static_cast<std::uint32_t>(c.models), c.slots);
        // The change hits the first list entry alone, so slot 0 is empty while slot 1 keeps its
        // record and hash.
        if (std::string(c.what) == "an extra record listed") want.scope.slots[1] = {extra(1), 0, fnv(extra(1))};
        expect_equal(*proof, want);
    }
}

TEST_F(AvatarScreen, OnlyPresentBlocksMarkNodes) {
    // Without the two-avatar block, its node counts for nothing.
    EXPECT_FALSE(kesvara::avatar_detail::verified_pal_menu_avatar(ram.span(), {a, {}, c}));
    // Node 5 now names the third block, which stands for one model. The proof holds that model and
    // no slots, although the second table and the extra records are still in memory.
    ram.set_word(node(5) + 12, block_c);
    const auto one = kesvara::avatar_detail::verified_pal_menu_avatar(ram.span(), {a, {}, c});
    ASSERT_TRUE(one);
    expect_equal(*one, expected(1, false));
    // An empty profile proves nothing; so does the wrong span.
    EXPECT_FALSE(kesvara::avatar_detail::verified_pal_menu_avatar(ram.span(), {}));
    EXPECT_FALSE(kesvara::verified_pal_menu_avatar(ram.span()));
    const std::vector<std::uint8_t> small(0x400000);
    EXPECT_FALSE(kesvara::avatar_detail::verified_pal_menu_avatar(small, {a, b, c}));
}

TEST_F(AvatarScreen, TheTaskBankNeedsEveryRecordFromOneHalf) {
    const auto proof = prove();
    ASSERT_TRUE(proof);
    constexpr std::uint32_t list = 0x80300000u;
    // Writes a leading command, `count` matrix loads and an end command, 8 bytes apiece; with 38
    // loads the end lies at byte 312.
    auto write_list = [&](std::function<std::uint32_t(std::uint32_t)> slot, std::uint32_t count) {
        std::uint32_t at = list;
        ram.set_word(at, 0xE0525464u);
        ram.set_word(at + 4, 0x10000064u);
        at += 8;
        for (std::uint32_t i = 0; i < count; ++i, at += 8) {
            // The proof's slots are physical, so the top bit is put back to make an address the
            // list can carry.
            const auto c = test_support::dl::f3dex2::matrix(0x80000000u | slot(i),
                                                            test_support::dl::f3dex2::MTX_LOAD);
            ram.set_word(at, c.w0);
            ram.set_word(at + 4, c.w1);
        }
        ram.set_word(at, 0xDF000000u);
        ram.set_word(at + 4, 0);
    };
    write_list([&](std::uint32_t i) { return proof->matrix_slots[i][1]; }, 38);
    EXPECT_EQ(kesvara::pal_menu_avatar_task_bank(ram.span(), list, *proof), 1u);
    write_list([&](std::uint32_t i) { return proof->matrix_slots[i][0]; }, 38);
    EXPECT_EQ(kesvara::pal_menu_avatar_task_bank(ram.span(), list, *proof), 0u);
    // Load 20, record 1 of the second model, is the single one from the other half.
    write_list([&](std::uint32_t i) { return proof->matrix_slots[i][i == 20 ? 1 : 0]; }, 38);
    EXPECT_FALSE(kesvara::pal_menu_avatar_task_bank(ram.span(), list, *proof));  // mixed halves
    write_list([&](std::uint32_t i) { return proof->matrix_slots[i][0]; }, 37);
    EXPECT_FALSE(kesvara::pal_menu_avatar_task_bank(ram.span(), list, *proof));  // one record missing
    PalMenuAvatarProof other = *proof;
    other.scope.scene = 0x604;
    EXPECT_FALSE(kesvara::pal_menu_avatar_task_bank(ram.span(), list, other));
}

}  // namespace
