// Reads random text as JSON into the texture descriptors. A refused record is
// left as it was; an accepted one writes back to JSON that reads to the same
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "prism/prism_load_types_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;

    Prism::LoadTile tile;
    tile.line = 77;
    const Prism::LoadTile tileBefore = tile;
    if (Prism::from_json(j, tile)) {
        nlohmann::json again;
        Prism::to_json(again, tile);
        Prism::LoadTile back;
        if (!Prism::from_json(again, back) || !(back == tile)) std::abort();
    } else if (!(tile == tileBefore)) {
        std::abort();
    }

    Prism::LoadTexture texture;
    texture.address = 0x1234;
    const Prism::LoadTexture textureBefore = texture;
    if (Prism::from_json(j, texture)) {
        nlohmann::json again;
        Prism::to_json(again, texture);
        Prism::LoadTexture back;
        if (!Prism::from_json(again, back) || !(back == texture)) std::abort();
    } else if (!(texture == textureBefore)) {
        std::abort();
    }
    return 0;
}
