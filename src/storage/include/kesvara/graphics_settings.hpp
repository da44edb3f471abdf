// The port's graphics settings and their file graphics.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesvara {

struct GraphicsSettings {
    std::uint32_t aspect_ratio = 1;  // 0 = 4:3, 1 = 16:9
    std::uint32_t resolution = 1;    // 0 = the game's own, 1..6 = 720, 900, 1080, 1440, 1800, 2160 lines
    std::uint32_t refresh_rate = 1;  // 0 = the game's own, 1 = 60, 2 = 120
    bool fullscreen = false;
    std::uint32_t filter_2d = 0;  // 0 = the game's own, 1 = bilinear

    friend bool operator==(const GraphicsSettings&, const GraphicsSettings&) = default;
};

GraphicsSettings parse_graphics_settings(std::string_view text);
std::string serialize_graphics_settings(const GraphicsSettings& settings);

// The settings in `data_folder`/graphics.json, or the defaults when it is absent.
GraphicsSettings load_graphics_settings(const std::filesystem::path& data_folder);
// Replaces `data_folder`/graphics.json atomically.
void save_graphics_settings(const std::filesystem::path& data_folder, const GraphicsSettings& settings);

std::uint32_t target_height(const GraphicsSettings& settings);
double resolution_multiplier(const GraphicsSettings& settings);
double resolution_multiplier(const GraphicsSettings& settings, std::uint32_t source_height);
std::string resolution_label(const GraphicsSettings& settings);

}  // namespace kesvara
