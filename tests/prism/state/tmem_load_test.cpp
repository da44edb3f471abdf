// Texture-memory loads: replays byte-exact against the texel-by-texel CPU
// reference, the recording rules, warnings and the tile descriptor widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prism/prism_draw_call.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_user_configuration.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/guest_memory.hpp"
#include "support/tmem_reference.hpp"

namespace {

using Prism::DrawAttribute;
using Prism::LoadOperation;
using Prism::LoadTexture;
using Prism::LoadTile;

// Checks texture-memory loads at two levels. The load operations are run directly on a TMEM image
// and compared with a reference or with positions worked out by hand, while the load commands are
// checked for what they record, drop, warn about or end. The commands leave a LoadOperation in the
// workload of the queue's write slot, and replaying that record later is what fills TMEM. The
// tests share a fixture that supplies guest memory, a queue and a configuration. The source images
// start at this address, clear of the framebuffer addresses used further down.
constexpr std::uint32_t imageBase = 0x100000;

class TMEMLoads : public ::testing::Test {
protected:
    // The members are initialised in declaration order, so `memory` and `mi` must stay declared
    // above `state`, which takes pointers to them, and `rdp` below it, since it refers to an
    // object that `state` holds.
    TMEMLoads() : state(memory.rdram(), &mi, [] {}), rdp(*state.rdp) {
        state.ext.workloadQueue = &queue;
        state.ext.userConfig = &config;
        // A source image of distinct-looking bytes, and TMEM prefilled so
        // that bytes a load must not touch are checked too.
        std::uint32_t x = 0x12345678;
        // Fills 256 KiB, more than the longest source in the replay table. The top byte of the
        // generator is taken because the low bits of such a power-of-two generator repeat after
        // short periods.
        for (std::uint32_t i = 0; i < 0x40000; i++) {
            x = x * 1664525u + 1013904223u;
            memory.rdram()[imageBase + i] = std::uint8_t(x >> 24);
        }
        // The cast keeps the low byte, so the prefill runs 0xA5, 0xA4, 0xA7 and so on, and repeats
        // every 256 bytes.
        for (std::size_t i = 0; i < rdp.TMEM.size(); i++) rdp.TMEM[i] = std::uint8_t(0xA5 ^ i);
        state.drawStatus.reset();
    }
    ~TMEMLoads() override {
        // This body runs before the members are destroyed, so the State is torn down without
        // pointers to the queue and configuration owned by the fixture.
        state.ext.workloadQueue = nullptr;
        state.ext.userConfig = nullptr;
    }

