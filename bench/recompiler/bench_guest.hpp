// What the recompiler benchmarks share: the bench kernels compiled for the
// host, their translated C, and the bench program in a guest-memory
// reservation. Each benchmark program includes this from its one source file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

namespace native {
#include "guest/bench_kernels.c"
}

extern "C" {
void bench_kernels_crc32(uint8_t* rdram, guest_context* ctx);
void bench_kernels_sort(uint8_t* rdram, guest_context* ctx);
void bench_kernels_matrix_multiply(uint8_t* rdram, guest_context* ctx);
void bench_kernels_copy_bytes(uint8_t* rdram, guest_context* ctx);
void bench_kernels_interpret(uint8_t* rdram, guest_context* ctx);
}

namespace bench {

using test_support::read_bytes;

// The bench program's image at its link address in a fresh reservation.
struct GuestMemory {
    explicit GuestMemory(const std::vector<std::uint8_t>& binary) : rdram(memory.rdram()) {
        test_support::load_big_endian_image(rdram, 0x80000400u, binary);
    }
    // Calls a function with two word arguments in fresh registers; returns v0.
    std::int32_t call(guest_function* f, std::uint32_t a0, std::uint32_t a1 = 0) {
        test_support::reset_call_context(ctx);
        ctx.r4 = runtime::sign_extend(a0);
        ctx.r5 = runtime::sign_extend(a1);
        f(rdram, &ctx);
        return std::int32_t(ctx.r2);
    }
    test_support::GuestMemory memory;
    std::uint8_t* rdram;
    guest_context ctx{};
};

}  // namespace bench
