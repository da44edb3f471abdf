// RSP task bridge: loads a task into data memory the way the console's boot
// microcode does and runs its translated microcode; fills the reciprocal
// tables; holds the out-of-line vector operations.
#include "rsp_microcode.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "guest/guest_memory.hpp"

alignas(16) std::uint8_t dmem[0x1000];
std::uint16_t rspReciprocals[512];
std::uint16_t rspInverseSquareRoots[512];

namespace runtime::rsp {

namespace {

callbacks_t rsp_callbacks{};

// The microcode data segment is addressed in the physical 16 MiB space, on a
// multiple of 8, and read through KSEG0.
constexpr std::uint32_t data_segment_address(std::uint32_t ucode_data) {
    return (ucode_data & 0xFFFFF8u) | 0x80000000u;
}

}  // namespace

void set_callbacks(const callbacks_t& callbacks) { rsp_callbacks = callbacks; }

void constants_init() {
    rspReciprocals[0] = 0xFFFF;
    for (std::uint64_t k = 1; k < 512; ++k) {
        const std::uint64_t value = (((std::uint64_t{1} << 34) / (512 + k)) + 1) >> 8;
        rspReciprocals[k] = static_cast<std::uint16_t>(value);
    }

    // b is the largest integer from 0x20000 up with b * b * m < 2^44, that is
    // b * b <= (2^44 - 1) / m (rounded down).
    constexpr std::uint64_t limit = (std::uint64_t{1} << 44) - 1;
    for (std::uint64_t i = 0; i < 512; ++i) {
        const std::uint64_t m = (512 + i) >> (i & 1);
        const std::uint64_t square_bound = limit / m;
        auto b = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(square_bound)));
        while (b * b > square_bound) --b;
        while ((b + 1) * (b + 1) <= square_bound) ++b;
        if (b < 0x20000) b = 0x20000;
        rspInverseSquareRoots[i] = static_cast<std::uint16_t>(b >> 1);
    }
}

bool run_task(std::uint8_t* rdram, const OSTask* task) {
    microcode_t* microcode =
        rsp_callbacks.microcode_for_task != nullptr ? rsp_callbacks.microcode_for_task(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }

    // The task record, word for word, at the top of data memory.
    std::memcpy(dmem + task_record_address, task, sizeof(OSTask));

    // The start of the data segment over the rest. Source and destination both
    // keep 32-bit words in host order and the source is word aligned, so the
    // byte-for-byte load is a plain copy of whole words.
    const std::uint32_t segment = data_segment_address(task->ucode_data);
    std::memcpy(dmem, runtime::guest_pointer(rdram, segment), data_segment_load_size);

    const int exit_reason = microcode(rdram, task->ucode);
    if (exit_reason == exit_finished) return true;
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
    return false;
}

}  // namespace runtime::rsp

namespace {

// For each selector, the source byte of every destination byte (host lanes).
using ShuffleTable = std::array<std::array<std::uint8_t, 16>, 16>;

ShuffleTable build_shuffle_table() {
    ShuffleTable table{};
    for (unsigned e = 0; e < 16; ++e) {
        for (unsigned i = 0; i < 8; ++i) {
            unsigned source;
            if (e < 2) {
                source = i;
            } else if (e == 2) {
                source = i & 6u;
            } else if (e == 3) {
                source = i | 1u;
            } else if (e < 8) {
                source = (i < 4 ? 0u : 4u) + (e - 4);
            } else {
                source = e - 8;
            }
            // Element n is host lane 7 - n.
            const unsigned lane = 7 - i;
            const unsigned source_lane = 7 - source;
            table[e][2 * lane] = static_cast<std::uint8_t>(2 * source_lane);
            table[e][2 * lane + 1] = static_cast<std::uint8_t>(2 * source_lane + 1);
        }
    }
    return table;
}

const ShuffleTable& shuffle_table() {
    static const ShuffleTable table = build_shuffle_table();
    return table;
}

}  // namespace

RSP::r128 RSP::r128::operator()(unsigned e) const {
    const auto& control = shuffle_table()[e & 15u];
    r128 out;
#if defined(__SSSE3__)
    out.v = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(control.data())));
#else
    // Without byte shuffles: the table moves whole lanes, so gather lanes.
    std::uint16_t in[8], lanes[8];
    std::memcpy(in, &v, sizeof in);
    for (unsigned lane = 0; lane < 8; ++lane) lanes[lane] = in[control[2 * lane] >> 1];
    std::memcpy(&out.v, lanes, sizeof lanes);
#endif
    return out;
}

template void RSP::VMULF<14, false>(RSP::r128&, const RSP::r128&, const RSP::r128&);
template void RSP::VMACF<0, false>(RSP::r128&, const RSP::r128&, const RSP::r128&);
template void RSP::VMADN<8>(RSP::r128&, const RSP::r128&, const RSP::r128&);
