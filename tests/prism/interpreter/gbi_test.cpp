/*
 * Checks how a microcode held in guest memory is turned into a filled GBI slot. Most tests write
 * pseudo-random text and data, build a small database from the digests of those bytes, and ask a
 * manager for the slot; the manager has to match both segments and find a row that the two matches
 * share. Recording set-ups and a message sink show which slots were filled and what was reported,
 * so a refusal can be told apart by its messages. Since digests are taken from memory at that
 * moment, all bytes must be written before the database entry that hashes them. The last two tests
 * leave guest memory aside and check the built-in rows and digests themselves.
 */
#include "prism/prism_gbi.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace {

using Prism::GBI;
using Prism::GBIDatabase;
using Prism::GBIInstance;
using Prism::GBIManager;
using Prism::GBIMessageStream;
using Prism::GBISegment;
using Prism::MicrocodeFamily;

// Both are offsets into rdram, not guest addresses; the guest-order writers add guest_base
// themselves. They lie 0x80000 apart, so even the longest text used here (0x2100 bytes) cannot run
// into the data.
constexpr std::uint32_t textAddress = 0x100000;
constexpr std::uint32_t dataAddress = 0x180000;

// Uses EXPECT because ASSERT needs a function returning void. An unknown name is therefore
// recorded as a failure and null is still handed back to the test.
const GBIInstance* row(const char* name) {
    const GBIInstance* instance = Prism::findGBIInstance(name);
    EXPECT_NE(instance, nullptr) << name;
    return instance;
}

// What the set-ups were asked to do, in order.
struct SetupLog {
    // Static because the set-ups are free functions that receive only the GBI. It outlives a
    // single test, so the fixture has to empty it before each one.
    static inline std::vector<std::string> calls;
};
// The logged text tells the two callers apart: identification by microcode asks for the
// display-list form, getGBIForRDP for the raw one. Handlers are set from 0xE4 up only, which lets
// a test check that everything below is still null.
void rdpSetup(GBI* gbi, bool displayList) {
    SetupLog::calls.push_back(displayList ? "rdp list" : "rdp raw");
    for (int op = 0xE4; op <= 0xFF; ++op) gbi->handlers[op] = [](Prism::State*, Prism::DisplayList**) {};
}
// Leaves one recognisable constant behind, so a test can see that a slot's contents survive a
// second request for the same family.
void f3dex2Setup(GBI* gbi) {
    SetupLog::calls.push_back("f3dex2");
    gbi->constants[Prism::F3DENUM::MATRIX_PROJECTION] = 0x4;
}
// Only F3DEX2 gets a family set-up. Other families are still identified without one, as the
// F3DZEX2 case below relies on.
Prism::GBIFamilySetups testSetups() {
    Prism::GBIFamilySetups setups;
    setups.rdp = rdpSetup;
    setups.family[static_cast<std::size_t>(MicrocodeFamily::F3DEX2)] = f3dex2Setup;
    return setups;
}

// GoogleTest builds a new fixture for each test, so guest memory and messages start afresh; only
// the static log needs clearing by hand.
class GBIIdentification : public ::testing::Test {
protected:
    void SetUp() override { SetupLog::calls.clear(); }

    // Pseudo-random microcode bytes, as the game's loader leaves them in guest memory.
    void writeMicrocode(std::uint32_t offset, std::uint32_t size, std::uint32_t seed) {
        // A linear congruential generator with defined unsigned wrap-around: the same seed gives
        // the same bytes on every run, and different seeds give segments with different digests.
        // Bytes go straight into rdram in storage order, the same order in which digest reads
        // them.
        std::uint32_t x = seed * 2654435761u + 1;
        for (std::uint32_t i = 0; i < size; ++i) {
            x = x * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator repeat after short
            // periods.
            memory.rdram()[offset + i] = static_cast<std::uint8_t>(x >> 24);
        }
    }
    // XXH3 of the leading bytes as they lie in guest memory.
    std::uint64_t digest(std::uint32_t offset, std::uint32_t size) const {
        return XXH3_64bits(memory.rdram() + offset, size);
    }
    // Writes text in the guest's byte order.
    void writeGuestText(std::uint32_t offset, std::string_view text) {
        // Goes through write_u8 rather than indexing rdram, because the diagnostic's text must
        // read correctly from the guest's side, whatever order the host stores the bytes in.
        for (std::size_t i = 0; i < text.size(); ++i) {
            runtime::write_u8(memory.rdram(), runtime::guest_base + offset + std::uint32_t(i), std::uint8_t(text[i]));
        }
    }
    void attach(GBIManager& manager) {
        // The text arrives as a view, so it is copied before the callback returns. The sink
        // captures the fixture; each manager is a local of its test and is gone before the fixture
        // is.
        manager.setMessageSink([this](GBIMessageStream stream, std::string_view text) {
            messages.emplace_back(stream, std::string(text));
        });
    }

