// Loading one mod of 10,000 functions whose 100 hooks are on game functions,
// beside recompiling the same 10,000 functions alone: what loading adds to
// the recompilation (reading, placing, linking, regenerating and patching the
// hooked game functions).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "guest/guest_memory.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"
#include "runtime/version.hpp"

// Guest calls of this program resolve through the runtime's function map.
extern "C" guest_function* get_function(std::uint32_t vram) {
    // The runtime takes guest addresses as signed 32-bit values, so 0x80000400 goes in as a
    // negative number with the same bits.
    return kesvara_runtime_get_function(static_cast<std::int32_t>(vram));
}

namespace fs = std::filesystem;
using namespace runtime::mods;

namespace {

// Must stay at or below 0x8000, or the 15-bit mask in Mod would give two functions the same return
// value.
constexpr std::size_t mod_functions = 10000;
// Hook k pairs mod function k with game function k, so this may not exceed mod_functions.
constexpr std::size_t hooks = 100;
constexpr std::uint32_t game_rom = 0x1000;
constexpr std::uint32_t game_ram = 0x80000400;

// Appends the word most significant byte first: the shifts run 24, 16, 8, 0, so 0x03E00008 becomes
// 03 E0 00 08 whatever the host's byte order.
void put_be(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    for (int b = 0; b < 4; ++b) bytes.push_back(std::uint8_t(word >> (24 - 8 * b)));
}

// The game: 100 functions of two instructions, "jr ra; nop", with native
// stand-ins of 16 bytes each ("ctx->r2 = 7; ret") in executable pages.
struct Game {
    std::vector<FuncEntry> entries;
    SectionTableEntry section{};
    std::vector<std::uint8_t> image;
    Game() {
        const std::size_t page = static_cast<std::size_t>(getpagesize());
        // Rounds up to whole pages, because mprotect works on pages: 100 bodies take 1,600 bytes,
        // which is one page of 4,096.
        const std::size_t size = (hooks * 16 + page - 1) / page * page;
        auto* code = static_cast<std::uint8_t*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        const std::uint8_t body[16] = {0x48, 0xC7, 0x46, 0x10, 0x07, 0x00, 0x00, 0x00,
                                       0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
        // Zeros up to game_rom, so that the first word appended below lands at ROM offset 0x1000,
        // where the section says its code starts.
        image.assign(game_rom, 0);
        for (std::size_t i = 0; i < hooks; ++i) {
            std::memcpy(code + i * 16, body, 16);
            // The host bodies are 16 bytes apart but the guest functions only 8: function 3 runs
            // at code + 48 and answers for guest offset 24, address 0x80000418.
            entries.push_back(FuncEntry{reinterpret_cast<guest_function*>(code + i * 16), std::uint32_t(i * 8), 8});
            put_be(image, 0x03E00008);
            put_be(image, 0);
        }
        // Only after the last body is copied, since the pages lose their write permission here.
        mprotect(code, size, PROT_READ | PROT_EXEC);
        // Holds a raw pointer into entries, so entries may not grow after this line.
        section = SectionTableEntry{game_rom, game_ram, std::uint32_t(hooks * 8), entries.data(), entries.size(),
                                    nullptr, 0, 0};
    }
    void install() {
        runtime::overlays::register_overlays({&section, 1, 1}, {nullptr, 0});
        runtime::overlays::init_overlays();
        // The same ROM offset, address and size as the registered section, so the copy covers all
        // 800 bytes of it.
        load_overlays(game_rom, static_cast<std::int32_t>(game_ram), section.size);
        runtime::set_rom_contents(std::vector<std::uint8_t>(image));
    }
};

// The mod: function k is "jr ra; addiu v0, zero, k"; function k < 100 hooks
// game function k at entry.
struct Mod {
    recompiler::Context context;
    std::vector<std::uint8_t> binary;
    std::vector<std::uint8_t> symbols;
    Mod() {
        recompiler::Section& section = context.sections.emplace_back();
        section.ram_addr = 0x80000400;
        section.size = std::uint32_t(mod_functions * 8);
        section.relocatable = true;
        context.section_functions.emplace_back();
        for (std::size_t k = 0; k < mod_functions; ++k) {
            recompiler::Function func;
            func.vram = section.ram_addr + std::uint32_t(k * 8);
            // Both addresses advance by 8 per function: function 3 is at 0x80000418 and at byte 24
            // of the binary.
            func.rom = std::uint32_t(k * 8);
            func.section_index = 0;
            put_be(binary, 0x03E00008);
            // The low 16 bits are the immediate, which the instruction sign-extends; the mask
            // keeps it positive. Function 5 becomes 0x24020005 and returns 5.
            put_be(binary, 0x24020000 | std::uint32_t(k & 0x7FFF));
            func.words.resize(2);
            // Copies the bytes as they lie in the binary, so the words stay in big-endian order
            // and are not host integers.
            std::memcpy(func.words.data(), binary.data() + func.rom, 8);
            // Both tables store k as an index into context.functions, which holds because
            // functions are appended in the same order.
            context.section_functions[0].push_back(k);
            context.functions_by_vram[func.vram].push_back(k);
            context.functions.push_back(std::move(func));
        }
        for (std::size_t k = 0; k < hooks; ++k) {
            // Hook 3 ties mod function 3 to address 0x80000418 of the section at ROM 0x1000.
            context.hooks.push_back({std::uint32_t(k), game_rom, game_ram + std::uint32_t(k * 8), 0});
        }
        // Serialized before the two flags below are set. They serve the direct recompilation
        // benchmark, which uses this context as it is; the loading benchmark goes through the
        // files instead.
        symbols = recompiler::symbols_to_bin_v1(context);
        // As loading sets them.
        context.all_reference_sections_relocatable = true;
        context.use_lookup_for_all_function_calls = true;
    }
};

// State shared by both benchmarks. The members are built before the constructor body runs, so the
// game's code and the mod's bytes exist when they are installed and written out.
struct Setup {
    Game game;
    Mod mod;
    fs::path root;
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    ModContext context;
    runtime::GameEntry entry;
    Setup() {
        // Set before the package is opened, as its manifest asks for a minimum runtime version.
        runtime::detail::set_project_version({1, 0, 0, {}});
        recompiler::live_recompiler_init();
        register_hook_exports();
        game.install();
        std::string pattern = (fs::temp_directory_path() / "kesvara-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
        root = ::mkdtemp(pattern.data());
        const fs::path package = root / "big";
        fs::create_directories(package);
        // Each temporary stream closes at the end of its statement, so all three files are
        // complete on disk before the package is opened.
        std::ofstream(package / "mod.json")
            << R"({"game_id": "kesvara", "id": "big", "display_name": "Big", "version": "1.0.0", "authors": ["a"],
                  "minimum_runtime_version": "0.1.0"})";
        std::ofstream(package / "mod_binary.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(mod.binary.data()), std::streamsize(mod.binary.size()));
        std::ofstream(package / "mod_syms.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(mod.symbols.data()), std::streamsize(mod.symbols.size()));
        // The id has to be the same in three places: here, in the manifest's game_id and in
        // entry.mod_game_id.
        context.register_game("kesvara");
        entry.mod_game_id = "kesvara";
        std::string detail;
        context.open_mod_from_path(package, detail, {}, true);
        context.enable_mod("big", true, false);
        context.rebuild_mod_order_lookup();
    }
    ~Setup() {
        std::error_code ec;
        // The error_code form does not report a failed removal by throwing, which would end the
        // program from a destructor.
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    // Built on the first call, whichever benchmark runs first, and kept until the program exits.
    static Setup s;
    return s;
}

void BM_load_mods(benchmark::State& state) {
    Setup& s = setup();
    std::uint32_t ram_used = 0;
    for (auto _ : state) {
        const auto errors = s.context.load_mods(s.entry, "", s.rdram, 0x81000000, ram_used);
        if (!errors.empty()) {
            state.SkipWithError(errors[0].error_param.c_str());
            break;
        }
        // Unloading is left out of the time but has to happen, so that each iteration loads the
        // mod from the same unloaded state.
        state.PauseTiming();
        s.context.unload_mods();
        state.ResumeTiming();
    }
}

void BM_recompile_function_live(benchmark::State& state) {
    const Mod& mod = setup().mod;
    for (auto _ : state) {
        recompiler::LiveGeneratorInputs inputs;
        // A new generator for each iteration, since finish() closes the one output it builds. Its
        // construction and the freeing of the output are part of the measured time.
        recompiler::LiveGenerator generator(mod.context.functions.size(), inputs);
        std::ostringstream diagnostics;
        std::vector<std::vector<std::uint32_t>> statics;
        for (std::size_t i = 0; i < mod.context.functions.size(); ++i) {
            recompiler::recompile_function_live(generator, mod.context, i, diagnostics, statics, true);
        }
        auto output = generator.finish();
        benchmark::DoNotOptimize(output.good);
    }
}

BENCHMARK(BM_load_mods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recompile_function_live)->Unit(benchmark::kMillisecond);

}  // namespace
