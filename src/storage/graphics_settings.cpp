/*
 * Turns graphics settings into strict JSON text and back, and keeps that text in graphics.json in
 * the data folder. A load checks the folder and the file, reads a bounded amount and parses it, or
 * gives the defaults when the file is absent. A save builds the text first, then writes a
 * temporary file and renames it over the old one. The settings are mostly small indexes, which the
 * functions at the end turn into heights, scale factors and labels. Problems are thrown as
 * exceptions.
 */
#include "kesvara/graphics_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "base/durable_file.hpp"
#include "file_io_internal.hpp"
#include "graphics_settings_internal.hpp"
#include "settings_internal.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t size_limit = 65536;
constexpr int temporary_name_attempts = 128;
constexpr const char* file_name = "graphics.json";

// GraphicsSettings::resolution indexes both tables, so their order must agree: 3 is "1080" here
// and 1080 below. Adding an entry also means raising the limit of 6 in the checks further down.
constexpr std::array<std::string_view, 7> resolution_names = {"Original", "720", "900", "1080", "1440", "1800", "2160"};
constexpr std::array<std::uint32_t, 7> resolution_heights = {0, 720, 900, 1080, 1440, 1800, 2160};

// Shared by all saves of the process; together with the process id it keeps the temporary names of
// concurrent threads and processes apart.
std::atomic<std::uint64_t> sequence{0};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The data folder is taken as given (the launcher resolves it once at start,
// and its ancestors may be links); what lies inside it must not be a link.
fs::path checked_folder(const fs::path& folder) {
    const fs::path normal = fs::absolute(folder).lexically_normal();
    if (!fs::is_directory(fs::status(normal))) fail("Graphics data folder must exist");  // throws for errors other than absence
    return normal;
}

bool checked_target(const fs::path& target) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    // Tested before `error`, because an absent file may set that as well and is no failure here.
    if (status.type() == fs::file_type::not_found) return false;
    if (error) throw fs::filesystem_error("Inspect graphics settings", target, error);
    if (status.type() == fs::file_type::regular) return true;
    fail("Graphics settings must be a regular file, not a symlink or directory");
}

