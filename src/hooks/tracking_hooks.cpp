/*
 * Wraps guest routines for allocation, release, matrix building and menu drawing so that the
 * tracking reports hear of each event while the guest's work still gets done. A hook reports
 * before or after that work, depending on when the record is known, and the matrix and menu hooks
 * carry an observation from one side to the other. Two hooks also change what the game sees: one
 * can override a player's culling result, the other moves the matrix arena. The table at the end
 * binds each guest address to its handler.
 */
#include "kesvara/tracking_hooks.hpp"

#include <array>
#include <utility>

#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/menu_prompt_draws.hpp"
#include "kesvara/tracking_reports.hpp"
#include "kesvara/widescreen_culling.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t text_initialization = 0x80048528u;
constexpr std::uint32_t sprite_initialization = 0x80008A54u;
constexpr std::uint32_t model_allocation = 0x8002AC08u;
constexpr std::uint32_t child_allocation = 0x8002AE80u;
constexpr std::uint32_t model_release = 0x8002AD28u;
constexpr std::uint32_t player_culling = 0x80023344u;
constexpr std::uint32_t model_matrix = 0x80025958u;
constexpr std::uint32_t child_matrix = 0x80025D70u;
constexpr std::uint32_t matrix_arena = 0x80025910u;
constexpr std::uint32_t menu_sprite = 0x80041B50u;
constexpr std::uint32_t menu_text = 0x80048660u;

// The game's matrix arena: the two bounds of the buffer in use, its index,
// and the normal and extended places of the two buffers.
constexpr std::uint32_t state_pointer = 0x8009E02Cu;
constexpr std::uint32_t main_state = 0x8013B418u;
constexpr std::uint32_t buffer_index = 0x8009DED0u;
constexpr std::uint32_t arena_begin = 0x800B1A48u;
constexpr std::uint32_t arena_end = 0x800B1A4Cu;
constexpr std::uint32_t normal_arena = 0x800A7848u;
constexpr std::uint32_t normal_arena_size = 0x5100u;
constexpr std::uint32_t extended_arena = 0x807C0000u;
constexpr std::uint32_t extended_arena_size = 0x10000u;

std::span<const std::uint8_t> memory(const std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// In the match (main record, 8 MiB, stages 6 and 4), in either resolution with
// its frame size, with buffer 0 or 1 at its normal bounds: moves that buffer's
// bounds from the game's arena into the extended one, 64 KiB per buffer.
void extend_matrix_arena(std::span<std::uint8_t> ram) {
    if (span_word(ram, state_pointer) != main_state) return;
    if (span_byte(ram, main_state + 0x11) != 1 || span_byte(ram, main_state + 0x2E) != 6 ||
        span_byte(ram, main_state + 0x34) != 4)
        return;
    const std::uint32_t index = span_word(ram, buffer_index);
    // Only buffers 0 and 1 exist. A larger index would give bounds beyond both arenas.
    if (index > 1) return;
    const std::uint8_t high = span_byte(ram, main_state + 0x12);
    const std::uint32_t frame = span_word(ram, main_state + 0x14);
    // The frame word holds the width in its upper half and the height in its lower half:
    // 0x014000F0 is 320 by 240, 0x02800220 is 640 by 544. A flag and size that do not belong
    // together leave the arena alone.
    if (!(high == 0 && frame == 0x014000F0u) && !(high == 1 && frame == 0x02800220u)) return;
    // For index 1 the normal bounds are 0x800AC948 and 0x800B1A48, so that buffer ends exactly
    // where the bounds words themselves begin. Bounds that were already moved fail this test and
    // are not moved twice.
    if (span_word(ram, arena_begin) != normal_arena + index * normal_arena_size ||
        span_word(ram, arena_end) != normal_arena + (index + 1) * normal_arena_size)
        return;
    // Index 1 gives 0x807D0000 to 0x807E0000, which still lies below the end of 8 MiB at
    // 0x80800000.
    const std::uint32_t begin = extended_arena + index * extended_arena_size;
    set_span_word(ram, arena_begin, begin);
    set_span_word(ram, arena_end, begin + extended_arena_size);
}

template <std::uint32_t Routine>
void track_allocation(std::uint8_t* rdram, guest_context* ctx) {
    // The new record is the routine's return value in r2, so it can be reported only after the
    // original has run. The value is passed on as it is, zero included.
    run_original_guest(Routine, rdram, ctx);
    const auto record = static_cast<std::uint64_t>(ctx->r2);
    const TrackingReports& reports = tracking_reports();
    reports.observe_transform_allocation(record);
    reports.observe_pal_shadow_allocation(record);
}

template <std::uint32_t Routine, TransformMatrixBuilder Builder>
void track_matrix(std::uint8_t* rdram, guest_context* ctx) {
    const TrackingReports& reports = tracking_reports();
    // The record is taken from r4 before the original can change that register. The observation is
    // then moved into the after-call, which pairs the memory before the build with the memory
    // after it. Unlike the menu draws, a throw from the original skips the after-call.
    MatrixBuildObservation observation =
        reports.observe_transform_matrix_before(memory(rdram), static_cast<std::uint64_t>(ctx->r4), Builder);
    run_original_guest(Routine, rdram, ctx);
    reports.observe_transform_matrix_after(memory(rdram), std::move(observation));
}

// Runs the draw with the observation taken before it, and makes the
// after-observation even when the draw throws.
template <MenuSpriteObservation (*TrackingReports::*Before)(std::span<const std::uint8_t>, std::uint64_t),
          guest_function* Draw>
void track_menu_draw(std::uint8_t* rdram, guest_context* ctx) {
    const TrackingReports& reports = tracking_reports();
    MenuSpriteObservation observation = (reports.*Before)(memory(rdram), static_cast<std::uint64_t>(ctx->r4));
    try {
        Draw(rdram, ctx);
    } catch (...) {
        reports.observe_menu_sprite_after(memory(rdram), std::move(observation));
        // The same exception goes on to the caller. Leaving here also keeps the moved-from
        // observation from being reported a second time below.
        throw;
    }
    reports.observe_menu_sprite_after(memory(rdram), std::move(observation));
}

}  // namespace

void track_initialize_text(std::uint8_t* rdram, guest_context* ctx) {
    // Saved before the call, because r4 need not survive it.
    const auto record = static_cast<std::uint64_t>(ctx->r4);
    run_original_guest(text_initialization, rdram, ctx);
    tracking_reports().observe_menu_text_initialization(record);
}

void track_initialize_sprite(std::uint8_t* rdram, guest_context* ctx) {
    // The record as passed: the routine is free to change its argument register.
    const auto record = static_cast<std::uint64_t>(ctx->r4);
    run_original_guest(sprite_initialization, rdram, ctx);
    tracking_reports().observe_menu_sprite_initialization(record);
}

void track_model_allocation(std::uint8_t* rdram, guest_context* ctx) {
    track_allocation<model_allocation>(rdram, ctx);
}

void track_child_allocation(std::uint8_t* rdram, guest_context* ctx) {
    track_allocation<child_allocation>(rdram, ctx);
}

void track_model_release(std::uint8_t* rdram, guest_context* ctx) {
    const auto record = static_cast<std::uint64_t>(ctx->r4);
    const TrackingReports& reports = tracking_reports();
    // Both trackers are told before the original runs, so they let go of the record before the
    // game can give its memory to a new one.
    reports.observe_transform_release(record);
    reports.observe_pal_shadow_release(record);
    run_original_guest(model_release, rdram, ctx);
}

void retain_football_player(std::uint8_t* rdram, guest_context* ctx) {
    const auto player = static_cast<std::uint64_t>(ctx->r4);
    run_original_guest(player_culling, rdram, ctx);
    // The override works in one direction: a nonzero result can become 0, but a 0 from the
    // original is never changed. The player comes from r4 as it was before the call, since the
    // original may overwrite it.
    if (ctx->r2 != 0 && pal_player_culling_disabled(memory(rdram), player)) ctx->r2 = 0;
}

void track_model_matrix(std::uint8_t* rdram, guest_context* ctx) {
    track_matrix<model_matrix, TransformMatrixBuilder::model>(rdram, ctx);
}

void track_child_matrix(std::uint8_t* rdram, guest_context* ctx) {
    track_matrix<child_matrix, TransformMatrixBuilder::child>(rdram, ctx);
}

void track_matrix_arena(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(matrix_arena, rdram, ctx);
    // This has to follow the original routine: bounds it writes are then the ones checked, and it
    // cannot overwrite the moved ones. The frame observations come last, so they see the arena as
    // the frame will use it.
    extend_matrix_arena({rdram, guest_ram_bytes});
    const TrackingReports& reports = tracking_reports();
    reports.observe_transform_frame(memory(rdram));
    reports.observe_pal_shadow_frame(memory(rdram));
}

void track_menu_sprite(std::uint8_t* rdram, guest_context* ctx) {
    // The draw goes through draw_physical_prompt, not straight to the original routine, so the
    // observations enclose whatever that function draws.
    track_menu_draw<&TrackingReports::observe_menu_sprite_before, draw_physical_prompt>(rdram, ctx);
}

void track_menu_text(std::uint8_t* rdram, guest_context* ctx) {
    // As for sprites, but with the text observation before the draw. Both kinds share the same
    // after-observation.
    track_menu_draw<&TrackingReports::observe_menu_text_before, draw_encoded_physical_prompt>(rdram, ctx);
}

std::span<const HookHandler> tracking_hook_handlers() {
    // Static storage keeps the returned span valid after the call. The array size must match the
    // list: too many entries do not compile, while too few would leave empty handlers at the end.
    static constexpr std::array<HookHandler, 11> handlers{{
        {sprite_initialization, track_initialize_sprite},
        {player_culling, retain_football_player},
        {matrix_arena, track_matrix_arena},
        {model_matrix, track_model_matrix},
        {child_matrix, track_child_matrix},
        {model_allocation, track_model_allocation},
        {model_release, track_model_release},
        {child_allocation, track_child_allocation},
        {menu_sprite, track_menu_sprite},
        {text_initialization, track_initialize_text},
        {menu_text, track_menu_text},
    }};
    return handlers;
}

}  // namespace kesvara