    test_support::GuestMemory memory;
    std::vector<std::pair<GBIMessageStream, std::string>> messages;
};

// Messages are compared whole, so wording, spacing and the final newline all count.
const std::string noMatch =
    "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
const std::string noCommon =
    "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
    "incorrectly?\n";

TEST_F(GBIIdentification, LongestMatchingTextPrefixWins) {
    writeMicrocode(textAddress, 0x1630, 1);
    writeMicrocode(dataAddress, 0x420, 2);
    // The 0x1390 prefix is part of the 0x1630 text, so both segments match the same memory and
    // length alone has to decide between the two rows.
    const GBIInstance* shorter = row("F3DEX2_FIFO_2_08");
    const GBIInstance* longer = row("F3DZEX2_NON_FIFO_2_08J");
    GBIDatabase database;
    // Given longest first: the manager sorts by size before searching.
    database.textSegments = {{0x1630, digest(textAddress, 0x1630), {longer}},
                             {0x1390, digest(textAddress, 0x1390), {shorter}},
                             {0x1000, 0x1234, {shorter}}};
    // Listing both rows leaves the choice to the text match; with only one of them here, the
    // common-row step would decide instead.
    database.dataSegments = {{0x420, digest(dataAddress, 0x420), {shorter, longer}}};
    GBIManager manager(database, testSetups());
    attach(manager);

    GBI* gbi = manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi, &manager.slot(MicrocodeFamily::F3DZEX2));
    EXPECT_EQ(gbi->family, MicrocodeFamily::F3DZEX2);
    EXPECT_TRUE(gbi->pointLighting);
    EXPECT_TRUE(gbi->flags.noNearClipping);
    EXPECT_TRUE(messages.empty());
    // The manager sorts the caller's database in place rather than a copy, which is why the test
    // can see the new order: 0x1000 first, 0x1630 last.
    EXPECT_TRUE(database.textAndDataSegmentsSorted);
    EXPECT_EQ(database.textSegments.front().size, 0x1000u);
    EXPECT_EQ(database.textSegments.back().size, 0x1630u);

    // When only the shorter prefix matches, it is the one chosen.
    memory.rdram()[textAddress + 0x1500] ^= 0xFF;
    // Offset 0x1500 lies beyond 0x1390 but inside 0x1630, so the flipped byte spoils only the
    // longer digest. The same manager gives a new answer for the same addresses, so it must look
    // at memory again on each call.
    gbi = manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->family, MicrocodeFamily::F3DEX2);
}

TEST_F(GBIIdentification, NoRowCommonToBothMatchesIsRefusedWithoutDiagnostic) {
    writeMicrocode(textAddress, 0x1390, 3);
    writeMicrocode(dataAddress, 0x800, 4);
    // Planted before the data digest is taken, so the data still matches. The name is there to be
    // found, and the single message expected below shows that this kind of refusal does not go
    // looking for it.
    writeGuestText(dataAddress + 0x10, "RSP Gfx ucode F3DEX2 fifo 2.08\n");
    GBIDatabase database;
    database.textSegments = {{0x1390, digest(textAddress, 0x1390), {row("F3DEX2_FIFO_2_08")}}};
    database.dataSegments = {{0x800, digest(dataAddress, 0x800), {row("F3DEX_1_23"), row("F3D_WAVE")}}};
    GBIManager manager(database, testSetups());
    attach(manager);

    EXPECT_EQ(manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress), nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, GBIMessageStream::Error);
    EXPECT_EQ(messages[0].second, noCommon);
    // No slot is touched until a common row is known, so a refused microcode leaves no half-filled
    // GBI.
    EXPECT_TRUE(SetupLog::calls.empty());
}

