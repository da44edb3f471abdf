// BPS patch applier. The patch comes from a mod, so nothing in it is trusted:
// positions, offsets and lengths are compared by subtraction against what is
// left (never by adding first), the declared target size is capped, and the
// output is never allowed to grow past it. The result is built in a vector of
// its own and only moved into the caller's output once every check, the three
// footer checksums included, has passed.
#include "runtime/patcher.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

namespace runtime::patcher {

namespace {

using bytes = std::span<const std::uint8_t>;

constexpr std::size_t footer_size = 12;
// "BPS1", three one-byte numbers and the footer.
constexpr std::size_t smallest_patch = 4 + 3 + footer_size;

// ---- CRC-32, slice-by-16 -------------------------------------------------

using crc_tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr crc_tables make_crc_tables() {
    crc_tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        }
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < 16; ++s) {
        for (std::size_t i = 0; i < 256; ++i) {
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
        }
    }
    return t;
}

constexpr crc_tables crc_table = make_crc_tables();

inline std::uint32_t load_le32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
}

// ---- Bounds helpers ------------------------------------------------------

// The output may never grow past the caller's limit nor past the largest
// image a patch may declare.
constexpr std::uint64_t effective_limit(std::uint64_t output_limit) {
    return std::min(output_limit, max_target_size);
}

// Makes room for `extra` more bytes. Grows geometrically for amortised
// appends, but never reserves past the limit, so a hostile length cannot
// make the vector allocate more than the limit allows.
bool make_room(std::vector<std::uint8_t>& out, std::uint64_t extra, std::uint64_t output_limit) {
    const std::uint64_t limit = effective_limit(output_limit);
    const std::uint64_t size = out.size();
    if (size > limit || extra > limit - size) {
        return false;
    }
    const std::uint64_t needed = size + extra;
    if (needed > out.capacity()) {
        const std::uint64_t doubled = std::uint64_t(out.capacity()) * 2;
        out.reserve(static_cast<std::size_t>(std::min(std::max(needed, doubled), limit)));
    }
    return true;
}

// offset + delta, refused when the result would fall below 0 or wrap.
bool offset_by(std::uint64_t offset, std::int64_t delta, std::uint64_t& result) {
    if (delta < 0) {
        // -(delta + 1) + 1 cannot overflow, even for the most negative value.
        const std::uint64_t back = std::uint64_t(-(delta + 1)) + 1;
        if (back > offset) {
            return false;
        }
        result = offset - back;
    } else {
        const std::uint64_t forward = std::uint64_t(delta);
        if (forward > std::numeric_limits<std::uint64_t>::max() - offset) {
            return false;
        }
        result = offset + forward;
    }
    return true;
}

// [offset, offset + length) lies inside a buffer of `size` bytes.
constexpr bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

// ---- Steps ----------------------------------------------------------------

bool read_number(bytes data, std::size_t& position, std::uint64_t& value) {
    std::uint64_t result = 0;
    std::uint64_t weight = 1;
    std::size_t p = position;
    for (;;) {
        if (p >= data.size()) {
            return false;
        }
        const std::uint8_t byte = data[p++];
        result += std::uint64_t(byte & 0x7Fu) * weight;
        if (byte & 0x80u) {
            break;
        }
        weight <<= 7;
        result += weight;
    }
    position = p;
    value = result;
    return true;
}

bool read_signed_number(bytes data, std::size_t& position, std::int64_t& value) {
    std::uint64_t n = 0;
    if (!read_number(data, position, n)) {
        return false;
    }
    const auto magnitude = static_cast<std::int64_t>(n >> 1);  // at most 2^63 - 1
    value = (n & 1u) ? -magnitude : magnitude;
    return true;
}

bool read_u32(bytes data, std::size_t& position, std::uint32_t& value) {
    if (!range_inside(position, 4, data.size())) {
        return false;
    }
    value = load_le32(data.data() + position);
    position += 4;
    return true;
}

bool do_source_read(bytes patch, bytes source, std::vector<std::uint8_t>& output, std::size_t& position,
                    std::uint64_t length, std::uint64_t output_limit) {
    const std::size_t at = output.size();
    if (!range_inside(at, length, source.size()) || !make_room(output, length, output_limit)) {
        return false;
    }
    output.insert(output.end(), source.begin() + at, source.begin() + at + length);
    return true;
}

bool do_target_read(bytes patch, bytes source, std::vector<std::uint8_t>& output, std::size_t& position,
                    std::uint64_t length, std::uint64_t output_limit) {
    if (!range_inside(position, length, patch.size()) || !make_room(output, length, output_limit)) {
        return false;
    }
    output.insert(output.end(), patch.begin() + position, patch.begin() + position + length);
    position += length;
    return true;
}

