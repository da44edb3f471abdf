// Arbitrary bytes as the two live settings files of a data folder, then a save
// of fixed values: either it throws a message and the folder is byte for byte
// as it was, or both new files are published and no staging folder is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kesvara/settings_persistence.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder for each input, removed when the input is done.
fs::path current;
const fs::path& folder() { return current; }

struct FreshFolder {
    FreshFolder() {
        std::string pattern = (fs::temp_directory_path() / "kesvara-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        current = pattern;
    }
    ~FreshFolder() {
        std::error_code error;
        fs::remove_all(current, error);
    }
};

std::map<std::string, std::string> listing() {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder())) {
        std::string contents = "<dir>";
        if (!entry.is_directory()) {
            std::ifstream in(entry.path(), std::ios::binary);
            contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        out[fs::relative(entry.path(), folder()).string()] = contents;
    }
    return out;
}

void write(const char* name, std::string_view bytes) {
    std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FreshFolder fresh;
    // Byte 0: which files exist (bit 0 graphics, bit 1 input); bytes 1-2: the
    // length of the graphics file; the rest: the two files' bytes.
    const std::uint8_t present = size > 0 ? data[0] : 0;
    const std::size_t split = size > 2 ? (data[1] | (data[2] << 8)) : 0;
    const std::string_view rest = size > 3 ? std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3)
                                           : std::string_view();
    const std::string_view graphics_bytes = rest.substr(0, std::min(split, rest.size()));
    const std::string_view input_bytes = rest.substr(graphics_bytes.size());
    if ((present & 1) != 0) write("graphics.json", graphics_bytes);
    if ((present & 2) != 0) write("input-preferences.json", input_bytes);
    const auto before = listing();

    kesvara::GraphicsSettings graphics{0, 4, 2, true, 1};
    kesvara::InputPreferences input = kesvara::default_input_preferences();
    input.ports[2].vibration = false;
    try {
        kesvara::save_game_preferences(folder(), graphics, input);
    } catch (const std::exception& e) {
        if (std::string(e.what()).empty() || listing() != before) std::abort();
        return 0;
    }
    if (!(kesvara::load_graphics_settings(folder()) == graphics)) std::abort();
    if (!(kesvara::load_input_preferences(folder()) == input)) std::abort();
    if (listing().size() != 2) std::abort();
    return 0;
}
