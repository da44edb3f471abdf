// Mod packages written by the mod loader tests: manifests, loose folders and
// ".kmp" archives in a mods folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace modloader_test {

struct Manifest {
    std::string id;
    std::string game = "kesvara";
    std::string version = "1.0.0";
    std::vector<std::string> dependencies{};  // "id" or "id:version"
    std::vector<std::string> optional_dependencies{};  // same
    bool enabled_by_default = true;
    bool custom_gamemode = false;
    std::string extra{};  // more members, each beginning with a comma
};

inline std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

inline std::string manifest_json(const Manifest& m) {
    return R"({"game_id": ")" + m.game + R"(", "id": ")" + m.id + R"(", "display_name": "Name of )" + m.id +
           R"(", "description": "About )" + m.id + R"(", "short_description": "Short", "version": ")" + m.version +
           R"(", "authors": ["x", "y"], "minimum_runtime_version": "0.1.0", "dependencies": )" +
           quoted_list(m.dependencies) + R"(, "optional_dependencies": )" + quoted_list(m.optional_dependencies) +
           R"(, "enabled_by_default": )" + (m.enabled_by_default ? "true" : "false") + R"(, "custom_gamemode": )" +
           (m.custom_gamemode ? "true" : "false") + m.extra + "}";
}

// A loose folder package with its manifest and any further files.
inline void write_folder_mod(const std::filesystem::path& folder, const Manifest& m,
                             const std::vector<test_support::ZipEntry>& files = {}) {
    std::filesystem::create_directories(folder);
    test_support::write_text(folder / "mod.json", manifest_json(m));
    for (const test_support::ZipEntry& file : files) test_support::write_text(folder / file.name, file.data);
}

// A ".kmp" archive package.
inline void write_kmp_mod(const std::filesystem::path& path, const Manifest& m,
                          std::vector<test_support::ZipEntry> files = {}) {
    files.insert(files.begin(), test_support::ZipEntry{"mod.json", manifest_json(m)});
    test_support::write_zip(path, files);
}

}  // namespace modloader_test
