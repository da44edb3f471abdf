// Textures for the bookkeeping tests: a stand-in GPU texture that counts its
// destruction, so ownership shows without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "prism/prism_texture.hpp"

namespace texture_fixtures {

inline int liveGpuTextures = 0;

class CountedGpuTexture final : public rhi::RenderTexture {
public:
    CountedGpuTexture() { liveGpuTextures++; }
    ~CountedGpuTexture() override { liveGpuTextures--; }
    std::unique_ptr<rhi::RenderTextureView> createTextureView(const rhi::RenderTextureViewDesc&) const override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    bool isValid() const override { return true; }
};

// A heap texture, as the upload thread and the image decoder hand them over.
inline Prism::Texture* makeTexture(std::uint32_t width, std::uint32_t height, std::uint64_t memorySize = 0,
                                   std::uint32_t mipmaps = 0) {
    auto* texture = new Prism::Texture();
    texture->width = width;
    texture->height = height;
    texture->memorySize = memorySize;
    texture->mipmaps = mipmaps;
    texture->gpuTexture = std::make_unique<CountedGpuTexture>();
    return texture;
}

}  // namespace texture_fixtures
