// Saving graphics.json and input-preferences.json of the data folder together.
#pragma once

#include <filesystem>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/input_preferences.hpp"

namespace kesvara {

// Writes both files through a staging folder inside `folder`: on return both
// new files are in place; on an exception both previous files are (except
// after a failed rollback, whose message names the staging folder that keeps
// them). A live file is never absent: the previous one is kept as a second
// link in the staging folder before the new one replaces it by rename.
void save_game_preferences(const std::filesystem::path& folder, const GraphicsSettings& graphics,
                           const InputPreferences& input);

}  // namespace kesvara
