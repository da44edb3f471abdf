/*
 * Backs the runtime's view of guest memory, registers and faults with host code. A single mapping
 * holds the guest address space, and the copy, fill and string routines reach it through the
 * inline accessors, which hide the word-swapped byte order. A register record must pass through
 * reset_context before odd single registers are used, because they are reached through a pointer
 * stored in the record. Faults raised by translated code are formatted here and end in one shared
 * exit.
 */
#include <sys/mman.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "guest/fatal.hpp"
#include "guest/guest_memory.hpp"

namespace runtime {

void fatal_stdout_exit(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    // Other host threads may still be running guest code: no static destructors.
    std::_Exit(1);
}

// Stores the stream so that read_u8 at address + i returns bytes[i], whatever the alignment; an
// empty span writes nothing.
void copy_to_guest(std::uint8_t* rdram, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    // Leading bytes up to a word boundary, then whole words, then the tail.
    for (; i < n && ((address + i) & 3u) != 0; ++i) write_u8(rdram, address + static_cast<std::uint32_t>(i), bytes[i]);
    for (; i + 4 <= n; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + i, 4);
        // Stream bytes 12 34 56 78 load as 0x78563412 on a little-endian host and are swapped to
        // 0x12345678, the value the guest expects from a word load.
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        write_u32(rdram, address + static_cast<std::uint32_t>(i), w);
    }
    for (; i < n; ++i) write_u8(rdram, address + static_cast<std::uint32_t>(i), bytes[i]);
}

void copy_from_guest(const std::uint8_t* rdram, std::uint32_t address, std::span<std::uint8_t> out) {
    std::size_t i = 0;
    const std::size_t n = out.size();
    for (; i < n && ((address + i) & 3u) != 0; ++i) out[i] = read_u8(rdram, address + static_cast<std::uint32_t>(i));
    for (; i + 4 <= n; i += 4) {
        std::uint32_t w = read_u32(rdram, address + static_cast<std::uint32_t>(i));
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        std::memcpy(out.data() + i, &w, 4);
    }
    for (; i < n; ++i) out[i] = read_u8(rdram, address + static_cast<std::uint32_t>(i));
}

void fill_guest(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) write_u8(rdram, address + static_cast<std::uint32_t>(i), value);
}

std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address, std::size_t max_length) {
    std::string text;
    for (std::size_t i = 0; i < max_length; ++i) {
        char c = static_cast<char>(read_u8(rdram, address + static_cast<std::uint32_t>(i)));
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

// Needs text.size() + 1 bytes of guest room; empty text still writes the terminator.
void write_guest_string(std::uint8_t* rdram, std::uint32_t address, std::string_view text) {
    copy_to_guest(rdram, address, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    write_u8(rdram, address + static_cast<std::uint32_t>(text.size()), 0);
}

// f_odd points into the record itself, so a bytewise copy of a record still refers to the source's
// registers until f_odd is set again.
void reset_context(guest_context* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
    // FR = 0: odd single registers are the high words of the even slots.
    ctx->f_odd = &ctx->f0.u32l + 1;
}

std::uint8_t* reserve_guest_memory() {
    // PROT_NONE makes an access beyond the first 512 MiB fault instead of reaching unrelated host
    // memory.
    void* base = mmap(nullptr, guest_reservation_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    if (mprotect(base, guest_window_size, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, guest_reservation_size);
        return nullptr;
    }
    return static_cast<std::uint8_t*>(base);
}

// Null counts as released, so a failed reservation can be passed straight in.
bool release_guest_memory(std::uint8_t* rdram) {
    return rdram == nullptr || munmap(rdram, guest_reservation_size) == 0;
}

}  // namespace runtime

extern "C" {

void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    char line[512];
    std::snprintf(line, sizeof line, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram,
                  jtbl);
    runtime::fatal_stdout_exit(line);
}

void do_break(uint32_t vram) {
    char line[128];
    std::snprintf(line, sizeof line, "Encountered break at original vram 0x%08X\n", vram);
    runtime::fatal_stdout_exit(line);
}

gpr cop0_status_read(guest_context* ctx) { return runtime::sign_extend(ctx->cop0_status); }

// FR is the one bit that may change; a difference in any other bit ends the process before the new
// value is stored.
void cop0_status_write(guest_context* ctx, gpr value) {
    const auto new_value = static_cast<uint32_t>(value);
    uint32_t changed = new_value ^ ctx->cop0_status;
    if (changed & COP0_STATUS_FR) {
        if (new_value & COP0_STATUS_FR) {
            // With FR = 1, register 3 is f_odd[4], 16 bytes past f1 and so the low word of f3;
            // with FR = 0 the same index lands on the high word of f2.
            ctx->f_odd = &ctx->f1.u32l;
            ctx->fr_mode = 1;
        } else {
            ctx->f_odd = &ctx->f0.u32l + 1;
            ctx->fr_mode = 0;
        }
        changed &= ~COP0_STATUS_FR;
    }
    if (changed != 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Unhandled status register bits changed: 0x%08X\n", changed);
        runtime::fatal_stdout_exit(line);
    }
    ctx->cop0_status = new_value;
}

void osGetMemSize_hle(uint8_t*, guest_context* ctx) { ctx->r2 = runtime::guest_ram_size; }

}  // extern "C"