// A guest word written so that the guest reads `value` at `offset`.
void writeGuestWord(std::uint8_t* rdram, std::uint32_t offset, std::uint32_t value) {
    // Most significant byte first: 0x1380 goes out as 00 00 13 80, the shifts being 24, 16, 8 and
    // 0.
    for (int i = 0; i < 4; ++i) {
        runtime::write_u8(rdram, runtime::guest_base + offset + i, std::uint8_t(value >> (24 - 8 * i)));
    }
}
void writeGuestHalf(std::uint8_t* rdram, std::uint32_t offset, std::uint16_t value) {
    runtime::write_u8(rdram, runtime::guest_base + offset, std::uint8_t(value >> 8));
    runtime::write_u8(rdram, runtime::guest_base + offset + 1, std::uint8_t(value));
}

TEST_F(GBIIdentification, UnknownMicrocodeReportsWhatItsDataTells) {
    struct Case {
        const char* what;
        std::uint32_t at;
        std::string text;
        std::vector<std::string> lines;  // after the first message
    };
    // 2048 - 0x7F0 is 16, so "RSP " plus this tail makes 20 bytes starting at 0x7F0 and runs 4
    // bytes past the 2048-byte copy. The reported name must stop at the copy's end, leaving 12 of
    // the 16 letters.
    const std::string tail(2048 - 0x7F0, 'x');
    // A name starts at an upper-case "RSP", dropping what stands before it, and ends at a newline,
    // another control byte, a zero or the end of the copy. Sizes follow only for F3DEX or S2DEX
    // names of version 2. The size fields are also written for the version 1 and nameless cases,
    // so the missing lines there come from the name, not from absent fields.
    const std::vector<Case> cases = {
        {"F3DEX2 name", 0x20, "....RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n",
         {"Detected name in data: RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n",
          "Detected text size is 0x1390\n", "Estimated data size is 0x420\n"}},
        {"S2DEX2 name", 0x40, "RSP Gfx ucode S2DEX  fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.",
         {"Detected name in data: RSP Gfx ucode S2DEX  fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.\n",
          "Detected text size is 0x18C0\n"}},
        {"no version 2", 0x30, "RSP SW Version: 2.0D, 04-01-96\x01",
         {"Detected name in data: RSP SW Version: 2.0D, 04-01-96\n"}},
        {"F3DEX 1", 0x30, "RSP Gfx ucode F3DEX 1.23\n", {"Detected name in data: RSP Gfx ucode F3DEX 1.23\n"}},
        {"no name", 0x30, "rsp Gfx ucode F3DEX 2.08\n", {}},
        {"name runs to the end of the copy", 0x7F0, "RSP " + tail,
         {"Detected name in data: RSP " + tail.substr(0, 2048 - 0x7F0 - 4) + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // Clears what the previous case wrote, so its name and sizes cannot leak into this one.
        // The zeros also end a name that has no newline of its own.
        runtime::fill_guest(memory.rdram(), runtime::guest_base + dataAddress, 0, 0x1000);
        writeMicrocode(textAddress, 0x1000, 5);
        writeGuestText(dataAddress + c.at, c.text);
        // F3DEX2 sizes: 0x1380 + 0xF + 1; data 0x420. S2DEX2: 0x18B0 + 0xF + 1.
        if (c.at != 0x7F0) {
            // These fields start at 0x31C, well past the end of the names placed at 0x20 to 0x40,
            // so neither overwrites the other.
            writeGuestWord(memory.rdram(), dataAddress + 0x410, 0x1380);
            writeGuestHalf(memory.rdram(), dataAddress + 0x414, 0xF);
            writeGuestHalf(memory.rdram(), dataAddress + 0x380, 0x420);
            writeGuestWord(memory.rdram(), dataAddress + 0x31C, 0x18B0);
            writeGuestHalf(memory.rdram(), dataAddress + 0x320, 0xF);
        }
        GBIDatabase database;
        database.textSegments = {{0x1390, 0x1111, {row("F3DEX2_FIFO_2_08")}}};
        database.dataSegments = {{0x420, 0x2222, {row("F3DEX2_FIFO_2_08")}}};
        GBIManager manager(database, testSetups());
        attach(manager);

        EXPECT_EQ(manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress), nullptr);
        // ASSERT because the loop below indexes messages by the expected count; a short list would
        // otherwise be read out of bounds.
        ASSERT_EQ(messages.size(), c.lines.size() + 1);
        EXPECT_EQ(messages[0], std::make_pair(GBIMessageStream::Error, noMatch));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(messages[i + 1], std::make_pair(GBIMessageStream::Error, c.lines[i]));
        }
    }
}

