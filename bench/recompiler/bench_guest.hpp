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

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bench program's image at its link address in a fresh reservation.
struct GuestMemory {
    explicit GuestMemory(const std::vector<std::uint8_t>& binary) : rdram(runtime::reserve_guest_memory()) {
        for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
            runtime::write_u32(rdram, 0x80000400u + std::uint32_t(i),
                               std::uint32_t(binary[i]) << 24 | std::uint32_t(binary[i + 1]) << 16 |
                                   std::uint32_t(binary[i + 2]) << 8 | binary[i + 3]);
        }
    }
    // Calls a function with two word arguments in fresh registers; returns v0.
    std::int32_t call(guest_function* f, std::uint32_t a0, std::uint32_t a1 = 0) {
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.r29 = runtime::sign_extend(0x80300000u);
        ctx.f_odd = &ctx.f0.u32l + 1;
        ctx.r4 = runtime::sign_extend(a0);
        ctx.r5 = runtime::sign_extend(a1);
        f(rdram, &ctx);
        return std::int32_t(ctx.r2);
    }
    std::uint8_t* rdram;
    guest_context ctx{};
};

}  // namespace bench
