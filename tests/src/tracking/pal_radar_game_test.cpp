// The radar callback over a radar routine with the game's call structure
// (radar_game/radar.c), translated by the game-generation tool as it is and
// with its seven calls wrapped. Run over equal guest memory, the two leave all
// 8 MiB and every register equal; the wrapped one hands over a capture whose
// marks, models and codes the test derives from the radar's call table, also
// while two threads draw radars at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "guest/guest.h"
#include "kesvara/pal_radar_callback.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/transform_runtime.hpp"
#include "radar_sites.h"
#include "support/generated_game.hpp"
#include "support/synthetic_transform_ram.hpp"

extern "C" {
void func_802A5290_overlay_376010_802a4380(std::uint8_t* rdram, guest_context* ctx);
void kesvara_pal_radar_body(std::uint8_t* rdram, guest_context* ctx);
extern const std::uint32_t kesvara_pal_radar_body_register_sites[];
extern const std::uint32_t kesvara_pal_radar_body_register_site_count;
}

namespace {

using kesvara::PalRadarCapture;
using kesvara::TransformTag;
using test_support::pal_pool1_record;
using test_support::SyntheticGuestRam;

constexpr std::uint32_t radar_routine = 0x802A5290u;
constexpr std::uint32_t write_position = 0x802B4400u;
constexpr std::uint32_t bank_index = 0x8013B418u;
constexpr std::uint32_t current_radar = 0x802B2950u;
constexpr std::uint32_t mode_byte = 0x8012E6A3u;
constexpr std::uint32_t direction = 0x8013B440u;
constexpr std::uint32_t marker_records = 0x801274A0u;
constexpr std::uint32_t chosen_values = 0x802D78C4u;
constexpr std::uint32_t chosen_source = 0x8012DE27u;
constexpr std::uint32_t final_owner = 0x802B57D0u;
constexpr std::uint32_t owner_words = 0x80300000u;
constexpr std::uint32_t radar_object = pal_pool1_record(0);

constexpr std::uint32_t entity(std::uint32_t i) { return 0x801313D0u + 312 * i; }
// Entity i stands for model record 1 + i; the final marker for record 30.
constexpr std::uint32_t entity_model(std::uint32_t i) { return pal_pool1_record(1 + i); }
constexpr bool draws_dot(std::uint32_t i) { return i % 3 != 2; }
constexpr bool draws_ring(std::uint32_t i) { return i % 2 == 0; }

struct Seen {
    std::vector<PalRadarCapture> captures;
    std::vector<std::thread::id> capturing_threads;  // the thread of each capture
    std::vector<std::uint32_t> retired;
};
Seen seen;
std::mutex seen_mutex;

const kesvara::pal_radar_detail::RadarSink recording_sink{
    [](std::span<const std::uint8_t>, const PalRadarCapture& capture) {
        std::lock_guard lock(seen_mutex);
        seen.captures.push_back(capture);
        seen.capturing_threads.push_back(std::this_thread::get_id());
    },
    [](std::uint32_t bank) {
        std::lock_guard lock(seen_mutex);
        seen.retired.push_back(bank);
    }};

guest_function* routine_before_install = nullptr;
guest_function* routine_after_install = nullptr;

// One radar draw's guest memory: the radar object, the entities, the marker
// records and the game's switches.
struct Layout {
    std::uint16_t bank = 1;
    std::uint8_t mode = 0;
    bool forward = true;
    bool chosen_from_table = false;  // the marker loops' values from the table at 0x802D78C4
    std::uint32_t flags = 0x80400000u;
    std::uint32_t self = radar_routine;
    std::uint32_t current = radar_object;
    std::uint32_t object = radar_object;
    bool twin_entities = false;  // entities 0 and 1 stand for one model
    bool first_marker_off = false;  // marker record 0 switched off
};

void lay_out(SyntheticGuestRam& ram, const Layout& layout) {
    test_support::set_pal_scene(ram, 6, 4);
    test_support::start_pal_frame(ram, 0);
    ram.set_half(bank_index, layout.bank);
    ram.set_byte(mode_byte, layout.mode);
    ram.set_half(direction, layout.forward ? 0x0108 : 0x0101);
    ram.set_byte(chosen_source, layout.chosen_from_table ? 3 : 0);
    ram.set_word(current_radar, layout.current);
    ram.set_word(layout.object + 40, layout.flags);
    ram.set_word(layout.object + 124, layout.self);
    ram.set_word(layout.object + 148, entity(9));  // the optional marker's entity
    ram.set_word(final_owner, pal_pool1_record(30));
    for (std::uint32_t i = 0; i < 28; ++i) {
        const std::uint32_t owner_word = owner_words + 4 * i;
        ram.set_word(owner_word, entity_model(layout.twin_entities && i == 1 ? 0 : i));
        ram.set_word(entity(i) + 156, owner_word);
        ram.set_half(entity(i) + 2, (draws_dot(i) ? 1 : 0) | (draws_ring(i) ? 2 : 0));
        ram.set_word(entity(i) + 4, 0x0101u * i);
    }
    // Marker records 0, 2 and 4 are drawn for entities 0, 10 and 20; record 3
    // is on but chooses nothing, record 1 is off.
    const std::uint32_t values[5] = {entity(0), entity(5), entity(10), 0, entity(20)};
    for (std::uint32_t j = 0; j < 5; ++j) {
        const std::uint32_t record = marker_records + 168 * j;
        ram.set_half(record + 44, j == 1 || (j == 0 && layout.first_marker_off) ? 0 : 1);
        ram.set_word(layout.chosen_from_table ? chosen_values + 4 * j : record, values[j]);
        // The other source holds values that would name other entities.
        ram.set_word(layout.chosen_from_table ? record : chosen_values + 4 * j, entity(27));
    }
}

TransformTag tag_of(std::uint32_t record) {
    const auto found = kesvara::lookup_transform_record(record);
    if (!found) return {};
    return {found->id, found->record, found->generation, found->epoch};
}

struct ExpectedMark {
    std::uint32_t model;
    std::uint32_t code;
};

// The marks in drawing order, from the radar's call table: entity pass 1 (code
// 1), marker loop 1 (256 + the index of the marker record drawn), entity pass
// 2 (2 forward, 3 backward), marker loop 2 (512 + record index), the optional
// marker (0x300) and the final one (0x400); the mode byte in bits 16 and up.
std::vector<ExpectedMark> expected_marks(const Layout& layout) {
    std::vector<ExpectedMark> marks;
    const std::uint32_t mode = std::uint32_t{layout.mode} << 16;
    struct Marker {
        std::uint32_t record;
        std::uint32_t entity;
    };
    std::vector<Marker> markers = {{0, 0}, {2, 10}, {4, 20}};
    if (layout.first_marker_off) markers.erase(markers.begin());
    for (std::uint32_t i = 0; i < 28; ++i)
        if (draws_dot(i)) marks.push_back({entity_model(i), 1 | mode});
    for (const Marker& m : markers) marks.push_back({entity_model(m.entity), (256 + m.record) | mode});
    for (std::uint32_t n = 0; n < 28; ++n) {
        const std::uint32_t i = layout.forward ? n : 27 - n;
        if (draws_ring(i)) marks.push_back({entity_model(i), (layout.forward ? 2 : 3) | mode});
    }
    for (const Marker& m : markers) marks.push_back({entity_model(m.entity), (512 + m.record) | mode});
    marks.push_back({entity_model(9), 0x300 | mode});
    marks.push_back({pal_pool1_record(30), 0x400 | mode});
    return marks;
}

class RadarGame : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            test_support::register_generated_game();
            kesvara::configure_transform_runtime(kesvara::pal_transform_guest_layout());
            for (std::uint32_t k = 0; k <= 30; ++k) kesvara::observe_transform_allocation(pal_pool1_record(k));
            SyntheticGuestRam ram;
            lay_out(ram, {});
            kesvara::observe_transform_frame(ram.span());
            routine_before_install = get_function(radar_routine);
            const std::uint32_t* sites = kesvara_pal_radar_body_register_sites;
            kesvara::install_pal_radar_callback(&kesvara_pal_radar_body, {sites[0], sites[1], sites[2], sites[3]});
            routine_after_install = get_function(radar_routine);
            kesvara::pal_radar_detail::set_radar_sink(&recording_sink);
        });
    }

    void SetUp() override { seen = {}; }

    // Runs the plain routine and the dispatcher's answer at 0x802A5290 over
    // equal memory; both must leave memory and registers equal.
    void draw(const Layout& layout) {
        SyntheticGuestRam plain;
        wrapped_ram = std::make_unique<SyntheticGuestRam>();
        SyntheticGuestRam& wrapped = *wrapped_ram;
        lay_out(plain, layout);
        lay_out(wrapped, layout);
        guest_context plain_ctx{};
        plain_ctx.r4 = static_cast<std::int32_t>(layout.object);
        plain_ctx.r29 = static_cast<std::int32_t>(0x80400000u);
        plain_ctx.r31 = static_cast<std::int32_t>(0x80000400u);
        guest_context wrapped_ctx = plain_ctx;
        func_802A5290_overlay_376010_802a4380(plain.rdram(), &plain_ctx);
        get_function(radar_routine)(wrapped.rdram(), &wrapped_ctx);
        EXPECT_TRUE(plain.bytes() == wrapped.bytes());
        EXPECT_EQ(std::memcmp(&plain_ctx, &wrapped_ctx, sizeof plain_ctx), 0);
        // The radar drew its list into the bank: it ends with 0xDF.
        const std::uint32_t end = wrapped.word(write_position);
        EXPECT_EQ(wrapped.word(end - 8), 0xDF000000u);
    }

    std::unique_ptr<SyntheticGuestRam> wrapped_ram;  // the last draw's memory
};

