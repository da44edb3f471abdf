// The renderer's own files inside one data folder.
#pragma once

#include <filesystem>
#include <string>

namespace Prism {

extern const std::filesystem::path GamesDirectory;     // "games"
extern const std::filesystem::path ConfigurationFile;  // "prism.json"
extern const std::filesystem::path ImGuiFile;          // "prism-imgui.ini"
extern const std::filesystem::path LogFile;            // "prism.log"

struct UserPaths {
    std::filesystem::path dataPath;
    std::filesystem::path gamesPath;
    std::filesystem::path userConfigPath;
    std::filesystem::path imguiPath;
    std::filesystem::path logPath;

    // The per-user data folder of an application: HOME (else the account's
    // home folder) joined with ".config/.<appId>" when HOME/.config exists,
    // else with ".<appId>"; empty when no home folder is known.
    static std::filesystem::path detectDataPath(const std::string& appId);

    // Stores `dataPath`; when it is not empty, the other paths become its files.
    void setupPaths(const std::filesystem::path& dataPath);

    bool isEmpty() const;
};

}  // namespace Prism
