// The synthetic game as the game-generation tool translates it: registered at
// start-up, its resident section made live by the boot copy, its overlays
// copied in turn to one address, every call through the lookup, the port's
// hooks answering its memory clearing, debug text and pak initialisation.
// Results are compared with the same C compiled for the host.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "elf32.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/pak_services.hpp"
#include "kesvara/prompt_encoded.hpp"
#include "kesvara/prompt_text.hpp"
#include "kesvara/section_registry.hpp"
#include "oslayer/callbacks.hpp"
#include "runtime/cartridge.hpp"
#include "support/temp_dir.hpp"
#include "logic.h"

namespace {

constexpr std::uint32_t overlay_ram = 0x80200000u;
constexpr std::uint32_t stack_top = 0x801FFF00u;

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's symbols, as the linker placed them.
const std::map<std::string, std::uint32_t>& symbols() {
    static const std::map<std::string, std::uint32_t> table = [] {
        const auto bytes = read_file(SYNTHETIC_GAME_DIR "/game.elf");
        std::string error;
        const auto file = recompiler::elf::parse(bytes, error);
        if (!file) throw std::runtime_error(error);
        std::map<std::string, std::uint32_t> out;
        for (const auto& symbol : file->symbols) out.emplace(symbol.name, symbol.value);
        return out;
    }();
    return table;
}
std::uint32_t symbol(const std::string& name) { return symbols().at(name); }

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = read_file(SYNTHETIC_GAME_DIR "/game.z64");
    return bytes;
}

std::uint64_t one_device(int) { return 1; }
int configured_accessory(int port) { return static_cast<int>(kesvara::pak_accessory(port)); }

// One process-wide game: registered once, booted once.
class SyntheticGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (rdram != nullptr) return;
        rdram = new std::uint8_t[0x1000000]();
        kesvara::initialize_native_game();
        runtime::set_rom_contents(std::vector<std::uint8_t>(image()));
        // The runtime's boot copy, then the port's boot callback.
        runtime::do_rom_read(rdram, runtime::sign_extend(0x80000400u), 0x10001000u, 0x100000);
        guest_context ctx{};
        kesvara::on_game_init(rdram, &ctx);
    }

    // A cartridge copy as the port's DMA service records it: the copy and the
    // registry's update under the registry mutex.
    static void dma(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
        auto& registry = kesvara::section_registry();
        std::lock_guard lock(registry.mutex());
        runtime::do_rom_read(rdram, runtime::sign_extend(ram), 0x10000000u | rom, size);
        registry.apply_dma(rom, ram, size);
    }
    static void load_overlay_a() { dma(symbol("__ovla_rom"), overlay_ram, symbol("__ovla_size")); }
    static void load_overlay_b() { dma(symbol("__ovlb_rom"), overlay_ram, symbol("__ovlb_size")); }

    // Calls the guest address through the lookup with up to four arguments.
    static std::int32_t call(std::uint32_t address, std::vector<std::uint32_t> args = {}) {
        guest_context ctx{};
        ctx.r29 = runtime::sign_extend(stack_top);
        gpr* regs[] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        for (std::size_t i = 0; i < args.size(); ++i) *regs[i] = runtime::sign_extend(args[i]);
        get_function(address)(rdram, &ctx);
        return static_cast<std::int32_t>(ctx.r2);
    }

    static inline std::uint8_t* rdram = nullptr;
};

TEST_F(SyntheticGame, RegistrationHoldsEachSectionOfTheProgram) {
    const kesvara::GeneratedSections& table = kesvara::generated_sections();
    ASSERT_EQ(table.count, 3u);
    EXPECT_STREQ(table.sections[0].name, "resident");
    EXPECT_EQ(table.sections[0].rom, 0x1000u);
    EXPECT_EQ(table.sections[0].vram, 0x80000400u);
    EXPECT_EQ(table.sections[0].functions[0].offset, 0u);  // the entry point
    EXPECT_EQ(kesvara::generated_entrypoint(), table.sections[0].functions[0].function);
    const std::string overlay_a = "overlay_" + [] {
        char text[32];
        std::snprintf(text, sizeof text, "%x_%x", symbol("__ovla_rom"), overlay_ram);
        return std::string(text);
    }();
    EXPECT_EQ(table.sections[1].name, overlay_a);
    EXPECT_EQ(table.sections[1].rom, symbol("__ovla_rom"));
    EXPECT_EQ(table.sections[1].size, symbol("__ovla_size"));
    EXPECT_EQ(table.sections[2].rom, symbol("__ovlb_rom"));
    EXPECT_EQ(table.sections[2].vram, overlay_ram);

    // Both overlays have a function at the load address, each its own.
    auto& registry = kesvara::section_registry();
    guest_function* classify = registry.registered_function(table.sections[1].name, overlay_ram);
    guest_function* scramble = registry.registered_function(table.sections[2].name, overlay_ram);
    ASSERT_NE(classify, nullptr);
    ASSERT_NE(scramble, nullptr);
    EXPECT_NE(classify, scramble);
    EXPECT_EQ(symbol("syn_classify"), overlay_ram);
    EXPECT_EQ(symbol("syn_scramble"), overlay_ram);
}

