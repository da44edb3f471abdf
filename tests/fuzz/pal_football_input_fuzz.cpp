// The football stage checks over game-controlled values: the input sets the
// context's a0 and sp, the physical sample, the binding, the controller
// record's sample address and button masks, the normalisation table and the
// pad sample, in exactly 8 MiB of guest memory. A refusal must leave memory
// and the context untouched; a translated call must lend its sample on the
// stack and put everything back.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_reader.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_football_input.hpp"
#include "support/synthetic_football_input.hpp"

namespace {

constexpr std::uint32_t base = 0x80000000u;
constexpr std::size_t ram_size = 0x800000u;
using test_support::football_normalization;
using test_support::football_record_size;
using test_support::football_records;
using test_support::football_samples;

std::uint8_t* ram() {
    static const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[ram_size]());
    return bytes.get();
}

kesvara::GuestRam guest() { return {ram(), ram_size}; }
void set_word(std::uint32_t address, std::uint32_t value) { kesvara::set_span_word(guest(), address, value); }
void set_half(std::uint32_t address, std::uint16_t value) { std::memcpy(ram() + ((address ^ 2u) - base), &value, 2); }
std::uint32_t word(std::uint32_t address) { return kesvara::span_word(guest(), address); }

// Everything the checks read and a translated call writes: the records, the
// samples, the normalisation table and the game's stack with the frames below
// it. Nothing else of guest memory is ever written.
struct Region {
    std::uint32_t address;
    std::uint32_t size;
};
constexpr std::array<Region, 4> regions{{{football_records, football_record_size * 4}, {football_samples, 40}, {football_normalization, 12}, {0x800A0600u, 0x3D00}}};
constexpr std::size_t regions_size = 168 * 4 + 40 + 12 + 0x3D00;

void save_regions(std::uint8_t* out) {
    for (const Region& region : regions) {
        std::memcpy(out, ram() + (region.address - base), region.size);
        out += region.size;
    }
}

// What the stage saw.
struct Seen {
    bool called = false;
    std::uint32_t source = 0;
    std::uint64_t sp = 0;
};
Seen seen;

void stage(std::uint8_t* rdram, guest_context* ctx) {
    seen.called = true;
    std::uint32_t source;
    std::memcpy(&source, rdram + (static_cast<std::uint32_t>(ctx->r4) + 0x24 - base), 4);
    seen.source = source;
    seen.sp = ctx->r29;
    // The stage writes its own frame below its stack pointer.
    std::memset(rdram + (static_cast<std::uint32_t>(ctx->r29) - 64 - base), 0xEE, 64);
}

// The values the checks compare against, so that inputs reach the deeper ones.
constexpr const std::array<std::uint16_t, 6>& profile0 = test_support::football_profiles[0];
constexpr const std::array<std::uint16_t, 6>& normalization = test_support::football_normalization_values;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t flags = in.u8();
    const unsigned port = in.u8() & 3;
    const std::uint32_t record = football_records + football_record_size * port;

    guest_context ctx{};
    // a0: the port's record unless the input says otherwise; sp likewise inside the stack.
    ctx.r4 = (flags & 1) ? (std::uint64_t{in.u32()} << 32 | in.u32()) : (0xFFFFFFFF00000000ull | record);
    ctx.r29 = (flags & 2) ? (std::uint64_t{in.u32()} << 32 | in.u32())
                          : (0xFFFFFFFF00000000ull | (0x800A06F8u + 8 * (in.u16() % 0x7C5)));
    const std::uint16_t held = in.u16();
    const std::uint16_t pressed = (flags & 4) ? in.u16() : static_cast<std::uint16_t>(held & in.u16());
    std::array<kesvara::PhysicalControl, 8> bindings{};
    for (std::size_t i = 0; i < 8; ++i)
        bindings[i] = static_cast<kesvara::PhysicalControl>((flags & 8) ? in.u8() : (i + in.u8() % 2) % 8);
    if ((flags & 8) == 0 && bindings[0] == bindings[1]) bindings = {};

    for (const Region& region : regions) std::memset(ram() + (region.address - base), 0, region.size);
    for (unsigned p = 0; p < 4; ++p) {
        set_word(football_records + football_record_size * p + 0x24, football_samples + 10 * p);
        for (std::uint32_t i = 0; i < 6; ++i) set_half(football_records + football_record_size * p + 0x72 + 2 * i, profile0[i]);
    }
    for (std::uint32_t i = 0; i < 6; ++i) set_half(football_normalization + 2 * i, normalization[i]);
    if (flags & 16) set_word(record + 0x24, in.u32());
    if (flags & 32)
        for (std::uint32_t i = 0; i < 6; ++i) set_half(record + 0x72 + 2 * i, in.u16());
    if (flags & 64) set_half(football_normalization + 2 * (in.u8() % 6), in.u16());
    for (std::uint32_t i = 0; i < 10; i += 2) set_half(football_samples + 10 * port + i, in.u16());

    // The regions a translated call lends, as they were.
    const auto sp = static_cast<std::uint32_t>(ctx.r29);
    const bool stack_in_ram = sp >= base + 32 && sp < base + ram_size;
    std::array<std::uint8_t, 32> below{};
    if (stack_in_ram) std::memcpy(below.data(), ram() + (sp - 32 - base), 32);
    const std::uint32_t source_before = word(record + 0x24);
    const guest_context ctx_before = ctx;
    static std::array<std::uint8_t, regions_size> copy;
    save_regions(copy.data());

    seen = {};
    const bool applied = kesvara::apply_pal_football_input({ram(), ram_size}, ctx, held, pressed, bindings, stage);
    const kesvara::PalFootballInputResult result = kesvara::pal_football_input_result();

    if (applied != (result == kesvara::PalFootballInputResult::applied)) std::abort();
    if (applied != seen.called) std::abort();
    if (std::memcmp(&ctx, &ctx_before, sizeof ctx) != 0) std::abort();
    if (applied) {
        if (seen.source != sp - 16 || seen.sp != (0xFFFFFFFF00000000ull | (sp - 32))) std::abort();
        if (std::memcmp(below.data(), ram() + (sp - 32 - base), 32) != 0) std::abort();
        if (word(record + 0x24) != source_before) std::abort();
    } else {
        static std::array<std::uint8_t, regions_size> after;
        save_regions(after.data());
        if (copy != after) std::abort();
    }

    // The trace of the call's situation, on any port number and result.
    kesvara::trace_pal_football_stage({ram(), ram_size}, ctx, in.u8() % 6, in.u32(),
                                      static_cast<std::uint32_t>(ctx.r4), in.u32(), (flags & 1) != 0,
                                      static_cast<kesvara::ControllerScheme>(in.u8()),
                                      static_cast<kesvara::PalFootballInputResult>(in.u8() % 16));
    return 0;
}
