// Feeds arbitrary bytes to the game-generation step as a linked program and as
// a profile. A program it accepts keeps its promises: the resident section
// first and alone, every section inside the console's RAM and the image, its
// functions inside its code, ascending and disjoint; and its jump tables are
// found without reading outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "game_generation.hpp"

using namespace recompiler::gamegen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const ProfileRead profile = read_profile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (profile.rows.has_value() == !profile.error.empty()) std::abort();

    const GameRead read = read_game(bytes);
    if (!read.game) {
        if (read.error.empty()) std::abort();
        return 0;
    }
    const Game& game = *read.game;
    if (game.sections.empty() || !game.sections.front().resident || game.image.size() > image_size) std::abort();
    std::size_t functions = 0;
    for (std::size_t s = 0; s < game.sections.size(); ++s) {
        const GameSection& section = game.sections[s];
        if (section.resident != (s == 0)) std::abort();
        if (section.vram < ram_start || std::uint64_t(section.vram) + section.size > ram_end) std::abort();
        if (std::uint64_t(section.rom) + section.size > game.image.size()) std::abort();
        if (section.text_size == 0 || section.text_size > section.size || section.functions.empty()) std::abort();
        std::uint64_t previous_end = section.vram;
        for (const GameFunction& f : section.functions) {
            if (f.vram < previous_end || f.size == 0 || f.size % 4 != 0) std::abort();
            previous_end = std::uint64_t(f.vram) + f.size;
            if (previous_end > std::uint64_t(section.vram) + section.text_size) std::abort();
        }
        functions += section.functions.size();
    }
    const DependencyRead dependencies = function_dependencies(game);
    if (dependencies.sections) {
        for (std::size_t s = 0; s < game.sections.size(); ++s) {
            for (const FunctionDependencies& f : (*dependencies.sections)[s]) {
                for (const auto& [start, end] : f.ranges)
                    if (start >= end || end > game.sections[s].size) std::abort();
            }
        }
    }
    // Translation of small programs, with and without the input as profile.
    if (functions <= 16) {
        const Generation generation = generate(game, bytes, {});
        if (generation.files.has_value() == !generation.error.empty()) std::abort();
        if (profile.rows) {
            const Generation profiled = generate(game, bytes, *profile.rows);
            if (profiled.files.has_value() == !profiled.error.empty()) std::abort();
        }
    }
    return 0;
}
