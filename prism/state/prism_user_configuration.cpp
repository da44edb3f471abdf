/*
 * Reads and writes the user's settings as JSON and keeps each setting within its range. `read`
 * fills a fresh record of defaults from the keys it finds and hands it over whole, while `write`
 * puts the same keys back under one "configuration" object. Enumerations travel as strings through
 * constant name tables shared by both directions, so the two stay in step. `read` doesn't call
 * `validate`, so numbers taken from the JSON can lie outside their range until `validate` has run.
 */
#include "prism/prism_user_configuration.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

namespace Prism {
namespace {

using json = nlohmann::json;

// Works on the underlying integer, so it also accepts values that match no enumerator: an
// antialiasing value of 9 clamped to None..MSAA8X gives MSAA8X. `low` must not exceed `high`, as
// `std::clamp` requires.
template <typename E>
E clampEnum(E value, E low, E high) {
    using U = std::underlying_type_t<E>;
    return E(std::clamp(U(value), U(low), U(high)));
}

// The JSON strings of an enumeration, indexed by value.
template <typename E, std::size_t N>
struct EnumNames {
    // A name's position must equal its enumerator's value, because both lookups convert directly
    // between index and value. Reordering a table changes the meaning of files already saved.
    std::array<std::string_view, N> names;

    // A value outside the table gives the first name, so `write` still produces a string that
    // `parse` accepts.
    std::string_view name(E value) const {
        // Widened to a signed 64-bit integer so that a negative value fails the range test instead
        // of wrapping to a large index.
        const auto index = std::int64_t(value);
        return (index >= 0 && index < std::int64_t(N)) ? names[std::size_t(index)] : names[0];
    }

    // Unknown strings and values of any other JSON type give the first value.
    E parse(const json& value) const {
        if (value.is_string()) {
            // Borrows the string inside the JSON value without a copy. The type test has to come
            // first, since `get_ref` throws for a value that is not a string.
            const std::string& text = value.get_ref<const std::string&>();
            for (std::size_t i = 0; i < N; i++) {
                // The match is exact, including case: "MSAA4X" is found at index 2 and gives value
                // 2, while "msaa4x" falls through to value 0.
                if (names[i] == text) return E(std::int32_t(i));
            }
        }
        return E(0);
    }
};

using UC = UserConfiguration;
// An unknown string gives the first entry, D3D12, which `validate` then turns into Automatic.
constexpr EnumNames<UC::GraphicsAPI, 4> graphicsAPINames{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr EnumNames<UC::Resolution, 3> resolutionNames{{"Original", "WindowIntegerScale", "Manual"}};
constexpr EnumNames<UC::Antialiasing, 4> antialiasingNames{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr EnumNames<UC::Filtering, 3> filteringNames{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
constexpr EnumNames<UC::AspectRatio, 3> aspectRatioNames{{"Original", "Expand", "Manual"}};
constexpr EnumNames<UC::Upscale2D, 3> upscale2DNames{{"Original", "ScaledOnly", "All"}};
constexpr EnumNames<UC::RefreshRate, 3> refreshRateNames{{"Original", "Display", "Manual"}};
constexpr EnumNames<UC::InternalColorFormat, 3> internalColorFormatNames{{"Standard", "High", "Automatic"}};
constexpr EnumNames<UC::HardwareResolve, 3> hardwareResolveNames{{"Disabled", "Enabled", "Automatic"}};

// A JSON number or boolean as a double; other types throw the library's type error.
double readDouble(const json& value) {
    // Handled before the general case because the library's conversion to double rejects booleans.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return value.get<double>();
}

// A JSON number or boolean as a 32-bit integer: fractions are truncated and
// values beyond the 32-bit range saturate (`validate` then clamps them).
std::int32_t readInteger(const json& value) {
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        // The parser stores negative whole numbers with this type and the others as unsigned, so
        // the two cases need separate limits.
        return std::int32_t(std::clamp<std::int64_t>(value.get<std::int64_t>(), low, high));
    case json::value_t::number_unsigned:
        // Compared as unsigned 64-bit before narrowing: 4294967296 becomes 2147483647, where a
        // plain cast would give 0.
        return std::int32_t(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t(high)));
    case json::value_t::number_float: {
        // Truncation goes toward zero, so -2.7 becomes -2 and 2.7 becomes 2.
        const double number = std::trunc(value.get<double>());
        // NaN compares false with both limits below and would reach the cast, which is undefined
        // for it.
        if (std::isnan(number)) return 0;
        // Both limits are tested before the cast because converting a double beyond the 32-bit
        // range is undefined.
        if (number <= double(low)) return low;
        if (number >= double(high)) return high;
        return std::int32_t(number);
    }
    default:
        (void)value.get<double>();  // throws the library's type error: not a number
        return 0;
    }
}

// Field readers: a missing key keeps the default already in the record.
template <typename E, std::size_t N>
void readEnum(const json& object, const char* key, const EnumNames<E, N>& names, E& field) {
    // A value of the wrong type doesn't throw here, unlike in the `readField` overloads: `parse`
    // falls back to the first value and the other settings are still read.
    if (const auto it = object.find(key); it != object.end()) field = names.parse(*it);
}

// The overload is chosen by the type of the record's field, not by the JSON value. The field is
// bound by non-const reference, so no conversion can pick the wrong one.
void readField(const json& object, const char* key, double& field) {
    if (const auto it = object.find(key); it != object.end()) field = readDouble(*it);
}

void readField(const json& object, const char* key, std::int32_t& field) {
    if (const auto it = object.find(key); it != object.end()) field = readInteger(*it);
}

// Stricter than the numeric readers: a 0 or 1 in place of false or true throws the library's type
// error, which makes `read` drop the whole record.
void readField(const json& object, const char* key, bool& field) {
    if (const auto it = object.find(key); it != object.end()) field = it->get<bool>();
}

// Throws the library's type error for a value that is not an object.
void requireObject(const json& value) {
    if (!value.is_object()) (void)value.get<json::object_t>();
}

}  // namespace

// Clamps each ranged setting on its own. A refresh rate target of 1e12 in the file, for example,
// is saturated to 2147483647 by `readInteger` and comes out of here as 1000.
void UserConfiguration::validate() {
    const GraphicsAPI requested = graphicsAPI;
    graphicsAPI = clampEnum(graphicsAPI, GraphicsAPI::D3D12, GraphicsAPI::Automatic);
    // Tests the value from before the clamp. A negative one has just become D3D12 and a too large
    // one Automatic, so after this step only Vulkan and Automatic remain.
    if (requested == GraphicsAPI::D3D12 || requested == GraphicsAPI::Metal || std::int32_t(requested) < 0) {
        graphicsAPI = GraphicsAPI::Automatic;
    }

    resolution = clampEnum(resolution, Resolution::Original, Resolution::Manual);
    displayBuffering = std::clamp(displayBuffering, 0, 1);
    antialiasing = clampEnum(antialiasing, Antialiasing::None, Antialiasing::MSAA8X);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, double(ResolutionMultiplierLimit));
    // The lower limit is 1, not 0 as for the resolution multiplier above.
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, ResolutionMultiplierLimit);
    filtering = clampEnum(filtering, Filtering::Nearest, Filtering::AntiAliasedPixelScaling);
    aspectRatio = clampEnum(aspectRatio, AspectRatio::Original, AspectRatio::Manual);
    aspectTarget = std::clamp(aspectTarget, MinimumAspectTarget, MaximumAspectTarget);
    extAspectRatio = clampEnum(extAspectRatio, AspectRatio::Original, AspectRatio::Manual);
    extAspectTarget = std::clamp(extAspectTarget, MinimumAspectTarget, MaximumAspectTarget);
    upscale2D = clampEnum(upscale2D, Upscale2D::Original, Upscale2D::All);
    refreshRate = clampEnum(refreshRate, RefreshRate::Original, RefreshRate::Manual);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    internalColorFormat = clampEnum(internalColorFormat, InternalColorFormat::Standard, InternalColorFormat::Automatic);
    hardwareResolve = clampEnum(hardwareResolve, HardwareResolve::Disabled, HardwareResolve::Automatic);
}

std::uint32_t UserConfiguration::msaaSampleCount() const { return msaaSampleCount(antialiasing); }

std::uint32_t UserConfiguration::msaaSampleCount(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    // None and values outside the enumeration count as one sample per pixel.
    default:
        return 1;
    }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api != GraphicsAPI::D3D12 && api != GraphicsAPI::Metal;
}

