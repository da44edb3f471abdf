// What every drawer and the menu sounds share when they call the game's own
// routines from inside a hooked game call: the check of the caller's context,
// the call copy with its odd-register base re-pointed into it, the borrowed
// guest stack given back on every exit, guest writes by the memory rule, and
// the display-list branch over embedded data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "guest/guest.h"
#include "kesvara/guest_span.hpp"

namespace kesvara::drawing {

// The guest stack the hooks run on: the top, and the lowest stack pointer that
// leaves `borrow` bytes below it inside the stack.
inline constexpr std::uint32_t stack_top = 0x800A42D8u;
inline constexpr std::uint32_t stack_floor = 0x800A02D8u;

// Words the drawers read and write.
inline constexpr std::uint32_t gfx_head_word = 0x8009E0C8u;
inline constexpr std::uint32_t screen_word = 0x8009E02C;
inline constexpr std::uint32_t current_texture_word = 0x80076CA4u;
inline constexpr std::uint32_t branch_command = 0xDE010000u;

// The byte offset of the context's odd-register base from f0, or -1 when it
// is null; nothing when it points elsewhere than at a multiple of 4 within
// the first 252 bytes of f0 to f31.
inline std::optional<std::ptrdiff_t> odd_register_offset(const guest_context& ctx) {
    if (ctx.f_odd == nullptr) return -1;
    const auto base = reinterpret_cast<std::uintptr_t>(&ctx.f0);
    const auto at = reinterpret_cast<std::uintptr_t>(ctx.f_odd);
    if (at < base || at - base > 252 || (at - base) % 4 != 0) return std::nullopt;
    return static_cast<std::ptrdiff_t>(at - base);
}

// The low 32 bits of the stack pointer when they lie in the stack with
// `borrow` bytes below them and are a multiple of 8.
inline std::optional<std::uint32_t> borrowing_stack_pointer(const guest_context& ctx, std::uint32_t borrow) {
    const auto sp = static_cast<std::uint32_t>(ctx.r29);
    if (sp < stack_floor + borrow || sp > stack_top || sp % 8 != 0) return std::nullopt;
    return sp;
}

inline std::uint64_t sign_extended(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// A copy of the caller's context for calling a game routine: the odd-register
// base (at `odd_offset` from f0, or none) points into the copy itself.
inline void copy_for_call(guest_context& copy, const guest_context& ctx, std::ptrdiff_t odd_offset) {
    // In 32-byte pieces, which the compiler keeps as plain vector moves: a
    // string-move instruction's start-up costs more than the whole copy.
    static_assert(sizeof(guest_context) % 32 == 0);
    auto* to = reinterpret_cast<unsigned char*>(&copy);
    const auto* from = reinterpret_cast<const unsigned char*>(&ctx);
#pragma GCC unroll 17
    for (std::size_t i = 0; i < sizeof copy; i += 32) std::memcpy(to + i, from + i, 32);
    if (odd_offset >= 0)
        copy.f_odd = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&copy.f0) + odd_offset);
}

// Calls game routines from inside a hooked call: each on a fresh copy of the
// caller's context (see copy_for_call) with a0, a1 and the stack pointer
// `stack` set.
class RoutineCall {
public:
    RoutineCall(GuestRam ram, const guest_context& ctx, std::ptrdiff_t odd_offset, std::uint32_t stack)
        : ram_(ram), ctx_(ctx), odd_offset_(odd_offset), stack_(stack) {}
    void operator()(guest_function* fn, std::uint32_t a0, std::uint32_t a1) {
        copy_for_call(copy_, ctx_, odd_offset_);
        copy_.r4 = sign_extended(a0);
        copy_.r5 = sign_extended(a1);
        copy_.r29 = sign_extended(stack_);
        fn(ram_.data(), &copy_);
    }

private:
    GuestRam ram_;
    const guest_context& ctx_;
    std::ptrdiff_t odd_offset_;
    std::uint32_t stack_;
    guest_context copy_;
};

// The guest stack's `Size` bytes below sp, copied aside when the loan opens
// and copied back when it ends, also when it ends by an exception. The range
// is whole words, so the bytes move as they lie in memory.
template <std::uint32_t Size>
class StackLoan {
public:
    StackLoan(GuestRam ram, std::uint32_t sp) : at_(ram.data() + (sp - Size - guest_ram_base)) {
        std::memcpy(saved_.data(), at_, Size);
    }
    ~StackLoan() { std::memcpy(at_, saved_.data(), Size); }
    StackLoan(const StackLoan&) = delete;
    StackLoan& operator=(const StackLoan&) = delete;

private:
    std::uint8_t* at_;
    std::array<std::uint8_t, Size> saved_;
};