bool do_source_copy(bytes patch, bytes source, std::vector<std::uint8_t>& output, std::size_t& position,
                    std::uint64_t& source_offset, std::uint64_t length, std::uint64_t output_limit) {
    std::size_t p = position;
    std::int64_t delta = 0;
    std::uint64_t offset = 0;
    if (!read_signed_number(patch, p, delta) || !offset_by(source_offset, delta, offset) ||
        !range_inside(offset, length, source.size()) || !make_room(output, length, output_limit)) {
        return false;
    }
    output.insert(output.end(), source.begin() + offset, source.begin() + offset + length);
    position = p;
    source_offset = offset + length;
    return true;
}

bool do_target_copy(bytes patch, bytes source, std::vector<std::uint8_t>& output, std::size_t& position,
                    std::uint64_t& target_offset, std::uint64_t length, std::uint64_t output_limit) {
    std::size_t p = position;
    std::int64_t delta = 0;
    std::uint64_t offset = 0;
    if (!read_signed_number(patch, p, delta) || !offset_by(target_offset, delta, offset) ||
        offset >= output.size() || !make_room(output, length, output_limit)) {
        return false;
    }
    const std::size_t start = output.size();
    const std::size_t count = static_cast<std::size_t>(length);
    output.resize(start + count);
    std::uint8_t* const base = output.data();
    const std::size_t distance = start - static_cast<std::size_t>(offset);
    if (distance >= count) {
        std::memcpy(base + start, base + offset, count);
    } else {
        // A byte-by-byte forward copy from `offset` repeats the `distance`
        // bytes before `start`. Once `done` is a multiple of the period, the
        // bytes from `offset` on already hold distance + done bytes of that
        // pattern, so the copied run doubles on every pass.
        std::size_t done = 0;
        while (done < count) {
            const std::size_t chunk = std::min(count - done, distance + done);
            std::memcpy(base + start + done, base + offset, chunk);
            done += chunk;
        }
    }
    position = p;
    target_offset = offset + length;
    return true;
}

std::uint32_t calculate_crc32(bytes data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    const auto& t = crc_table;
    while (n >= 16) {
        const std::uint32_t w0 = load_le32(p) ^ crc;
        const std::uint32_t w1 = load_le32(p + 4);
        const std::uint32_t w2 = load_le32(p + 8);
        const std::uint32_t w3 = load_le32(p + 12);
        crc = t[15][w0 & 0xFFu] ^ t[14][(w0 >> 8) & 0xFFu] ^ t[13][(w0 >> 16) & 0xFFu] ^ t[12][w0 >> 24] ^
              t[11][w1 & 0xFFu] ^ t[10][(w1 >> 8) & 0xFFu] ^ t[9][(w1 >> 16) & 0xFFu] ^ t[8][w1 >> 24] ^
              t[7][w2 & 0xFFu] ^ t[6][(w2 >> 8) & 0xFFu] ^ t[5][(w2 >> 16) & 0xFFu] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFFu] ^ t[2][(w3 >> 8) & 0xFFu] ^ t[1][(w3 >> 16) & 0xFFu] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    }
    return crc ^ 0xFFFFFFFFu;
}

// ---- Applier ----------------------------------------------------------------

