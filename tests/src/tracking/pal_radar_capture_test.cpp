// The radar's capture over hand-built radar banks, and its marks handed to
// the menu runtime and on to the graphics thread.
#include <gtest/gtest.h>

#include <vector>

#include "kesvara/pal_radar_interpolation.hpp"
#include "menu_sprite_runtime_internal.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "tracking_test_memory.hpp"

namespace {

using namespace test_support;
using kesvara::PalRadarCapture;
using kesvara::TransformTag;
using kesvara::TransformTaskFingerprint;

constexpr std::uint32_t bank0 = 0x802B4408u;
constexpr std::uint32_t bank1 = 0x802B4D68u;
constexpr std::uint32_t model(std::uint32_t index) { return 0x80145624u + 152 * index; }
constexpr TransformTag tag_of(std::uint32_t index, std::uint64_t generation = 1, std::uint64_t epoch = 1) {
    return {index + 1, model(index), generation, epoch};
}
const TransformTag radar_tag = tag_of(0);

class RadarBank {
public:
    explicit RadarBank(SyntheticGuestRam& ram, std::uint32_t bank = bank0) : ram_(ram), at_(bank) {}

    void command(std::uint32_t w0, std::uint32_t w1 = 0) {
        ram_.set_word(at_, w0);
        ram_.set_word(at_ + 4, w1);
        at_ += 8;
    }
    // A texture rectangle; returns its guest address.
    std::uint32_t rectangle() {
        const std::uint32_t start = at_;
        command(0xE4000000u);
        command(0xE1000000u);
        command(0xF1000000u);
        return start;
    }
    std::uint32_t end_list() {
        command(0xDF000000u);
        return at_;
    }
    std::uint32_t position() const { return at_; }
    void skip_to(std::uint32_t at) { at_ = at; }

private:
    SyntheticGuestRam& ram_;
    std::uint32_t at_;
};

class RadarCapture : public ::testing::Test {
public:
    // A capture of bank 0 with two marks, finished at the end of its list.
    void capture_two_marks() {
        bank.skip_to(bank0);
        ASSERT_TRUE(capture.begin(ram.span(), radar_tag, 0, bank0));
        first = bank.rectangle();
        ASSERT_TRUE(capture.emit(ram.span(), first, bank.position(), tag_of(1), 1));
        bank.command(0xFA000000u, 0xFF00FFFFu);
        second = bank.rectangle();
        ASSERT_TRUE(capture.emit(ram.span(), second, bank.position(), tag_of(2), 1));
        ASSERT_TRUE(capture.finish(ram.span(), bank.end_list()));
    }

