// The copy of the game's debug text to standard error.
#include "kesvara/debug_console.hpp"

#include <cstddef>
#include <cstring>
#include <mutex>

namespace kesvara {
namespace {

constexpr std::uint32_t chunk_bytes = 1024;
constexpr std::uint64_t ram_end = 0x80800000u;

std::mutex console_mutex;

// Copies `count` guest bytes from physical `base` in guest byte order: byte
// by byte up to a word boundary, then whole words reversed, then the rest.
void copy_guest_bytes(unsigned char* out, const std::uint8_t* rdram, std::uint32_t base, std::uint32_t count) {
    std::uint32_t i = 0;
    for (; i < count && ((base + i) & 3u) != 0; ++i) out[i] = rdram[(base + i) ^ 3u];
    // Two words at a time: each word's bytes reversed, the words kept in place.
    for (; count - i >= 8; i += 8) {
        std::uint64_t pair;
        std::memcpy(&pair, rdram + base + i, 8);
        pair = __builtin_bswap64(pair);
        pair = (pair << 32) | (pair >> 32);
        std::memcpy(out + i, &pair, 8);
    }
    for (; count - i >= 4; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, rdram + base + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out + i, &word, 4);
    }
    for (; i < count; ++i) out[i] = rdram[(base + i) ^ 3u];
}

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
        copy_guest_bytes(chunk, rdram, base, count);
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
