// Feeds arbitrary bytes as "mods.json" to the mod list settings reader. It
// either reads them or raises the JSON parse error; what it reads, written
// again and read back, comes back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/mods/mod_context.hpp"

namespace {

std::filesystem::path work_folder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("fuzz_mods_config_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = work_folder() / "mods.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string mode = "unset";
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    try {
        if (!runtime::mods::parse_mods_config(path, mode, enabled, order)) std::abort();  // the file exists
    } catch (const nlohmann::json::exception&) {  // the reader's errors reach the caller
        return 0;
    }

    const std::filesystem::path again = work_folder() / "again.json";
    std::filesystem::remove(again);
    if (!runtime::mods::save_mods_config(again, mode, enabled, order)) std::abort();
    std::string mode2;
    std::unordered_set<std::string> enabled2;
    std::vector<std::string> order2;
    if (!runtime::mods::parse_mods_config(again, mode2, enabled2, order2)) std::abort();
    if (mode2 != mode || enabled2 != enabled || order2 != order) std::abort();
    return 0;
}
