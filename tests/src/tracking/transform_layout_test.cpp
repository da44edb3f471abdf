// The task fingerprint's normalisation, the layout's checks and the model
// record address rule.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kesvara/native_game.hpp"
#include "kesvara/transform_layout.hpp"
#include "kesvara/transform_submission.hpp"
#include "kesvara/transform_tracker.hpp"

namespace {

using kesvara::TransformGuestLayout;
using kesvara::TransformTaskFingerprint;

// Checks address normalisation, task fingerprints, record lookup and layout validation as plain
// functions, without a tracker or guest RAM. The tests walk tables of cases, and the layout tests
// start each case from a fresh copy of the PAL layout before changing it. Refusal takes two forms:
// normalisation answers with an empty optional, while the record and layout functions throw
// invalid_argument with a fixed message. The bound that recurs is 8 MiB, with offset 0x800000 as
// the first one out of range.
TEST(TransformAddress, NormalisationKeepsPhysicalOffsetsAndDropsSegmentBits) {
    struct Case {
        std::uint64_t address;
        std::optional<std::uint32_t> physical;
    };
    // KSEG0 and KSEG1 addresses lose their top three bits, so 0xBFFFFFFF becomes 0x1FFFFFFF, and
    // their 64-bit sign-extended forms give the same kind of offset. The other values with bits in
    // the upper half give nothing.
    const std::vector<Case> cases = {
        {0x00100000u, 0x100000u},
        {0x80100000u, 0x100000u},
        {0xA0100000u, 0x100000u},
        {0xFFFFFFFF80100000ull, 0x100000u},
        {0xFFFFFFFFA0100000ull, 0x100000u},
        {0xBFFFFFFFu, 0x1FFFFFFFu},
        {0x9FFFFFFFu, 0x1FFFFFFFu},
        {0xC0000000u, 0xC0000000u},              // not KSEG0/1: taken as it is
        {0xFFFFFFFFC0000000ull, std::nullopt},    // sign-extended but not KSEG0/1
        {0xFFFFFFFF00100000ull, std::nullopt},    // not a sign extension
        {0x0000000180100000ull, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kesvara::guest_physical_offset(c.address), c.physical) << std::hex << c.address;
}

TEST(TransformAddress, FingerprintRulesBoundTheListAndMicrocode) {
    struct Case {
        TransformTaskFingerprint task;
        bool accepted;
    };
    // The list must start on a multiple of 8 and end by 8 MiB: 0x7FFFF8 + 8 = 0x800000 passes and
    // a size of 9 does not, just as 0x100000 + 0x700000 passes and one byte more fails. The
    // microcode data address has no such alignment rule, so the odd 0x807FFFFF is accepted.
    const std::vector<Case> cases = {
        {{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x100}, true},
        {{0x7FFFF8u, 0x69AD0u, 0x99EF0u, 8}, true},
        {{0x7FFFF8u, 0x69AD0u, 0x99EF0u, 9}, false},  // size one past the end
        {{0x7FFFF9u, 0x69AD0u, 0x99EF0u, 0}, false},
        {{0x800000u, 0x69AD0u, 0x99EF0u, 0}, false},
        {{0x100004u, 0x69AD0u, 0x99EF0u, 0}, false},  // not a multiple of 8
        {{0x100000u, 0x800000u, 0x99EF0u, 0}, false},
        {{0x100000u, 0x69AD0u, 0x807FFFFFu, 0}, true},
        {{0x100000u, 0x69AD0u, 0x800000u, 0}, false},
        {{0x100000u, 0x69AD0u, 0x99EF0u, 0x700000}, true},
        {{0x100000u, 0x69AD0u, 0x99EF0u, 0x700001}, false},
    };
    for (const Case& c : cases) {
        const auto normal = kesvara::normalized_fingerprint(c.task);
        EXPECT_EQ(normal.has_value(), c.accepted) << std::hex << c.task.data_ptr << " " << c.task.data_size;
    }
    // KSEG0 and physical forms of one task agree.
    const auto kseg = kesvara::normalized_fingerprint({0x80100000u, 0x80069AD0u, 0xA0099EF0u, 0x40});
    const auto physical = kesvara::normalized_fingerprint({0x00100000u, 0x69AD0u, 0x99EF0u, 0x40});
    ASSERT_TRUE(kseg && physical);
    EXPECT_EQ(kseg->data_ptr, physical->data_ptr);
    EXPECT_EQ(kseg->ucode, 0x69AD0u);
    EXPECT_EQ(kseg->ucode_data, 0x99EF0u);
    // Only the addresses are normalised; the size passes through unchanged.
    EXPECT_EQ(kseg->data_size, 0x40u);
}

TEST(TransformAddress, ModelRecordAddressesOfBothPools) {
    const TransformGuestLayout pal = kesvara::pal_transform_guest_layout();
    struct Case {
        std::uint64_t address;
        std::optional<std::uint32_t> record;
    };
    // An address is accepted only at the start of a record, in KSEG0 or KSEG1 form, and comes back
    // as KSEG0. Pool 1 steps by 152, so its base + 76 is the middle of a record and is refused.
    // Pool 2 has 900 records of 96 bytes, which makes index 899 the last and index 900 the first
    // one outside.
    const std::vector<Case> cases = {
        {0x80145624u, 0x80145624u},
        {0xA0145624u, 0x80145624u},
        {0xFFFFFFFF80145624ull, 0x80145624u},
        {0x145624u, std::nullopt},  // physical offsets are refused here
        {0x80145625u, std::nullopt},
        {0x80145624u + 152, 0x80145624u + 152},
        {0x80145624u + 76, std::nullopt},
        {0x8014FF5Cu, 0x8014FF5Cu},  // pool 1 ends where pool 2 starts: 0x145624 + 285 * 152
        {0x8014FF5Cu + 96 * 899, 0x8014FF5Cu + 96 * 899},
        {0x8014FF5Cu + 96 * 900, std::nullopt},
        {0x80145624u - 152, std::nullopt},
        {0xC0145624u, std::nullopt},
    };
    for (const Case& c : cases) {
        // Stays empty when the call throws, so a refusal compares equal to a case with no record.
        // An exception of another type would escape and fail the test.
        std::optional<std::uint32_t> answer;
        try {
            answer = kesvara::transform_record_address(c.address, pal);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid original render-record address");
        }
        EXPECT_EQ(answer, c.record) << std::hex << c.address;
    }
    // A pool placed at the top of memory: a record must leave 96 bytes.
    TransformGuestLayout top = pal;
    // The first record starts 96 bytes below 8 MiB and just fits. The second would start at
    // 0x800000 and is refused although the count of 2 includes it, so the lookup bounds the record
    // itself and does not lean on the pool's count.
    top.record_pools[1] = {0x7FFFA0u, 2, 96};
    // Moved out of the way: its one record ends at 0x7FFF60, so it covers neither address tried
    // below.
    top.record_pools[0] = {0x7FFF00u, 1, 96};
    EXPECT_EQ(kesvara::transform_record_address(0x807FFFA0u, top), 0x807FFFA0u);
    EXPECT_THROW(kesvara::transform_record_address(0x80800000u, top), std::invalid_argument);
}

// Turns the outcome into text: the exception's message, or an empty string when the layout passes.
// Other exception types are not caught here.
std::string validation_message(const TransformGuestLayout& layout) {
    try {
        kesvara::validate_transform_guest_layout(layout);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(TransformLayout, EachCheckRefusesWithItsMessage) {
    EXPECT_EQ(validation_message(kesvara::pal_transform_guest_layout()), "");
    struct Case {
        const char* what;
        std::function<void(TransformGuestLayout&)> change;
        const char* message;
    };
    // Apart from the cases about order, each one breaks a single rule, so the message points at
    // one check. A stride of 98 is above the accepted 96 and fails on alignment. Two records of 96
    // bytes at 0x7FFF80 both start below 8 MiB, but the second ends at 0x800040. A perspective at
    // 0x7FFFC8 leaves 56 bytes, too few for a 64-byte matrix.
    const std::vector<Case> cases = {
        {"stride 95", [](auto& l) { l.record_pools[0].stride = 95; }, "Invalid transform record-pool layout"},
        {"stride 98", [](auto& l) { l.record_pools[1].stride = 98; }, "Invalid transform record-pool layout"},
        {"count 0", [](auto& l) { l.record_pools[1].count = 0; }, "Invalid transform record-pool layout"},
        {"base unaligned", [](auto& l) { l.record_pools[0].base = 0x145626; }, "Invalid transform record-pool layout"},
        {"last record past 8 MiB", [](auto& l) { l.record_pools[1] = {0x7FFF80u, 2, 96}; },
         "Invalid transform record-pool layout"},
        {"arena size 32", [](auto& l) { l.arena_size = 32; }, "Invalid transform arena layout"},
        {"arena size 100", [](auto& l) { l.arena_size = 100; }, "Invalid transform arena layout"},
        {"arena base unaligned", [](auto& l) { l.arena_base = 0xA7844; }, "Invalid transform arena layout"},
        {"arena past 8 MiB", [](auto& l) { l.arena_base = 0x7F8000; }, "Invalid transform arena layout"},
        {"extended over the arena", [](auto& l) { l.extended_arena_base = 0xB0000; },
         "Invalid extended transform arena layout"},
        {"extended size 0 with a base", [](auto& l) { l.extended_arena_size = 0; },
         "Invalid extended transform arena layout"},
        {"frame index unaligned", [](auto& l) { l.frame_index_address = 0x9DED2; }, "Invalid transform globals layout"},
        {"limit past 8 MiB", [](auto& l) { l.arena_limit_address = 0x800000; }, "Invalid transform globals layout"},
        {"scene byte past 8 MiB", [](auto& l) { l.scene_low_address = 0x800000; }, "Invalid transform scene layout"},
        {"perspective unaligned", [](auto& l) { l.perspective_addresses[1] = 0xC1B04; },
         "Invalid transform perspective layout"},
        {"perspective at the top", [](auto& l) { l.perspective_addresses[0] = 0x7FFFC8; },
         "Invalid transform perspective layout"},
        {"equal perspectives", [](auto& l) { l.perspective_addresses[1] = l.perspective_addresses[0]; },
         "Ambiguous transform perspective layout"},
        {"camera unaligned", [](auto& l) { l.camera_addresses[3] = 0xCC44C; }, "Invalid transform camera layout"},
        {"epoch count 5 before its addresses",
         [](auto& l) {
             // The count is judged before the entries: entry 0 is out of range too, yet the
             // message is about the count.
             l.epoch_count = 5;
             l.epoch_addresses[0] = 0x900000;
         },
         "Too many transform epoch bytes"},
        {"epoch byte past 8 MiB", [](auto& l) { l.epoch_addresses[2] = 0x800000; }, "Invalid transform epoch byte"},
        {"modulus 1", [](auto& l) { l.replay_modulus = 1; }, "Invalid transform replay continuity layout"},
        {"counter odd", [](auto& l) { l.replay_counter_address = 0x12DDF1; },
         "Invalid transform replay continuity layout"},
        {"microcode past 8 MiB", [](auto& l) { l.microcode[1].ucode_data = 0x800000; },
         "Invalid transform microcode layout"},
        // Order: the first failing check answers.
        {"pool and arena both bad",
         [](auto& l) {
             // Pools are checked before the arena, so the pool message wins.
             l.record_pools[0].stride = 95;
             l.arena_size = 32;
         },
         "Invalid transform record-pool layout"},
        {"equal perspectives and a bad camera",
         [](auto& l) {
             // Equal perspectives are reported before the cameras are judged, although camera
             // address 1 is unaligned.
             l.perspective_addresses[1] = l.perspective_addresses[0];
             l.camera_addresses[0] = 1;
         },
         "Ambiguous transform perspective layout"},
    };
    for (const Case& c : cases) {
        TransformGuestLayout layout = kesvara::pal_transform_guest_layout();
        c.change(layout);
        EXPECT_EQ(validation_message(layout), c.message) << c.what;
    }
}

// Shows where validation stops: parts that the layout switches off or does not count are not
// judged, and two fields are accepted with extreme values. A stricter check added later would fail
// here.
TEST(TransformLayout, UncheckedFieldsAndUnusedEntriesPass) {
    struct Case {
        const char* what;
        std::function<void(TransformGuestLayout&)> change;
    };
    // An extended arena is absent when base and size are both 0, whereas a size of 0 beside a base
    // is refused in the test above. Entry 3 of the epoch addresses can hold anything because the
    // PAL count is 3: entry 2 is still checked, entry 3 is not.
    const std::vector<Case> cases = {
        {"no extended arena", [](auto& l) { l.extended_arena_base = l.extended_arena_size = 0; }},
        {"epoch addresses past the count", [](auto& l) { l.epoch_addresses[3] = 0xFFFFFFFF; }},
        {"no epoch bytes at all",
         [](auto& l) {
             // With a count of 0 none of the four entries is judged, so addresses far past 8 MiB
             // pass.
             l.epoch_count = 0;
             l.epoch_addresses = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
         }},
        {"replay off with bad replay fields",
         [](auto& l) {
             // The modulus and the counter address matter only while replay is enabled. A modulus
             // of 1 is refused in the test above, yet 0 passes here.
             l.replay_enabled = false;
             l.replay_modulus = 0;
             l.replay_counter_address = 0xFFFFFFFF;
         }},
        {"match scene and replay value", [](auto& l) {
             // Large values show that neither field has a range check.
             l.match_scene = 0xFFFF;
             l.replay_state_value = 0xFF;
         }},
    };
    for (const Case& c : cases) {
        TransformGuestLayout layout = kesvara::pal_transform_guest_layout();
        c.change(layout);
        EXPECT_EQ(validation_message(layout), "") << c.what;
    }
}

}  // namespace
