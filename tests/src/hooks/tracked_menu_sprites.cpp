/*
 * Connects the hooks' menu reports to the runtime a test puts in `tracked`, and supplies fake game
 * routines that leave the records and texture rectangles the tracking reads. The reports are put
 * in place during static initialization, before main runs. The forwarding functions use `tracked`
 * without a null check, so a test must set it before a hook reports anything.
 */
#include "tracked_menu_sprites.hpp"

#include "kesvara/tracking_reports.hpp"
#include "support/recording_drawing_routines.hpp"

using hooks_test::tracked;

namespace hooks_test {
namespace {

using kesvara::MenuSpriteObservation;

// The pointer is read at each call, so a test can swap in a new runtime without registering the
// reports again.
void sprite_initialization(std::uint64_t record) { tracked->observe_sprite_initialization(record); }
void text_initialization(std::uint64_t record) { tracked->observe_text_initialization(record); }
MenuSpriteObservation sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return tracked->observe_sprite_before(rdram, record);
}
MenuSpriteObservation text_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return tracked->observe_text_before(rdram, record);
}
void sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation) {
    tracked->observe_after(rdram, observation);
}
void begin_frame(std::span<const std::uint8_t> rdram) { tracked->begin_frame(rdram); }

// The hooks' menu reports, to the test's runtime for the whole program.
const kesvara::TrackingReports reports = [] {
    // Starts from the library's reports, so those not replaced below stay as they were.
    kesvara::TrackingReports menu = kesvara::library_tracking_reports();
    menu.observe_menu_sprite_initialization = sprite_initialization;
    menu.observe_menu_text_initialization = text_initialization;
    menu.observe_menu_sprite_before = sprite_before;
    menu.observe_menu_text_before = text_before;
    menu.observe_menu_sprite_after = sprite_after;
    menu.begin_menu_sprite_frame = begin_frame;
    return menu;
}();
// The table is passed by address, hence its static storage; it is defined above this line so that
// it is filled first.
[[maybe_unused]] const kesvara::TrackingReports* const replaced = kesvara::set_tracking_reports(&reports);

void append_rectangle(std::uint8_t* rdram) {
    // Read before the appends, as the word then still gives the place of the first command. The
    // mask keeps the low 23 bits: 0x800D0328 becomes 0x000D0328.
    const std::uint32_t at = test_support::fake_word(rdram, 0x8009E0C8u);
    rectangles.push_back(at & 0x7FFFFFu);
    // The entry was pushed already, so numbering starts at 1 and the first command word is
    // 0xE4000001.
    test_support::append_command(rdram, 0xE4000000u | static_cast<std::uint32_t>(rectangles.size()), 0);
    test_support::append_command(rdram, 0xE1000000u, 0);
    test_support::append_command(rdram, 0xF1000000u, 0x04000400u);
}

}  // namespace

void linking_attach_routine(std::uint8_t* rdram, guest_context* ctx) {
    // Both arguments are saved first, since the routine may change the registers.
    const auto sprite = static_cast<std::uint32_t>(ctx->r4), load = static_cast<std::uint32_t>(ctx->r5);
    test_support::run_translated(test_support::DrawingRoutines::attach_texture, rdram, ctx);
    kesvara::set_span_word(test_support::fake_ram(rdram), sprite + 20, test_support::fake_word(rdram, 0x80076CA4u));
    kesvara::set_span_word(test_support::fake_ram(rdram), sprite + 48, test_support::fake_word(rdram, load + 8));
}


void rectangle_sprite_routine(std::uint8_t* rdram, guest_context* ctx) {
    test_support::run_translated(test_support::DrawingRoutines::draw_sprite, rdram, ctx);
    append_rectangle(rdram);
}

void rectangle_text_routine(std::uint8_t* rdram, guest_context* ctx) {
    test_support::run_translated(test_support::DrawingRoutines::text, rdram, ctx);
    append_rectangle(rdram);
}

}  // namespace hooks_test
