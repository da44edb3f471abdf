// Reads a fuzzer's input as little-endian values; past its end every read is
// zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace fuzz {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return std::uint16_t(u8() | (u8() << 8)); }
    std::uint32_t u32() { return std::uint32_t(u16()) | (std::uint32_t(u16()) << 16); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One of `values` by the next byte, or any word when that byte is past them.
inline std::uint32_t pick(Reader& in, std::initializer_list<std::uint32_t> values) {
    const std::uint8_t k = in.u8();
    if (k >= values.size()) return in.u32();
    return *(values.begin() + k);
}

}  // namespace fuzz