    SyntheticGuestRam ram;
    RadarBank bank{ram};
    PalRadarCapture capture;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

TEST_F(RadarCapture, AFinishedCaptureKeepsItsBankUntilTheGameChangesIt) {
    capture_two_marks();
    EXPECT_TRUE(capture.finished);
    EXPECT_FALSE(capture.active);
    ASSERT_EQ(capture.marks.size(), 2u);
    EXPECT_EQ(capture.marks[1].command, second);
    EXPECT_EQ(capture.bank_bytes.size(), bank.position() - bank0);
    EXPECT_TRUE(capture.unchanged(ram.span()));
    ram.set_word(second + 4, 0x10);
    EXPECT_FALSE(capture.unchanged(ram.span()));
}

TEST_F(RadarCapture, BeginTakesOnlyARadarObjectAndItsBank) {
    struct Case {
        const char* name;
        TransformTag tag;
        std::uint32_t index;
        std::uint32_t bank;
        bool begun;
    };
    const Case cases[] = {
        {"bank 0", radar_tag, 0, bank0, true},
        {"bank 1", radar_tag, 1, bank1, true},
        {"bank index 2", radar_tag, 2, bank1 + 2400, false},
        {"index and bank differ", radar_tag, 1, bank0, false},
        {"no generation", tag_of(0, 0), 0, bank0, false},
        {"not a model record", {1, model(0) + 4, 1, 1}, 0, bank0, false},
        {"a model record above the pool", {1, model(285), 1, 1}, 0, bank0, false},
        {"flags in the record's upper bits", {1, model(0) | 0x01000000u, 1, 1}, 0, bank0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PalRadarCapture fresh;
        EXPECT_EQ(fresh.begin(ram.span(), c.tag, c.index, c.bank), c.begun);
        EXPECT_EQ(fresh.active, c.begun);
    }
}

TEST_F(RadarCapture, AMarkThatDoesNotFitAbortsTheCapture) {
    struct Case {
        const char* name;
        std::uint32_t offset;  // of the new rectangle in the bank
        TransformTag tag;
        std::uint32_t code;
        bool kept;
    };
    const Case cases[] = {
        {"last place in the bank", 2376, tag_of(3), 1, true},
        {"past the bank", 2384, tag_of(3), 1, false},
        {"same model and code", 48, tag_of(1), 1, false},
        {"same model, other code", 48, tag_of(1), 2, true},
        {"same model, other generation", 48, tag_of(1, 2), 1, true},
        {"code 0", 48, tag_of(3), 0, false},
        {"another epoch", 48, tag_of(3, 1, 2), 1, false},
        {"unaligned", 44, tag_of(3), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PalRadarCapture fresh;
        ASSERT_TRUE(fresh.begin(ram.span(), radar_tag, 0, bank0));
        RadarBank list(ram);
        const std::uint32_t mark = list.rectangle();
        ASSERT_TRUE(fresh.emit(ram.span(), mark, list.position(), tag_of(1), 1));
        list.skip_to(bank0 + c.offset);
        if (c.offset <= 2376) list.rectangle();
        EXPECT_EQ(fresh.emit(ram.span(), bank0 + c.offset, bank0 + c.offset + 24, c.tag, c.code), c.kept);
        EXPECT_EQ(fresh.active, c.kept);
        EXPECT_EQ(fresh.marks.size(), c.kept ? 2u : 0u);
        // An aborted capture takes nothing more.
        if (!c.kept) {
            EXPECT_FALSE(fresh.emit(ram.span(), mark, mark + 24, tag_of(4), 1));
        }
    }
}

TEST_F(RadarCapture, EmitChecksTheRectangleItWasGiven) {
    ASSERT_TRUE(capture.begin(ram.span(), radar_tag, 0, bank0));
    const std::uint32_t mark = bank.rectangle();
    EXPECT_TRUE(capture.emit(ram.span(), mark, mark + 24, tag_of(1), 1));
    EXPECT_FALSE(capture.emit(ram.span(), mark, mark + 24, tag_of(2), 1));  // the same command twice
    ASSERT_TRUE(capture.begin(ram.span(), radar_tag, 0, bank0));
    EXPECT_FALSE(capture.emit(ram.span(), mark, mark + 32, tag_of(1), 1));  // end is not the rectangle's
    ASSERT_TRUE(capture.begin(ram.span(), radar_tag, 0, bank0));
    ram.set_word(mark + 16, 0xF2000000u);
    EXPECT_FALSE(capture.emit(ram.span(), mark, mark + 24, tag_of(1), 1));
}

TEST_F(RadarCapture, FinishAcceptsOnlyTheListOfItsMarks) {
    struct Case {
        const char* name;
        void (*write)(RadarBank&);
        bool finished;
    };
    const Case cases[] = {
        {"the frame list called first",
         [](RadarBank& b) { b.command(0xDE000000u, 0x802B2890u); }, true},
        {"another list called first", [](RadarBank& b) { b.command(0xDE000000u, 0x802B2898u); }, false},
        {"a branch first", [](RadarBank& b) { b.command(0xDE010000u, 0x802B2890u); }, false},
        {"a call after the first command",
         [](RadarBank& b) {
             b.command(0xE7000000u);
             b.command(0xDE000000u, 0x802B2890u);
         },
         false},
        {"a microcode load", [](RadarBank& b) { b.command(0xDD000000u); }, false},
        {"a vertex load", [](RadarBank& b) { b.command(0x04000000u); }, false},
        {"a rectangle that was not emitted", [](RadarBank& b) { b.rectangle(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadarBank list(ram);
        PalRadarCapture fresh;
        ASSERT_TRUE(fresh.begin(ram.span(), radar_tag, 0, bank0));
        c.write(list);
        const std::uint32_t mark = list.rectangle();
        ASSERT_TRUE(fresh.emit(ram.span(), mark, list.position(), tag_of(1), 1));
        EXPECT_EQ(fresh.finish(ram.span(), list.end_list()), c.finished);
        EXPECT_EQ(fresh.finished, c.finished);
        EXPECT_FALSE(fresh.active);
    }
}

TEST_F(RadarCapture, FinishNeedsTheListsEnd) {
    ASSERT_TRUE(capture.begin(ram.span(), radar_tag, 0, bank0));
    const std::uint32_t mark = bank.rectangle();
    ASSERT_TRUE(capture.emit(ram.span(), mark, bank.position(), tag_of(1), 1));
    bank.command(0xE7000000u);
    EXPECT_FALSE(capture.finish(ram.span(), bank.position()));  // the last command is no end of list
    EXPECT_FALSE(capture.finish(ram.span(), bank.end_list()));  // a failed finish ends the capture
}

// --- the marks as menu elements ----------------------------------------------

using tracking_test::buffer_a;
const TransformTaskFingerprint radar_task{buffer_a + 8, 0x80069AD0u, 0x80099EF0u, 0x100};

class RadarHandOff : public RadarCapture {
public:
    void SetUp() override {
        set_pal_screen(ram, PalScreen::low_resolution);
        set_pal_gfx(ram, 16, buffer_a);
        // The task's list calls the radar's bank.
        ram.set_word(buffer_a + 8, 0xDE000000u);
        ram.set_word(buffer_a + 12, bank0);
        ram.set_word(buffer_a + 16, 0xDF000000u);
        runtime.begin_frame(ram.span());
        ASSERT_TRUE(runtime.frame_open());
        capture_two_marks();
        runtime.observe_radar(ram.span(), capture);
    }

    std::shared_ptr<const kesvara::MenuSpriteTaskSnapshot> hand_off() {
        runtime.submit(1, radar_task, ram.span());
        return runtime.consume(radar_task, ram.span());
    }

    kesvara::menu_detail::Runtime runtime{true, 1};
};

TEST_F(RadarHandOff, MarksAreElementsWhileTheirBankStands) {
    const auto snapshot = hand_off();
    ASSERT_NE(snapshot, nullptr);
    const std::unordered_map<std::uint32_t, std::uint32_t> expected{{first & 0x7FFFFFu, 1}, {second & 0x7FFFFFu, 2}};
    EXPECT_EQ(snapshot->commands, expected);
    ASSERT_EQ(snapshot->radar_ownerships.size(), 1u);
    EXPECT_EQ(snapshot->radar_ownerships[0].capture.marks.size(), 2u);
    EXPECT_EQ(snapshot->radar_ownerships[0].retirement, 0u);
}

TEST_F(RadarHandOff, ARetiredOrRewrittenBankLosesExactlyItsMarks) {
    struct Case {
        const char* name;
        void (*change)(RadarHandOff&);
    };
    const Case cases[] = {
        {"bank retired", [](RadarHandOff& t) { t.runtime.retire_radar_bank(bank0); }},
        {"bank rewritten", [](RadarHandOff& t) { t.ram.set_word(t.first + 4, 0x20); }},
        {"bank no longer called", [](RadarHandOff& t) { t.ram.set_word(buffer_a + 8, 0xE7000000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A sprite drawn after the radar in the same frame keeps its id.
        const auto observation = runtime.observe_sprite_before(ram.span(), 0x8013C47Cu);
        const std::uint32_t at = ram.word(0x8009E0C8u);
        ram.set_word(at, 0xE4000000u);
        ram.set_word(at + 8, 0xE1000000u);
        ram.set_word(at + 16, 0xF1000000u);
        ram.set_word(0x8009E0C8u, at + 24);
        runtime.observe_after(ram.span(), observation);
        c.change(*this);
        const auto snapshot = hand_off();
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->commands.size(), 1u);
        EXPECT_TRUE(snapshot->commands.contains(at & 0x7FFFFFu));
        EXPECT_EQ(snapshot->radar_ownerships.size(), 1u);
    }
}

TEST_F(RadarHandOff, TheOtherBanksRetirementDoesNotCount) {
    runtime.retire_radar_bank(bank1);
    runtime.retire_radar_bank(bank0 + 8);
    EXPECT_EQ(hand_off()->commands.size(), 2u);
}

}  // namespace
