// Parsing and validating "mod.json".

#include "runtime/mods/mod_manifest.hpp"

#include <nlohmann/json.hpp>

#include "manifest_schema.hpp"

namespace runtime::mods {
namespace {

using json = nlohmann::json;

// A string or bool member into target; a missing one takes the fallback unless it is required.
template <typename T>
ModOpenError try_get(const json& object, const char* key, std::string& error_param, T& target, bool required,
                     const T& fallback = {}) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            error_param = key;
            return ModOpenError::ManifestFieldMissing;
        }
        target = fallback;
        return ModOpenError::Good;
    }
    if (!json_holds<T>(*it)) {
        error_param = key;
        return ModOpenError::ManifestFieldTypeIncorrect;
    }
    target = it->template get<T>();
    return ModOpenError::Good;
}

// Converts all or nothing: one element that is not a string empties the target again, so ["a", 1]
// gives false and no entries, while [] gives true and no entries.
bool get_to_vec(const json& value, std::vector<std::string>& target) {
    target.clear();
    if (!value.is_array()) return false;
    for (const json& element : value) {
        if (!element.is_string()) {
            target.clear();
            return false;
        }
        target.push_back(element.get<std::string>());
    }
    return true;
}

// Unlike try_get, an absent optional key leaves the target as it was instead of resetting it, so
// callers pass in vectors that start out empty. A required key only has to be present: an empty
// array passes.
ModOpenError try_get_vec(const json& object, const char* key, std::string& error_param,
                         std::vector<std::string>& target, bool required) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!required) return ModOpenError::Good;
        error_param = key;
        return ModOpenError::ManifestFieldMissing;
    }
    if (!get_to_vec(*it, target)) {
        error_param = key;
        return ModOpenError::ManifestFieldTypeIncorrect;
    }
    return ModOpenError::Good;
}

// The key is always required. On failure error_param holds the key when the member is missing or
// not a string, but the offending text when it does not parse as a version. The caller picks the
// code for that last case, which keeps the mod's own version and the minimum runtime version
// apart.
ModOpenError try_get_version(const json& object, const char* key, std::string& error_param, Version& target,
                             ModOpenError invalid) {
    std::string text;
    const ModOpenError e = try_get(object, key, error_param, text, true);
    if (e != ModOpenError::Good) return e;
    if (!Version::from_string(text, target)) {
        error_param = text;
        return invalid;
    }
    return ModOpenError::Good;
}

// Plain range tests do not depend on the locale, and they accept a negative char, which
// std::isalpha does not.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "*" and "." pass only as the whole id. Anything else must look like an identifier: "my_mod2"
// passes, "2mod" and "my-mod" do not.
bool is_dependency_id(std::string_view id) {
    if (id == "*" || id == ".") return true;
    if (id.empty() || !(is_ascii_letter(id[0]) || id[0] == '_')) return false;
    for (char c : id)
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
    return true;
}

// Splits at the first colon: "foo:1.2.3" gives the id "foo" and the version text "1.2.3". Without
// a colon, find returns npos, substr takes the whole text as the id, and the version stays 0.0.0.
// A colon with nothing after it still sends the empty text through the version parser. The output
// is written only once both halves have passed.
bool parse_dependency(const std::string& text, Dependency& out) {
    const std::size_t colon = text.find(':');
    const std::string_view id = std::string_view(text).substr(0, colon);
    if (!is_dependency_id(id)) return false;
    Version version{0, 0, 0, {}};
    if (colon != std::string::npos && !Version::from_string(std::string_view(text).substr(colon + 1), version))
        return false;
    out.mod_id = std::string(id);
    out.version = std::move(version);
    return true;
}

}  // namespace

