/*
 * Turns a mod package into an opened mod that is registered with the opening context. There is one
 * entry point for a path and one for bytes in memory; each picks a file handle, stores it in a new
 * manifest and passes on to a shared routine. That routine reads the manifest or builds one,
 * claims the mod id, resolves the games, probes for content, and collects configuration and
 * thumbnail before handing everything over. Failures come back as a ModOpenError, often with the
 * offending name or text in error_param.
 */
#include "runtime/mods/mod_opening.hpp"

#include <system_error>
#include <utility>

namespace runtime::mods {

ModOpenError open_mod_from_path(ModOpeningContext& context, const std::filesystem::path& path,
                                std::string& error_param, const std::vector<ModContentTypeId>& supported_content_types,
                                bool requires_manifest) {
    namespace fs = std::filesystem;
    ModManifest manifest;
    manifest.mod_root_path = path;
    error_param.clear();

    std::error_code ec;
    // The overloads taking an error code turn file system failures into return values instead of
    // exceptions. Symbolic links are followed, so a link to a package counts as the package.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::status_known(status) || !fs::exists(status)) return ModOpenError::ModDoesNotExist;

    const bool is_file = fs::is_regular_file(path, ec);
    if (ec) return ModOpenError::FileReadError;
    const bool is_folder = !is_file && fs::is_directory(path, ec);
    if (ec) return ModOpenError::FileReadError;

    ModOpenError error = ModOpenError::Good;
    if (is_file) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
        if (error != ModOpenError::Good) return error;
    } else if (is_folder) {
        // No check follows because this constructor always reports Good; the path is already known
        // to be a folder.
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotFileOrFolder;
    }
    return open_mod_from_manifest(context, manifest, error_param, supported_content_types, requires_manifest);
}

// The archive reads from these bytes without copying them, and its handle moves into the context
// with the mod, so the caller must keep the data alive for as long as the handle exists.
ModOpenError open_mod_from_memory(ModOpeningContext& context, std::span<const std::byte> data,
                                  std::string& error_param,
                                  const std::vector<ModContentTypeId>& supported_content_types,
                                  bool requires_manifest) {
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(data, error);
    if (error != ModOpenError::Good) return ModOpenError::InvalidZipFile;
    return open_mod_from_manifest(context, manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError open_mod_from_manifest(ModOpeningContext& context, ModManifest& manifest, std::string& error_param,
                                    const std::vector<ModContentTypeId>& supported_content_types,
                                    bool requires_manifest) {
    config::Config config;
    bool has_manifest = false;
    const std::vector<char> manifest_bytes = manifest.file_handle->read_file("mod.json", has_manifest);

    if (!has_manifest) {
        // A manifest too large to read is not a missing one.
        if (std::string detail = oversized_file_detail(*manifest.file_handle, "mod.json"); !detail.empty()) {
            error_param = std::move(detail);
            return ModOpenError::FileReadError;
        }
    }
    if (has_manifest) {
        const ModOpenError error = parse_manifest(manifest, manifest_bytes, error_param, &config);
        if (error != ModOpenError::Good) return error;
    } else if (requires_manifest) {
        return ModOpenError::ManifestMissing;
    } else {
        // A package kind that may go without "mod.json": named after its file.
        ModManifest built;
        // The path and the file handle must be moved over before the assignment below replaces the
        // old manifest, or the package could no longer be read.
        built.mod_root_path = std::move(manifest.mod_root_path);
        built.file_handle = std::move(manifest.file_handle);
        built.mod_game_ids = context.game_ids();
        // Only the last extension is dropped: "pack.v2.zip" gives the id "pack.v2".
        built.mod_id = built.mod_root_path.stem().string();
        built.display_name = built.mod_id;
        built.authors = {"Unknown"};
        built.version = Version{0, 0, 0, {}};
        built.minimum_runtime_version = Version{0, 0, 0, {}};
        built.enabled_by_default = true;
        built.custom_gamemode = false;
        manifest = std::move(built);
        // The id names the mod's configuration file and save folder.
        if (!is_safe_file_name_component(manifest.mod_id)) {
            error_param = manifest.mod_id;
            return ModOpenError::ManifestSchemaInvalid;
        }
    }

    if (!context.insert_mod_id(manifest.mod_id)) {
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateModFound;
    }

    std::vector<std::uint64_t> game_indices;
    // A single game id unknown to the context rejects the whole mod, even when the others match.
    for (const std::string& game_id : manifest.mod_game_ids) {
        const auto index = context.find_game(game_id);
        if (!index) {
            error_param = game_id;
            return ModOpenError::DifferentGame;
        }
        game_indices.push_back(*index);
    }

    std::vector<ModContentTypeId> content_types;
    // The range test comes first so that content_filename is asked only about registered types,
    // whatever ids the caller listed. A type whose file is absent is skipped without an error, so
    // the list may end up empty.
    const auto probe = [&](ModContentTypeId id) {
        if (id.value < context.content_type_count() &&
            manifest.file_handle->file_exists(context.content_filename(id)))
            content_types.push_back(id);
    };
    // An empty list means no restriction: each registered type is probed.
    if (supported_content_types.empty()) {
        for (std::uint64_t i = 0; i < context.content_type_count(); ++i) probe(ModContentTypeId{i});
    } else {
        for (const ModContentTypeId id : supported_content_types) probe(id);
    }

    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, config);

    bool has_thumbnail = false;
    std::vector<char> thumbnail = manifest.file_handle->read_file("thumb.dds", has_thumbnail);
    // The PNG is tried only when the DDS could not be read. With neither, the thumbnail stays
    // empty and the mod still opens.
    if (!has_thumbnail) thumbnail = manifest.file_handle->read_file("thumb.png", has_thumbnail);

    context.add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(content_types),
                           std::move(thumbnail));
    return ModOpenError::Good;
}

}  // namespace runtime::mods