namespace {

int refuse(std::string& error, int result, std::string text) {
    error = std::move(text);
    return result;
}

// How much to reserve up front: the declared size when it is plausible for
// this source and patch (ordinary patches, and images grown up to twice),
// otherwise only that much; appends then grow the vector up to the declared
// size, so an implausible declaration costs memory only as it is written.
std::uint64_t initial_reservation(std::uint64_t target_size, std::size_t source_size, std::size_t patch_size) {
    const std::uint64_t plausible = 2 * std::uint64_t(source_size) + std::uint64_t(patch_size);
    return std::min(target_size, plausible);
}

// Tells a copy whose offset is out of range from one whose offset number is cut off.
bool delta_complete(bytes body, std::size_t position) {
    std::int64_t delta = 0;
    return read_signed_number(body, position, delta);
}

int apply(bytes source, bytes patch, std::vector<std::uint8_t>& output, std::string& error) {
    static constexpr std::string_view magic = "BPS1";
    if (patch.size() < magic.size() || std::memcmp(patch.data(), magic.data(), magic.size()) != 0) {
        return refuse(error, patch_invalid, "not a BPS patch (it does not start with \"BPS1\")");
    }
    if (patch.size() < smallest_patch) {
        return refuse(error, patch_invalid, "patch is truncated");
    }

    // Footer first: a damaged file is reported as such before anything in it
    // is believed.
    std::size_t footer = patch.size() - footer_size;
    std::uint32_t source_crc = 0;
    std::uint32_t target_crc = 0;
    std::uint32_t patch_crc = 0;
    read_u32(patch, footer, source_crc);
    read_u32(patch, footer, target_crc);
    read_u32(patch, footer, patch_crc);
    if (calculate_crc32(patch.first(patch.size() - 4)) != patch_crc) {
        return refuse(error, patch_invalid, "patch checksum mismatch (the patch file is damaged)");
    }

    // Header and actions are read only from the part before the footer.
    const bytes body = patch.first(patch.size() - footer_size);
    std::size_t p = magic.size();
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t metadata_size = 0;
    if (!read_number(body, p, source_size) || !read_number(body, p, target_size) ||
        !read_number(body, p, metadata_size)) {
        return refuse(error, patch_invalid, "patch is truncated (its header ends early)");
    }
    if (!range_inside(p, metadata_size, body.size())) {
        return refuse(error, patch_invalid, "patch metadata runs past the end of the patch");
    }
    p += static_cast<std::size_t>(metadata_size);

    if (source_size != source.size()) {
        return refuse(error, patch_wrong_source,
                      "patch is for a source image of " + std::to_string(source_size) + " bytes, this image has " +
                          std::to_string(source.size()) + " bytes");
    }
    if (target_size > max_target_size) {
        return refuse(error, patch_invalid,
                      "patch declares a target size of " + std::to_string(target_size) +
                          " bytes, more than the limit of " + std::to_string(max_target_size) + " bytes");
    }

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(initial_reservation(target_size, source.size(), patch.size())));
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    while (p < body.size()) {
        std::uint64_t action = 0;
        if (!read_number(body, p, action)) {
            return refuse(error, patch_invalid, "patch is truncated (an action ends early)");
        }
        const std::uint64_t length = (action >> 2) + 1;
        if (length > target_size - out.size()) {
            return refuse(error, patch_invalid,
                          "patch writes more than its declared target size of " + std::to_string(target_size) +
                              " bytes");
        }
        switch (action & 3u) {
        case 0:
            if (!do_source_read(body, source, out, p, length, target_size)) {
                return refuse(error, patch_invalid, "patch reads past the end of the source image");
            }
            break;
        case 1:
            if (!do_target_read(body, source, out, p, length, target_size)) {
                return refuse(error, patch_invalid, "patch data runs past the end of the patch");
            }
            break;
        case 2:
            if (!do_source_copy(body, source, out, p, source_offset, length, target_size)) {
                return refuse(error, patch_invalid,
                              delta_complete(body, p) ? "patch copies from outside the source image"
                                                      : "patch is truncated (an action ends early)");
            }
            break;
        default:
            if (!do_target_copy(body, source, out, p, target_offset, length, target_size)) {
                return refuse(error, patch_invalid,
                              delta_complete(body, p) ? "patch copies from outside the image written so far"
                                                      : "patch is truncated (an action ends early)");
            }
            break;
        }
    }

    if (out.size() != target_size) {
        return refuse(error, patch_invalid,
                      "patched image has " + std::to_string(out.size()) + " bytes, the patch declares " +
                          std::to_string(target_size) + " bytes");
    }
    // Every structural check is behind us: what is left is whether the patch
    // was made for this image, and whether it built what it meant to.
    if (calculate_crc32(source) != source_crc) {
        return refuse(error, patch_wrong_source, "source checksum mismatch (the patch is not for this image)");
    }
    if (calculate_crc32(out) != target_crc) {
        return refuse(error, patch_invalid, "target checksum mismatch (the patched image is wrong)");
    }
    output = std::move(out);
    error.clear();
    return patch_ok;
}

}  // namespace

int patch_rom(bytes source, bytes patch, std::vector<std::uint8_t>& output, std::string& error) {
    try {
        return apply(source, patch, output, error);
    } catch (const std::bad_alloc&) {
        return refuse(error, patch_invalid, "not enough memory for the patched image");
    } catch (const std::length_error&) {
        return refuse(error, patch_invalid, "not enough memory for the patched image");
    }
}

int patch_rom(bytes source, bytes patch, std::vector<std::uint8_t>& output) {
    std::string error;
    return patch_rom(source, patch, output, error);
}

}  // namespace runtime::patcher
