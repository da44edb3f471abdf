// Guest memory and register access for native code. Guest memory holds 32-bit
// words in host byte order at their aligned guest addresses, so a byte lives at
// A XOR 3 and a halfword at A XOR 2. Every native reader and writer of guest
// state goes through these helpers so that the rule lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "guest/guest.h"

namespace runtime {

// Start of the console's cached window; byte offset 0 of the reservation.
inline constexpr std::uint32_t guest_base = 0x80000000u;
// The console's RAM as the game sees it.
inline constexpr std::uint32_t guest_ram_size = 0x800000u;
// Readable and writable part of the reservation, and the whole reservation.
inline constexpr std::size_t guest_window_size = 0x20000000u;
inline constexpr std::size_t guest_reservation_size = 0x100000000ull;

// True when [address, address + size) lies inside the readable and writable window.
constexpr bool in_guest_window(std::uint32_t address, std::uint64_t size) {
    return address >= guest_base && std::uint64_t{address - guest_base} + size <= guest_window_size;
}

// Byte offset of a 32-bit guest address inside the reservation.
constexpr std::uint32_t guest_offset(std::uint32_t address) { return address - guest_base; }

// A 32-bit value sign-extended to a register.
constexpr gpr sign_extend(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// The guest address (32 bits) of a host pointer into guest memory.
inline std::uint32_t guest_address_of(const std::uint8_t* rdram, const void* host) {
    return guest_base + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(host) - rdram);
}

// Host pointer of an aligned guest word.
inline std::uint8_t* guest_pointer(std::uint8_t* rdram, std::uint32_t address) {
    return rdram + guest_offset(address);
}
inline const std::uint8_t* guest_pointer(const std::uint8_t* rdram, std::uint32_t address) {
    return rdram + guest_offset(address);
}

inline std::uint32_t read_u32(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, rdram + guest_offset(address), 4);
    return v;
}
inline void write_u32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(rdram + guest_offset(address), &value, 4);
}
inline std::uint16_t read_u16(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint16_t v;
    std::memcpy(&v, rdram + guest_offset(address ^ 2u), 2);
    return v;
}
inline void write_u16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value) {
    std::memcpy(rdram + guest_offset(address ^ 2u), &value, 2);
}
inline std::uint8_t read_u8(const std::uint8_t* rdram, std::uint32_t address) {
    return rdram[guest_offset(address ^ 3u)];
}
inline void write_u8(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value) {
    rdram[guest_offset(address ^ 3u)] = value;
}
// A doubleword: the high word at the lower address.
inline std::uint64_t read_u64(const std::uint8_t* rdram, std::uint32_t address) {
    return (std::uint64_t{read_u32(rdram, address)} << 32) | read_u32(rdram, address + 4);
}
inline void write_u64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    write_u32(rdram, address, static_cast<std::uint32_t>(value >> 32));
    write_u32(rdram, address + 4, static_cast<std::uint32_t>(value));
}
inline float read_f32(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t bits = read_u32(rdram, address);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline void write_f32(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    write_u32(rdram, address, bits);
}

// Copies a byte stream (in the console's byte order) into guest memory and back.
void copy_to_guest(std::uint8_t* rdram, std::uint32_t address, std::span<const std::uint8_t> bytes);
void copy_from_guest(const std::uint8_t* rdram, std::uint32_t address, std::span<std::uint8_t> out);
void fill_guest(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value, std::size_t count);

// A NUL-terminated guest string, read up to max_length bytes.
std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address, std::size_t max_length = 0x10000);
// Writes the text and a terminating NUL.
void write_guest_string(std::uint8_t* rdram, std::uint32_t address, std::string_view text);

// General register n of a record.
inline gpr& reg(guest_context* ctx, unsigned n) { return (&ctx->r0)[n]; }
inline gpr reg(const guest_context* ctx, unsigned n) { return (&ctx->r0)[n]; }

// The n-th 32-bit argument of the o32 convention: a0-a3, then the guest stack
// from sp + 0x10.
inline std::uint32_t arg_u32(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) {
    if (n < 4) return static_cast<std::uint32_t>(reg(ctx, 4 + n));
    return read_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + 0x10u + 4u * (n - 4));
}
inline std::int32_t arg_s32(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) {
    return static_cast<std::int32_t>(arg_u32(rdram, ctx, n));
}
// A 32-bit result in v0, sign-extended.
inline void set_result(guest_context* ctx, std::uint32_t value) { ctx->r2 = sign_extend(value); }

// Single-precision register n, following the record's FR mode for odd registers.
inline std::uint32_t& fpr_word(guest_context* ctx, unsigned n) {
    if (n & 1u) return ctx->f_odd[(n - 1) * 2];
    return (&ctx->f0)[n].u32l;
}
inline float fpr_float(guest_context* ctx, unsigned n) {
    float f;
    std::memcpy(&f, &fpr_word(ctx, n), 4);
    return f;
}

// A zeroed record in the console's default layout (FR = 0).
void reset_context(guest_context* ctx);

// Reserves the 4 GiB guest address space with its first 512 MiB readable and
// writable; null on failure. Fresh memory reads as zero.
std::uint8_t* reserve_guest_memory();
// False when the system refused to unmap it.
bool release_guest_memory(std::uint8_t* rdram);

}  // namespace runtime