TEST_F(GBIIdentification, SegmentsOfUnknownDigestReportTheComputedOne) {
    writeMicrocode(textAddress, 0x1390, 6);
    writeMicrocode(dataAddress, 0x420, 7);
    const GBIInstance* instance = row("F3DEX2_FIFO_2_08");
    GBIDatabase database;
    // The second entry has no digest to compare, so the manager computes one over the first 0x1188
    // bytes of the text and reports it. That must not disturb the real match on the 0x1390 entry.
    database.textSegments = {{0x1390, digest(textAddress, 0x1390), {instance}},
                             {0x1188, Prism::unknownSegmentHash, {row("F3DLX2_FIFO_2_08_REJ")}}};
    database.dataSegments = {{0x420, digest(dataAddress, 0x420), {instance}}};
    GBIManager manager(database);
    attach(manager);

    EXPECT_NE(manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress), nullptr);
    char expected[64];
    // Upper-case hex, with the hash padded to 16 digits and given a ULL suffix so that it reads as
    // a C++ literal. It goes to the Output stream, since nothing has failed.
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x1188\n",
                  static_cast<unsigned long long>(digest(textAddress, 0x1188)));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(GBIMessageStream::Output, std::string(expected)));
}

TEST_F(GBIIdentification, VariantsOfOneFamilyShareTheSlotAndTakeTheirFlags) {
    constexpr std::uint32_t otherText = 0x200000, otherData = 0x280000;
    writeMicrocode(textAddress, 0x1390, 8);
    writeMicrocode(dataAddress, 0x420, 9);
    writeMicrocode(otherText, 0x1390, 10);
    writeMicrocode(otherData, 0x420, 11);
    const GBIInstance* plain = row("F3DEX2_FIFO_2_08");
    const GBIInstance* non = row("F3DEX2_NON_FIFO_2_08H");
    GBIDatabase database;
    // The two segments of each kind have equal sizes, so only the digests tell the variants apart.
    database.textSegments = {{0x1390, digest(textAddress, 0x1390), {plain}}, {0x1390, digest(otherText, 0x1390), {non}}};
    database.dataSegments = {{0x420, digest(dataAddress, 0x420), {plain}}, {0x420, digest(otherData, 0x420), {non}}};
    GBIManager manager(database, testSetups());

    GBI* first = manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flags, Prism::GBIFlags{});
    first->handlers[0x01] = nullptr;  // a handler swapped out by other code stays swapped
    GBI* second = manager.getGBIForUCode(memory.rdram(), otherText, otherData);
    // Both pointers name one slot, so the second request also changes what first sees: the flags
    // are now those of the second row. Code that keeps a GBI pointer across a microcode change has
    // to expect this.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->family, MicrocodeFamily::F3DEX2);
    EXPECT_TRUE(second->flags.noNearClipping);
    EXPECT_TRUE(second->flags.specialModelViewProj);
    EXPECT_FALSE(second->flags.lxVariant);
    EXPECT_FALSE(second->flags.rejVariant);
    // One pair of entries for two requests: the slot is filled on first use, RDP handlers before
    // the family's own, and a later variant only replaces the flags.
    EXPECT_EQ(SetupLog::calls, (std::vector<std::string>{"rdp list", "f3dex2"}));
    EXPECT_EQ(second->constants.at(Prism::F3DENUM::MATRIX_PROJECTION), 0x4u);
}