// Fills the manifest in place and stops at the first error, so after a failure the fields read so
// far are already set and the manifest is not fit for use. Games, dependencies and libraries are
// appended, which is why the caller has to pass a fresh manifest.
ModOpenError parse_manifest(ModManifest& manifest, const std::vector<char>& data, std::string& error_param,
                            config::Config* config) {
    // With exceptions off, malformed or empty input comes back as a discarded value, which has to
    // be tested before anything else is asked of the root.
    const json root = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    if (root.is_discarded()) return ModOpenError::ManifestParseFailed;
    if (!root.is_object()) return ModOpenError::ManifestSchemaInvalid;

    ModOpenError e;
    std::string game_id;
    if ((e = try_get(root, "game_id", error_param, game_id, true)) != ModOpenError::Good) return e;
    manifest.mod_game_ids.push_back(std::move(game_id));
    if ((e = try_get(root, "id", error_param, manifest.mod_id, true)) != ModOpenError::Good) return e;
    // The id names the mod's configuration file and its save folder.
    if (!is_safe_file_name_component(manifest.mod_id)) {
        error_param = "id";
        return ModOpenError::ManifestSchemaInvalid;
    }
    if ((e = try_get(root, "display_name", error_param, manifest.display_name, true)) != ModOpenError::Good) return e;
    if ((e = try_get(root, "description", error_param, manifest.description, false)) != ModOpenError::Good) return e;
    if ((e = try_get(root, "short_description", error_param, manifest.short_description, false)) !=
        ModOpenError::Good)
        return e;
    if ((e = try_get_version(root, "version", error_param, manifest.version, ModOpenError::VersionStringInvalid)) !=
        ModOpenError::Good)
        return e;
    if ((e = try_get_vec(root, "authors", error_param, manifest.authors, true)) != ModOpenError::Good) return e;
    if ((e = try_get_version(root, "minimum_runtime_version", error_param, manifest.minimum_runtime_version,
                             ModOpenError::MinimumVersionStringInvalid)) != ModOpenError::Good)
        return e;
    // The last argument is the fallback: a mod that does not mention this key counts as enabled.
    if ((e = try_get(root, "enabled_by_default", error_param, manifest.enabled_by_default, false, true)) !=
        ModOpenError::Good)
        return e;
    if ((e = try_get(root, "custom_gamemode", error_param, manifest.custom_gamemode, false, false)) !=
        ModOpenError::Good)
        return e;

    // Both lists are read before any entry is parsed, so a list of the wrong type is reported
    // ahead of a malformed dependency string.
    std::vector<std::string> required_texts;
    std::vector<std::string> optional_texts;
    if ((e = try_get_vec(root, "dependencies", error_param, required_texts, false)) != ModOpenError::Good) return e;
    if ((e = try_get_vec(root, "optional_dependencies", error_param, optional_texts, false)) != ModOpenError::Good)
        return e;
    // Required entries come first: with two required and one optional, the optional one gets index
    // 2.
    for (const auto* list : {&required_texts, &optional_texts}) {
        const bool optional = list == &optional_texts;
        for (const std::string& text : *list) {
            Dependency dependency;
            if (!parse_dependency(text, dependency)) {
                error_param = text;
                return ModOpenError::DependencyStringInvalid;
            }
            dependency.optional = optional;
            // The size before push_back is the index the new entry is about to get. The id has to
            // be read here, because the next line moves the dependency away.
            manifest.dependencies_by_id.emplace(dependency.mod_id, manifest.dependencies.size());
            manifest.dependencies.push_back(std::move(dependency));
        }
    }

    if (const auto libraries = root.find("native_libraries"); libraries != root.end()) {
        if (!libraries->is_object()) {
            error_param = "native_libraries";
            return ModOpenError::ManifestFieldTypeIncorrect;
        }
        for (const auto& [name, exports] : libraries->items()) {
            // The reference is used only within this pass, since the next emplace_back may move
            // the vector's elements.
            NativeLibraryManifest& library = manifest.native_libraries.emplace_back();
            library.name = name;
            if (!get_to_vec(exports, library.exports)) {
                error_param = "native_libraries";
                return ModOpenError::ManifestFieldTypeIncorrect;
            }
            // The name becomes the file name "<name>.so" inside the package.
            if (!is_safe_file_name_component(name)) {
                error_param = "native_libraries";
                return ModOpenError::ManifestSchemaInvalid;
            }
        }
    }

    return parse_manifest_config_schema(root, config, error_param);
}

}  // namespace runtime::mods