    Prism::Workload& workload() { return queue.writeSlot(); }
    // Looked up through the write slot on each call, so a test sees the list the load commands
    // append to and can clear it between cases.
    std::vector<LoadOperation>& operations() { return workload().drawData.loadOperations; }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::UserConfiguration config;
    Prism::State state;
    Prism::RDP& rdp;
};

// Coordinates are passed on raw, without shifting, because their unit depends on the load type.
// Fields without a parameter, such as the palette, keep the defaults of LoadTile.
LoadTile tileOf(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem, std::uint16_t uls,
                std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadTile d;
    d.fmt = fmt;
    d.siz = siz;
    d.line = line;
    d.tmem = tmem;
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    return d;
}

LoadTexture textureOf(std::uint32_t address, std::uint8_t fmt, std::uint8_t siz, std::uint16_t width) {
    LoadTexture t;
    t.address = address;
    t.fmt = fmt;
    t.siz = siz;
    // Width is in texels, and with `siz` it gives the source stride: 32 texels at siz 2 (16 bits)
    // are 64 bytes, 16 texels at siz 3 (32 bits) are 64 bytes as well.
    t.width = width;
    return t;
}

// One load, given in the form the replay and the reference both accept, so the two cannot be
// handed different input.
struct ReplayCase {
    const char* name;
    LoadOperation::Type type;
    LoadTexture texture;
    // For a Block load the `lrt` field carries dxt instead of a bottom coordinate, as the
    // recording test below also checks.
    LoadTile tile;
};

// Coordinates of Tile and TLUT loads are 10.2 fixed point (texel << 2);
// Block loads take whole texels and dxt.
const ReplayCase replayCases[] = {
    {"tile16_line_equals_row", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 32),
     tileOf(0, 2, 8, 0, 0, 0, 31 << 2, 31 << 2)},
    {"tile16_line_wider_than_row", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 32),
     tileOf(0, 2, 16, 0, 0, 0, 31 << 2, 15 << 2)},
    {"tile4_ci", LoadOperation::Type::Tile, textureOf(imageBase + 0x40, 2, 0, 64),
     tileOf(2, 0, 4, 32, 0, 0, 63 << 2, 9 << 2)},
    {"tile8_odd_height_offset_s", LoadOperation::Type::Tile, textureOf(imageBase, 4, 1, 40),
     tileOf(4, 1, 3, 7, 8 << 2, 3 << 2, 23 << 2, 9 << 2)},
    {"tile8_fractional_coordinates", LoadOperation::Type::Tile, textureOf(imageBase, 4, 1, 40),
     tileOf(4, 1, 2, 0, (2 << 2) | 3, (1 << 2) | 1, (17 << 2) | 2, (6 << 2) | 3)},
    {"tile32_rgba_part_case", LoadOperation::Type::Tile, textureOf(imageBase, 0, 3, 16),
     tileOf(0, 3, 4, 0, 0, 0, 15 << 2, 3 << 2)},
    {"tile32_ia_is_not_split", LoadOperation::Type::Tile, textureOf(imageBase, 3, 3, 16),
     tileOf(3, 3, 8, 0, 0, 0, 15 << 2, 3 << 2)},
    {"tile16_start_near_wrap", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 16),
     tileOf(0, 2, 4, 508, 0, 0, 15 << 2, 7 << 2)},
    {"tile32_start_near_wrap", LoadOperation::Type::Tile, textureOf(imageBase, 0, 3, 8),
     tileOf(0, 3, 2, 250, 0, 0, 7 << 2, 7 << 2)},
    {"tile16_300_rows_keep_32", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 64),
     tileOf(0, 2, 16, 0, 0, 0, 63 << 2, 299 << 2)},
    {"tile8_line_not_dividing_tmem", LoadOperation::Type::Tile, textureOf(imageBase, 4, 1, 16),
     tileOf(4, 1, 5, 3, 0, 0, 15 << 2, 199 << 2)},
    {"tile32_many_rows", LoadOperation::Type::Tile, textureOf(imageBase, 0, 3, 32),
     tileOf(0, 3, 16, 0, 0, 0, 31 << 2, 40 << 2)},
    {"tile_line_zero", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 32),
     tileOf(0, 2, 0, 16, 0, 0, 31 << 2, 5 << 2)},
    {"tile_row_longer_than_tmem", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 4096),
     tileOf(0, 2, 8, 5, 0, 0, 4095 << 2, 1 << 2)},
    {"tile_unaligned_source", LoadOperation::Type::Tile, textureOf(imageBase + 3, 4, 1, 37),
     tileOf(4, 1, 3, 0, 1 << 2, 0, 20 << 2, 4 << 2)},
    {"tile_inverted_t", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 32),
     tileOf(0, 2, 8, 0, 0, 8 << 2, 31 << 2, 4 << 2)},
    {"block16_dxt0", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0), tileOf(0, 2, 0, 0, 0, 0, 255, 0)},
    {"block16_dxt2048", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0),
     tileOf(0, 2, 0, 0, 0, 0, 255, 2048)},
    {"block16_dxt_odd_with_line", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0),
     tileOf(0, 2, 2, 16, 0, 0, 511, 341)},
    {"block_dxt_above_2048", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0),
     tileOf(0, 2, 1, 0, 0, 0, 127, 4095)},
    {"block8_near_wrap", LoadOperation::Type::Block, textureOf(imageBase, 0, 1, 0),
     tileOf(0, 1, 0, 500, 0, 0, 2047, 128)},
    {"block32_rgba", LoadOperation::Type::Block, textureOf(imageBase, 0, 3, 0), tileOf(0, 3, 0, 8, 0, 0, 63, 256)},
    {"block4_with_t_offset", LoadOperation::Type::Block, textureOf(imageBase, 2, 0, 64),
     tileOf(2, 0, 0, 0, 16, 2, 1023, 64)},
    // Runs of the word-wise copies: rows not 4-aligned, block runs across the
    // wrap, more words than TMEM holds, many passes per word, palettes at
    // half-word and odd addresses and odd row strides.
    {"tile16_odd_width_rows_not_aligned", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 33),
     tileOf(0, 2, 9, 0, 0, 0, 31 << 2, 5 << 2)},
    {"tile16_rows_wrap_mid_row", LoadOperation::Type::Tile, textureOf(imageBase, 0, 2, 64),
     tileOf(0, 2, 16, 505, 0, 0, 63 << 2, 6 << 2)},
    {"block16_runs_across_wrap", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0),
     tileOf(0, 2, 2, 500, 0, 0, 255, 128)},
    {"block32_ia_more_words_than_tmem", LoadOperation::Type::Block, textureOf(imageBase, 3, 3, 0),
     tileOf(3, 3, 0, 5, 0, 0, 2047, 0)},
    {"block32_ia_more_words_than_tmem_dxt", LoadOperation::Type::Block, textureOf(imageBase, 3, 3, 0),
     tileOf(3, 3, 1, 5, 0, 0, 2047, 3)},
    {"block16_several_passes_per_word", LoadOperation::Type::Block, textureOf(imageBase, 0, 2, 0),
     tileOf(0, 2, 1, 0, 0, 0, 63, 5000)},
    {"tlut16_half_word_address", LoadOperation::Type::TLUT, textureOf(imageBase + 2, 0, 2, 16),
     tileOf(0, 0, 0, 256, 0, 0, 15 << 2, 0)},
    {"tlut16_odd_address", LoadOperation::Type::TLUT, textureOf(imageBase + 1, 0, 2, 16),
     tileOf(0, 0, 0, 256, 0, 0, 15 << 2, 0)},
    {"tlut_odd_row_bytes", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 0, 3),
     tileOf(0, 0, 1, 256, 0, 0, 15 << 2, 2 << 2)},
    {"tlut_1024_entries_skipped_rows", LoadOperation::Type::TLUT, textureOf(imageBase, 7, 0, 4),
     tileOf(0, 1, 393, 3, 0, 0, 0xFFF, 0x5FF)},
    {"tlut16", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16), tileOf(0, 0, 0, 256, 0, 0, 15 << 2, 0)},
    {"tlut256", LoadOperation::Type::TLUT, textureOf(imageBase + 0x200, 0, 2, 256),
     tileOf(0, 0, 0, 256, 0, 0, 255 << 2, 0)},
    {"tlut_two_rows_line1", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16),
     tileOf(0, 0, 1, 300, 0, 0, 3 << 2, 1 << 2)},
    {"tlut_rgba32", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16), tileOf(0, 3, 0, 16, 0, 0, 15 << 2, 0)},
    {"tlut_many_rows_wrap", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16),
     tileOf(0, 0, 4, 0, 0, 0, 15 << 2, 99 << 2)},
    {"tlut_inverted_s", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16),
     tileOf(0, 0, 0, 256, 8 << 2, 0, 4 << 2, 0)},
    {"tlut_inverted_t", LoadOperation::Type::TLUT, textureOf(imageBase, 0, 2, 16),
     tileOf(0, 0, 0, 256, 0, 3 << 2, 15 << 2, 1 << 2)},
};

// The final `false` asks for a real load that writes TMEM; with `true` the operation only does the
// framebuffer tracking and leaves the bytes alone.
void replay(Prism::RDP& rdp, const ReplayCase& c) {
    switch (c.type) {
    case LoadOperation::Type::Tile: rdp.loadTileOperation(c.tile, c.texture, false); break;
    case LoadOperation::Type::Block: rdp.loadBlockOperation(c.tile, c.texture, false); break;
    case LoadOperation::Type::TLUT: rdp.loadTLUTOperation(c.tile, c.texture, false); break;
    }
}

// Mirrors replay() case by case but changes the image it is given in place, so the caller must
// pass a copy and not the RDP's own TMEM.
void reference(test_support::TmemImage& tmem, const std::uint8_t* rdram, const ReplayCase& c) {
    switch (c.type) {
    case LoadOperation::Type::Tile: test_support::tmem_reference_tile(tmem, rdram, c.tile, c.texture); break;
    case LoadOperation::Type::Block: test_support::tmem_reference_block(tmem, rdram, c.tile, c.texture); break;
    case LoadOperation::Type::TLUT: test_support::tmem_reference_tlut(tmem, rdram, c.tile, c.texture); break;
    }
}

// With the processor's vector copies (where it has them) and without.
class TMEMReplays : public TMEMLoads, public ::testing::WithParamInterface<bool> {
protected:
    // The switch is a static of RDP, so it outlives the fixture. The destructor puts it back to
    // true; otherwise the plain run would leave vector copies off for tests that follow in the
    // same process.
    TMEMReplays() { Prism::RDP::allowVectorCopies(GetParam()); }
    ~TMEMReplays() override { Prism::RDP::allowVectorCopies(true); }
};

