// kesvara_profile: writes the game-profile header.
//   kesvara_profile --entries TABLE --output HEADER
//                   [--image IMAGE --sha256 DIGEST] [--digests FILE]
//                   [--namespace NAME]     (default kesvara::pal_profile)
//   kesvara_profile [--storage-texts FILE] --storage-output HEADER
// With an image (any byte order, or a ZIP holding one) whose SHA-256 after
// normalisation is DIGEST, image entries are read from it and supplied ones
// from the digest file; without one every entry is absent. A refusal prints
// its cause and exits with status 1; the header is then left as it was.
// The second form writes the game's storage texts from the storage-text file,
// refused when a text's length differs from the port's table; without a file
// every text is absent.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kesvara/profile_tables.hpp"
#include "kesvara/storage_text_file.hpp"
#include "rom_image_internal.hpp"

namespace {

int stop(const std::string& message) {
    std::fprintf(stderr, "kesvara_profile: %s\n", message.c_str());
    return 1;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Writes the text to the path through a temporary file and a rename.
int publish(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return stop(path + ": cannot be written");
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return stop(path + ": cannot be written");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string entries_path, output_path, image_path, sha256, digests_path, texts_path, texts_output;
    std::string name_space = "kesvara::pal_profile";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return stop("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--entries") entries_path = value;
        else if (option == "--output") output_path = value;
        else if (option == "--image") image_path = value;
        else if (option == "--sha256") sha256 = value;
        else if (option == "--digests") digests_path = value;
        else if (option == "--namespace") name_space = value;
        else if (option == "--storage-texts") texts_path = value;
        else if (option == "--storage-output") texts_output = value;
        else return stop("unknown option " + option);
    }
    if (!texts_output.empty()) {
        if (!entries_path.empty() || !output_path.empty()) return stop("--storage-output goes without --entries");
        std::optional<kesvara::profile::StorageTexts> texts;
        if (!texts_path.empty()) {
            const auto text = read_text(texts_path);
            if (!text) return stop(texts_path + ": cannot be read");
            auto read = kesvara::profile::parse_storage_texts(*text);
            if (!read.texts) return stop(texts_path + ": " + read.error);
            texts = std::move(read.texts);
        }
        return publish(texts_output,
                       kesvara::profile::storage_texts_header(texts ? &*texts : nullptr, "kesvara::pal_storage_text_forms"));
    }
    if (!texts_path.empty()) return stop("--storage-texts needs --storage-output");
    if (entries_path.empty() || output_path.empty()) return stop("--entries and --output are required");
    if (!image_path.empty() && sha256.empty()) return stop("--image needs the supported image's --sha256");

    const auto table_text = read_text(entries_path);
    if (!table_text) return stop(entries_path + ": cannot be read");
    const auto table = kesvara::profile::parse_entry_table(*table_text);
    if (!table.entries) return stop(entries_path + ": " + table.error);

    std::optional<std::vector<std::optional<kesvara::profile::Value>>> supplied;
    if (!digests_path.empty()) {
        const auto digests_text = read_text(digests_path);
        if (!digests_text) return stop(digests_path + ": cannot be read");
        auto read = kesvara::profile::parse_digest_file(*digests_text, *table.entries);
        if (!read.values) return stop(digests_path + ": " + read.error);
        supplied = std::move(read.values);
    }

    std::vector<std::uint8_t> image;
    if (!image_path.empty()) {
        try {
            image = kesvara::rom_detail::read_rom_image(image_path, sha256);
        } catch (const std::exception& error) {
            return stop(image_path + ": " + error.what());
        }
    }
    const auto profile = kesvara::profile::build_profile(*table.entries, supplied ? &*supplied : nullptr, image);
    if (!profile.values) return stop(image_path + ": " + profile.error);

    return publish(output_path, kesvara::profile::profile_header(*table.entries, *profile.values, name_space));
}