TEST_F(RadarGame, TheDispatcherTakesTheCallbackForTheLoadedRadarOnceInstalled) {
    // The generated copy names the routine's calls through a register as the
    // linked program has them.
    constexpr std::uint32_t linked[] = RADAR_REGISTER_SITES;
    ASSERT_EQ(kesvara_pal_radar_body_register_site_count, 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kesvara_pal_radar_body_register_sites[i], linked[i]);
    EXPECT_EQ(routine_before_install, &func_802A5290_overlay_376010_802a4380);
    EXPECT_EQ(routine_after_install, &kesvara_pal_radar_callback);
}

TEST_F(RadarGame, EveryMarkIsCapturedWithItsModelAndCall) {
    const Layout layouts[] = {
        {},
        {.bank = 0, .mode = 1, .forward = false},
        {.mode = 2, .chosen_from_table = true},
        // The next frame's marker record 0 is off: the later marks keep their codes.
        {.first_marker_off = true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "bank " << layout.bank << " mode " << int{layout.mode} << " forward "
                                        << layout.forward << " table " << layout.chosen_from_table
                                        << " first marker off " << layout.first_marker_off);
        seen = {};
        draw(layout);
        const std::uint32_t bank = kesvara::pal_radar_bank0 + kesvara::pal_radar_bank_size * layout.bank;
        EXPECT_EQ(seen.retired, std::vector<std::uint32_t>{bank});
        ASSERT_EQ(seen.captures.size(), 1u);
        const PalRadarCapture& capture = seen.captures[0];
        EXPECT_TRUE(capture.finished);
        EXPECT_EQ(capture.bank, bank);
        EXPECT_EQ(capture.tag.record, radar_object);
        const std::vector<ExpectedMark> expected = expected_marks(layout);
        ASSERT_EQ(capture.marks.size(), expected.size());
        for (std::size_t n = 0; n < expected.size(); ++n) {
            SCOPED_TRACE(n);
            // One sync command, then per mark a colour and its rectangle.
            EXPECT_EQ(capture.marks[n].command, bank + 8 + 32 * n + 8);
            const TransformTag model = tag_of(expected[n].model);
            ASSERT_NE(model.id, 0u);
            EXPECT_EQ(capture.marks[n].tag.id, model.id);
            EXPECT_EQ(capture.marks[n].tag.record, expected[n].model);
            EXPECT_EQ(capture.marks[n].code, expected[n].code);
        }
    }
}

