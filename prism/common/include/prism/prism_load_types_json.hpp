// JSON forms of the texture descriptors and recorded loads, as the texture
// dumps write them. Only the forward declarations of the JSON library are
// pulled in here.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "prism/prism_load_types.hpp"

namespace Prism {

// "fmt", "siz", "line", "tmem", "palette", "cms", "cmt", "masks", "maskt",
// "shifts", "shiftt", "uls", "ult", "lrs", "lrt" as unsigned numbers.
void to_json(nlohmann::json& j, const LoadTile& tile);
// "address", "fmt", "siz", "width".
void to_json(nlohmann::json& j, const LoadTexture& texture);
// {"tile", "type", "texture"}, the type by its name.
void to_json(nlohmann::json& j, const LoadOperation& operation);

// The readers take the same keys. A missing key or a value that is not a
// number leaves the record unchanged and answers false.
bool from_json(const nlohmann::json& j, LoadTile& tile);
bool from_json(const nlohmann::json& j, LoadTexture& texture);

// "Tile", "Block" or "TLUT".
const char* loadTypeName(LoadOperation::Type type);
// The palette mode of the other-mode palette bits: "RGBA16" for 0x8000,
// "IA16" for 0xC000 and "None" for anything else.
const char* paletteModeName(std::uint32_t tlut);

}  // namespace Prism
