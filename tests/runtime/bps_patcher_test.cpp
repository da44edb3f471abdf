/*
 * Tests the BPS patch applier from its smallest parts up: CRC-32, number decoding, whole patches
 * through patch_rom, refusals, and the single action steps. Patches are assembled in memory, by
 * BpsWriter or by hand with put_number, put_u32 and seal, and expected results come from
 * constants, a second CRC routine or targets built without the applier. Output buffers and error
 * strings are filled with junk before most calls, so a test can tell "replaced" from "left alone".
 * A patch edited after its checksum was written has to be sealed again unless the checksum
 * mismatch itself is under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/patcher.hpp"
#include "support/bps_writer.hpp"

using namespace runtime::patcher;

namespace {

using namespace test_support::bps;

// A string literal passed here ends at its first zero byte, so data containing zeros has to be
// built as a byte list or with push_back instead.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fills the buffer from a linear congruential generator. The same size and seed give the same
// bytes on every run, so a failing test can be repeated exactly.
Bytes make_source(std::size_t size, std::uint32_t seed = 1) {
    Bytes b(size);
    std::uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        // The multiplier and the increment are both odd, so the lowest bit of x just alternates.
        // Taking the top byte gives data without such short cycles.
        v = std::uint8_t(x >> 24);
    }
    return b;
}

// Works one bit at a time with no table, to have a result that does not share code with
// calculate_crc32. The register starts at all ones and is inverted at the end, so empty input
// gives 0.
std::uint32_t bitwise_crc32(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            // The low bit is shifted out first, which is why the polynomial appears in its
            // bit-reversed form.
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// ---- CRC-32 -------------------------------------------------------------

TEST(BpsCrc32, KnownVectors) {
    struct Case {
        std::string_view text;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calculate_crc32(bytes_of(c.text)), c.crc) << '"' << c.text << '"';
    }
}

// Lengths go up in steps of 13. Since 13 and 8 share no factor, every start offset from 0 to 7
// meets every length modulo 8, which is what a routine handling several bytes at once is sensitive
// to. Length 0 is included.
TEST(BpsCrc32, MatchesBitwiseReferenceAtEveryLengthAndAlignment) {
    const Bytes data = make_source(300, 7);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t len = 0; start + len <= data.size(); len += 13) {
            const Bytes piece(data.begin() + start, data.begin() + start + len);
            // The span keeps its offset inside data, while the reference gets a fresh copy; both
            // must see the same bytes.
            ASSERT_EQ(calculate_crc32(std::span(data).subspan(start, len)), bitwise_crc32(piece))
                << "start " << start << " length " << len;
        }
    }
}

// ---- Numbers ------------------------------------------------------------

TEST(BpsNumbers, ReadNumberDecodesAndRefusesIncompleteNumbers) {
    // end is the position expected after the call. For a refused number that is 0, the starting
    // position, because a failed read must not consume anything.
    struct Case {
        Bytes data;
        bool ok;
        std::uint64_t value;
        std::size_t end;
    };
    // Seven bits per byte, lowest group first, and a set top bit ends the number. Every further
    // byte also adds its own place value, so 0x00 0x80 is 128 and not a second spelling of 0, and
    // 0x7F 0x80 is 127 + 128 = 255.
    const Case cases[] = {
        {{0x80}, true, 0, 1},
        {{0x81}, true, 1, 1},
        {{0xFF}, true, 127, 1},
        {{0x00, 0x80}, true, 128, 2},
        {{0x7F, 0x80}, true, 255, 2},
        {{0x00, 0x00, 0x80}, true, 128 + 16384, 3},
        {{0x81, 0x00}, true, 1, 1},  // stops at the end marker
        {{}, false, 0, 0},
        {{0x00}, false, 0, 0},
        {{0x7F, 0x7F, 0x7F}, false, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        // 999 is not the value of any row, so a read that fails but still writes its result is
        // caught.
        std::uint64_t value = 999;
        EXPECT_EQ(read_number(c.data, pos, value), c.ok);
        EXPECT_EQ(pos, c.end);
        EXPECT_EQ(value, c.ok ? c.value : 999u) << "value left alone on failure";
    }
    // These sit on the length boundaries: 127 is the largest one-byte number, and 16511 (127 + 128
    // + 127 * 128) the largest with two bytes. The 64-bit maximum must survive the round trip
    // without the decoder's arithmetic overflowing.
    const std::uint64_t values[] = {0, 127, 128, 16511, 16512, 0xFFFFFFFF, std::uint64_t(1) << 62,
                                    std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t v : values) {
        Bytes enc;
        put_number(enc, v);
        std::size_t pos = 0;
        std::uint64_t value = 0;
        ASSERT_TRUE(read_number(enc, pos, value)) << v;
        EXPECT_EQ(value, v);
        EXPECT_EQ(pos, enc.size());
    }
}

TEST(BpsNumbers, SignedNumbersAndLittleEndianWords) {
    struct Case {
        std::uint64_t raw;
        std::int64_t value;
    };
    // The low bit is the sign and the rest is the magnitude: 201 is 100 with the sign set, so
    // -100. Raw 1 is a negative zero and reads as 0. The largest raw value has magnitude 2^63 - 1,
    // so its negation still fits in 64 bits.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, -1}, Case{200, 100}, Case{201, -100},
                         Case{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min() + 1}}) {
        Bytes enc;
        put_number(enc, c.raw);
        std::size_t pos = 0;
        std::int64_t value = 0;
        ASSERT_TRUE(read_signed_number(enc, pos, value));
        EXPECT_EQ(value, c.value) << c.raw;
    }
    std::size_t pos = 0;
    std::int64_t s = 0;
    // 0x01 lacks the end marker, so the signed reader has to pass on the refusal of the number
    // beneath it.
    EXPECT_FALSE(read_signed_number(Bytes{0x01}, pos, s));

    const Bytes words = {0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
    std::uint32_t w = 0;
    pos = 0;
    ASSERT_TRUE(read_u32(words, pos, w));
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_EQ(pos, 4u);
    EXPECT_FALSE(read_u32(words, pos, w)) << "only 3 bytes left";
    EXPECT_EQ(pos, 4u);
    // With a 64-bit size_t, adding 4 to this position wraps to 2, which would look like a valid
    // end inside the seven bytes.
    pos = std::numeric_limits<std::size_t>::max() - 1;
    EXPECT_FALSE(read_u32(words, pos, w)) << "position near the top must not wrap";
}

// ---- Patches from the format's edge cases ---------------------------------------------

Bytes smallest_patch() {
    // Four bytes of magic, three one-byte zeros for source size, target size and metadata size,
    // then three checksums of four bytes: 4 + 3 + 12 = 19 bytes.
    Bytes p = bytes_of("BPS1");
    p.insert(p.end(), {0x80, 0x80, 0x80});
    // Source and target are both empty, and the CRC-32 of no bytes is 0, so these two zeros are
    // real checksums.
    put_u32(p, 0);
    put_u32(p, 0);
    // The patch checksum covers everything before it, so it has to be computed and appended last.
    put_u32(p, calculate_crc32(p));
    return p;
}

TEST(BpsPatch, FormatEdgeCases) {
    Bytes bps2 = smallest_patch();
    bps2[3] = '2';
    // Sealed again after the edit, so that a stale checksum is not the reason for the refusal.
    seal(bps2);
    struct Case {
        const char* name;
        Bytes patch;
        Bytes source;
        int result;
    };
    // The last row uses the same patch as the one before it but a three-byte source. The patch
    // itself is sound, so the result is patch_wrong_source and not patch_invalid.
    const Case cases[] = {
        {"magic only", bytes_of("BPS1"), {}, patch_invalid},
        {"empty patch", {}, {}, patch_invalid},
        {"BPS2", bps2, {}, patch_invalid},
        {"smallest patch, empty source", smallest_patch(), {}, patch_ok},
        {"smallest patch, other source", smallest_patch(), {1, 2, 3}, patch_wrong_source},
    };
    for (const auto& c : cases) {
        // The marker byte must be gone after success, since the target is empty, and still be
        // there after a refusal.
        Bytes out = {0xEE};
        EXPECT_EQ(patch_rom(c.source, c.patch, out), c.result) << c.name;
        if (c.result == patch_ok) {
            EXPECT_TRUE(out.empty()) << c.name;
        } else {
            EXPECT_EQ(out, Bytes{0xEE}) << c.name;
        }
    }
    EXPECT_EQ(smallest_patch().size(), 19u);
}

// ---- Successful patches --------------------------------------------------

struct Applied {
    // Starts as -1 in run_patch, so a result that was not assigned is visible.
    int result;
    Bytes out;
    std::string error;
};

// Runs one patch with output and error already holding junk, so callers also check that success
// replaces the first and clears the second.
Applied run_patch(const Bytes& source, const Bytes& patch) {
    Applied a{-1, {0x55, 0x66}, "stale"};
    a.result = patch_rom(source, patch, a.out, a.error);
    return a;
}

TEST(BpsPatch, EachActionProducesItsBytes) {
    // Ten different letters, so a wrong output byte tells which source offset it came from.
    const Bytes source = bytes_of("ABCDEFGHIJ");
    struct Case {
        const char* name;
        Bytes target;
        BpsWriter writer;
    };
    // Copy offsets are deltas from where the previous copy of that kind ended. In the source copy
    // row, +7 copies HIJ and leaves the offset at 10, -8 moves to 2 for CDE, and -4 goes from 5 to
    // 1 for BC. Source read has no offset of its own: after AB and the literal 12 the output
    // position is 4, so it reads EF. A target copy may overlap its own output: from ABC, offset 2
    // and length 4 repeats C four times.
    const std::vector<Case> cases = {
        {"source read", bytes_of("ABCD"), BpsWriter(10, 4).source_read(4)},
        {"target read", bytes_of("xyz"), BpsWriter(10, 3).target_read(bytes_of("xyz"))},
        {"source read follows output position", bytes_of("AB12EF"),
         BpsWriter(10, 6).source_read(2).target_read(bytes_of("12")).source_read(2)},
        {"source copy with offsets kept between copies", bytes_of("HIJCDEBC"),
         BpsWriter(10, 8).source_copy(7, 3).source_copy(-8, 3).source_copy(-4, 2)},
        {"target copy repeats the last byte", bytes_of("ABCDDDD"),
         BpsWriter(10, 7).source_read(3).target_read(bytes_of("D")).target_copy(3, 3)},
        {"target copy of length 4 at output size - 1", bytes_of("ABCCCCC"),
         BpsWriter(10, 7).source_read(3).target_copy(2, 4)},
        {"target copy repeats a three-byte pattern", bytes_of("xyzxyzxyzxyzx"),
         BpsWriter(10, 13).target_read(bytes_of("xyz")).target_copy(0, 10)},
        {"target copy, negative offset, offset kept", bytes_of("ABCDEFABCDEFFA"),
         BpsWriter(10, 14).source_read(6).target_copy(0, 6).target_copy(-1, 1).target_copy(-6, 1)},
        {"metadata is skipped", bytes_of("AB"), BpsWriter(10, 2, "<xml>meta</xml>").source_read(2)},
    };
    for (const auto& c : cases) {
        const Applied a = run_patch(source, c.writer.finish(source, c.target));
        EXPECT_EQ(a.result, patch_ok) << c.name << ": " << a.error;
        // Compared as strings so that a mismatch prints as letters.
        EXPECT_EQ(std::string(a.out.begin(), a.out.end()), std::string(c.target.begin(), c.target.end())) << c.name;
        EXPECT_TRUE(a.error.empty()) << c.name;
    }
}

// Encodes source -> target with every action kind over a larger image and
// checks the applier rebuilds the target byte for byte.
TEST(BpsPatch, MixedPatchRebuildsLargerImage) {
    // The target is assembled here by plain vector inserts, without the applier, and ends up as
    // long as the source: 20000 + 1000 + 5000 + 3000 + 36536 = 65536 bytes.
    const Bytes source = make_source(64 * 1024, 3);
    const Bytes changed = make_source(1000, 9);

    // Unchanged start, a replaced block, a moved block, a pattern fill, unchanged tail.
    Bytes target(source.begin(), source.begin() + 20000);
    target.insert(target.end(), changed.begin(), changed.end());
    target.insert(target.end(), source.begin() + 40000, source.begin() + 45000);
    const std::size_t pattern_at = target.size();
    for (int i = 0; i < 3000; ++i) {
        // The index stays within 0 to 2, so the literal's terminating zero is not used. 0xFF
        // covers a byte above the ASCII range.
        target.push_back("ab\xff"[i % 3]);
    }
    // The tail begins at 29000 in the target and is taken from 29000 in the source. The offsets
    // must match, because the patch encodes it as a source read, which follows the output
    // position.
    const std::size_t tail_from = target.size();
    target.insert(target.end(), source.begin() + tail_from, source.end());

    // Both copy offsets begin at 0, so the first delta of each kind is an absolute position: 40000
    // in the source and 26000 in the output. Three literal bytes start the pattern, and the
    // overlapping copy of 2997 bytes repeats them 999 times.
    const Bytes patch = BpsWriter(source.size(), target.size())
                            .source_read(20000)
                            .target_read(changed)
                            .source_copy(40000, 5000)
                            .target_read(bytes_of("ab\xff"))
                            .target_copy(std::int64_t(pattern_at), 2997)
                            .source_read(source.size() - tail_from)
                            .finish(source, target);
    const Applied a = run_patch(source, patch);
    ASSERT_EQ(a.result, patch_ok) << a.error;
    EXPECT_EQ(a.out, target);
}

// ---- Refusals --------------------------------------------------------------

TEST(BpsPatch, RefusalsExplainWhyAndLeaveOutputUntouched) {
    const Bytes source = bytes_of("ABCDEFGHIJ");
    const Bytes target = bytes_of("ABCD");
    // Rows whose actions are broken have no matching target, so they pass these checksums to
    // finish directly. That keeps the checksums plausible and the intended fault the first thing
    // to fail.
    const std::uint32_t source_crc = calculate_crc32(source);
    const std::uint32_t target_crc = calculate_crc32(target);
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

    Bytes damaged = BpsWriter(10, 4).source_read(4).finish(source, target);
    // Byte 6 is the metadata size, after the magic and two one-byte sizes. This patch is left
    // unsealed on purpose, so the checksum is what refuses it.
    damaged[6] ^= 0x01;

    Bytes cut_header = bytes_of("BPS1");
    cut_header.insert(cut_header.end(), {0x8A, 0x00, 0x00});  // target size never ends
    // Room for the three checksums, which brings the length to 19, the size of the smallest
    // accepted patch. The refusal therefore has to come from the number, which may not continue
    // into these bytes.
    for (int i = 0; i < 12; ++i) {
        cut_header.push_back(0);
    }
    seal(cut_header);

    // The actions end one byte early: the footer is 11 bytes long.
    Bytes short_footer = BpsWriter(10, 4).source_read(4).finish(source, target);
    // Index 8 is the first footer byte: the magic takes four, the three header numbers one each
    // and the single action one.
    short_footer.erase(short_footer.begin() + 8);
    seal(short_footer);

    Bytes long_metadata = bytes_of("BPS1");
    put_number(long_metadata, 10);
    put_number(long_metadata, 4);
    // The size claims 50 bytes, but only four of metadata and the twelve-byte footer follow.
    put_number(long_metadata, 50);
    long_metadata.insert(long_metadata.end(), {'m', 'e', 't', 'a'});
    put_u32(long_metadata, source_crc);
    put_u32(long_metadata, target_crc);
    // The zero holds the place of the patch checksum until seal fills it in.
    put_u32(long_metadata, 0);
    seal(long_metadata);

    Bytes wrapped_metadata = bytes_of("BPS1");
    put_number(wrapped_metadata, 10);
    put_number(wrapped_metadata, 4);
    // A plain comparison of p + size with the end of the patch would accept this value, so the
    // size has to be compared with the bytes remaining.
    put_number(wrapped_metadata, huge - 2);  // p + size wraps to just behind p
    wrapped_metadata.push_back(0x80);
    put_u32(wrapped_metadata, source_crc);
    put_u32(wrapped_metadata, target_crc);
    put_u32(wrapped_metadata, 0);
    seal(wrapped_metadata);

    struct Case {
        const char* name;
        Bytes patch;
        int result;
        // A fragment looked up in the message, so the wording around it may change without
        // breaking the row.
        const char* error;
    };
    // Raw action numbers hold the kind in the low two bits and the length minus one above them.
    // 0x8D carries 13: kind 1, a target read, of length 4, with just two bytes supplied. 0x8E is a
    // source copy of length 4 and 0x87 a target copy of length 2, both with an unfinished delta.
    // In the far offset row the first copy leaves the offset at 4, and adding 2^63 - 1 to that no
    // longer fits a signed 64-bit value.
    const std::vector<Case> cases = {
        {"not BPS", bytes_of("UPS1 and then some more bytes"), patch_invalid, "\"BPS1\""},
        {"truncated", bytes_of("BPS1\x80\x80\x80"), patch_invalid, "truncated"},
        {"damaged", damaged, patch_invalid, "patch checksum mismatch"},
        {"header number runs into the footer", cut_header, patch_invalid, "truncated"},
        {"metadata past the end", long_metadata, patch_invalid, "metadata"},
        {"wrapped metadata size", wrapped_metadata, patch_invalid, "metadata"},
        {"source size differs", BpsWriter(11, 4).source_read(4).finish(source_crc, target_crc), patch_wrong_source,
         "11 bytes"},
        {"source checksum differs", BpsWriter(10, 4).source_read(4).finish(source_crc ^ 1, target_crc),
         patch_wrong_source, "source checksum mismatch"},
        {"target size above the limit", BpsWriter(10, max_target_size + 1).source_read(4).finish(source_crc, target_crc),
         patch_invalid, "limit"},
        {"enormous target size", BpsWriter(10, huge).source_read(4).finish(source_crc, target_crc), patch_invalid,
         "limit"},
        {"source read past the source", BpsWriter(10, 12).source_read(12).finish(source_crc, target_crc),
         patch_invalid, "source image"},
        {"target read past the patch", BpsWriter(10, 4).raw({0x8D, 'A', 'B'}).finish(source_crc, target_crc),
         patch_invalid, "past the end of the patch"},
        {"source copy below 0", BpsWriter(10, 4).source_copy(-1, 4).finish(source_crc, target_crc), patch_invalid,
         "outside the source"},
        {"source copy past the end", BpsWriter(10, 4).source_copy(7, 4).finish(source_crc, target_crc),
         patch_invalid, "outside the source"},
        {"source copy offset far past the end", BpsWriter(10, 4).source_copy(2, 2).source_copy(std::numeric_limits<std::int64_t>::max(), 2)
                                         .finish(source_crc, target_crc),
         patch_invalid, "outside the source"},
        {"source copy delta incomplete", BpsWriter(10, 4).raw({0x8E, 0x00}).finish(source_crc, target_crc),
         patch_invalid, "truncated"},
        {"target copy delta incomplete", BpsWriter(10, 4).source_read(1).raw({0x87, 0x00}).finish(source_crc, target_crc),
         patch_invalid, "truncated"},
        {"target copy from empty output", BpsWriter(10, 4).target_copy(0, 4).finish(source_crc, target_crc),
         patch_invalid, "written so far"},
        {"target copy at output size", BpsWriter(10, 4).source_read(2).target_copy(2, 2).finish(source_crc, target_crc),
         patch_invalid, "written so far"},
        {"target copy below 0", BpsWriter(10, 4).source_read(2).target_copy(-1, 2).finish(source_crc, target_crc),
         patch_invalid, "written so far"},
        {"copy length beyond the target size", BpsWriter(10, 4).source_read(1).target_copy(0, 1ull << 40)
                                                   .finish(source_crc, target_crc),
         patch_invalid, "declared target size"},
        {"copy as long as the size limit",
         BpsWriter(10, max_target_size).source_read(1).target_copy(0, max_target_size).finish(source_crc, target_crc),
         patch_invalid, "declared target size"},
        {"action number incomplete", BpsWriter(10, 4).source_read(2).raw({0x00}).finish(source_crc, target_crc),
         patch_invalid, "truncated"},
        {"output shorter than declared", BpsWriter(10, 5).source_read(4).finish(source_crc, target_crc),
         patch_invalid, "declares 5 bytes"},
        {"target checksum differs", BpsWriter(10, 4).source_read(4).finish(source_crc, target_crc ^ 1), patch_invalid,
         "target checksum mismatch"},
        {"footer one byte short", short_footer, patch_invalid, ""},
    };
    for (const auto& c : cases) {
        const Bytes before = {0x55, 0x66};
        Bytes out = before;
        std::string error;
        EXPECT_EQ(patch_rom(source, c.patch, out, error), c.result) << c.name << ": " << error;
        EXPECT_EQ(out, before) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // The overload without an error string must reach the same result. It gets a fresh buffer
        // so that its effect is judged separately from the first call.
        Bytes out2 = before;
        EXPECT_EQ(patch_rom(source, c.patch, out2), c.result) << c.name << " (without the error text)";
        EXPECT_EQ(out2, before) << c.name;
    }
    // The valid form of the patches above is accepted, so the refusals come from the fault.
    const Applied good = run_patch(source, BpsWriter(10, 4).source_read(4).finish(source, target));
    EXPECT_EQ(good.result, patch_ok) << good.error;
    EXPECT_EQ(good.out, target);
}

// ---- Steps on their own --------------------------------------------------

TEST(BpsSteps, FailuresLeaveStateAndGrowthStaysWithinTheLimit) {
    const Bytes source = bytes_of("ABCDEFGHIJ");
    // The patch is the single byte 0x80, a delta of 0, so a step that succeeds moves pos from 0 to
    // 1.
    Bytes patch;
    put_signed(patch, 0);

    Bytes out = {'x'};
    std::size_t pos = 0;
    std::uint64_t offset = 0;
    // An enormous TargetCopy is refused without allocating.
    EXPECT_FALSE(do_target_copy(patch, source, out, pos, offset, std::uint64_t(1) << 62));
    // One byte is already written, so 100 more would make 101 against a limit of 50.
    EXPECT_FALSE(do_target_copy(patch, source, out, pos, offset, 100, /*output_limit=*/50));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(out, Bytes{'x'});
    // Contents alone would not show a reservation made before the refusal; the capacity does.
    EXPECT_LT(out.capacity(), 1000u);

    // Up to the limit is fine, and the vector never reserves past it.
    ASSERT_TRUE(do_target_copy(patch, source, out, pos, offset, 49, 50));
    EXPECT_EQ(out, Bytes(50, 'x'));
    EXPECT_LE(out.capacity(), 50u);
    EXPECT_EQ(pos, 1u);
    // The offset began at 0, moved by a delta of 0 and then by the 49 bytes copied.
    EXPECT_EQ(offset, 49u);

    Bytes small;
    std::uint64_t soff = 3;
    pos = 0;
    Bytes minus_four;
    put_signed(minus_four, -4);
    // 3 - 4 gives -1, before the start of the source. The delta itself decodes correctly, yet
    // neither pos nor the offset may move, because the step was refused as a whole.
    EXPECT_FALSE(do_source_copy(minus_four, source, small, pos, soff, 1));
    EXPECT_EQ(soff, 3u);
    EXPECT_EQ(pos, 0u);
    EXPECT_TRUE(small.empty());
    // The output is empty, so the read would start at source offset 0, and 11 bytes is one more
    // than the source has.
    EXPECT_FALSE(do_source_read(patch, source, small, pos, 11));
    EXPECT_FALSE(do_source_read(patch, source, small, pos, 5, /*output_limit=*/4));
    // Reaching the limit exactly is allowed; the call above failed with the same length and a
    // limit one lower.
    EXPECT_TRUE(do_source_read(patch, source, small, pos, 5, 5));
    EXPECT_EQ(small, bytes_of("ABCDE"));

    std::size_t tpos = 1;
    EXPECT_FALSE(do_target_read(patch, source, small, tpos, 1)) << "one byte patch, position 1";
    // The largest position plus 2 wraps to 1, which would pass as the end of this one-byte patch.
    tpos = std::numeric_limits<std::size_t>::max();
    EXPECT_FALSE(do_target_read(patch, source, small, tpos, 2)) << "position + length must not wrap";
    EXPECT_EQ(small, bytes_of("ABCDE"));
}

TEST(BpsPatch, SuccessReplacesPreviousContents) {
    const Bytes source = make_source(4096, 5);
    Bytes target = source;
    // Flipping all bits guarantees a byte different from the source, so the literal in the patch
    // really matters.
    target[100] ^= 0xFF;
    // 100 unchanged bytes, one literal and 3995 more from the source make 4096. The second source
    // read resumes at 101 because it follows the output position.
    const Bytes patch = BpsWriter(source.size(), target.size())
                            .source_read(100)
                            .target_read({target[100]})
                            .source_read(source.size() - 101)
                            .finish(source, target);
    // The old buffer is 65536 bytes, far longer than the target, so leftover bytes at the end
    // would show up in the comparison.
    Bytes out(1 << 16, 0xAB);
    std::string error = "old";
    ASSERT_EQ(patch_rom(source, patch, out, error), patch_ok);
    EXPECT_EQ(out, target);
    EXPECT_TRUE(error.empty());
}

}  // namespace
