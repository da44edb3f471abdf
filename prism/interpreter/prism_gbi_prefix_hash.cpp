#include "prism_gbi_prefix_hash.hpp"

#include <algorithm>
#include <cstring>

// The long-input steps of XXH3 from libxxhash's own header, inlined here: the
// digests equal the library's bit for bit (the identification tests compare
// them with XXH3_64bits at every size shape). The steps are not part of the
// library's stable interface, so the build insists on the release they were
// written against.
#define XXH_INLINE_ALL
#include <xxhash.h>

#if XXH_VERSION_NUMBER < 800 || XXH_VERSION_NUMBER >= 802
#error "the microcode prefix hashing is written against libxxhash 0.8.0-0.8.1; check its XXH3 steps"
#endif

namespace Prism::gbi_hash {

namespace {

constexpr std::size_t secretSize = sizeof(XXH3_kSecret);
constexpr std::size_t stripesPerBlock = (secretSize - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;
constexpr std::size_t lastStripeSecret = secretSize - XXH_STRIPE_LEN - XXH_SECRET_LASTACC_START;

}  // namespace

void PrefixHasher::reset(const std::uint8_t* bytes) {
    bytes_ = bytes;
    const xxh_u64 initial[8] = XXH3_INIT_ACC;
    std::memcpy(accumulators_.lanes, initial, sizeof(accumulators_.lanes));
    stripes_ = 0;
    states_.clear();
}

Prefix PrefixHasher::advance(std::size_t size) {
    // A prefix of `size` bytes accumulates its full stripes but the last,
    // which is folded in with its own secret when the digest is taken.
    const std::size_t target = size == 0 ? 0 : (size - 1) / XXH_STRIPE_LEN;
    if (stripes_ < target) {
        // Local accumulators, which the compiler keeps in registers.
        alignas(16) xxh_u64 accumulators[8];
        std::memcpy(accumulators, accumulators_.lanes, sizeof(accumulators));
        while (stripes_ < target) {
            const std::size_t inBlock = stripes_ % stripesPerBlock;
            const std::uint8_t* stripe = bytes_ + stripes_ * XXH_STRIPE_LEN;
            if (inBlock == 0 && target - stripes_ >= stripesPerBlock) {
                // A whole block in one go, as the one-shot hash runs it.
                XXH3_accumulate(accumulators, stripe, XXH3_kSecret, stripesPerBlock, XXH3_accumulate_512);
                stripes_ += stripesPerBlock;
            } else {
                XXH3_accumulate_512(accumulators, stripe, XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE);
                ++stripes_;
            }
            if (stripes_ % stripesPerBlock == 0) XXH3_scrambleAcc(accumulators, XXH3_kSecret + secretSize - XXH_STRIPE_LEN);
        }
        std::memcpy(accumulators_.lanes, accumulators, sizeof(accumulators));
    }
    if (states_.empty() || stripes_ != keptStripes_) {
        states_.push_back(accumulators_);
        keptStripes_ = stripes_;
    }
    return {size, states_.size() - 1};
}

std::uint64_t PrefixHasher::digest(const Prefix& prefix) const {
    // Short inputs take XXH3's other paths; at most 240 bytes are read again.
    if (prefix.size <= XXH3_MIDSIZE_MAX) return XXH3_64bits(bytes_, prefix.size);
    alignas(16) xxh_u64 accumulators[8];
    std::memcpy(accumulators, states_[prefix.state].lanes, sizeof(accumulators));
    XXH3_accumulate_512(accumulators, bytes_ + prefix.size - XXH_STRIPE_LEN, XXH3_kSecret + lastStripeSecret);
    return XXH3_mergeAccs(accumulators, XXH3_kSecret + XXH_SECRET_MERGEACCS_START,
                          static_cast<xxh_u64>(prefix.size) * XXH_PRIME64_1);
}

}  // namespace Prism::gbi_hash
