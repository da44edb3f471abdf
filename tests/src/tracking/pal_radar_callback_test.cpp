// The rules the radar's wrapped calls are captured by, over hand-built guest
// memory: the model an entity record stands for, and the texture rectangles
// one call appends to the radar bank.
#include <gtest/gtest.h>

#include <vector>

#include "kesvara/pal_radar_callback.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using namespace kesvara::pal_radar_detail;
using kesvara::PalRadarCapture;
using kesvara::TransformTag;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t entity(std::uint32_t index) { return entity_records + entity_stride * index; }
constexpr TransformTag model(std::uint32_t index) { return {index + 1, 0x80145624u + 152 * index, 1, 1}; }

TEST(RadarCalls, AnEntityRecordStandsForTheModelItsPointerNames) {
    SyntheticGuestRam ram;
    constexpr std::uint32_t owner_word = 0x80300000u;
    ram.set_word(owner_word, 0x80145624u);
    ram.set_word(0x807FFFFCu, 0x801456BCu);
    for (std::uint32_t i = 0; i < entity_count; ++i) ram.set_word(entity(i) + 156, owner_word);
    ram.set_word(entity(3) + 156, 0x807FFFFCu);  // the last word of guest memory
    ram.set_word(entity(4) + 156, 0x80800000u);  // past it
    ram.set_word(entity(5) + 156, 0x80300002u);  // unaligned
    ram.set_word(entity(6) + 156, 0x00300000u);  // not a KSEG0 address
    ram.set_word(entity(27) + 312 + 156, owner_word);
    const struct {
        std::uint32_t p;
        std::uint32_t owner;
    } cases[] = {
        {entity(0), 0x80145624u},  {entity(27), 0x80145624u}, {entity(3), 0x801456BCu}, {entity(4), 0},
        {entity(5), 0},            {entity(6), 0},            {entity(28), 0},          {entity(0) + 4, 0},
        {entity(1) - 312 / 2, 0}, {entity_records - 312, 0}, {0, 0},                   {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.p);
        EXPECT_EQ(entity_owner(ram.span(), c.p), c.owner);
    }
}

class RadarAppend : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(capture.begin(ram.span(), model(0), 0, kesvara::pal_radar_bank0)); }

    std::uint32_t command(std::uint32_t w0, std::uint32_t w1 = 0) {
        const std::uint32_t here = at;
        ram.set_word(at, w0);
        ram.set_word(at + 4, w1);
        at += 8;
        return here;
    }
    std::uint32_t rectangle() {
        const std::uint32_t here = command(0xE4000000u);
        command(0xE1000000u);
        command(0xF1000000u);
        return here;
    }

    SyntheticGuestRam ram;
    PalRadarCapture capture;
    std::uint32_t at = kesvara::pal_radar_bank0;
};

TEST_F(RadarAppend, EachAppendedRectangleIsOneMarkOfTheCallsModelAndCode) {
    // Two calls: one sets a colour and draws, the next draws another model.
    std::uint32_t start = at;
    command(0xFA000000u, 0xFFFFFFFFu);
    const std::uint32_t first = rectangle();
    capture_appended(ram.span(), capture, start, at, model(2), 0x20101);
    start = at;
    const std::uint32_t second = rectangle();
    capture_appended(ram.span(), capture, start, at, model(3), 0x20102);
    ASSERT_TRUE(capture.active);
    ASSERT_EQ(capture.marks.size(), 2u);
    EXPECT_EQ(capture.marks[0].command, first);
    EXPECT_EQ(capture.marks[1].command, second);
    EXPECT_EQ(capture.marks[0].tag.record, model(2).record);
    EXPECT_EQ(capture.marks[1].tag.record, model(3).record);
    EXPECT_EQ(capture.marks[0].code, 0x20101u);
    EXPECT_EQ(capture.marks[1].code, 0x20102u);
}

TEST_F(RadarAppend, AnImplausibleAppendCapturesNothing) {
    const std::uint32_t start = at;
    rectangle();
    const struct {
        const char* name;
        std::uint32_t from;
        std::uint32_t to;
    } cases[] = {
        {"unaligned start", start + 4, at},
        {"the position went back", at, start},
        {"more than a bank apart", start, start + kesvara::pal_radar_bank_size + 8},
        {"nothing appended", at, at},
        {"a walk that would pass the top of the address space", 0xFFFFFFF8u, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_appended(ram.span(), capture, c.from, c.to, model(2), 0x101);
        EXPECT_TRUE(capture.active);
        EXPECT_TRUE(capture.marks.empty());
    }
    // A walk that starts inside a rectangle steps over its halves.
    capture_appended(ram.span(), capture, start + 8, at, model(2), 0x101);
    EXPECT_TRUE(capture.marks.empty());
}

TEST_F(RadarAppend, AMarkTheCaptureRefusesAbortsIt) {
    const std::uint32_t start = at;
    rectangle();
    rectangle();
    // The same model and code twice: the radar still draws, the capture stops.
    capture_appended(ram.span(), capture, start, at, model(2), 0x101);
    EXPECT_FALSE(capture.active);
    EXPECT_TRUE(capture.marks.empty());
}

}  // namespace