// The generator turns the bool into the test name's suffix, so a failure shows as .../Vector or
// .../Plain and tells which copy path broke.
INSTANTIATE_TEST_SUITE_P(Copies, TMEMReplays, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Plain"; });

TEST_P(TMEMReplays, ReplaysMatchTheReferenceByteForByte) {
    for (const ReplayCase& c : replayCases) {
        SCOPED_TRACE(c.name);
        // The copy has to be taken before replay() runs, so that the reference and the replay
        // start from the same bytes, including those the load must leave untouched.
        test_support::TmemImage expected = rdp.TMEM;
        reference(expected, memory.rdram(), c);
        replay(rdp, c);
        std::size_t mismatches = 0, first = 0;
        for (std::size_t i = 0; i < expected.size(); i++) {
            // The comparison runs over the whole image; the post-increment is zero just once, at
            // the first mismatch, which fixes `first` there while the count goes on.
            if (expected[i] != rdp.TMEM[i] && mismatches++ == 0) first = i;
        }
        // A non-fatal check, so the remaining cases still run. Since the next `expected` is copied
        // from the actual TMEM, one wrong case does not make the later ones fail by itself.
        EXPECT_EQ(mismatches, 0u) << "first at TMEM byte " << first;
        // Each case starts from what the previous one left: the next
        // replay must keep what it does not overwrite.
    }
}

// The reference's rules checked by hand on the Part's own cases.
std::uint8_t consoleByte(const std::uint8_t* rdram, std::uint32_t address) { return rdram[address ^ 3]; }

TEST_F(TMEMLoads, OddRowsExchangeTheirWordHalves) {
    // 32 rows of 32 texels at 2 bytes, with a line of 8 words equal to the row length: the rows
    // lie back to back and fill the first 2048 bytes.
    rdp.loadTileOperation(tileOf(0, 2, 8, 0, 0, 0, 31 << 2, 31 << 2), textureOf(imageBase, 0, 2, 32), false);
    for (std::uint32_t row = 0; row < 32; row++) {
        for (std::uint32_t b = 0; b < 64; b++) {
            // Flipping bit 2 swaps the two 4-byte halves of a 64-bit word. In row 1, source byte 0
            // goes to 64 ^ 4 = 68 and source byte 4 to 68 ^ 4 = 64.
            const std::uint32_t position = (row * 64 + b) ^ ((row & 1) != 0 ? 4 : 0);
            // Guest memory keeps each 32-bit word in reversed byte order, hence the `address ^ 3`
            // in consoleByte(): console byte 0 is at host index 3. TMEM is indexed here in console
            // order, without that step.
            ASSERT_EQ(rdp.TMEM[position], consoleByte(memory.rdram(), imageBase + row * 64 + b)) << row << " " << b;
        }
    }
}

TEST_F(TMEMLoads, RGBA32SplitsEachTexelIntoTheTwoHalves) {
    const auto before = rdp.TMEM;
    rdp.loadTileOperation(tileOf(0, 3, 4, 0, 0, 0, 15 << 2, 3 << 2), textureOf(imageBase, 0, 3, 16), false);
    for (std::uint32_t row = 0; row < 4; row++) {
        const std::uint32_t swap = (row & 1) != 0 ? 4 : 0;
        for (std::uint32_t x = 0; x < 16; x++) {
            const std::uint32_t source = imageBase + row * 64 + x * 4;
            // A texel leaves two bytes in each half, so a source row of 64 bytes takes 32 bytes
            // per half, which is the line of 4 words.
            const std::uint32_t p = row * 32 + x * 2;
            EXPECT_EQ(rdp.TMEM[p ^ swap], consoleByte(memory.rdram(), source));
            EXPECT_EQ(rdp.TMEM[(p + 1) ^ swap], consoleByte(memory.rdram(), source + 1));
            // The second pair of bytes goes to the same offset in the upper half, with the same
            // odd-row exchange. For row 1, x 0: p = 32, the first byte is at 36 and the third at
            // 36 + 2048 = 2084.
            EXPECT_EQ(rdp.TMEM[(p ^ swap) | 0x800], consoleByte(memory.rdram(), source + 2));
            EXPECT_EQ(rdp.TMEM[((p + 1) ^ swap) | 0x800], consoleByte(memory.rdram(), source + 3));
        }
    }
    // Four rows of 32 bytes are 128 bytes per half. The rest of both halves must keep its former
    // content, which catches a load that writes whole 64-byte rows.
    for (std::size_t i = 128; i < 2048; i++) ASSERT_EQ(rdp.TMEM[i], before[i]) << i;
    for (std::size_t i = 2048 + 128; i < 4096; i++) ASSERT_EQ(rdp.TMEM[i], before[i]) << i;
}

TEST_F(TMEMLoads, BlockInterleaveFollowsDxt) {
    // 64 texels of 2 bytes are 16 words. The dxt of 2048 advances the row counter by one full row
    // per word, so word k counts as row k and the odd words are exchanged.
    rdp.loadBlockOperation(tileOf(0, 2, 0, 0, 0, 0, 63, 2048), textureOf(imageBase, 0, 2, 0), false);
    for (std::uint32_t k = 0; k < 16; k++) {
        const std::uint32_t swap = (k & 1) != 0 ? 4 : 0;
        for (std::uint32_t b = 0; b < 8; b++) {
            ASSERT_EQ(rdp.TMEM[(k * 8 + b) ^ swap], consoleByte(memory.rdram(), imageBase + k * 8 + b));
        }
    }
    // With dxt 0 the counter never moves, so no word is exchanged. The source starts one word
    // later than before, so that bytes left by the first load cannot pass for the result of this
    // one.
    rdp.loadBlockOperation(tileOf(0, 2, 0, 0, 0, 0, 63, 0), textureOf(imageBase + 8, 0, 2, 0), false);
    for (std::uint32_t i = 0; i < 128; i++) {
        ASSERT_EQ(rdp.TMEM[i], consoleByte(memory.rdram(), imageBase + 8 + i));
    }
}

TEST_F(TMEMLoads, ThreeHundredRowsLeaveTheLastThirtyTwo) {
    rdp.loadTileOperation(tileOf(0, 2, 16, 0, 0, 0, 63 << 2, 299 << 2), textureOf(imageBase, 0, 2, 64), false);
    // Rows 268-299 own TMEM: row r at (r mod 32) × 128, exchanged when r is odd.
    for (std::uint32_t row = 268; row < 300; row++) {
        // 32 is even, so rows sharing a slot have the same parity: rows 12, 44, ... 268 all land
        // at byte 1536 without the exchange, and the last one written stays.
        const std::uint32_t swap = (row & 1) != 0 ? 4 : 0;
        for (std::uint32_t b = 0; b < 128; b++) {
            const std::uint32_t position = ((row % 32) * 128 + b) ^ swap;
            ASSERT_EQ(rdp.TMEM[position], consoleByte(memory.rdram(), imageBase + row * 128 + b)) << row;
        }
    }
}

TEST_F(TMEMLoads, TLUTEntriesFillTheirWordFourTimes) {
    // A palette of 16 entries loaded at word 256, the start of the upper half.
    rdp.loadTLUTOperation(tileOf(0, 0, 0, 256, 0, 0, 15 << 2, 0), textureOf(imageBase, 0, 2, 16), false);
    for (std::uint32_t e = 0; e < 16; e++) {
        for (std::uint32_t c = 0; c < 4; c++) {
            // An entry of 2 bytes is repeated across its 8-byte word. Copy 2 of entry 3 is at 2048
            // + 24 + 4 = 2076, with its second byte at 2077.
            EXPECT_EQ(rdp.TMEM[2048 + e * 8 + c * 2], consoleByte(memory.rdram(), imageBase + e * 2));
            EXPECT_EQ(rdp.TMEM[2048 + e * 8 + c * 2 + 1], consoleByte(memory.rdram(), imageBase + e * 2 + 1));
        }
    }
}

TEST_F(TMEMLoads, SourcesPastTheGuestWindowReadAsZero) {
    // A non-zero fill, so a zero found afterwards must have been written by the load and not
    // merely left there.
    rdp.TMEM.fill(0xEE);
    rdp.loadTileOperation(tileOf(0, 2, 8, 0, 0, 0, 31 << 2, 1 << 2), textureOf(0x7FFFFFF0u, 0, 2, 32), false);
    for (std::size_t i = 0; i < 128; i++) ASSERT_EQ(rdp.TMEM[i], 0) << i;
    // Two rows of 64 bytes end at byte 127; the next byte shows that the zeros stop with the load.
    EXPECT_EQ(rdp.TMEM[128], 0xEE);
}

// Recording.

TEST_F(TMEMLoads, RecordingStoresTheLoadAndMarksTexture) {
    // The address is given with its top bit set, and the recorded one is expected without it, as a
    // plain offset into guest memory.
    rdp.setTextureImage(0, 2, 32, 0x80000000u | imageBase);
    rdp.setTile(3, 0, 2, 8, 16, 5, 1, 2, 3, 4, 5, 6);
    // Reset after the image and tile commands, so the Texture mark checked below has to come from
    // the load.
    state.drawStatus.reset();
    rdp.loadTile(3, 4, 8, 31 << 2, 15 << 2);
    ASSERT_EQ(operations().size(), 1u);
    // Taken by value: the loads that follow append to the same vector, and a reference could be
    // left dangling when it grows.
    const LoadOperation op = operations()[0];
    EXPECT_EQ(op.type, LoadOperation::Type::Tile);
    // The command first stores its coordinates in the descriptor and then records a copy of the
    // whole descriptor, so tmem and palette from setTile() travel with the load.
    EXPECT_EQ(op.tile, rdp.tiles[3]);
    EXPECT_EQ(op.tile.uls, 4);
    EXPECT_EQ(op.tile.ult, 8);
    EXPECT_EQ(op.tile.lrs, 31 << 2);
    EXPECT_EQ(op.tile.lrt, 15 << 2);
    EXPECT_EQ(op.tile.tmem, 16);
    EXPECT_EQ(op.tile.palette, 5);
    EXPECT_EQ(op.texture, rdp.texture);
    EXPECT_EQ(op.texture.address, imageBase);
    // The command keeps the tile index and the four arguments as passed, next to the resolved tile
    // and texture.
    EXPECT_EQ(op.command, (LoadOperation::Command{3, 4, 8, 31 << 2, 15 << 2}));
    EXPECT_TRUE(state.drawStatus.isChanged(DrawAttribute::Texture));

    state.drawStatus.reset();
    rdp.loadBlock(3, 0, 0, 255, 2048);
    ASSERT_EQ(operations().size(), 2u);
    EXPECT_EQ(operations()[1].type, LoadOperation::Type::Block);
    // The block's last argument is dxt, stored where a tile load keeps its bottom coordinate.
    EXPECT_EQ(operations()[1].tile.lrt, 2048);
    EXPECT_EQ(operations()[1].command, (LoadOperation::Command{3, 0, 0, 255, 2048}));
    EXPECT_TRUE(state.drawStatus.isChanged(DrawAttribute::Texture));

    rdp.loadTLUT(3, 0, 0, 15 << 2, 0);
    ASSERT_EQ(operations().size(), 3u);
    EXPECT_EQ(operations()[2].type, LoadOperation::Type::TLUT);

    // Nothing touched TMEM: the replay of the recorded load is what writes.
    test_support::TmemImage expected = rdp.TMEM;
    test_support::tmem_reference_tile(expected, memory.rdram(), op.tile, op.texture);
    // Replays the first record although tile 3 has since been given the coordinates of the block
    // and TLUT loads; the record's own copy of the tile is what makes this possible.
    rdp.loadTileOperation(op.tile, op.texture, false);
    EXPECT_EQ(rdp.TMEM, expected);
}

struct ValidityCase {
    const char* name;
    LoadOperation::Type type;
    // Passed to the commands unshifted: quarter texels for Tile and TLUT, whole texels for Block,
    // whose `lrt` is dxt.
    std::uint16_t uls, ult, lrs, lrt;
    bool records;
};

// Reversed s drops a Tile or Block load but not a TLUT load, and reversed t does not drop a Tile
// load. For a block starting at 0, the last accepted `lrs` is 2047, which is 2048 texels.
const ValidityCase validityCases[] = {
    {"tile", LoadOperation::Type::Tile, 0, 0, 4, 4, true},
    {"tile_point", LoadOperation::Type::Tile, 4, 4, 4, 4, true},
    {"tile_inverted_s", LoadOperation::Type::Tile, 8, 0, 4, 4, false},
    {"tile_inverted_t_recorded", LoadOperation::Type::Tile, 0, 8, 4, 4, true},
    {"block_2047", LoadOperation::Type::Block, 0, 0, 2047, 0, true},
    {"block_2048", LoadOperation::Type::Block, 0, 0, 2048, 0, false},
    {"block_inverted", LoadOperation::Type::Block, 9, 0, 8, 0, false},
    {"tlut_inverted_s_recorded", LoadOperation::Type::TLUT, 8, 0, 4, 0, true},
};

TEST_F(TMEMLoads, ValidityRules) {
    rdp.setTextureImage(0, 2, 32, imageBase);
    for (const ValidityCase& c : validityCases) {
        SCOPED_TRACE(c.name);
        // Both the list and the draw status are emptied per case, so that the size is 0 or 1 and a
        // mark from an earlier case cannot hide a missing one.
        operations().clear();
        state.drawStatus.reset();
        switch (c.type) {
        case LoadOperation::Type::Tile: rdp.loadTile(1, c.uls, c.ult, c.lrs, c.lrt); break;
        case LoadOperation::Type::Block: rdp.loadBlock(1, c.uls, c.ult, c.lrs, c.lrt); break;
        case LoadOperation::Type::TLUT: rdp.loadTLUT(1, c.uls, c.ult, c.lrs, c.lrt); break;
        }
        // The coordinates are stored whether or not the load is kept.
        EXPECT_EQ(rdp.tiles[1].uls, c.uls);
        EXPECT_EQ(rdp.tiles[1].ult, c.ult);
        EXPECT_EQ(rdp.tiles[1].lrs, c.lrs);
        EXPECT_EQ(rdp.tiles[1].lrt, c.lrt);
        EXPECT_EQ(operations().size(), c.records ? 1u : 0u);
        // The mark goes with the record: a dropped load must not report a texture change either.
        EXPECT_EQ(state.drawStatus.isChanged(DrawAttribute::Texture), c.records);
    }
}

TEST_F(TMEMLoads, WarningsOnlyInDeveloperMode) {
    rdp.setTextureImage(0, 1, 32, imageBase);  // 8-bit image
    rdp.setTile(2, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);  // 16-bit descriptor
    rdp.loadTile(2, 0, 0, 4, 4);
    rdp.loadBlock(2, 0, 0, 8, 0);
    rdp.loadTLUT(2, 0, 0, 4, 0);
    EXPECT_TRUE(workload().commandWarnings.empty());
    // Without developer mode the mismatched loads are silent yet still recorded, so the next one
    // gets index 3 in the messages below.
    ASSERT_EQ(operations().size(), 3u);

    config.developerMode = true;
    rdp.loadTile(2, 0, 0, 4, 4);
    rdp.loadBlock(2, 0, 0, 8, 0);
    rdp.loadTLUT(2, 0, 0, 4, 0);
    rdp.setTextureImage(0, 2, 32, imageBase);
    rdp.loadTile(2, 0, 0, 4, 4);  // sizes agree: no warning
    const auto& w = workload().commandWarnings;
    // One warning from the tile load, one from the block and two from the TLUT load, whose image
    // and descriptor sizes are checked separately; the last tile load adds none.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].message,
              "Load Operation #3: RDP::loadTile called with texture image siz 1 and tile descriptor #2 with siz 2. "
              "Pixel size mismatch might not work correctly.");
    EXPECT_EQ(w[1].message,
              "Load Operation #4: RDP::loadBlock called with texture image siz 1 and tile descriptor #2 with siz 2. "
              "Pixel size mismatch might not work correctly.");
    EXPECT_EQ(w[2].message,
              "Load Operation #5: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that don't "
              "use 16-bit formats might not work correctly.");
    EXPECT_EQ(w[3].message,
              "Load Operation #5: RDP::loadTLUT called with incorrect tile descriptor #2 with siz 2. Loading TLUTs "
              "that don't use 4-bit formats as their tile size might not work correctly.");
    for (const auto& warning : w) EXPECT_EQ(warning.scope, Prism::CommandWarning::Scope::LoadOperation);
    EXPECT_EQ(w[0].indices[0], 3u);
    EXPECT_EQ(w[1].indices[0], 4u);
    EXPECT_EQ(w[2].indices[0], 5u);
    // Both TLUT warnings carry the index of the same load, 5.
    EXPECT_EQ(w[3].indices[0], 5u);
    // Three silent loads and four in developer mode: a warning does not stop a load from being
    // recorded.
    EXPECT_EQ(operations().size(), 7u);
}