TEST_F(GBIIdentification, FamilyZeroKeepsOnlyTheRdpHandlersAndIsRefilledEachTime) {
    writeMicrocode(textAddress, 0x10B0, 12);
    writeMicrocode(dataAddress, 0x400, 13);
    // This row belongs to family None: the database knows it, but it has no family of its own, so
    // the result is a usable slot rather than null.
    const GBIInstance* zsort = row("ZSORTP_0_33");
    GBIDatabase database;
    database.textSegments = {{0x10B0, digest(textAddress, 0x10B0), {zsort}}};
    database.dataSegments = {{0x400, digest(dataAddress, 0x400), {zsort}}};
    GBIManager manager(database, testSetups());

    for (int i = 0; i < 2; ++i) {
        GBI* gbi = manager.getGBIForUCode(memory.rdram(), textAddress, dataAddress);
        ASSERT_EQ(gbi, &manager.slot(MicrocodeFamily::None));
        // An unfilled slot holds None too, as SlotsStartEmpty checks, so for this slot the family
        // field cannot tell whether it has been filled.
        EXPECT_EQ(gbi->family, MicrocodeFamily::None);
        EXPECT_EQ(gbi->resetFromTask, nullptr);
        EXPECT_EQ(gbi->resetFromLoad, nullptr);
        EXPECT_TRUE(gbi->constants.empty());
        for (int op = 0; op < 0xE4; ++op) EXPECT_EQ(gbi->handlers[op], nullptr) << op;
    }
    // Two entries for two requests, where an F3DEX2 slot logs its set-ups once.
    EXPECT_EQ(SetupLog::calls, (std::vector<std::string>{"rdp list", "rdp list"}));
}

// The RDP slot needs no microcode and no database entry, so an empty database is enough. The
// single "rdp raw" entry shows that the second call reuses the slot.
TEST_F(GBIIdentification, RdpSlotIsFilledOnce) {
    GBIDatabase database;
    GBIManager manager(database, testSetups());
    GBI* first = manager.getGBIForRDP();
    EXPECT_EQ(first, &manager.slot(MicrocodeFamily::RDP));
    EXPECT_EQ(manager.getGBIForRDP(), first);
    EXPECT_EQ(first->family, MicrocodeFamily::RDP);
    EXPECT_EQ(SetupLog::calls, std::vector<std::string>{"rdp raw"});
}

TEST_F(GBIIdentification, SlotsStartEmpty) {
    GBIDatabase database;
    GBIManager manager(database);
    // Building a manager fills nothing; slots change only when a GBI is asked for.
    for (std::size_t f = 0; f < Prism::microcodeFamilyCount; ++f) {
        GBI& gbi = manager.slot(static_cast<MicrocodeFamily>(f));
        EXPECT_EQ(gbi.family, MicrocodeFamily::None);
        EXPECT_EQ(gbi.resetFromTask, nullptr);
        EXPECT_TRUE(gbi.constants.empty());
        EXPECT_EQ(gbi.flags, Prism::GBIFlags{});
        EXPECT_FALSE(gbi.pointLighting);
        for (auto handler : gbi.handlers) EXPECT_EQ(handler, nullptr);
    }
}

TEST_F(GBIIdentification, ReadsStayInsideTheGuestWindow) {
    // The text ends exactly at the window's end: the longer segment would
    // leave the window, so it is neither read nor matched.
    const std::uint32_t edge = std::uint32_t(runtime::guest_window_size) - 0x1390;
    writeMicrocode(edge, 0x1390, 14);
    writeMicrocode(dataAddress, 0x420, 15);
    const GBIInstance* instance = row("F3DEX2_FIFO_2_08");
    GBIDatabase database;
    // At edge the 0x1630 segment would end 0x2A0 bytes past the window. Its unknown digest acts as
    // a tripwire: had the manager hashed it, a HASH message would appear, so the empty message
    // list proves it was skipped.
    database.textSegments = {{0x1390, digest(edge, 0x1390), {instance}},
                             {0x1630, Prism::unknownSegmentHash, {row("F3DEX2_FIFO_2_08_PL")}}};
    database.dataSegments = {{0x420, digest(dataAddress, 0x420), {instance}}};
    GBIManager manager(database);
    attach(manager);
    GBI* gbi = manager.getGBIForUCode(memory.rdram(), edge, dataAddress);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->family, MicrocodeFamily::F3DEX2);
    EXPECT_TRUE(messages.empty());  // the segment past the window computed no digest

    // Data past the window: nothing matches and the diagnostic reads nothing.
    for (std::uint32_t data : {0xFFFFFFF8u, std::uint32_t(runtime::guest_window_size) - 0x10}) {
        messages.clear();
        // The name takes 14 of the window's last 16 bytes. Those bytes also end the text at edge,
        // so this write spoils the 0x1390 text digest as well as serving as data for the second
        // address.
        writeGuestText(std::uint32_t(runtime::guest_window_size) - 0x10, "RSP F3DEX 2.0\n");
        // 0xFFFFFFF8 tests wrap-around: adding 0x420 in 32 bits gives 0x418, which would look like
        // an end inside the window. The other address starts inside, with 16 bytes left for a
        // 0x420 segment.
        EXPECT_EQ(manager.getGBIForUCode(memory.rdram(), edge, data), nullptr);
        std::vector<std::pair<GBIMessageStream, std::string>> expected = {{GBIMessageStream::Error, noMatch}};
        if (data != 0xFFFFFFF8u) {
            // The part inside the window names the microcode; its sizes lie beyond.
            expected.emplace_back(GBIMessageStream::Error, "Detected name in data: RSP F3DEX 2.0\n");
        }
        EXPECT_EQ(messages, expected);
    }
}

// Each prefix size, short or long, on either side of a stripe (64 bytes) or a
// block (1,024 bytes), takes libxxhash's digest of those bytes: the match is
// found whether it is searched from the longest segment down or every digest
// is reported on the way up.
TEST_F(GBIIdentification, EveryPrefixShapeTakesTheLibraryDigest) {
    constexpr std::uint32_t longest = 0x2100;
    // Besides stripe and block edges, the list straddles the lengths at which XXH3 changes its
    // method: 16/17, 128/129 and 240/241. A digest built up incrementally has to agree on both
    // sides of each.
    const std::vector<std::uint32_t> sizes = {1,    3,    16,   17,   64,   65,   128,  129,  240,    241,
                                              255,  256,  257,  1023, 1024, 1025, 1088, 1089, 2047,   2048,
                                              2049, 3071, 3072, 3073, 4096, 4097, 0x1390, 0x18D0, 0x2001};
    writeMicrocode(textAddress + 1, longest, 16);  // not aligned to the accumulators
    writeMicrocode(dataAddress, 0x420, 17);
    const GBIInstance* chosen = row("F3DEX2_FIFO_2_08");
    const GBIInstance* other = row("F3DEX2_FIFO_2_07");
    for (const bool reportAll : {false, true}) {
        for (const std::uint32_t target : sizes) {
            SCOPED_TRACE(testing::Message() << "size " << target << (reportAll ? ", every digest reported" : ""));
            GBIDatabase database;
            for (const std::uint32_t size : sizes) {
                const std::uint64_t hash = digest(textAddress + 1, size);
                // Every segment but the target is one bit away from its true digest, so a near
                // miss must be refused. A wrong match would surface as null, because those
                // segments carry only the other row while the data lists only the chosen one.
                database.textSegments.push_back({size, size == target ? hash : hash ^ 1, {size == target ? chosen : other}});
            }
            // At 0x2100 bytes this is longer than every listed size, so all the shorter digests
            // must stay correct while the hash runs on past them.
            if (reportAll) database.textSegments.push_back({longest, Prism::unknownSegmentHash, {other}});
            database.dataSegments = {{0x420, digest(dataAddress, 0x420), {chosen}}};
            GBIManager manager(database);
            // The fixture's list lives through all the runs, so each one starts it empty to make
            // the count below its own.
            messages.clear();
            attach(manager);
            GBI* gbi = manager.getGBIForUCode(memory.rdram(), textAddress + 1, dataAddress);
            ASSERT_NE(gbi, nullptr);
            EXPECT_EQ(gbi->family, MicrocodeFamily::F3DEX2);
            if (reportAll) {
                char expected[64];
                std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x%X\n",
                              static_cast<unsigned long long>(digest(textAddress + 1, longest)), longest);
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].second, expected);
            } else {
                EXPECT_TRUE(messages.empty());
            }
        }
    }
}

