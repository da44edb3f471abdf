// A small BPS patch encoder for tests and benchmarks: header, actions as the
// caller spells them, footer with checksums.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/patcher.hpp"

namespace test_support::bps {

using Bytes = std::vector<std::uint8_t>;
using runtime::patcher::calculate_crc32;

inline void put_number(Bytes& out, std::uint64_t n) {
    for (;;) {
        const std::uint8_t low = n & 0x7F;
        n >>= 7;
        if (n == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --n;
    }
}

inline void put_signed(Bytes& out, std::int64_t delta) {
    const std::uint64_t magnitude = delta < 0 ? std::uint64_t(-(delta + 1)) + 1 : std::uint64_t(delta);
    put_number(out, (magnitude << 1) | (delta < 0 ? 1u : 0u));
}

inline void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(v >> (8 * i)));
    }
}

// Rewrites the patch checksum (last 4 bytes) to match the rest of the patch.
inline void seal(Bytes& patch) {
    const std::size_t at = patch.size() - 4;
    const std::uint32_t crc = calculate_crc32(std::span(patch).first(at));
    for (int i = 0; i < 4; ++i) {
        patch[at + i] = std::uint8_t(crc >> (8 * i));
    }
}

// A small BPS encoder: header, actions as the test spells them, footer.
class BpsWriter {
public:
    BpsWriter(std::uint64_t source_size, std::uint64_t target_size, std::string_view metadata = {}) {
        out_ = {'B', 'P', 'S', '1'};
        put_number(out_, source_size);
        put_number(out_, target_size);
        put_number(out_, metadata.size());
        out_.insert(out_.end(), metadata.begin(), metadata.end());
    }
    BpsWriter& source_read(std::uint64_t length) { return action(0, length); }
    BpsWriter& target_read(const Bytes& data) {
        action(1, data.size());
        out_.insert(out_.end(), data.begin(), data.end());
        return *this;
    }
    BpsWriter& source_copy(std::int64_t delta, std::uint64_t length) {
        action(2, length);
        put_signed(out_, delta);
        return *this;
    }
    BpsWriter& target_copy(std::int64_t delta, std::uint64_t length) {
        action(3, length);
        put_signed(out_, delta);
        return *this;
    }
    BpsWriter& raw(const Bytes& data) {
        out_.insert(out_.end(), data.begin(), data.end());
        return *this;
    }
    // Footer with the given checksums and a correct patch checksum.
    Bytes finish(std::uint32_t source_crc, std::uint32_t target_crc) const {
        Bytes patch = out_;
        put_u32(patch, source_crc);
        put_u32(patch, target_crc);
        put_u32(patch, 0);
        seal(patch);
        return patch;
    }
    Bytes finish(const Bytes& source, const Bytes& target) const {
        return finish(calculate_crc32(source), calculate_crc32(target));
    }

private:
    BpsWriter& action(std::uint64_t command, std::uint64_t length) {
        put_number(out_, ((length - 1) << 2) | command);
        return *this;
    }
    Bytes out_;
};

}  // namespace test_support::bps
