// Guest memory for the tests of drawing through the game's own routines: a
// real guest reservation seen as the console's 8 MiB, the game state the
// drawers check (display-list buffer and head, screen record, guest stack
// filled with random bytes), synthetic code bytes at the proved ranges and
// the profile entries of their digests. Needs kesvara_guest_span and base.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/profile_entry.hpp"
#include "support/guest_memory.hpp"

namespace test_support {

class DrawingGuest {
public:
    static constexpr std::uint32_t buffer = 0x800D0320u;
    static constexpr std::uint32_t screen = 0x8013B418u;

    DrawingGuest() {
        head(buffer + 8);
        set_word(0x800A4AA4u, buffer);
        set_word(0x8009E02Cu, screen);
        set_byte(screen + 0x12, 0);
        set_word(screen + 0x14, 0x014000F0u);
        set_word(screen + 0x18, 0x802E2000u);
        fill_random(0x800A0000u, 0x4400, 1);
    }

    std::span<std::uint8_t> ram() { return {memory_.rdram(), kesvara::guest_ram_bytes}; }
    std::uint8_t* rdram() { return memory_.rdram(); }
    std::vector<std::uint8_t> snapshot() { return {ram().begin(), ram().end()}; }

    std::uint32_t word(std::uint32_t address) { return kesvara::span_word(ram(), address); }
    std::uint16_t half(std::uint32_t address) { return kesvara::span_half(ram(), address); }
    std::uint8_t byte(std::uint32_t address) { return kesvara::span_byte(ram(), address); }
    void set_word(std::uint32_t address, std::uint32_t value) { kesvara::set_span_word(ram(), address, value); }
    void set_half(std::uint32_t address, std::uint16_t value) {
        std::memcpy(rdram() + ((address ^ 2u) - 0x80000000u), &value, 2);
    }
    void set_byte(std::uint32_t address, std::uint8_t value) { rdram()[(address ^ 3u) - 0x80000000u] = value; }
    void head(std::uint32_t value) { set_word(0x8009E0C8u, value); }
    std::uint32_t head() { return word(0x8009E0C8u); }

    // Random bytes over a guest range, by seed.
    void fill_random(std::uint32_t address, std::uint32_t length, std::uint32_t seed) {
        std::mt19937 random(seed);
        for (std::uint32_t i = 0; i < length; ++i) set_byte(address + i, static_cast<std::uint8_t>(random()));
    }
    std::vector<std::uint8_t> bytes(std::uint32_t address, std::uint32_t length) {
        std::vector<std::uint8_t> out(length);
        for (std::uint32_t i = 0; i < length; ++i) out[i] = byte(address + i);
        return out;
    }
    void put(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) set_byte(address + static_cast<std::uint32_t>(i), bytes[i]);
    }

    // Synthetic code at a proved range and the profile entry of its digest.
    kesvara::ProfileDigest prove(std::uint32_t address, std::uint32_t length, std::uint32_t seed) {
        fill_random(address, length, seed);
        return digest(address, length);
    }
    // The profile entry of the bytes a range holds now.
    kesvara::ProfileDigest digest(std::uint32_t address, std::uint32_t length) {
        return {true, address, length, base::sha256(bytes(address, length))};
    }

private:
    GuestMemory memory_;
};

// A guest context of a hooked call: stack pointer sp, the odd-register base
// at f0 + 4 (paired registers, pointing into `ctx` itself), some registers set.
inline void hooked_context(guest_context& ctx, std::uint32_t sp) {
    reset_call_context(ctx);
    ctx.r29 = runtime::sign_extend(sp);
    for (int i = 0; i < 32; ++i) (&ctx.f0)[i].u64 = 0x1111111111111111ull * static_cast<unsigned>(i % 15 + 1);
    ctx.r2 = 0x1234;
    ctx.r31 = runtime::sign_extend(0x80001234u);
}

// A game routine's own mess: its frame below its stack pointer, its result and
// return registers, and odd and even floating registers through the context.
inline void dirty_frame(std::uint8_t* rdram, guest_context* ctx, std::uint32_t frame) {
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    volatile std::uint8_t* at = rdram + (sp - frame - 0x80000000u);
    for (std::uint32_t i = 0; i < frame; ++i) at[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    ctx->r2 = 0xDEAD;
    ctx->r31 = 0;
    ctx->f2.u64 = ~0ull;
    if (ctx->f_odd != nullptr) ctx->f_odd[0] = 0xFEEDFACEu;
}

}  // namespace test_support
