// The radar's replacement draw: the game's radar routine, translated once
// more by the game-generation tool with its seven calls that draw marks made
// through kesvara_pal_radar_call, between an entry that begins a capture of
// the bank the radar draws and an exit that hands the finished capture to the
// menu runtime.
#include "kesvara/pal_radar_callback.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "kesvara/guest_dispatch.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/transform_runtime.hpp"

namespace kesvara::pal_radar_detail {
namespace {

constexpr std::uint32_t guest_size = 0x800000;

// A KSEG0 address whose word lies within guest memory and is aligned.
bool word_address(std::uint32_t address) { return address >= 0x80000000u && address <= 0x807FFFFCu && address % 4 == 0; }

std::uint32_t word_at(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram.data() + (address & 0x7FFFFFu), 4);
    return value;
}

// Guest memory keeps each word in host order: a halfword or byte lies at its
// address with the low bits flipped.
std::uint16_t half_at(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    std::uint16_t value = 0;
    std::memcpy(&value, rdram.data() + ((address & 0x7FFFFFu) ^ 2u), 2);
    return value;
}

std::uint8_t byte_at(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    return rdram[(address & 0x7FFFFFu) ^ 3u];
}

}  // namespace

std::uint32_t entity_owner(std::span<const std::uint8_t> rdram, std::uint32_t p) {
    if (rdram.size() != guest_size) return 0;
    if (p < entity_records || p - entity_records >= entity_stride * entity_count) return 0;
    if ((p - entity_records) % entity_stride != 0 || p % 4 != 0) return 0;
    const std::uint32_t q = word_at(rdram, p + 156);
    if (!word_address(q)) return 0;
    return word_at(rdram, q);
}

void capture_appended(std::span<const std::uint8_t> rdram, PalRadarCapture& capture, std::uint32_t start,
                      std::uint32_t end, const TransformTag& tag, std::uint32_t code) {
    if (rdram.size() != guest_size) return;
    if (start % 8 != 0 || end < start || end - start > pal_radar_bank_size) return;
    // Walked by offset, so that a walk near the top of the address space ends
    // rather than wrapping round to its bottom.
    for (std::uint32_t offset = 0; offset < end - start;) {
        const std::uint32_t at = start + offset;
        if (!word_address(at) || (word_at(rdram, at) >> 24) != 0xE4u) {
            offset += 8;
            continue;
        }
        capture.emit(rdram, at, at + 24, tag, code);
        offset += 24;
    }
}

}  // namespace kesvara::pal_radar_detail

namespace kesvara {
namespace {

using namespace pal_radar_detail;

constexpr std::uint32_t radar_routine = 0x802A5290u;
constexpr std::uint32_t bank_index_half = 0x8013B418u;
constexpr std::uint32_t current_radar = 0x802B2950u;
constexpr std::uint32_t mode_byte = 0x8012E6A3u;
constexpr std::uint32_t pass_direction_half = 0x8013B440u;
constexpr std::uint32_t marker_records = 0x801274A0u;
constexpr std::uint32_t marker_stride = 168;
constexpr std::uint32_t marker_count = 5;
constexpr std::uint32_t chosen_values = 0x802D78C4u;
constexpr std::uint32_t chosen_source_byte = 0x8012DE27u;
constexpr std::uint32_t final_owner_word = 0x802B57D0u;
constexpr std::uint32_t entity_pass1 = 0x802A5230u;
constexpr std::uint32_t entity_pass2 = 0x802A5180u;

std::span<const std::uint8_t> memory(const std::uint8_t* rdram) { return {rdram, guest_size}; }

// The body and the site-to-code table the program installs at start, before
// any guest thread runs; the body is null until then.
std::atomic<guest_function*> installed_body{nullptr};
RadarRegisterSites installed_sites;

const RadarSink default_sink{&observe_menu_radar, &retire_menu_radar_bank};
std::atomic<const RadarSink*> sink{&default_sink};

// What the radar draw of this thread is filling: the capture, and for each
// marker loop the first record its next call can stand for.
struct RadarDraw {
    PalRadarCapture* capture = nullptr;
    std::uint32_t next_record[2] = {0, 0};
};
thread_local RadarDraw radar_draw;

// The model's tag; nothing when the tracker does not follow it.
std::optional<TransformTag> find_tag(std::uint32_t owner) {
    if (const auto record = lookup_transform_record(owner))
        return TransformTag{record->id, record->record, record->generation, record->epoch};
    return std::nullopt;
}

std::uint32_t low_word(gpr value) { return static_cast<std::uint32_t>(value); }

// The marker record a loop's call stands for (its loop index) and the value
// the loop chose there, by the rule the game's loops follow from record
// `first` on: the first record whose halfword at + 44 is set and whose chosen
// value is not 0. Index `marker_count` and value 0 when none is left.
struct ChosenMarker {
    std::uint32_t index = marker_count;
    std::uint32_t value = 0;
};
ChosenMarker chosen_marker(std::span<const std::uint8_t> rdram, std::uint32_t first) {
    for (std::uint32_t j = first; j < marker_count; ++j) {
        const std::uint32_t record = marker_records + marker_stride * j;
        if (half_at(rdram, record + 44) == 0) continue;
        const std::uint32_t value =
            byte_at(rdram, chosen_source_byte) == 3 ? word_at(rdram, chosen_values + 4 * j) : word_at(rdram, record);
        if (value != 0) return {j, value};
    }
    return {};
}

// Makes one guest call and captures the rectangles it appends.
void radar_call(std::uint8_t* rdram, guest_context* ctx, std::uint32_t owner, std::uint32_t code,
                std::uint32_t function) {
    const auto ram = memory(rdram);
    const std::uint32_t mode = byte_at(ram, mode_byte);
    const TransformTag tag = find_tag(owner).value_or(TransformTag{});
    const std::uint32_t start = word_at(ram, pal_radar_write_position);
    get_function(function)(rdram, ctx);
    PalRadarCapture* const capture = radar_draw.capture;
    if (capture == nullptr) return;
    capture_appended(ram, *capture, start, word_at(ram, pal_radar_write_position), tag, code | mode << 16);
}

}  // namespace

void install_pal_radar_callback(guest_function* body, const RadarRegisterSites& sites) {
    if (body == nullptr) throw std::invalid_argument("The radar body is null");
    installed_sites = sites;
    installed_body.store(body, std::memory_order_release);
    const HookHandler handler{radar_routine, &kesvara_pal_radar_callback};
    install_hook_handlers({&handler, 1});
}

namespace pal_radar_detail {

const RadarSink* set_radar_sink(const RadarSink* replacement) {
    return sink.exchange(replacement != nullptr ? replacement : &default_sink, std::memory_order_acq_rel);
}

}  // namespace pal_radar_detail

}  // namespace kesvara

extern "C" void kesvara_pal_radar_call(std::uint8_t* rdram, guest_context* ctx, std::uint32_t site,
                                       std::uint32_t callee) {
    using namespace kesvara;
    using namespace kesvara::pal_radar_detail;
    const auto ram = memory(rdram);
    std::uint32_t owner = 0;
    std::uint32_t code = 0;
    if (callee == entity_pass1) {
        owner = entity_owner(ram, low_word(ctx->r4));
        code = 1;
    } else if (callee == entity_pass2) {
        owner = entity_owner(ram, low_word(ctx->r6));
        code = (half_at(ram, pass_direction_half) & 8) != 0 ? 2 : 3;
    } else {
        const RadarRegisterSites& sites = installed_sites;
        if (site == sites.loop1 || site == sites.loop2) {
            // The code carries the loop index, so a mark keeps its code when
            // a marker record before it switches off.
            const unsigned loop = site == sites.loop1 ? 0 : 1;
            const ChosenMarker marker = chosen_marker(ram, radar_draw.next_record[loop]);
            radar_draw.next_record[loop] = marker.index + 1;
            owner = entity_owner(ram, marker.value);
            code = (loop == 0 ? 256 : 512) + marker.index;
        } else if (site == sites.optional) {
            const std::uint32_t address = low_word(ctx->r5) + 148;
            if (word_address(address)) owner = entity_owner(ram, word_at(ram, address));
            code = 0x300;
        } else if (site == sites.final_marker) {
            owner = word_at(ram, final_owner_word);
            code = 0x400;
        }
    }
    radar_call(rdram, ctx, owner, code, callee);
}

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx) {
    using namespace kesvara;
    using namespace kesvara::pal_radar_detail;
    guest_function* const body = installed_body.load(std::memory_order_acquire);
    if (body == nullptr) {
        run_original_guest(radar_routine, rdram, ctx);
        return;
    }
    const auto ram = memory(rdram);
    const RadarSink& to = *sink.load(std::memory_order_acquire);

    // Entry.
    const std::uint32_t a0 = low_word(ctx->r4);
    const std::optional<TransformTag> tag = find_tag(a0);
    const std::uint32_t b = half_at(ram, bank_index_half);
    const std::uint32_t bank = pal_radar_bank0 + pal_radar_bank_size * b;
    const RadarDraw saved = radar_draw;
    radar_draw = {};
    PalRadarCapture capture;
    if (b <= 1) {
        to.retire(bank);
        if (tag && a0 == word_at(ram, current_radar) && a0 % 4 == 0 && word_address(a0 + 40) &&
            word_address(a0 + 124) && word_at(ram, a0 + 124) == radar_routine &&
            (word_at(ram, a0 + 40) & 0x80000000u) != 0 && capture.begin(ram, *tag, b, bank))
            radar_draw.capture = &capture;
    }

    // Body: the game's routine.
    body(rdram, ctx);

    // Exit.
    if (radar_draw.capture != nullptr && a0 % 4 == 0 && word_address(a0 + 36) && word_at(ram, a0 + 36) == bank &&
        capture.finish(ram, word_at(ram, pal_radar_write_position)))
        to.observe(ram, capture);
    radar_draw = saved;
}
