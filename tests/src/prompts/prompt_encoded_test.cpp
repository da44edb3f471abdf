// The encoded menu messages: the layout's validation, the code table, the
// rewrite of the seven PAL messages and every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "kesvara/prompt_encoded.hpp"
#include "prompt_text_scene.hpp"

namespace {

using namespace prompt_text_test;
using kesvara::EncodedPromptEdit;
using kesvara::EncodedPromptGuard;
using kesvara::EncodedPromptLayout;
using kesvara::EncodedPromptMessage;
using Labels = std::array<std::string_view, 3>;

// Drives EncodedPromptGuard over synthetic guest memory. A layout names each message by offset,
// length and digest and lists the spans to edit; the guard's constructor checks it. prepare() then
// follows the word at byte 20 of a record to a message, accepts the game's bytes or its own last
// rewrite there, and writes the chosen label as codes into the span. Because the guard remembers
// its rewrites, the order of calls within a test matters, and cases that must not influence each
// other build a new guard and memory.
const std::string some_digest(64, 'a');

// An empty result means the layout was accepted. Only invalid_argument is turned into text;
// another exception type would escape and fail the test.
std::string refusal(EncodedPromptLayout layout) {
    try {
        EncodedPromptGuard guard(std::move(layout));
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// A message that passes validation as it stands: 16 bytes, a well-formed digest and one edit of
// bytes 0 to 3 using label 0. Tests of the layout alone never compare the digest with memory.
EncodedPromptMessage message_at(std::uint32_t offset, std::uint32_t length = 16) {
    return {offset, length, some_digest, {{0, 4, 0, "Press ", ""}}};
}

TEST(EncodedLayout, TheFirstFaultIsNamed) {
    using Change = std::function<void(EncodedPromptLayout&)>;
    // Returns a reference, so a change lands in the layout itself. The middle message is used
    // because it has a neighbour before it and one after it, which the ordering cases need.
    const auto one = [](EncodedPromptLayout& l) -> EncodedPromptMessage& { return l.messages[1]; };
    // The limits are met from both sides. RAM ends at 0x800000: 16 bytes from 0x7FFFF0 just fit,
    // from 0x7FFFF1 they run one byte over. An edit of 5 bytes at 12 ends at 17 in a 16-byte
    // message. Edits 0 to 9 and 5 to 14 share bytes, while 0 to 9 and 10 to 15 only touch. The
    // crowded layout has 3 + 63 = 66 messages and also repeats offset 0x3000, so the count must be
    // judged before ambiguity.
    const std::pair<Change, std::string_view> cases[] = {
        {[](auto& l) { l.messages.clear(); }, "Invalid encoded prompt layout"},
        {[](auto& l) { for (std::uint32_t i = 3; i < 66; ++i) l.messages.push_back(message_at(0x1000 * i)); },
         "Invalid encoded prompt layout"},
        {[&](auto& l) { one(l).offset = 0x800000; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).length = 1; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).length = 1025; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).offset = 0x7FFFF1; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).sha256.pop_back(); }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).sha256[5] = 'A'; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).sha256[5] = 'g'; }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).edits.clear(); }, "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).offset = l.messages[0].offset; }, "Ambiguous encoded prompt source"},
        {[&](auto& l) { one(l).edits[0].length = 0; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits[0].offset = 17; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits[0] = {12, 5, 0, "", ""}; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits[0].slot = 3; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits[0].prefix = "\u00D7"; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits[0].suffix = " +"; }, "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits = {{0, 10, 0, "", ""}, {5, 10, 1, "", ""}}; }, "Overlapping encoded prompt edits"},
        // The first fault wins: extent before ambiguity, an edit before the
        // overlap of the same message, an earlier message before a later one.
        {[&](auto& l) { one(l).offset = l.messages[0].offset; one(l).length = 1; },
         "Invalid encoded prompt message extent/hash"},
        {[&](auto& l) { one(l).edits = {{0, 10, 0, "", ""}, {5, 10, 1, "", ""}, {15, 1, 3, "", ""}}; },
         "Invalid encoded prompt edit"},
        {[&](auto& l) { one(l).edits = {{0, 10, 0, "", ""}, {5, 10, 1, "", ""}}; l.messages[2].length = 0; },
         "Overlapping encoded prompt edits"},
        {[&](auto& l) { one(l).edits = {{0, 10, 0, "", ""}, {10, 6, 1, "", ""}, {16, 0, 2, "", ""}}; },
         "Invalid encoded prompt edit"},
        // Accepted: edits that touch without sharing a byte, a message at the end of RAM.
        {[&](auto& l) { one(l).edits = {{0, 10, 0, "", ""}, {10, 6, 1, "", ""}}; }, ""},
        {[&](auto& l) { one(l) = message_at(0x7FFFF0, 16); }, ""},
        {[&](auto& l) { one(l).length = 1024; one(l).offset = 0x7FFC00; }, ""},
    };
    for (const auto& [change, expected] : cases) {
        // Built anew for each case, with three distinct offsets, so one case's damage does not
        // carry into the next.
        EncodedPromptLayout layout{{message_at(0x1000), message_at(0x2000), message_at(0x3000)}};
        change(layout);
        EXPECT_EQ(refusal(layout), expected);
    }
}

