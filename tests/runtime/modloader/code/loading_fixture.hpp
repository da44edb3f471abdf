// The set-up of the tests that load mods into the synthetic game: guest
// memory for the suite, the project version, the game installed, and a mod
// context that takes mods for it from a mods folder of its own; whatever a
// test loaded is unloaded after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/mods/mod_context.hpp"
#include "runtime/version.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_game.hpp"

namespace modloader_code {

template <class Base = ::testing::Test>
class LoadingFixture : public Base {
protected:
    static void SetUpTestSuite() {
        memory = new test_support::GuestMemory();
        // As the runtime's start does: the hook return-value readers mods import.
        runtime::mods::register_hook_exports();
    }
    static void TearDownTestSuite() {
        delete memory;
        memory = nullptr;
    }
    void SetUp() override {
        runtime::detail::set_project_version({1, 0, 0, {}});
        game = &install_synthetic_game();
        context.set_mods_config_path(dir / "mods.json");
        context.register_game("kesvara");
        entry.mod_game_id = "kesvara";
        std::filesystem::create_directories(mods);
    }
    void TearDown() override { context.unload_mods(); }

    std::uint8_t* rdram() const { return memory->rdram(); }

    static inline test_support::GuestMemory* memory = nullptr;
    const GameFunctions* game = nullptr;
    test_support::TempDir dir;
    std::filesystem::path mods = dir / "mods";
    runtime::mods::ModContext context;
    runtime::GameEntry entry;
    std::uint32_t ram_used = 0;
};

// A load's errors are the one refusal of a mod whose code keeps its link
// address inside the console's RAM, its first function at 0x80400000.
inline void expect_refused_for_code_in_ram(const std::vector<runtime::mods::ModLoadErrorDetails>& errors,
                                           const std::string& mod_id) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, mod_id);
    EXPECT_EQ(errors[0].error, runtime::mods::ModLoadError::CodeLoadFailed);
    EXPECT_EQ(errors[0].error_param,
              "Failed to parse mod symbol file:section 0 keeps its link address, and its function at 0x80400000 "
              "lies in the console's RAM (0x80000000-0x807FFFFF), where mod code cannot be called: pack the mod "
              "relocatable");
}

}  // namespace modloader_code
