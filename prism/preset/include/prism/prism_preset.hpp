// Render presets: named sets of parameters the developer tools keep in
// libraries, one library per kind, each read from and written to one JSON
// file. Only the forward declaration of the JSON value stands here; the
// reading and writing live in this library's sources.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Prism {

// The base of every preset kind. A kind's readJson and writeJson call these
// first and then handle their own keys.
class PresetBase {
public:
    bool enabled = true;

    virtual ~PresetBase() = default;
    // Reads "enabled" (false when absent). Throws the JSON library's errors.
    virtual bool readJson(const nlohmann::json& jroot);
    // Sets "enabled"; a null value becomes an object.
    virtual bool writeJson(nlohmann::json& jroot) const;
};

// The presets of one kind by name, in byte order of the names.
template <typename T>
class PresetLibrary {
public:
    std::map<std::string, T> presetMap;

    // Adds the presets of a library document; a later preset of a name
    // replaces an earlier one. Throws the JSON library's errors, keeping the
    // presets stored before the failing element.
    void readJson(const nlohmann::json& jroot);
    // Appends every preset to the root's "presets" array; an empty library
    // leaves the root as it was.
    void writeJson(nlohmann::json& jroot) const;
};

// The outcome of reading or writing a library file: the line to show the
// user (ending in a newline) when it failed.
struct PresetFileResult {
    bool ok = false;
    std::string message;
};

// The text of a library file: 4-space indentation, UTF-8, one final newline.
// False, with `text` untouched, when the library holds a value a file cannot
// carry (a float that is not finite, a name that is not UTF-8).
template <typename T>
bool writePresetLibraryText(const PresetLibrary<T>& library, std::string& text);

// Reads one JSON value from the text (text after it is ignored) into a new
// library and, on success, replaces the library's presets. On failure the
// library stays as it was and `error` holds the reader's message.
template <typename T>
bool readPresetLibraryText(PresetLibrary<T>& library, std::string_view text, std::string& error);

// Loads a library file, replacing the library's presets only on success.
template <typename T>
PresetFileResult loadPresetLibraryFile(PresetLibrary<T>& library, const std::filesystem::path& path);

// Saves a library file: the text goes to "<path>.new" and is flushed, the
// previous file is kept as "<path>.old" while "<path>.new" is renamed over
// the path, then the folder is flushed and "<path>.old" removed. A failure
// leaves the previous file in place and no ".new" file behind.
template <typename T>
PresetFileResult savePresetLibraryFile(const PresetLibrary<T>& library, const std::filesystem::path& path);

}  // namespace Prism
