/*
 * Hashes a tile's whole object representation with XXH3, any padding bytes included.
 */
#include "prism/prism_framebuffer_operation.hpp"

#include <xxhash.h>

namespace Prism {

std::uint64_t FramebufferTile::hash() const { return XXH3_64bits(this, sizeof(FramebufferTile)); }

}  // namespace Prism