TEST_F(SyntheticGame, ASecondStartUpRegistrationIsRefused) {
    try {
        kesvara::initialize_native_game();
        FAIL() << "registered twice";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Duplicate section identity");
    }
}

TEST_F(SyntheticGame, TheStartUpConfiguredTheTitleTextAndTheEncodedMessagesWithDigests) {
    // The title text guard is installed for the PAL text at 0x8009AB98.
    std::vector<std::uint8_t> memory(0x800000);
    const char game_text[12] = "PRESS START";
    for (std::uint32_t i = 0; i < 12; ++i)
        runtime::write_u8(memory.data(), 0x8009AB98u + i, static_cast<std::uint8_t>(game_text[i]));
    EXPECT_TRUE(kesvara::prepare_title_prompt(memory.data(), 1, 0xFFFFFFFF8009AB98ull, "A"));
    EXPECT_EQ(runtime::read_guest_string(memory.data(), 0x8009AB98u, 12), "PRESS A");
    try {
        kesvara::configure_title_prompt({0x9AB98, 1, {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '\0'}});
        FAIL() << "configured twice";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Title prompt is already configured");
    }
    // The encoded guard is installed exactly when the profile holds a message digest.
    const kesvara::EncodedPromptLayout own{{{0x1000, 4, std::string(64, '0'), {{0, 1, 0, "", ""}}}}};
    if (kesvara::pal_en_encoded_prompt_layout().messages.empty()) {
        EXPECT_NO_THROW(kesvara::configure_encoded_menu_prompts(own));
    } else {
        EXPECT_THROW(kesvara::configure_encoded_menu_prompts(own), std::logic_error);
    }
}

TEST_F(SyntheticGame, TheSwitchDependsOnItsJumpTableInTheOverlaysData) {
    const kesvara::GeneratedSection& a = kesvara::generated_sections().sections[1];
    const kesvara::GeneratedFunction* classify = nullptr;
    for (std::size_t f = 0; f < a.function_count; ++f)
        if (a.vram + a.functions[f].offset == symbol("syn_classify")) classify = &a.functions[f];
    ASSERT_NE(classify, nullptr);
    ASSERT_EQ(classify->dependency_count, 1u);
    const kesvara::GeneratedDependency table = classify->dependencies[0];
    EXPECT_GE(table.start, a.text_size);  // in the data, after the code
    EXPECT_EQ((table.end - table.start) / 4, 10u);  // cases 0 to 9
    // Every word of the range is a place inside the function.
    for (std::uint32_t at = table.start; at < table.end; at += 4) {
        const std::uint8_t* p = image().data() + a.rom + at;
        const std::uint32_t target = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        EXPECT_GE(target, a.vram + classify->offset);
        EXPECT_LT(target, a.vram + classify->offset + classify->size);
    }
    // The other functions have no jump tables.
    for (std::size_t s = 0; s < kesvara::generated_sections().count; ++s) {
        const kesvara::GeneratedSection& section = kesvara::generated_sections().sections[s];
        for (std::size_t f = 0; f < section.function_count; ++f) {
            if (&section.functions[f] != classify) {
                EXPECT_EQ(section.functions[f].dependency_count, 0u);
            }
        }
    }
}