void atomic_save(const fs::path& folder, const fs::path& target, const std::string& text) {
    base::FileHandle file;
    fs::path temporary;
    for (int attempt = 0;; ++attempt) {
        if (attempt == temporary_name_attempts) fail("No free graphics settings temporary filename");
        const std::uint64_t n = sequence.fetch_add(1);
        // Made beside the target so that the rename stays within one folder, where it replaces the
        // old file in one step.
        temporary = folder / (".graphics.json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n));
        file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() >= 0) break;
        if (errno != EEXIST) fail("Create graphics settings temporary file failed");
    }
    try {
        if (!base::write_all(file.get(), text)) fail("Write graphics settings failed");
        // Flushed before the rename, or a crash could leave graphics.json naming a file whose
        // contents never reached the disk.
        if (::fsync(file.get()) != 0) fail("Flush graphics settings failed");
        if (file.close() != 0) fail("Close graphics settings failed");
        // Looked at again, since the target may have become a link or folder while the text was
        // written; absence is fine, so the result is ignored.
        checked_target(target);
        fs::rename(temporary, target);
    } catch (...) {
        file.reset();
        std::error_code ignored;
        // The error_code form reports failure without throwing, so a failed cleanup does not
        // replace the exception being passed on.
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace

std::uint64_t graphics_detail::next_temporary_counter() { return sequence.load(); }

GraphicsSettings parse_graphics_settings(std::string_view text) {
    if (text.size() > size_limit) fail("Graphics settings exceed size limit");

    // One set for all nesting levels. Without it a repeated key, such as two "resolution" entries,
    // would pass unnoticed, as the finished object holds each key once.
    std::set<std::string> keys;
    const json::parser_callback_t track_keys = [&keys](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
            fail("Duplicate graphics settings key");
        }
        return true;
    };
    const json root = settings_detail::parse_strict(text, track_keys, "Invalid graphics settings schema");

    // These four are required; fullscreen and filter2D may be left out and then keep their
    // defaults.
    if (!root.is_object() || !root.contains("schemaVersion") || !root.contains("aspectRatio") ||
        !root.contains("resolution") || !root.contains("refreshRate")) {
        fail("Invalid graphics settings schema");
    }
    static const std::set<std::string> known = {"schemaVersion", "aspectRatio", "resolution",
                                                "refreshRate",   "fullscreen",  "filter2D"};
    for (const auto& item : root.items()) {
        if (!known.contains(item.key())) fail("Unknown graphics settings option");
    }
    const json& version = root.at("schemaVersion");
    if (!settings_detail::is_integer_equal_to(version, 1)) fail("Unsupported graphics settings schema version");
    // The get_ref calls below would throw the library's own type error on a non-string, so the
    // type is settled here first.
    for (const char* key : {"aspectRatio", "resolution", "refreshRate"}) {
        if (!root.at(key).is_string()) fail("Graphics settings options must be strings");
    }

    GraphicsSettings settings;
    if (const auto it = root.find("filter2D"); it != root.end()) {
        if (!it->is_string()) fail("2D filter must be a string");
        const auto& value = it->get_ref<const std::string&>();
        if (value == "Bilinear") {
            settings.filter_2d = 1;
        } else if (value != "Original") {
            fail("Unsupported 2D filter");
        }
    }
    if (const auto it = root.find("fullscreen"); it != root.end()) {
        if (!it->is_boolean()) fail("Fullscreen must be a boolean");
        settings.fullscreen = it->get<bool>();
    }

    const auto& aspect = root.at("aspectRatio").get_ref<const std::string&>();
    if (aspect == "4:3") {
        settings.aspect_ratio = 0;
    } else if (aspect == "16:9") {
        settings.aspect_ratio = 1;
    } else {
        fail("Unsupported aspect ratio");
    }

    const auto& resolution = root.at("resolution").get_ref<const std::string&>();
    const auto found = std::find(resolution_names.begin(), resolution_names.end(), resolution);
    if (found == resolution_names.end()) fail("Unsupported resolution");
    settings.resolution = static_cast<std::uint32_t>(found - resolution_names.begin());

    const auto& rate = root.at("refreshRate").get_ref<const std::string&>();
    if (rate == "Original") {
        settings.refresh_rate = 0;
    } else if (rate == "60") {
        settings.refresh_rate = 1;
    } else if (rate == "120") {
        settings.refresh_rate = 2;
    } else {
        fail("Unsupported refresh rate");
    }
    return settings;
}

std::string serialize_graphics_settings(const GraphicsSettings& settings) {
    json root = json::object();
    root["schemaVersion"] = 1;
    if (settings.aspect_ratio > 1) fail("Invalid aspect ratio");
    root["aspectRatio"] = settings.aspect_ratio == 0 ? "4:3" : "16:9";
    // The range check must come before the lookup, as indexing a std::array with [] promises no
    // check of its own.
    if (settings.resolution > 6) fail("Invalid resolution");
    root["resolution"] = resolution_names[settings.resolution];
    if (settings.refresh_rate > 2) fail("Invalid refresh rate");
    static constexpr std::array<const char*, 3> rates = {"Original", "60", "120"};
    root["refreshRate"] = rates[settings.refresh_rate];
    // Written only when different from the default, so false and absent read back the same;
    // filter2D below follows the same rule.
    if (settings.fullscreen) root["fullscreen"] = true;
    if (settings.filter_2d == 1) {
        root["filter2D"] = "Bilinear";
    } else if (settings.filter_2d != 0) {
        fail("Invalid 2D filter");
    }
    return root.dump(2) + "\n";
}

GraphicsSettings load_graphics_settings(const fs::path& data_folder) {
    const fs::path target = checked_folder(data_folder) / file_name;
    if (!checked_target(target)) return GraphicsSettings{};
    std::error_code error;
    const auto size = fs::file_size(target, error);
    if (error) fail("Read graphics settings failed");
    if (size > size_limit) fail("Graphics settings exceed size limit");
    std::string text;
    // Asks for one byte over the limit: a file that grew after the size check arrives as 65537
    // bytes and is refused by the parser, not cut to a shorter text that might pass.
    if (file_detail::read_limited(target, size_limit + 1, text) != file_detail::ReadResult::ok) {
        fail("Read graphics settings failed");
    }
    return parse_graphics_settings(text);
}

void save_graphics_settings(const fs::path& data_folder, const GraphicsSettings& settings) {
    // Comes first so that invalid settings throw before the disk is touched.
    const std::string text = serialize_graphics_settings(settings);
    const fs::path folder = checked_folder(data_folder);
    const fs::path target = folder / file_name;
    checked_target(target);
    atomic_save(folder, target, text);
}

std::uint32_t target_height(const GraphicsSettings& settings) {
    if (settings.resolution > 6) fail("Invalid resolution");
    return resolution_heights[settings.resolution];
}

double resolution_multiplier(const GraphicsSettings& settings) { return resolution_multiplier(settings, 240); }

double resolution_multiplier(const GraphicsSettings& settings, std::uint32_t source_height) {
    const std::uint32_t height = target_height(settings);
    if (height == 0) return 1.0;
    // 1080 lines over the default 240 give 4.5, and over 480 give 2.25; a source height of 0
    // counts as 240, which avoids dividing by zero.
    return static_cast<double>(height) / static_cast<double>(source_height == 0 ? 240 : source_height);
}

std::string resolution_label(const GraphicsSettings& settings) {
    const std::uint32_t height = target_height(settings);
    if (settings.aspect_ratio > 1) fail("Invalid aspect ratio");
    if (height == 0) return "Original";
    // Integer arithmetic that comes out exact for the heights in the table: 1080 gives 1920 at
    // 16:9 and 1440 at 4:3.
    const std::uint32_t width = settings.aspect_ratio == 1 ? height * 16 / 9 : height * 4 / 3;
    return std::to_string(height) + "p (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

}  // namespace kesvara
