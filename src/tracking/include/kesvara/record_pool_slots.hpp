// The slot of a model record in its pool without a division per lookup: the
// pool's stride is split into a power of two and an odd factor, and an offset
// is a multiple of the odd factor exactly when its product with the factor's
// inverse (mod 2^32) is no greater than 2^32 / factor; that product is then
// the quotient.
#pragma once

#include <cstdint>

#include "kesvara/transform_layout.hpp"

namespace kesvara::transform_detail {

class RecordPoolSlots {
public:
    RecordPoolSlots() = default;
    // `pool` has passed the layout's checks: a stride of at least 96 and
    // count * stride within guest memory.
    explicit RecordPoolSlots(const TransformGuestLayout::RecordPool& pool)
        : base_(pool.base), count_(pool.count), span_(pool.count * pool.stride) {
        std::uint32_t odd = pool.stride;
        while (odd != 0 && odd % 2 == 0) {
            odd /= 2;
            ++shift_;
        }
        // Newton's iteration doubles the correct low bits of the inverse: 3, 6, 12, 24, 48.
        std::uint32_t inverse = odd;
        for (int i = 0; i < 4; ++i) inverse *= 2u - odd * inverse;
        inverse_ = inverse;
    }

    std::uint32_t count() const { return count_; }

    // The slot of the record at a physical address, or count() when the
    // address is no record start of the pool.
    std::uint32_t slot(std::uint32_t physical) const {
        const std::uint32_t offset = physical - base_;
        if (physical < base_ || offset >= span_ || (offset & ((std::uint32_t{1} << shift_) - 1)) != 0) return count_;
        // A multiple of the odd factor gives its quotient, below count();
        // any other offset gives more than 2^32 / factor, which is not.
        const std::uint32_t quotient = (offset >> shift_) * inverse_;
        return quotient < count_ ? quotient : count_;
    }
    bool contains(std::uint32_t physical) const { return slot(physical) != count_; }

private:
    std::uint32_t base_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t span_ = 0;
    std::uint32_t shift_ = 0;
    std::uint32_t inverse_ = 1;
};

}  // namespace kesvara::transform_detail
