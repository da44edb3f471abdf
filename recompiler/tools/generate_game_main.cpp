// kesvara_generate_game <program.elf> <out folder> [--profile <file>] [--image <file>]
// Writes the translated game: one C file per code section (large sections in
// pieces), originals.c for the profile's extra copies, sections.cpp with the
// registration, and sources.cmake naming them. With --image it also writes the
// program's 16 MiB big-endian game image.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game_generation.hpp"

namespace {

// An empty file counts as success and leaves the vector empty; whatever the vector held before is
// replaced.
bool read_file(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes the file only when its text changed, so that an unchanged section is
// not compiled again.
bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    {
        // The inner block closes this reader before the same path is opened again for truncation
        // below.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A match returns before the truncating open, so the file keeps its modification time
            // and a build tool sees nothing new.
            if (old.size() == size && old.compare(0, size, static_cast<const char*>(data), size) == 0) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so a write that fails only now, as on a full disk, still
    // shows in the state tested next. A failed open ends in the same false.
    out.close();
    return bool(out);
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s <program.elf> <out folder> [--profile <file>] [--image <file>]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    const char* profile_path = nullptr;
    const char* image_path = nullptr;
    // Options come in name and value pairs from index 3. With argc 5 the value sits at index 4 and
    // the loop ends at 5; with argc 4 the name has no value and usage is printed. A repeated
    // option keeps its last value.
    for (int i = 3; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        if (option == "--profile") {
            profile_path = argv[i + 1];
        } else if (option == "--image") {
            image_path = argv[i + 1];
        } else {
            return usage(argv[0]);
        }
    }

    std::vector<std::uint8_t> elf;
    if (!read_file(argv[1], elf)) {
        std::fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    // Stays empty without --profile, so the generation then runs with no rows.
    std::vector<recompiler::gamegen::ProfileRow> profile;
    if (profile_path != nullptr) {
        std::vector<std::uint8_t> text;
        if (!read_file(profile_path, text)) {
            std::fprintf(stderr, "%s: cannot read the file\n", profile_path);
            return 1;
        }
        // The view borrows the bytes of text, which must stay alive and unchanged during the call.
        auto read = recompiler::gamegen::read_profile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        if (!read.rows) {
            std::fprintf(stderr, "%s: %s\n", profile_path, read.error.c_str());
            return 1;
        }
        profile = std::move(*read.rows);
    }

    const auto game = recompiler::gamegen::read_game(elf);
    if (!game.game) {
        std::fprintf(stderr, "%s: %s\n", argv[1], game.error.c_str());
        return 1;
    }
    const auto generation = recompiler::gamegen::generate(*game.game, elf, profile);
    // Printed before the result is checked, so the notes also appear when generation fails. No
    // newline is added here.
    for (const std::string& note : generation.notes) std::fputs(note.c_str(), stderr);
    if (!generation.files) {
        std::fprintf(stderr, "%s: %s\n", argv[1], generation.error.c_str());
        return 1;
    }

    // Output starts only after generation has succeeded, so a refused program or profile leaves
    // the folder untouched.
    const std::filesystem::path folder = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", argv[2], ec.message().c_str());
        return 1;
    }
    // A failure midway leaves the files already written in place.
    for (const auto& file : *generation.files) {
        if (!write_file(folder / file.name, file.text.data(), file.text.size())) {
            std::fprintf(stderr, "%s: cannot write the file\n", (folder / file.name).c_str());
            return 1;
        }
    }
    if (image_path != nullptr) {
        // Works on a copy because the game is const. An image of 0x300000 bytes gains 0xD00000
        // zero bytes to reach 0x1000000.
        std::vector<std::uint8_t> image = game.game->image;
        image.resize(recompiler::gamegen::image_size, 0);
        if (!write_file(image_path, image.data(), image.size())) {
            std::fprintf(stderr, "%s: cannot write the file\n", image_path);
            return 1;
        }
    }
    return 0;
}