// Replaces only Automatic; other values pass through unchecked. After `validate` the result is
// therefore Vulkan in either case.
UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    return api == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : api;
}

ConfigurationJSON::ReadResult ConfigurationJSON::read(UserConfiguration& config, std::istream& stream) {
    // Reading goes into a local record, so an exception halfway through can't leave `config` with
    // a mix of new and old settings.
    UserConfiguration result;
    try {
        const json root = json::parse(stream);
        requireObject(root);
        // A root object without this key is no error: the defaults are returned as a successful
        // read.
        if (const auto found = root.find("configuration"); found != root.end()) {
            const json& c = *found;
            requireObject(c);
            readEnum(c, "graphicsAPI", graphicsAPINames, result.graphicsAPI);
            readEnum(c, "resolution", resolutionNames, result.resolution);
            readField(c, "displayBuffering", result.displayBuffering);
            readEnum(c, "antialiasing", antialiasingNames, result.antialiasing);
            readField(c, "resolutionMultiplier", result.resolutionMultiplier);
            readField(c, "downsampleMultiplier", result.downsampleMultiplier);
            readEnum(c, "filtering", filteringNames, result.filtering);
            readEnum(c, "aspectRatio", aspectRatioNames, result.aspectRatio);
            readField(c, "aspectTarget", result.aspectTarget);
            readEnum(c, "extAspectRatio", aspectRatioNames, result.extAspectRatio);
            readField(c, "extAspectTarget", result.extAspectTarget);
            readEnum(c, "upscale2D", upscale2DNames, result.upscale2D);
            readField(c, "threePointFiltering", result.threePointFiltering);
            readEnum(c, "refreshRate", refreshRateNames, result.refreshRate);
            readField(c, "refreshRateTarget", result.refreshRateTarget);
            readEnum(c, "internalColorFormat", internalColorFormatNames, result.internalColorFormat);
            readEnum(c, "hardwareResolve", hardwareResolveNames, result.hardwareResolve);
            readField(c, "idleWorkActive", result.idleWorkActive);
            readField(c, "developerMode", result.developerMode);
        }
    } catch (const json::exception& e) {
        // On failure the caller's previous settings are replaced by the defaults, not kept. An
        // empty stream ends up here too, since it isn't valid JSON.
        config = UserConfiguration();
        return {false, std::string("JSON parsing error: ") + e.what() + "\n"};
    }
    config = result;
    return {!stream.bad(), {}};
}

bool ConfigurationJSON::write(const UserConfiguration& config, std::ostream& stream) {
    // The library's default object type sorts its keys, so the file lists them alphabetically and
    // the order of these assignments has no effect.
    json c = json::object();
    c["graphicsAPI"] = graphicsAPINames.name(config.graphicsAPI);
    c["resolution"] = resolutionNames.name(config.resolution);
    c["displayBuffering"] = config.displayBuffering;
    c["antialiasing"] = antialiasingNames.name(config.antialiasing);
    c["resolutionMultiplier"] = config.resolutionMultiplier;
    c["downsampleMultiplier"] = config.downsampleMultiplier;
    c["filtering"] = filteringNames.name(config.filtering);
    c["aspectRatio"] = aspectRatioNames.name(config.aspectRatio);
    c["aspectTarget"] = config.aspectTarget;
    c["extAspectRatio"] = aspectRatioNames.name(config.extAspectRatio);
    c["extAspectTarget"] = config.extAspectTarget;
    c["upscale2D"] = upscale2DNames.name(config.upscale2D);
    c["threePointFiltering"] = config.threePointFiltering;
    c["refreshRate"] = refreshRateNames.name(config.refreshRate);
    c["refreshRateTarget"] = config.refreshRateTarget;
    c["internalColorFormat"] = internalColorFormatNames.name(config.internalColorFormat);
    c["hardwareResolve"] = hardwareResolveNames.name(config.hardwareResolve);
    c["idleWorkActive"] = config.idleWorkActive;
    c["developerMode"] = config.developerMode;

    json root = json::object();
    root["configuration"] = std::move(c);
    stream << root.dump(4) << '\n';
    stream.flush();
    return !stream.bad();
}

}  // namespace Prism