inline void put_byte(GuestRam ram, std::uint32_t address, std::uint8_t value) {
    ram[(address ^ 3u) - guest_ram_base] = value;
}
inline void put_half(GuestRam ram, std::uint32_t address, std::uint16_t value) {
    std::memcpy(ram.data() + ((address ^ 2u) - guest_ram_base), &value, 2);
}
inline void put_word(GuestRam ram, std::uint32_t address, std::uint32_t value) { set_span_word(ram, address, value); }
inline void put_f32(GuestRam ram, std::uint32_t address, float value) { set_span_f32(ram, address, value); }
// Bytes in guest order from `address` on.
inline void put_bytes(GuestRam ram, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if ((address | bytes.size()) % 4 == 0) {
        for (std::size_t i = 0; i < bytes.size(); i += 4)
            put_word(ram, address + static_cast<std::uint32_t>(i),
                     std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                         std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) put_byte(ram, address + static_cast<std::uint32_t>(i), bytes[i]);
}

// Lays a branch at `head` over the data from head + 8 up to `data_end`: the
// branch target (the first multiple of 8 at or after data_end) becomes the
// display-list head, which is returned.
inline std::uint32_t branch_over(GuestRam ram, std::uint32_t head, std::uint32_t data_end) {
    const std::uint32_t target = (data_end + 7u) & ~7u;
    put_word(ram, head, branch_command);
    put_word(ram, head + 4, target);
    put_word(ram, gfx_head_word, target);
    return target;
}

// A colour of the artwork as the game's 16-bit colour: 5 bits each of red,
// green and blue, the lowest bit set when the colour is not transparent.
inline std::uint16_t reduced_color(std::uint32_t rgba) {
    const std::uint32_t r = rgba >> 27, g = (rgba >> 19) & 0x1F, b = (rgba >> 11) & 0x1F;
    return static_cast<std::uint16_t>(r << 11 | g << 6 | b << 1 | ((rgba & 0xFF) != 0 ? 1 : 0));
}

// A 16 x 16 tile of 4-bit palette indices (one a pixel) packed two pixels a
// byte, high nibble first, into the 128 bytes from `address` on.
inline void put_packed_tile(GuestRam ram, std::uint32_t address, std::span<const std::uint8_t, 256> pixels) {
    std::array<std::uint8_t, 128> packed;
    for (std::size_t j = 0; j < 128; ++j)
        packed[j] = static_cast<std::uint8_t>(pixels[2 * j] << 4 | (pixels[2 * j + 1] & 0x0F));
    put_bytes(ram, address, packed);
}

// Where a sprite and the records its image is loaded through lie in the
// borrowed stack below `sp`.
struct SpriteRecords {
    std::uint32_t sprite, image, tile, load;
};
inline SpriteRecords sprite_records(std::uint32_t sp) { return {sp - 0x2E0, sp - 0x2A0, sp - 0x280, sp - 0x260}; }

// A sprite drawn from a packed 16 x 16 tile at `image` with the 16-colour
// palette at `palette`: its mode word, its place on the screen and its scale.
struct TileSprite {
    std::uint32_t image, palette, mode;
    std::uint16_t x, y;
    float scale_x, scale_y;
};

// Draws `tile` by the game's own routines: the sprite is set up, the image
// attached through its records (the current texture word pointing at the
// image record for that call only), its fields set and the sprite drawn.
inline void draw_tile_sprite(GuestRam ram, RoutineCall& call, guest_function* initialize, guest_function* attach,
                             guest_function* draw, const SpriteRecords& at, const TileSprite& tile) {
    call(initialize, at.sprite, 0);
    put_word(ram, at.image, 0x00100010u);
    put_word(ram, at.image + 4, 0x01000000u);
    put_word(ram, at.image + 8, tile.image);
    put_word(ram, at.tile, 0x90101000u);
    put_word(ram, at.tile + 4, 0);
    put_word(ram, at.tile + 8, 0);
    put_word(ram, at.load, 0x00720000u);
    put_word(ram, at.load + 4, 0x08000000u);
    put_word(ram, at.load + 8, at.tile);
    const std::uint32_t kept = span_word(ram, current_texture_word);
    put_word(ram, current_texture_word, at.image);
    call(attach, at.sprite, at.load);
    put_word(ram, current_texture_word, kept);
    put_byte(ram, at.sprite + 0x04, 1);
    put_word(ram, at.sprite + 0x08, tile.mode);
    put_byte(ram, at.sprite + 0x0C, 0x0F);
    put_half(ram, at.sprite + 0x20, tile.x);
    put_half(ram, at.sprite + 0x24, tile.y);
    put_f32(ram, at.sprite + 0x28, tile.scale_x);
    put_f32(ram, at.sprite + 0x2C, tile.scale_y);
    put_word(ram, at.sprite + 0x34, tile.palette);
    call(draw, at.sprite, 0);
}

// Ends the program through the fatal path: a stop that the checks made
// before drawing should have ruled out.
[[noreturn]] void stop_drawing(const char* message);

}  // namespace kesvara::drawing
