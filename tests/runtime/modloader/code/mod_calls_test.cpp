// Mods whose functions call each other, loaded into the synthetic game and
// run through the program's own guest-call dispatcher (the dispatch
// library's get_function, which answers mod code above the console's RAM
// and stops the program at an address nothing answers). Mod D is packed
// relocatable and linked where the game lies, and placed elsewhere at load,
// recompiled then or built ahead of time as an offline library; packed with
// the packer's default options, its code keeps its link address inside the
// console's RAM, where no call can reach it, and the loader refuses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "guest/guest.h"
#include "recompiler/context.hpp"
#include "loading_fixture.hpp"
#include "runtime/mods/mod_context.hpp"
#include "synthetic_game.hpp"

namespace {

using namespace runtime::mods;
using modloader_code::call_guest;
using modloader_test::Manifest;

// What mod D's functions compute.
int inner(int x) { return x + 11; }
int tail(int x) { return inner(x * 3); }

struct Call {
    const char* name;
    int (*model)(int);
};
const Call mod_d_calls[] = {
    {"d_inner", inner},
    {"d_tail", tail},
    {"d_outer", [](int x) { return inner(x) * 100 + tail(x); }},
    {"d_through_stored", [](int x) { return inner(x) * 5; }},
    {"d_through_made", [](int x) { return tail(x) - 1; }},
};

// The parameter: the mod as an offline library (true) or recompiled at load.
class ModCalls : public modloader_code::LoadingFixture<::testing::TestWithParam<bool>> {
protected:
    std::vector<ModLoadErrorDetails> load_built_mod(const std::string& id) {
        const auto files = modloader_code::built_mod_files(id);
        std::filesystem::path package = mods / id;
        if (GetParam()) {
            std::filesystem::copy_file(modloader_code::library(id + ".offline.so"), mods / (id + ".offline.so"));
            package = mods / (id + ".offline.kmp");
            modloader_test::write_kmp_mod(package, Manifest{id}, files);
        } else {
            modloader_test::write_folder_mod(package, Manifest{id}, files);
        }
        std::string detail;
        EXPECT_EQ(context.open_mod_from_path(package, detail, {}, true), ModOpenError::Good) << detail;
        context.enable_mod(id, true, false);
        context.rebuild_mod_order_lookup();
        testing::internal::CaptureStdout();
        auto errors = context.load_mods(entry, "", rdram(), static_cast<std::int32_t>(modloader_code::mods_start),
                                        ram_used);
        testing::internal::GetCapturedStdout();
        return errors;
    }

    // The exported function of the mod opened first, and the guest address
    // the mod's function of that name was placed at.
    guest_function* export_of(const std::string& name) {
        ModFunction func{static_cast<guest_function*>(nullptr)};
        EXPECT_TRUE(context.get_opened_mod(0).get_export_function(name, func)) << name;
        return std::get<guest_function*>(func);
    }
    std::uint32_t placed_address(const std::string& name) {
        const ModHandle& mod = context.get_opened_mod(0);
        for (const recompiler::Function& func : mod.recompiler_context->functions) {
            if (func.name != name) continue;
            const recompiler::Section& section = mod.recompiler_context->sections[func.section_index];
            return func.vram - section.ram_addr +
                   static_cast<std::uint32_t>(mod.section_load_addresses[func.section_index]);
        }
        ADD_FAILURE() << "no function " << name;
        return 0;
    }

};

// Linked at the game's own address and placed at the first mod address: a
// call that went to the link address would run the game's code there, or
// stop the program, since the dispatcher knows no game section.
TEST_P(ModCalls, ARelocatableModsFunctionsCallEachOtherWhereTheyWerePlaced) {
    const auto errors = load_built_mod("mod_d");
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;
    ASSERT_EQ(context.get_opened_mod(0).section_load_addresses,
              std::vector<std::int32_t>{static_cast<std::int32_t>(modloader_code::mods_start)});
    for (const Call& call : mod_d_calls) {
        const std::uint32_t placed = placed_address(call.name);
        EXPECT_GE(placed, modloader_code::mods_start) << call.name;
        for (const int x : {0, 5, -7}) {
            EXPECT_EQ(call_guest(rdram(), export_of(call.name), x), call.model(x)) << call.name << "(" << x << ")";
            EXPECT_EQ(call_guest(rdram(), get_function(placed), x), call.model(x))
                << call.name << "(" << x << ") through the dispatcher";
        }
    }
}

TEST_P(ModCalls, AModPackedWithDefaultOptionsIsRefusedWithItsReason) {
    const auto errors = load_built_mod("mod_d_fixed");
    modloader_code::expect_refused_for_code_in_ram(errors, "mod_d_fixed");
}

INSTANTIATE_TEST_SUITE_P(Forms, ModCalls, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Offline" : "Live"); });

}  // namespace
