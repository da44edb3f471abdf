/*
 * Sets up a small guest game for the mod loader tests and builds the file pairs that make up a
 * mod. install_synthetic_game matches the functions in the game's symbol file to native ones,
 * registers and loads them as one section and hands the runtime a ROM image; call_guest can then
 * run the functions it returns. Mod files are either read from disk or made in memory, where
 * add_section must come before add_function and synthetic_mod_files turns the filled context into
 * bytes.
 */
#include "synthetic_game.hpp"

#include <cstring>
#include <stdexcept>

#include "runtime/cartridge.hpp"
#include "runtime/overlays.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

extern "C" {
void lm_game_get_value(std::uint8_t* rdram, guest_context* ctx);
void lm_game_add_one(std::uint8_t* rdram, guest_context* ctx);
void lm_game_caller(std::uint8_t* rdram, guest_context* ctx);
void lm_game__start(std::uint8_t* rdram, guest_context* ctx);
}

namespace modloader_code {

namespace {

// section points into the buffer of entries, so a copy would still refer to the source's buffer,
// while a move carries the buffer along.
struct Installed {
    GameFunctions functions{};
    std::vector<FuncEntry> entries;
    SectionTableEntry section{};
    std::vector<std::uint8_t> image;
};

Installed make_game() {
    Installed game;
    const auto binary = test_support::read_bytes(code_dir() / "lm_game_binary.bin");
    const auto symbols = test_support::read_bytes(code_dir() / "lm_game_syms.bin");
    recompiler::Context context;
    if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good)
        throw std::runtime_error("the synthetic game's symbol file does not read");
    for (const recompiler::Function& func : context.functions) {
        guest_function* native = nullptr;
        if (func.name == "get_value") {
            native = lm_game_get_value;
            game.functions.get_value = native;
            game.functions.get_value_vram = func.vram;
        } else if (func.name == "add_one") {
            native = lm_game_add_one;
            game.functions.add_one = native;
            game.functions.add_one_vram = func.vram;
        } else if (func.name == "caller") {
            native = lm_game_caller;
            game.functions.caller = native;
            game.functions.caller_vram = func.vram;
        } else if (func.name == "_start") {
            native = lm_game__start;
        }
        // A symbol without a native counterpart stops the setup here, before a null pointer can
        // enter the table. _start passes and is registered, but is not among the functions handed
        // to callers.
        if (native == nullptr) throw std::runtime_error("unexpected game function " + func.name);
        game.entries.push_back(FuncEntry{native, func.vram - game_ram, std::uint32_t(func.words.size() * 4)});
    }
    // Taken only after the last push_back, since growing entries could move the buffer that data()
    // points to.
    game.section = SectionTableEntry{game_rom, game_ram, std::uint32_t(binary.size()), game.entries.data(),
                                     game.entries.size(), nullptr, 0, 0};
    // Zero padding puts the binary at offset game_rom, the same ROM address that the section
    // declares.
    game.image.assign(game_rom, 0);
    game.image.insert(game.image.end(), binary.begin(), binary.end());
    return game;
}

}  // namespace

const GameFunctions& install_synthetic_game() {
    // Static because the registered section and its entries must outlive this call. Later calls
    // reuse the tables but register and load them again.
    static Installed game = make_game();
    namespace ovl = runtime::overlays;
    ovl::register_overlays({&game.section, 1, 1}, {nullptr, 0});
    ovl::init_overlays();
    load_overlays(game_rom, static_cast<std::int32_t>(game_ram), game.section.size);
    runtime::set_rom_contents(std::vector<std::uint8_t>(game.image));
    return game.functions;
}

std::int32_t call_guest(std::uint8_t* rdram, guest_function* func, std::int32_t arg) {
    guest_context ctx;
    test_support::reset_call_context(ctx);
    // Going through int64_t sign-extends the argument, the form in which MIPS keeps 32-bit values
    // in 64-bit registers.
    ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(arg));
    func(rdram, &ctx);
    return static_cast<std::int32_t>(ctx.r2);
}

std::filesystem::path code_dir() { return MODLOADER_CODE_DIR; }

std::filesystem::path library(const std::string& file_name) { return code_dir() / "libraries" / file_name; }

std::vector<test_support::ZipEntry> built_mod_files(const std::string& mod) {
    const auto text = [&](const char* name) {
        const auto bytes = test_support::read_bytes(code_dir() / mod / name);
        return std::string(bytes.begin(), bytes.end());
    };
    return {{"mod_binary.bin", text("mod_binary.bin")}, {"mod_syms.bin", text("mod_syms.bin")}};
}

std::vector<test_support::ZipEntry> synthetic_mod_files(const recompiler::Context& context,
                                                        const std::vector<std::uint8_t>& binary) {
    const auto symbols = recompiler::symbols_to_bin_v1(context);
    if (symbols.empty()) throw std::runtime_error("the synthetic symbol file does not write");
    return {{"mod_binary.bin", std::string(binary.begin(), binary.end())},
            {"mod_syms.bin", std::string(symbols.begin(), symbols.end())}};
}

recompiler::Section& add_section(recompiler::Context& context, std::uint32_t rom, std::uint32_t ram,
                                 std::uint32_t size, std::uint32_t bss) {
    recompiler::Section& section = context.sections.emplace_back();
    section.rom_addr = rom;
    section.ram_addr = ram;
    section.size = size;
    section.bss_size = bss;
    section.relocatable = true;
    // Keeps section_functions parallel to sections, as add_function indexes both with the same
    // number.
    context.section_functions.emplace_back();
    return section;
}

void add_function(recompiler::Context& context, std::vector<std::uint8_t>& binary, std::size_t section,
                  std::uint32_t vram, const std::vector<std::uint32_t>& instructions, const std::string& name) {
    const recompiler::Section& s = context.sections[section];
    recompiler::Function func;
    func.vram = vram;
    // With a section at ROM 0x100 and RAM 0x80000000, vram 0x80000010 gives ROM 0x110. A vram
    // below the section's start would wrap around.
    func.rom = s.rom_addr + (vram - s.ram_addr);
    func.section_index = static_cast<std::uint16_t>(section);
    func.name = name;
    // Only ever grows the binary, so functions may be added in any address order; gaps are filled
    // with zeros.
    if (binary.size() < func.rom + instructions.size() * 4) binary.resize(func.rom + instructions.size() * 4);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        // Writes the highest byte first, so 0x24020005 is stored as 24 02 00 05.
        for (int b = 0; b < 4; ++b) binary[func.rom + i * 4 + b] = std::uint8_t(instructions[i] >> (24 - 8 * b));
        std::uint32_t stored = 0;
        // Reads the bytes back in host order, so words mirrors the binary: a little-endian host
        // gets 0x05000224.
        std::memcpy(&stored, binary.data() + func.rom + i * 4, 4);
        func.words.push_back(stored);
    }
    // Taken before the push_back below, so it is the position the new function will have.
    const std::size_t index = context.functions.size();
    if (!name.empty()) context.exported_funcs.push_back(index);
    context.section_functions[section].push_back(index);
    context.functions_by_vram[vram].push_back(index);
    context.functions.push_back(std::move(func));
}

}  // namespace modloader_code