TEST(EncodedLayout, ThePalLayoutKeepsTheMessagesWithADigest) {
    const EncodedScene scene;
    const EncodedPromptLayout layout = scene.layout();
    ASSERT_EQ(layout.messages.size(), 7u);
    const char* const prefixes[] = {"Press ", "Press ", "Press ", "Use ", "Press ", "Press ", "Press "};
    const char* const suffixes[] = {" to proceed.", " to proceed.", ".", "", " to proceed.", " to proceed.", " to proceed."};
    // A slot is an index into the three labels given to prepare(): messages 2 and 3 show the third
    // label, the others the first.
    const std::uint32_t slots[] = {0, 0, 2, 2, 0, 0, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        const EncodedPromptMessage& m = layout.messages[i];
        EXPECT_EQ(m.offset, message_rows[i].offset);
        EXPECT_EQ(m.length, message_rows[i].length);
        EXPECT_EQ(m.sha256, base::sha256_hex(scene.game[i]));
        ASSERT_EQ(m.edits.size(), 1u);
        EXPECT_EQ(m.edits[0].offset, message_rows[i].edit_offset);
        EXPECT_EQ(m.edits[0].length, message_rows[i].edit_length);
        EXPECT_EQ(m.edits[0].slot, slots[i]);
        EXPECT_EQ(m.edits[0].prefix, prefixes[i]);
        EXPECT_EQ(m.edits[0].suffix, suffixes[i]);
    }
    EXPECT_NO_THROW(EncodedPromptGuard{layout});
    auto digests = scene.digests;
    // A message without a digest is left out and the later ones move up, so index 3 of the shorter
    // layout holds row 4. With no digests the layout is empty, which the guard's constructor would
    // refuse.
    digests[3] = {};
    const EncodedPromptLayout six = kesvara::prompt_detail::pal_en_encoded_prompt_layout(digests);
    ASSERT_EQ(six.messages.size(), 6u);
    EXPECT_EQ(six.messages[3].offset, message_rows[4].offset);
    EXPECT_TRUE(kesvara::prompt_detail::pal_en_encoded_prompt_layout({}).messages.empty());
}

TEST(EncodedPrompt, LabelsBecomeCodesInTheSpan) {
    struct Case {
        std::size_t message;
        Labels labels;
        std::string_view text;  // the span's words; empty when refused
    };
    // Only the label in the message's slot counts, so the others may be empty. A label that is
    // just + or - is spelled as a word, and Unbound replaces the whole phrase, prefix and suffix
    // included. Inside a longer label a hyphen is allowed but a plus has no code, hence the
    // refusal of A+B. Message 3 has room for 15 codes: "Use Right Shift" fills it, and one more
    // character is refused.
    const Case cases[] = {
        {0, {"A", "B", "Start"}, "Press A to proceed."},
        {0, {"+", "B", "Start"}, "Press Plus to proceed."},
        {0, {"-", "B", "Start"}, "Press Minus to proceed."},
        {0, {"Unbound", "B", "Start"}, "Control unbound"},
        {0, {"Left Shift", "B", "Start"}, "Press Left Shift to proceed."},
        {0, {"Page-Down 9", "", ""}, "Press Page-Down 9 to proceed."},
        {1, {"Cross", "B", "Start"}, "Press Cross to proceed."},
        {2, {"A", "B", "Start"}, "Press Start."},
        {2, {"A", "B", "Enter"}, "Press Enter."},
        {3, {"A", "B", "Start"}, "Use Start"},
        {3, {"A", "B", "Unbound"}, "Control unbound"},
        {3, {"A", "B", "Right Shift"}, "Use Right Shift"},  // 15 codes: exactly the room
        {4, {"R1", "B", "Start"}, "Press R1 to proceed."},
        {5, {"Z", "B", "Start"}, "Press Z to proceed."},
        {6, {"L.", "B", "Start"}, "Press L. to proceed."},
        // Refused: too long, no code, empty.
        {3, {"A", "B", "Right Shift1"}, ""},
        {0, {"Abcdefghijklmnopqrstuvwxyz0123", "B", "Start"}, ""},
        {0, {"\u00D7", "B", "Start"}, ""},
        {0, {"A+B", "B", "Start"}, ""},
        {0, {"", "B", "Start"}, ""},
        {2, {"A", "B", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.message));
        EncodedScene scene;
        EncodedPromptGuard guard(scene.layout());
        const std::vector<std::uint8_t> before = scene.memory.bytes;
        EXPECT_EQ(guard.prepare(scene.memory.span(), record_register(c.message), c.labels), !c.text.empty());
        if (c.text.empty()) {
            EXPECT_TRUE(scene.memory.bytes == before);
            continue;
        }
        EXPECT_EQ(scene.message(c.message), scene.expected(c.message, c.text));
        // Nothing outside the message changed.
        Memory want;
        // The expected memory is the old one with just this message replaced, so a stray write
        // anywhere in guest RAM shows up.
        want.bytes = before;
        want.put(message_rows[c.message].offset, scene.expected(c.message, c.text));
        EXPECT_TRUE(scene.memory.bytes == want.bytes);
    }
}

TEST(EncodedPrompt, TheCodeTableAtEachClassBoundary) {
    // One character after "Press ": its code, or no code at all.
    struct Case {
        std::string_view label;
        int code;
    };
    // Codes run 1 to 10 for digits, 11 to 36 for capitals, 37 to 62 for small letters and 63 for
    // the full stop; blank and hyphen are both 0. The refused characters include the direct
    // neighbours of each range, such as / and : around the digits. The hyphen is given twice
    // because a single one would be spelled Minus and put 23, the code of M, in the tested place.
    const Case cases[] = {
        {"0", 1},   {"9", 10},  {"A", 11},  {"Z", 36},  {"a", 37},  {"z", 62},  {".", 63},  {" ", 0},
        {"--", 0},  {"/", -1},  {":", -1},  {"@", -1},  {"[", -1},  {"`", -1},  {"{", -1},  {",", -1},
        {"_", -1},  {"\x7F", -1}, {"\xC3", -1},
    };
    for (const Case& c : cases) {
        EncodedScene scene;
        EncodedPromptGuard guard(scene.layout());
        EXPECT_EQ(guard.prepare(scene.memory.span(), record_register(0), {c.label, "", ""}), c.code >= 0) << c.label;
        // The span starts at 0x50 and "Press " takes six codes, so the label's first code is at
        // 0x56.
        if (c.code >= 0) EXPECT_EQ(scene.message(0)[0x50 + 6], c.code) << c.label;
    }
}

TEST(EncodedPrompt, RewritesOverItsOwnBytesAndGivesTheGameBytesBack) {
    EncodedScene scene;
    EncodedPromptGuard guard(scene.layout());
    auto& m = scene.memory;
    ASSERT_TRUE(guard.prepare(m.span(), record_register(0), {"A", "B", "Start"}));
    // Over its own rewrite (whose digest is not the game's) with another label,
    // rebuilt from the game's bytes.
    EXPECT_TRUE(guard.prepare(m.span(), record_register(0), {"Cross", "B", "Start"}));
    EXPECT_EQ(scene.message(0), scene.expected(0, "Press Cross to proceed."));
    EXPECT_TRUE(guard.prepare(m.span(), record_register(0), {"Cross", "B", "Start"}));
    EXPECT_EQ(scene.message(0), scene.expected(0, "Press Cross to proceed."));
    // A label it cannot show gives the game's bytes back.
    EXPECT_FALSE(guard.prepare(m.span(), record_register(0), {"\u00D7", "B", "Start"}));
    EXPECT_EQ(scene.message(0), scene.game[0]);
    // The game reloads the message after a rewrite: proven again.
    ASSERT_TRUE(guard.prepare(m.span(), record_register(0), {"A", "B", "Start"}));
    m.put(message_rows[0].offset, scene.game[0]);
    EXPECT_TRUE(guard.prepare(m.span(), record_register(0), {"B", "B", "Start"}));
    EXPECT_EQ(scene.message(0), scene.expected(0, "Press B to proceed."));
    // Bytes that are neither ours nor the game's: nothing written, and our
    // rewrite is forgotten.
    const std::vector<std::uint8_t> ours = scene.message(0);
    // One byte of the rewrite changes outside the guard, so the message matches neither the
    // remembered bytes nor the game's digest.
    m.byte(message_rows[0].offset + 2, 0x3E);
    std::vector<std::uint8_t> before = m.bytes;
    EXPECT_FALSE(guard.prepare(m.span(), record_register(0), {"A", "B", "Start"}));
    EXPECT_TRUE(m.bytes == before);
    // Putting the exact rewrite back does not help: the failed call dropped it from memory, and
    // its digest is not the game's. Only the game's own bytes would be accepted again.
    m.put(message_rows[0].offset, ours);
    before = m.bytes;
    EXPECT_FALSE(guard.prepare(m.span(), record_register(0), {"A", "B", "Start"}));
    EXPECT_TRUE(m.bytes == before);
    // Other messages keep their own state.
    EXPECT_TRUE(guard.prepare(m.span(), record_register(6), {"A", "B", "Start"}));
    EXPECT_EQ(scene.message(6), scene.expected(6, "Press A to proceed."));
    // Message 6 was rewritten after message 0 had been given up, and its game bytes can still be
    // restored.
    EXPECT_FALSE(guard.prepare(m.span(), record_register(6), {"", "B", "Start"}));
    EXPECT_EQ(scene.message(6), scene.game[6]);
}

// Both memories hold the same bytes, so the contents cannot tell them apart; the guard has to
// notice that it was handed another buffer.
TEST(EncodedPrompt, ANewGuestMemoryForgetsEveryRewrite) {
    EncodedScene scene;
    EncodedPromptGuard guard(scene.layout());
    ASSERT_TRUE(guard.prepare(scene.memory.span(), record_register(1), {"A", "B", "Start"}));
    // The second memory holds our rewrite, which the guard no longer counts as its own.
    Memory other;
    other.bytes = scene.memory.bytes;
    const std::vector<std::uint8_t> before = other.bytes;
    EXPECT_FALSE(guard.prepare(other.span(), record_register(1), {"B", "B", "Start"}));
    EXPECT_TRUE(other.bytes == before);
}

TEST(EncodedPrompt, RecordsAndMessagesItDoesNotKnowAreLeftAlone) {
    using Change = std::function<std::uint64_t(EncodedScene&)>;
    const std::uint32_t r = record_of(0);
    // Each change may alter memory and returns the register value to pass as the record. A record
    // takes 36 bytes: at 0x7FFFE0 it would end at 0x800004, although its text pointer at 0x7FFFF4
    // still lies within RAM, so the refusal must come from the record's full extent. The foreign
    // text points one byte into a known message, which shows that a pointer must name the
    // message's start.
    const std::pair<const char*, Change> cases[] = {
        {"unaligned record", [=](auto&) { return 0x80000002ull | r; }},
        {"record past RAM", [](auto& s) {
             s.memory.word(0x7FFFE0 + 20, 0x80000000u | message_rows[0].offset);
             return std::uint64_t{0x807FFFE0u};
         }},
        {"byte 5 set", [=](auto& s) { s.memory.byte(r + 5, 1); return 0x80000000ull | r; }},
        {"foreign text", [=](auto& s) { s.memory.word(r + 20, 0x80000001u | message_rows[0].offset); return 0x80000000ull | r; }},
        {"text in KUSEG", [=](auto& s) { s.memory.word(r + 20, message_rows[0].offset); return 0x80000000ull | r; }},
        {"text bits 28..23", [=](auto& s) { s.memory.word(r + 20, 0x80800000u | message_rows[0].offset); return 0x80000000ull | r; }},
        {"record bits 28..23", [=](auto&) { return 0x90000000ull | r; }},
        {"record in KUSEG", [=](auto&) { return std::uint64_t{r}; }},
        {"record upper bits", [=](auto&) { return 0x0000000180000000ull | r; }},
        {"record upper ones without the sign", [=](auto&) { return 0xFFFFFFFF00000000ull | r; }},
        {"message without its end", [=](auto& s) {
             // A layout whose digest is of a message not ending FF 11.
             return 0x80000000ull | r;
         }},
    };
    for (const auto& [name, change] : cases) {
        EncodedScene scene;
        EncodedPromptGuard guard(scene.layout());
        const std::uint64_t record = change(scene);
        // The last byte is changed and the digest taken again from the changed message, so the
        // digest matches and the missing FF 11 ending is the remaining ground for refusal. The
        // guard is rebuilt because the first one was made from the old digest.
        if (std::string_view(name) == "message without its end") {
            scene.memory.byte(message_rows[0].offset + message_rows[0].length - 1, 0x12);
            scene.digests[0] = digest_of(scene.message(0));
            guard = EncodedPromptGuard(scene.layout());
        }
        // Taken after the change, so the comparison below sees only what prepare() wrote.
        const std::vector<std::uint8_t> before = scene.memory.bytes;
        EXPECT_FALSE(guard.prepare(scene.memory.span(), record, {"A", "B", "Start"})) << name;
        EXPECT_TRUE(scene.memory.bytes == before) << name;
    }
    // A record at the last place a record fits is read.
    EncodedScene scene;
    EncodedPromptGuard guard(scene.layout());
    // 0x7FFFDC plus 36 is exactly 0x800000, four bytes before the refused place. The address is
    // passed without sign extension, which is accepted as well.
    scene.memory.word(0x7FFFDC + 20, 0x80000000u | message_rows[2].offset);
    EXPECT_TRUE(guard.prepare(scene.memory.span(), 0x807FFFDCu, {"A", "B", "Start"}));
    // Guest memory of another size.
    std::vector<std::uint8_t> small(0x400000);
    EXPECT_FALSE(guard.prepare(small, record_register(0), {"A", "B", "Start"}));
}

TEST(EncodedPrompt, AnEditMayNotCutAControlPair) {
    // A 16-byte message with control pairs around an edit of 4 bytes at 6.
    struct Case {
        std::uint32_t pair;  // where the pair starts
        bool refused;
    };
    // The edit covers bytes 6 to 9. A pair at 5 crosses its start and a pair at 9 its end, so both
    // are refused; pairs at 3, 4 and 10 lie wholly outside. The pair at 4 also puts FF at byte 5:
    // a scan that took this second byte for a new marker would see a pair over 5 and 6 and refuse
    // wrongly.
    const Case cases[] = {{4, false}, {5, true}, {9, true}, {10, false}, {3, false}};
    for (const Case& c : cases) {
        Memory m;
        // Code 11 is an ordinary letter, so the marked pair and the FF 11 ending are the only
        // control codes in the message.
        std::vector<std::uint8_t> bytes(16, 11);
        bytes[c.pair] = 0xF5;
        bytes[c.pair + 1] = 0xFF;  // the second byte of a pair is never a marker
        bytes[14] = 0xFF;
        bytes[15] = 0x11;
        m.put(0x1000, bytes);
        // A minimal record at 0x2000: the pointer at byte 20 is set to the message's address with
        // the 0x80000000 base.
        m.word(0x2000 + 20, 0x80001000u);
        EncodedPromptGuard guard(
            EncodedPromptLayout{{{0x1000, 16, base::sha256_hex(bytes), {{6, 4, 0, "", ""}}}}});
        const std::vector<std::uint8_t> before = m.bytes;
        EXPECT_EQ(guard.prepare(m.span(), 0x80002000u, {"Z", "", ""}), !c.refused) << c.pair;
        if (c.refused) EXPECT_TRUE(m.bytes == before) << c.pair;
        else EXPECT_EQ(m.byte(0x1006), 36) << c.pair;
    }
}

TEST(EncodedPrompt, AMessageOffWordBoundariesIsRecognisedByItsOwnBytesOnly) {
    // Nine bytes from 0x1001: they share their first and last guest words with
    // bytes of other data.
    const std::vector<std::uint8_t> bytes{20, 21, 22, 23, 24, 25, 26, 0xFF, 0x11};
    // The edit covers message bytes 1 to 5, guest addresses 0x1002 to 0x1006, and so crosses from
    // one word into the next.
    EncodedPromptGuard guard(EncodedPromptLayout{{{0x1001, 9, base::sha256_hex(bytes), {{1, 5, 0, "", ""}}}}});
    Memory m;
    m.put(0x1001, bytes);
    m.word(0x2000 + 20, 0x80001001u);
    // The label A becomes code 11 and the other four bytes of the span are filled with 0; byte 20
    // before the span and 26 after it stay.
    const std::vector<std::uint8_t> ours{20, 11, 0, 0, 0, 0, 26, 0xFF, 0x11};
    ASSERT_TRUE(guard.prepare(m.span(), 0x80002000u, {"A", "", ""}));
    EXPECT_EQ(m.get(0x1001, 9), ours);
    // The bytes beside the message change: still ours.
    m.byte(0x1000, 0x77);
    m.byte(0x100A, 0x78);
    m.byte(0x100B, 0x79);
    // 0x1000, 0x100A and 0x100B share words with the message but are not part of it. Comparing
    // whole words would take the rewrite for foreign bytes and refuse here.
    EXPECT_TRUE(guard.prepare(m.span(), 0x80002000u, {"A", "", ""}));
    EXPECT_EQ(m.get(0x1001, 9), ours);
    EXPECT_TRUE(guard.prepare(m.span(), 0x80002000u, {"B", "", ""}));
    EXPECT_EQ(m.get(0x1001, 9), (std::vector<std::uint8_t>{20, 12, 0, 0, 0, 0, 26, 0xFF, 0x11}));
    // A byte of the message changes at its start, inside or at its end:
    // neither ours nor the game's, nothing written.
    for (std::uint32_t at : {0x1001u, 0x1003u, 0x1004u, 0x1008u, 0x1009u}) {
        Memory other;
        other.put(0x1001, bytes);
        other.word(0x2000 + 20, 0x80001001u);
        // A new guard and memory for each address, because a refusal makes the guard forget its
        // rewrite and would decide the next round.
        EncodedPromptGuard fresh(EncodedPromptLayout{{{0x1001, 9, base::sha256_hex(bytes), {{1, 5, 0, "", ""}}}}});
        ASSERT_TRUE(fresh.prepare(other.span(), 0x80002000u, {"A", "", ""}));
        // Flipping one bit guarantees a different value whatever the byte held.
        other.byte(at, other.byte(at) ^ 0x40);
        const std::vector<std::uint8_t> before = other.bytes;
        EXPECT_FALSE(fresh.prepare(other.span(), 0x80002000u, {"A", "", ""})) << at;
        EXPECT_TRUE(other.bytes == before) << at;
    }
}

}  // namespace
