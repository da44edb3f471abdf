/*
 * Works out the application's data folder from the user's home and derives the paths of the files
 * kept in it. `detectDataPath` only returns a folder, which takes effect once it is passed to
 * `setupPaths`.
 */
#include "prism/prism_user_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace Prism {

const std::filesystem::path GamesDirectory = "games";
const std::filesystem::path ConfigurationFile = "prism.json";
const std::filesystem::path ImGuiFile = "prism-imgui.ini";
const std::filesystem::path LogFile = "prism.log";

namespace {

// The home folder recorded for the calling user's account, if there is one.
std::optional<std::filesystem::path> accountHome() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when it has no suggestion, hence the fallback size.
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB, so the loop
        // ends.
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        // Copies the string, which lives in `buffer` and is gone after the return.
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

std::filesystem::path UserPaths::detectDataPath(const std::string& appId) {
    std::filesystem::path home;
    if (const char* variable = std::getenv("HOME")) {
        home = variable;
    } else if (std::optional<std::filesystem::path> account = accountHome()) {
        home = *account;
    } else {
        return {};
    }

    const std::string name = "." + appId;
    std::error_code error;
    const std::filesystem::path config = home / ".config";
    // With an error code `exists` doesn't throw, and a failed check counts as no folder.
    if (std::filesystem::exists(config, error)) return config / name;
    return home / name;
}

void UserPaths::setupPaths(const std::filesystem::path& dataPath) {
    this->dataPath = dataPath;
    // The other paths keep their earlier values here.
    if (dataPath.empty()) return;
    gamesPath = dataPath / GamesDirectory;
    userConfigPath = dataPath / ConfigurationFile;
    imguiPath = dataPath / ImGuiFile;
    logPath = dataPath / LogFile;
}

bool UserPaths::isEmpty() const { return dataPath.empty(); }

}  // namespace Prism