// The 110 microcodes by family, and the rule their variant flags follow.
const std::map<MicrocodeFamily, std::vector<const char*>> rowsByFamily = {
    {MicrocodeFamily::None,
     {"ZSORTP_0_33", "L3DEX2_FIFO_ACCLAIM", "L3DEX_1_23_A", "L3DEX_1_23", "L3DEX_1_21", "L3DEX_1_00", "L3D_BC",
      "S2D_FIFO_A", "S2D_FIFO", "S2D_A", "S2D", "F3DEX2_NON_FIFO_ACCLAIM", "F3DEX2_FIFO_2_08_CRUISN",
      "F3DAM2_FIFO_2_05", "F3DFLX2_FIFO_2_03F_REJ", "F3DTEXA_1_23", "F3D_NON_SDK_UNKNOWN_D"}},
    {MicrocodeFamily::F3D,
     {"F3D_SDK_E", "F3D_SDK_F", "F3D_SDK_UNKNOWN_G", "F3D_SDK_UNKNOWN_H", "F3D_FIFO_SDK_E", "F3D_FIFO_SDK_F",
      "F3D_NON_SDK_E", "F3D_NON_SDK_UNKNOWN_G", "F3D_NON_FIFO_SDK_E", "F3D_BC", "F3D_FB", "F3D_SM64",
      "F3D_SM64_FINAL", "F3D_ALT_D"}},
    {MicrocodeFamily::F3DGOLDEN, {"F3D_GOLDEN"}},
    {MicrocodeFamily::F3DPD, {"F3D_PD"}},
    {MicrocodeFamily::F3DWAVE, {"F3D_WAVE"}},
    {MicrocodeFamily::F3DEX,
     {"F3DEX_0_95", "F3DLX_0_95", "F3DEX_0_96", "F3DLP_0_96_REJ", "F3DEX_1_00", "F3DEX_1_21", "F3DEX_1_21_A",
      "F3DLX_1_21", "F3DLX_1_21_REJ", "F3DLP_1_21_REJ", "F3DLX_1_22", "F3DEX_1_23", "F3DEX_1_23_A", "F3DLX_1_23",
      "F3DLX_1_23_A", "F3DLX_1_23_REJ", "F3DLX_1_23_REJ_A", "F3DLP_1_23_REJ", "F3DEX_NON_0_96", "F3DEX_NON_1_00",
      "F3DLX_NON_1_00", "F3DEX_NON_1_21", "F3DEX_NON_1_21_A", "F3DLX_NON_1_21", "F3DEX_NON_1_22",
      "F3DEX_NON_1_22_A", "F3DEX_NON_1_23", "F3DEX_NON_1_23_A", "F3DLX_NON_1_23", "F3DLX_NON_1_23_A"}},
    {MicrocodeFamily::F3DEX2,
     {"F3DEX2_FIFO_2_03", "F3DLX2_FIFO_2_03_REJ", "F3DEX2_FIFO_2_04", "F3DEX2_FIFO_2_04H", "F3DEX2_FIFO_2_05",
      "F3DEX2_FIFO_2_05_REJ", "F3DLX2_FIFO_2_05_REJ", "F3DEX2_FIFO_2_06", "F3DEX2_FIFO_2_06_REJ",
      "F3DLX2_FIFO_2_06_REJ", "F3DEX2_FIFO_2_07", "F3DEX2_FIFO_2_08", "F3DEX2_FIFO_2_08_REJ",
      "F3DLX2_FIFO_2_08_REJ", "F3DEX2_FIFO_2_08_PL", "F3DEX2_XBUS_2_05", "F3DEX2_XBUS_2_07",
      "F3DLX2_XBUS_2_07_REJ", "F3DEX2_XBUS_2_08", "F3DLX2_XBUS_2_08_REJ", "F3DEX2_NON_FIFO_2_03",
      "F3DEX2_NON_FIFO_2_04", "F3DEX2_NON_FIFO_2_05", "F3DEX2_NON_FIFO_2_06", "F3DEX2_NON_FIFO_2_07",
      "F3DEX2_NON_FIFO_2_08", "F3DEX2_NON_FIFO_2_08H", "F3DEX2_NON_XBUS_2_06", "F3DEX2_NON_XBUS_2_08"}},
    {MicrocodeFamily::F3DZEX2, {"F3DZEX2_NON_FIFO_2_06H", "F3DZEX2_NON_FIFO_2_08I", "F3DZEX2_NON_FIFO_2_08J"}},
    {MicrocodeFamily::S2DEX, {"S2DEX_1_03", "S2DEX_1_05", "S2DEX_1_06", "S2DEX_1_07"}},
    {MicrocodeFamily::S2DEX2,
     {"S2DEX2_FIFO_2_04", "S2DEX2_FIFO_2_05", "S2DEX2_FIFO_2_05_SAFE", "S2DEX2_FIFO_2_06", "S2DEX2_FIFO_2_07",
      "S2DEX2_FIFO_2_08", "S2DEX2_XBUS_2_06", "S2DEX2_XBUS_2_08"}},
    {MicrocodeFamily::L3DEX2, {"L3DEX2_FIFO_2_05", "L3DEX2_FIFO_2_08"}},
};

