// XXH3-64 digests (seed 0) of growing prefixes of one contiguous byte range,
// feeding each byte to the accumulators once.
//
// libxxhash's streaming state keeps up to 256 bytes buffered and, on every
// digest, runs them through a copy of its accumulators before the next update
// runs them again; it also copies small updates through that buffer. Taking a
// digest at each of the microcode database's distinct segment sizes that way
// costs more than the hashing itself. Here the accumulators advance straight
// over guest memory and are kept once per stripe count the prefixes end in;
// a prefix's digest adds only its closing stripe and the final merge, and is
// taken only for the prefixes the caller asks about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Prism::gbi_hash {

// A prefix fed so far: its size and the accumulators it ends with.
struct Prefix {
    std::size_t size;
    std::size_t state;
};

class PrefixHasher {
public:
    // Starts over at the first byte of a range the later sizes stay inside.
    void reset(const std::uint8_t* bytes);
    // Feeds the bytes up to the prefix of `size` (never below an earlier one).
    Prefix advance(std::size_t size);
    // XXH3_64bits of the prefix, equal to libxxhash's for every size.
    std::uint64_t digest(const Prefix& prefix) const;

private:
    struct Accumulators {
        alignas(16) std::uint64_t lanes[8];
    };
    const std::uint8_t* bytes_ = nullptr;
    Accumulators accumulators_{};
    std::size_t stripes_ = 0;
    std::size_t keptStripes_ = 0;
    // The accumulators at each stripe count a prefix ended in; the storage
    // stays between passes.
    std::vector<Accumulators> states_;
};

}  // namespace Prism::gbi_hash