// Callers that pass whole bytes (the background commands) must not reach
// past TMEM or the per-word load records.
TEST_F(TMEMLoads, SetTileKeepsTheRDPFieldWidths) {
    // tmem keeps 9 bits, enough for the 512 words of TMEM, and palette keeps 4: 0x3FF becomes
    // 0x1FF and 0xAB becomes 0xB.
    rdp.setTile(0, 2, 0, 8, 0x3FF, 0xAB, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(rdp.tiles[0].tmem, 0x1FF);
    EXPECT_EQ(rdp.tiles[0].palette, 0xB);
    // Values that fit, including the top bit of the tmem field, must pass unchanged.
    rdp.setTile(0, 2, 0, 8, 0x100, 0x0F, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(rdp.tiles[0].tmem, 0x100);
    EXPECT_EQ(rdp.tiles[0].palette, 0xF);
}

TEST_F(TMEMLoads, LoadFromTheDrawnColourRectEndsThePair) {
    Prism::Workload& w = workload();
    ASSERT_TRUE(w.addFramebufferPair(0x200000, 0, 2, 320, 0x300000));
    // Held from before the overlap, so that the flush reason can be read from the pair that was
    // ended.
    Prism::FramebufferPair& pair = w.currentFramebufferPair();
    // Rows 10 to 19 are drawn. At 320 pixels of 2 bytes a row is 640 bytes, so the drawn range is
    // 0x200000 + 6400 up to, but not including, + 12800.
    pair.drawColorRect = Prism::FixedRect{0, 10 << 2, 320 << 2, 20 << 2};
    rdp.colorImage.changed = false;
    rdp.depthImage.changed = false;
    // Rows 20 and below: no overlap.
    rdp.checkImageOverlap(0x200000 + 20 * 640, 0x200000 + 30 * 640);
    // The depth rectangle of a pair that never wrote depth: nothing.
    pair.drawDepthRect = Prism::FixedRect{0, 0, 320 << 2, 240 << 2};
    rdp.checkImageOverlap(0x300000, 0x300100);
    EXPECT_FALSE(rdp.colorImage.changed);
    EXPECT_FALSE(rdp.depthImage.changed);
    EXPECT_EQ(w.fbPairSubmitted, 0u);
    // Row 15 of the colour image.
    rdp.checkImageOverlap(0x200000 + 15 * 640, 0x200000 + 15 * 640 + 8);
    // Row 15 starts at + 9600, inside the drawn range, and 8 bytes of overlap are enough to end
    // the pair and mark the colour image as changed.
    EXPECT_TRUE(rdp.colorImage.changed);
    EXPECT_EQ(w.fbPairSubmitted, 1u);
    EXPECT_EQ(pair.flushReason, Prism::FramebufferPair::FlushReason::SamplingFromColorImage);
}

TEST_F(TMEMLoads, LoadFromTheWrittenDepthRectEndsThePair) {
    Prism::Workload& w = workload();
    ASSERT_TRUE(w.addFramebufferPair(0x200000, 0, 2, 320, 0x300000));
    Prism::FramebufferPair& pair = w.currentFramebufferPair();
    pair.drawColorRect = Prism::FixedRect{0, 0, 320 << 2, 4 << 2};
    pair.drawDepthRect = Prism::FixedRect{0, 0, 320 << 2, 240 << 2};
    // This flag makes the depth rectangle count; the previous test set a rectangle without it and
    // the pair stayed open.
    pair.depthWrite = true;
    rdp.colorImage.changed = false;
    rdp.depthImage.changed = false;
    rdp.setTextureImage(0, 2, 320, 0x300000);
    rdp.setTile(0, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    // Here the overlap check is reached through the load command itself. Rows 8 and 9 of the depth
    // image start at 0x300000 + 5120, within the written depth rectangle and away from the colour
    // image.
    rdp.loadTile(0, 0, 8 << 2, 319 << 2, 9 << 2);
    EXPECT_TRUE(rdp.depthImage.changed);
    EXPECT_EQ(w.fbPairSubmitted, 1u);
    EXPECT_EQ(pair.flushReason, Prism::FramebufferPair::FlushReason::SamplingFromDepthImage);
    // Ending the pair does not swallow the load: it is still recorded.
    ASSERT_EQ(operations().size(), 1u);
}

}  // namespace