TEST_F(SyntheticGame, OverlaysSwappedAtOneAddressAnswerWithTheirOwnCode) {
    load_overlay_a();
    for (std::int32_t value = -3; value <= 12; ++value)
        EXPECT_EQ(call(symbol("syn_classify"), {std::uint32_t(value)}), syn_classify(value)) << value;
    EXPECT_EQ(call(symbol("game_run_overlay_a"), {std::uint32_t(-2), 14}),
              syn_mix(syn_sum_classes(-2, 14), syn_classify(-2)));

    load_overlay_b();
    EXPECT_EQ(call(overlay_ram, {77}), syn_scramble(77));
    EXPECT_EQ(call(symbol("game_run_overlay_b"), {12345}), syn_scramble_twice(12345) ^ syn_scramble(12345));
    // The load address now answers with overlay B's function.
    auto& registry = kesvara::section_registry();
    EXPECT_EQ(registry.find(overlay_ram),
              registry.registered_function(kesvara::generated_sections().sections[2].name, overlay_ram));

    load_overlay_a();
    EXPECT_EQ(call(symbol("game_run_overlay_a"), {3, 5}), syn_mix(syn_sum_classes(3, 5), syn_classify(3)));
}

TEST_F(SyntheticGame, ClearingAJumpTableTakesOnlyItsSwitchAway) {
    load_overlay_a();
    const kesvara::GeneratedSection& a = kesvara::generated_sections().sections[1];
    std::uint32_t table_start = 0;
    for (std::size_t f = 0; f < a.function_count; ++f) {
        if (a.functions[f].dependency_count != 0) table_start = a.vram + a.functions[f].dependencies[0].start;
    }
    ASSERT_NE(table_start, 0u);
    // The game's clearing routine, answered by the port's hook.
    call(symbol("game_clear"), {table_start, 8});
    EXPECT_EQ(runtime::read_u32(rdram, table_start), 0u);
    EXPECT_EQ(runtime::read_u32(rdram, table_start + 4), 0u);
    auto& registry = kesvara::section_registry();
    EXPECT_EQ(registry.find(symbol("syn_classify")), nullptr);
    EXPECT_NE(registry.find(symbol("syn_sum_classes")), nullptr);

    // The clearing routine itself: byte by byte, as the host's copy does.
    const std::uint32_t scratch = symbol("scratch");
    std::uint8_t expected[64];
    for (std::uint32_t i = 0; i < 64; ++i) {
        runtime::write_u8(rdram, scratch + i, static_cast<std::uint8_t>(i + 1));
        expected[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::memset(expected + 9, 0, 37);
    call(symbol("game_clear"), {scratch + 9, 37});
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(runtime::read_u8(rdram, scratch + i), expected[i]) << i;

    load_overlay_a();
    EXPECT_EQ(call(symbol("syn_classify"), {4}), syn_classify(4));
}

TEST_F(SyntheticGame, DebugTextReachesStandardError) {
    // done_text is local to the game; its text follows from the image.
    const std::string text = "synthetic game: overlays called, memory cleared\n";
    const std::uint32_t address = symbol("done_text");
    testing::internal::CaptureStderr();
    const std::int32_t result = call(symbol("game_print"), {address, std::uint32_t(text.size())});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
    EXPECT_EQ(result, 1);
}

TEST_F(SyntheticGame, PakInitialisationRunsTheGamesRoutineAgainstTheStore) {
    test_support::TempDir saves;
    kesvara::configure_paks(saves.path(), true);
    kesvara::install_pak_service_lookup(kesvara::pak_service_lookup);
    kesvara::install_pak_accessory_lookup(configured_accessory);
    oslayer::input::callbacks_t input;
    input.device_info = one_device;
    oslayer::input::set_callbacks(input);

    testing::internal::CaptureStderr();
    const std::int32_t result = call(symbol("game_init_pak"), {0});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find("[Service] 80060DD0 osPfsInitPak\n"), std::string::npos) << err;

    // The record holds the pak's block 1 as the store's read service gives it,
    // and the checksum the game's routine computed over it.
    const std::uint32_t record = symbol("pak_record");
    const std::uint32_t buffer = 0x80300000u;
    guest_context ctx{};
    ctx.r4 = runtime::sign_extend(symbol("pak_queue"));
    ctx.r5 = 0;
    ctx.r6 = 1;
    ctx.r7 = runtime::sign_extend(buffer);
    kesvara::pak_service_lookup(0x80061E10u)(rdram, &ctx);
    ASSERT_EQ(ctx.r2, 0);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint8_t byte = runtime::read_u8(rdram, buffer + i);
        EXPECT_EQ(runtime::read_u8(rdram, record + 32 + i), byte) << i;
        sum = sum * 31 + byte;
    }
    EXPECT_EQ(runtime::read_u32(rdram, record + 12), sum);
    EXPECT_EQ(runtime::read_u32(rdram, record + 8), 0u);  // the channel
    kesvara::shutdown_paks();
}

}  // namespace
