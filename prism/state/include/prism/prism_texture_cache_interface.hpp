// The two calls the texture manager and the RDP make on the texture cache.
// The renderer's texture cache implements them; tests plug a recorder.
#pragma once

#include <cstdint>

#include "prism/prism_load_types.hpp"

namespace Prism {

class TextureCacheInterface {
public:
    virtual ~TextureCacheInterface() = default;

    // Copies `byteCount` bytes (none when `bytes` is null) into a new upload
    // record with the other arguments and queues it; the caller's buffer may
    // change right after the call.
    virtual void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                                    int byteCount, int width, int height, std::uint32_t tlut,
                                    const LoadTile& loadTile, bool decodeTMEM) = 0;
    // True when a loaded replacement pack resolves the hash.
    virtual bool hasReplacement(std::uint64_t hash) const = 0;
};

}  // namespace Prism
