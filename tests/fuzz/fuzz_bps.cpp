// Feeds fuzz input to the BPS patcher. The first byte picks how much of a
// fixed 256-byte image is the source; the rest is the patch. Each input runs
// twice: as given, and with the source and patch checksums in its footer made
// to match, so that mutations reach the actions instead of stopping at the
// checksum checks. Refusals must leave the output untouched and say why;
// successes must produce exactly what the footer promises.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "runtime/patcher.hpp"

namespace {

using namespace runtime::patcher;

std::array<std::uint8_t, 256> make_image() {
    std::array<std::uint8_t, 256> image{};
    std::uint32_t x = 1;
    for (auto& b : image) {
        x = x * 1664525u + 1013904223u;
        b = std::uint8_t(x >> 24);
    }
    return image;
}

const std::array<std::uint8_t, 256> image = make_image();

std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
    return std::uint32_t(v[at]) | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 |
           std::uint32_t(v[at + 3]) << 24;
}

void put_le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        v[at + i] = std::uint8_t(value >> (8 * i));
    }
}

// Declared target sizes that are legal but would only make the fuzzer slow.
bool target_too_slow(const std::vector<std::uint8_t>& patch) {
    std::size_t p = 4;
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    if (patch.size() < 4 || !read_number(patch, p, source_size) || !read_number(patch, p, target_size)) {
        return false;
    }
    return target_size > (1u << 20) && target_size <= max_target_size;
}

void check(std::span<const std::uint8_t> source, const std::vector<std::uint8_t>& patch) {
    const std::vector<std::uint8_t> before = {0xA5, 0x5A};
    std::vector<std::uint8_t> out = before;
    std::string error;
    const int result = patch_rom(source, patch, out, error);
    if (result == patch_ok) {
        if (!error.empty() || patch.size() < 12 || calculate_crc32(out) != le32(patch, patch.size() - 8) ||
            calculate_crc32(source) != le32(patch, patch.size() - 12)) {
            std::abort();
        }
    } else if ((result != patch_invalid && result != patch_wrong_source) || out != before || error.empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto source = std::span<const std::uint8_t>(image).first(data[0]);
    std::vector<std::uint8_t> patch(data + 1, data + size);
    if (target_too_slow(patch)) {
        return 0;
    }
    check(source, patch);
    if (patch.size() >= 16) {
        put_le32(patch, patch.size() - 12, calculate_crc32(source));
        put_le32(patch, patch.size() - 4, calculate_crc32(std::span(patch).first(patch.size() - 4)));
        check(source, patch);
    }
    return 0;
}
