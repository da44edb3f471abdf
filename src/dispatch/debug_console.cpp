// The copy of the game's debug text to standard error.
#include "kesvara/debug_console.hpp"

#include <cstddef>
#include <mutex>

namespace kesvara {
namespace {

constexpr std::uint32_t chunk_bytes = 1024;
constexpr std::uint64_t ram_end = 0x80800000u;

std::mutex console_mutex;

}  // namespace

bool debug_console_write_bytes(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length,
                               std::FILE* out) {
    if (rdram == nullptr || out == nullptr || (address & 0x80000000u) == 0 ||
        std::uint64_t{address} + length > ram_end) {
        return false;
    }
    std::lock_guard lock(console_mutex);
    // The guest byte at physical p is the host byte at p with its two low bits
    // inverted.
    const std::uint32_t physical = address & 0x1FFFFFFFu;
    unsigned char chunk[chunk_bytes];
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t count = length - done < chunk_bytes ? length - done : chunk_bytes;
        const std::uint32_t base = physical + done;
        for (std::uint32_t i = 0; i < count; ++i) chunk[i] = rdram[(base + i) ^ 3u];
        if (std::fwrite(chunk, 1, count, out) < count) return false;
        done += count;
    }
    if (std::fflush(out) != 0) return false;
    return std::ferror(out) == 0;
}

void debug_console_callback(std::uint8_t* rdram, guest_context* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r5);
    const auto length = static_cast<std::uint32_t>(ctx->r6);
    ctx->r2 = debug_console_write_bytes(rdram, address, length, stderr) ? 1 : 0;
}

}  // namespace kesvara