TEST(GBIDatabaseRows, FlagsFollowTheRowNames) {
    std::size_t total = 0;
    for (const auto& [family, names] : rowsByFamily) {
        for (std::string name : names) {
            SCOPED_TRACE(name);
            ++total;
            const GBIInstance* instance = Prism::findGBIInstance(name);
            // Stops the whole test on a missing row, since the lines below dereference the
            // pointer.
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(instance->family, family);
            const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
            EXPECT_EQ(instance->flags.lxVariant, has("LX") || has("LP"));
            EXPECT_EQ(instance->flags.noNearClipping, has("NON"));
            EXPECT_EQ(instance->flags.rejVariant, has("REJ"));
            // Spelled out in full because the suffix is no rule: F3DZEX2_NON_FIFO_2_06H also ends
            // in H but must not have this flag. Point lighting below is listed by name for the
            // same reason.
            EXPECT_EQ(instance->flags.specialModelViewProj,
                      name == "F3DEX2_FIFO_2_04H" || name == "F3DEX2_NON_FIFO_2_08H");
            EXPECT_EQ(instance->pointLighting, name == "F3DEX2_FIFO_2_08_PL" || name == "F3DZEX2_NON_FIFO_2_08I" ||
                                                   name == "F3DZEX2_NON_FIFO_2_08J");
        }
    }
    // Each listed name was found above, so the equal counts also catch a row added to the table
    // but not to this map.
    EXPECT_EQ(total, 110u);
    EXPECT_EQ(Prism::gbiInstances().size(), 110u);
    EXPECT_EQ(Prism::findGBIInstance("F3DEX2_FIFO_2_09"), nullptr);
}

TEST(GBIDatabaseRows, BuiltInDatabaseHoldsTheCarriedDigests) {
    struct Carried {
        const char* name;
        std::uint32_t textSize;
        std::uint64_t textHash;
        std::uint32_t dataSize;
        std::uint64_t dataHash;
    };
    const Carried carried[] = {
        {"F3D_SDK_E", 0x1408, 0x9C0926F5E466BE70ull, 0x800, 0xEEB10D73400213B3ull},
        {"F3DEX2_NON_FIFO_2_08H", 0x1390, 0x35D374BE816BC7DAull, 0x420, 0xE762274AB4B747CDull},
        {"S2DEX2_FIFO_2_05", 0x18C0, 0x7F6DEA6A33FF67BDull, 0x390, 0x47829093527F366Bull},
        {"F3D_NON_SDK_UNKNOWN_D", 0x13F8, 0xDF4FFEDA859B3E81ull, 0x800, 0x40C193AB87AD57AFull},
    };
    GBIDatabase& database = Prism::builtInGBIDatabase();
    // The first segment with both size and hash decides, and a row counts as held only if its
    // pointer is in that segment's list. Comparing pointers works because the segments refer to
    // the same row objects that findGBIInstance returns.
    const auto holds = [](const std::vector<GBISegment>& segments, std::uint32_t size, std::uint64_t hash,
                          const GBIInstance* instance) {
        for (const GBISegment& segment : segments) {
            if (segment.size == size && segment.hash == hash) {
                return std::find(segment.instances.begin(), segment.instances.end(), instance) !=
                       segment.instances.end();
            }
        }
        return false;
    };
    for (const Carried& c : carried) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(holds(database.textSegments, c.textSize, c.textHash, Prism::findGBIInstance(c.name)));
        EXPECT_TRUE(holds(database.dataSegments, c.dataSize, c.dataHash, Prism::findGBIInstance(c.name)));
    }
    // The built-in table exists in a complete and a smaller form. The carried digests above must
    // be in both; only the segment counts depend on the form.
    if (Prism::gbiTableComplete()) {
        EXPECT_EQ(database.textSegments.size(), 94u);
        EXPECT_EQ(database.dataSegments.size(), 105u);
    } else {
        EXPECT_EQ(database.textSegments.size(), 12u);
        EXPECT_EQ(database.dataSegments.size(), 12u);
    }
    // The first manager sorts the process-wide arrays by size.
    GBIManager manager;
    EXPECT_TRUE(database.textAndDataSegmentsSorted);
    // The strict comparison lets segments of equal size stand side by side in any order.
    EXPECT_TRUE(std::is_sorted(database.textSegments.begin(), database.textSegments.end(),
                               [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; }));
}

}  // namespace