TEST_F(RadarGame, ARadarThatIsNotToBeCapturedStillDrawsAsTheGames) {
    const struct {
        const char* name;
        Layout layout;
        bool retires;
    } cases[] = {
        {"bank index 2", {.bank = 2}, false},
        {"flags bit 31 clear", {.flags = 0x00400000u}, true},
        {"a foreign routine at + 124", {.self = 0x802A5294u}, true},
        {"not the current radar object", {.current = pal_pool1_record(31)}, true},
        {"an object the tracker does not follow", {.current = pal_pool1_record(40), .object = pal_pool1_record(40)},
         true},
        {"two marks of one model and code", {.twin_entities = true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen = {};
        draw(c.layout);
        EXPECT_TRUE(seen.captures.empty());
        EXPECT_EQ(seen.retired.size(), c.retires ? 1u : 0u);
    }
}

TEST_F(RadarGame, ACaptureLivesForItsOwnDrawOnly) {
    // A draw whose capture was refused leaves nothing behind: the next draw
    // of a good radar is captured from its own start.
    seen = {};
    draw({.twin_entities = true});
    draw({});
    ASSERT_EQ(seen.captures.size(), 1u);
    EXPECT_EQ(seen.captures[0].marks.size(), expected_marks({}).size());
    // A call made outside any radar draw captures nothing and runs the callee.
    SyntheticGuestRam ram;
    lay_out(ram, {});
    ram.set_word(write_position, kesvara::pal_radar_bank0);
    guest_context ctx{};
    ctx.r4 = static_cast<std::int32_t>(entity(0));
    ctx.r29 = static_cast<std::int32_t>(0x80400000u);
    kesvara_pal_radar_call(ram.rdram(), &ctx, 0x802A5290u, 0x802A5230u);
    EXPECT_EQ(ram.word(write_position), kesvara::pal_radar_bank0 + 32);
    EXPECT_EQ(seen.captures.size(), 1u);
}

TEST_F(RadarGame, RadarsDrawnOnTwoThreadsAtOnceAreCapturedApart) {
    // Each thread draws its own radar in its own memory, over and over; every
    // capture holds exactly the marks of its own thread's radar.
    const Layout layouts[2] = {{}, {.bank = 0, .mode = 1, .forward = false}};
    constexpr int draws = 16;
    std::thread::id threads[2];
    std::latch start(2);
    auto draw_radars = [&](int which) {
        threads[which] = std::this_thread::get_id();
        SyntheticGuestRam ram;
        start.arrive_and_wait();
        for (int n = 0; n < draws; ++n) {
            lay_out(ram, layouts[which]);
            guest_context ctx{};
            ctx.r4 = static_cast<std::int32_t>(layouts[which].object);
            ctx.r29 = static_cast<std::int32_t>(0x80400000u);
            ctx.r31 = static_cast<std::int32_t>(0x80000400u);
            get_function(radar_routine)(ram.rdram(), &ctx);
        }
    };
    {
        std::jthread first(draw_radars, 0);
        std::jthread second(draw_radars, 1);
    }
    ASSERT_EQ(seen.captures.size(), std::size_t{2 * draws});
    EXPECT_EQ(seen.retired.size(), std::size_t{2 * draws});
    int per_thread[2] = {0, 0};
    for (std::size_t c = 0; c < seen.captures.size(); ++c) {
        SCOPED_TRACE(c);
        const int which = seen.capturing_threads[c] == threads[0] ? 0 : 1;
        ASSERT_EQ(seen.capturing_threads[c], threads[which]);
        ++per_thread[which];
        const PalRadarCapture& capture = seen.captures[c];
        const Layout& layout = layouts[which];
        EXPECT_TRUE(capture.finished);
        const std::uint32_t bank = kesvara::pal_radar_bank0 + kesvara::pal_radar_bank_size * layout.bank;
        EXPECT_EQ(capture.bank, bank);
        const std::vector<ExpectedMark> expected = expected_marks(layout);
        ASSERT_EQ(capture.marks.size(), expected.size());
        for (std::size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(capture.marks[n].command, bank + 8 + 32 * n + 8);
            EXPECT_EQ(capture.marks[n].tag.record, expected[n].model);
            EXPECT_EQ(capture.marks[n].code, expected[n].code);
        }
    }
    EXPECT_EQ(per_thread[0], draws);
    EXPECT_EQ(per_thread[1], draws);
}

}  // namespace

// The radar game has no pak routine; its registration replaces the empty one
// of a build without translated code, whose unit also defines this copy.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }
