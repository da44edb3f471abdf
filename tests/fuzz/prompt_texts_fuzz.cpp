// Fuzzes the encoded menu messages and the title model's prompt over their
// synthetic scenes: fuzzed text records, message bytes (proven by digests of
// the fuzzed bytes or not), display-list and title words, bounds and labels.
// Guest memory may change only inside the messages' edit spans, or in the
// twenty planned calls.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.hpp"
#include "prompt_text_scene.hpp"

namespace {

using namespace prompt_text_test;

// Lengths run from empty to 23 characters, with one character outside ASCII.
constexpr std::string_view labels[] = {"A", "+", "-", "Unbound", "", "\u00D7", "Right Shift", "Right Shift1",
                                       "D-pad up", "Start", "L.", "A+B", "Abcdefghijklmnopqrstuvw"};

std::string_view label(fuzz::Reader& in) { return labels[in.u8() % std::size(labels)]; }

// Aborts when a byte outside the allowed guest ranges changed.
template <typename Allowed>
void check(const std::vector<std::uint8_t>& after, const std::vector<std::uint8_t>& before, Allowed allowed) {
    // Covers 8 MiB of guest memory, so both vectors must be at least that long.
    for (std::uint32_t a = 0; a < 0x800000; ++a) {
        if (a % 4096 == 0 && std::memcmp(&after[a], &before[a], 4096) == 0) {
            // The loop's own increment adds the last byte: from 0 this gives 4095, then 4096, the
            // start of the next page.
            a += 4095;
            continue;
        }
        // Guest bytes are stored reversed within each 32-bit word, so host index 0 is guest
        // address 3. The callback takes guest addresses.
        if (after[a] != before[a] && !allowed(a ^ 3u)) std::abort();
    }
}

// Edits the message scene, then lets one guard handle up to four prepare calls, so whatever the
// guard keeps from one call is there for the next. The memory check runs once, after the last
// call.
void encoded(fuzz::Reader& in) {
    static const EncodedScene pristine;
    static EncodedScene scene;
    // The scene is static and keeps the previous input's edits, so memory and digests are both
    // restored first; otherwise a finding would depend on earlier inputs.
    scene.memory.bytes = pristine.memory.bytes;
    scene.digests = pristine.digests;
    const int edits = in.u8() % 6;
    for (int i = 0; i < edits; ++i) {
        const std::size_t m = in.u8() % 7;
        const MessageRow& row = message_rows[m];
        switch (in.u8() % 4) {
            case 0:  // a message byte, its digest following when asked
                scene.memory.byte(row.offset + in.u8() % row.length, in.u8());
                // Without this step the digest still describes the old bytes, so both matching and
                // stale digests reach the guard.
                if (in.u8() & 1) scene.digests[m] = digest_of(scene.message(m));
                break;
            case 1: scene.memory.word(record_of(m) + 4, in.u32()); break;
            case 2: scene.memory.word(record_of(m) + 20, in.u32()); break;
            // Points the record at the start of one of the seven messages, perhaps another
            // record's, which a random word would hardly ever hit.
            default: scene.memory.word(record_of(m) + 20, 0x80000000u | message_rows[in.u8() % 7].offset); break;
        }
    }
    static std::vector<std::uint8_t> before;
    // Taken after the edits, so only what the guard writes counts as a change.
    before = scene.memory.bytes;
    kesvara::EncodedPromptGuard guard(scene.layout());
    const int calls = 1 + in.u8() % 4;
    for (int c = 0; c < calls; ++c) {
        std::uint64_t record;
        switch (in.u8() % 3) {
            case 0: record = record_register(in.u8() % 7); break;
            // Adds 0 to 7 bytes, which gives misaligned record addresses as well as exact ones.
            case 1: record = 0x80000000u | (record_of(in.u8() % 7) + (in.u8() % 8)); break;
            // The mask yields a shift of 0 or 32, so the random word lands in either the low or
            // the high half of the register.
            default: record = std::uint64_t{in.u32()} << (in.u8() & 32); break;
        }
        guard.prepare(scene.memory.span(), record, {label(in), label(in), label(in)});
    }
    check(scene.memory.bytes, before, [](std::uint32_t at) {
        // The edit span of any message is allowed, not just those of the records asked for.
        return std::any_of(message_rows.begin(), message_rows.end(), [&](const MessageRow& r) {
            return at >= r.offset + r.edit_offset && at < r.offset + r.edit_offset + r.edit_length;
        });
    });
}

// Plans the title prompt over an edited scene and, if a plan comes back, tries to suppress the
// prompt with it. The plan is made before the optional late edit, so suppression can meet memory
// that no longer matches its plan.
void title(fuzz::Reader& in) {
    static const TitleScene pristine;
    static TitleScene scene;
    scene.memory.bytes = pristine.memory.bytes;
    scene.start = pristine.start;
    scene.end = pristine.end;
    const std::uint32_t places[] = {
        0xBE944, 0xBE948, 0xA4AA4, 0x9E0C8, 0x9E02C, 0x85428, 0xBE958, root + 0x48, root + 0x80,
        child_record(4) + 0x24, child_record(9) + 0x4C, child_record(19) + 0x4C, model + 0x500 + 0x44,
        model + 0x12C0, pristine.quads[0] - 8, pristine.quads[0] - 4, pristine.quads[7], pristine.quads[7] + 4,
        pristine.quads[19] + 4, pristine.end, pristine.end + 4,
    };
    const int edits = in.u8() % 6;
    for (int i = 0; i < edits; ++i) {
        const std::uint8_t pick = in.u8();
        // Picks 0 to 239 choose from the table; the remaining 16 go to the display list.
        if (pick < 0xF0) {
            scene.memory.word(places[pick % std::size(places)], in.u32());
        } else {  // a display-list word anywhere in the scanned range and after it
            // Each command is two 32-bit words; the low bit of the pick selects which one, within
            // the first 64 commands.
            scene.memory.word(list_base + 8 * (in.u8() % 64) + 4 * (pick & 1), in.u32());
        }
    }
    // Moves the bound by -32 to +24 bytes in whole 8-byte commands, so the range can shrink, grow
    // or end up reversed.
    if (in.u8() & 1) scene.start += 8 * (in.u8() % 8) - 32;
    if (in.u8() & 1) scene.end += 8 * (in.u8() % 8) - 32;
    static std::vector<std::uint8_t> before;
    before = scene.memory.bytes;
    const auto plan = scene.plan(label(in));
    if (plan) {
        if (plan->quads.size() != 20 || plan->text.size() < 7 || plan->text.size() > 28) std::abort();
        if (in.u8() & 1) scene.memory.word(places[in.u8() % std::size(places)], in.u32());
        // Taken again so the late edit is not mistaken for a write by the suppression.
        before = scene.memory.bytes;
        const bool cleared = kesvara::prompt_detail::suppress_pal_title_prompt(scene.memory.span(), *plan, scene.digests);
        check(scene.memory.bytes, before, [&](std::uint32_t at) {
            // If suppression reports failure, no byte may differ. On success each of the plan's
            // quads allows its own 8 bytes; the mask turns an address such as 0x800BE944 into the
            // offset 0xBE944.
            return cleared && std::any_of(plan->quads.begin(), plan->quads.end(), [&](std::uint32_t q) {
                       return at >= (q & 0x7FFFFF) && at < (q & 0x7FFFFF) + 8;
                   });
        });
    } else {
        // A refused plan must leave memory exactly as it was.
        check(scene.memory.bytes, before, [](std::uint32_t) { return false; });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    // The low bit of the first byte picks the target; the rest of the input feeds that one alone.
    if (in.u8() & 1) encoded(in);
    else title(in);
    return 0;
}
