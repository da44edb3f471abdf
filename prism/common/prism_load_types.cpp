/*
 * Writes the texture load records to JSON and reads tiles and textures back, and names load types
 * and palette modes. Reading goes through readNumber() key by key into a copy, which replaces the
 * caller's record only when every key was present and numeric.
 */
#include "prism/prism_load_types_json.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace Prism {

namespace {

// Reads every key into a scratch copy first, so that a failure leaves the
// record as it was.
template <typename Field>
bool readNumber(const nlohmann::json& j, const char* key, Field& out) {
    if (!j.is_object()) return false;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    // Checked before is_number_integer(), which is also true for unsigned values.
    if (it->is_number_unsigned()) {
        out = static_cast<Field>(it->get<std::uint64_t>());
    } else if (it->is_number_integer()) {
        // Integers are narrowed without a range check: -1 read into an 8-bit unsigned field
        // becomes 255, whereas the float -1.0 takes the branch below and becomes 0.
        out = static_cast<Field>(it->get<std::int64_t>());
    } else {
        const double value = it->get<double>();
        // Out-of-range floats have no defined conversion: they read as 0.
        out = (value >= 0.0 && value < 18446744073709551616.0) ? static_cast<Field>(static_cast<std::uint64_t>(value))
                                                               : Field{0};
    }
    return true;
}

}  // namespace

void to_json(nlohmann::json& j, const LoadTile& t) {
    // These keys must stay the same as those in from_json(), which fails if one is missing.
    j = nlohmann::json{{"fmt", t.fmt},       {"siz", t.siz},       {"line", t.line},   {"tmem", t.tmem},
                       {"palette", t.palette}, {"cms", t.cms},     {"cmt", t.cmt},     {"masks", t.masks},
                       {"maskt", t.maskt},   {"shifts", t.shifts}, {"shiftt", t.shiftt}, {"uls", t.uls},
                       {"ult", t.ult},       {"lrs", t.lrs},       {"lrt", t.lrt}};
}

void to_json(nlohmann::json& j, const LoadTexture& t) {
    j = nlohmann::json{{"address", t.address}, {"fmt", t.fmt}, {"siz", t.siz}, {"width", t.width}};
}

void to_json(nlohmann::json& j, const LoadOperation& op) {
    nlohmann::json tile, texture;
    to_json(tile, op.tile);
    to_json(texture, op.texture);
    // The type is stored by name, so renaming a string in loadTypeName() changes the written
    // format.
    j = nlohmann::json{{"tile", std::move(tile)}, {"type", loadTypeName(op.type)}, {"texture", std::move(texture)}};
}

bool from_json(const nlohmann::json& j, LoadTile& tile) {
    // Starts from the caller's values; the && chain stops at the first bad key, leaving this copy
    // half filled and `tile` untouched.
    LoadTile t = tile;
    const bool ok = readNumber(j, "fmt", t.fmt) && readNumber(j, "siz", t.siz) && readNumber(j, "line", t.line) &&
                    readNumber(j, "tmem", t.tmem) && readNumber(j, "palette", t.palette) &&
                    readNumber(j, "cms", t.cms) && readNumber(j, "cmt", t.cmt) && readNumber(j, "masks", t.masks) &&
                    readNumber(j, "maskt", t.maskt) && readNumber(j, "shifts", t.shifts) &&
                    readNumber(j, "shiftt", t.shiftt) && readNumber(j, "uls", t.uls) && readNumber(j, "ult", t.ult) &&
                    readNumber(j, "lrs", t.lrs) && readNumber(j, "lrt", t.lrt);
    if (ok) tile = t;
    return ok;
}

bool from_json(const nlohmann::json& j, LoadTexture& texture) {
    LoadTexture t = texture;
    const bool ok = readNumber(j, "address", t.address) && readNumber(j, "fmt", t.fmt) &&
                    readNumber(j, "siz", t.siz) && readNumber(j, "width", t.width);
    if (ok) texture = t;
    return ok;
}

const char* loadTypeName(LoadOperation::Type type) {
    switch (type) {
        case LoadOperation::Type::Tile:
            return "Tile";
        case LoadOperation::Type::Block:
            return "Block";
        case LoadOperation::Type::TLUT:
            return "TLUT";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return "Tile";
}

// Matches the whole value, so the caller must pass the mode bits alone, unshifted: 0x8000 gives
// "RGBA16", but 0x8001 gives "None", as does 0.
const char* paletteModeName(std::uint32_t tlut) {
    switch (tlut) {
        case 0x8000:
            return "RGBA16";
        case 0xC000:
            return "IA16";
        default:
            return "None";
    }
}

}  // namespace Prism
