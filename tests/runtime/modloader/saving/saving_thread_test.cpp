// The configuration-saving thread with changes posted from several threads at
// once (each under the facade's lock, as the facade makes them): one write of
// each file once the changes stop, holding the last state.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "manual_clock.hpp"
#include "runtime/config_path.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/mods/mod_context.hpp"
#include "support/temp_dir.hpp"

using namespace runtime::mods;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

ModManifest manifest_of(const std::string& id) {
    ModManifest manifest;
    manifest.mod_id = id;
    manifest.version = runtime::Version{1, 0, 0, ""};
    manifest.mod_root_path = "/mods/" + id;
    return manifest;
}

TEST(SavingThread, PostsFromSeveralThreadsGiveOneWriteOfTheLastState) {
    test_support::TempDir dir;
    runtime::register_config_path(dir.path());
    fs::create_directories(dir / "mod_config");
    auto clock = std::make_shared<modloader_test::ManualClock>();
    ModContext ctx(clock);
    std::mutex facade;  // stands in for mod_context_mutex
    constexpr int threads = 4;
    {
        std::lock_guard lock(facade);
        ctx.set_mods_config_path(dir / "mods.json");
        for (int t = 0; t < threads; ++t) {
            runtime::config::Config config;
            config.add_number_option("count", "Count", "", 0, 1000, 1, 0, false, 0);
            config.set_id("m" + std::to_string(t));
            ctx.add_opened_mod(manifest_of("m" + std::to_string(t)), std::move(config), {}, {}, {});
        }
        ctx.rebuild_mod_order_lookup();
    }

    constexpr int posts = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            const std::string id = "m" + std::to_string(t);
            for (int i = 1; i <= posts; ++i) {
                std::lock_guard lock(facade);
                ctx.set_mod_config_value(id, "count", runtime::config::OptionValue(static_cast<double>(i)));
                ctx.enable_mod(id, i % 2 == 0, true);
                ctx.set_mod_index("", id, static_cast<std::size_t>(t));
                if (t == 0) ctx.set_latest_game_mode_id("mode-" + std::to_string(i));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();

    // The last post is taken: the thread found the queue empty after every
    // post was made and waits a second from now for more. (Every post takes
    // the same deadline on the stopped clock: a wait seen earlier may still
    // have posts queued behind it.)
    ASSERT_TRUE(clock->wait_for_deadline(clock->now() + 1s, clock->empty_polls()));
    EXPECT_FALSE(fs::exists(dir / "mods.json"));
    const std::size_t idle_before = clock->idle_wait_count();
    clock->advance(1s);
    ASSERT_TRUE(clock->wait_for_idle_waits(idle_before + 1));

    std::string mode;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(parse_mods_config(dir / "mods.json", mode, enabled, order));
    EXPECT_FALSE(fs::exists(dir / "mods.json.bak"));  // one write
    EXPECT_EQ(mode, "mode-" + std::to_string(posts));
    EXPECT_EQ(enabled, (std::unordered_set<std::string>{"m0", "m1", "m2", "m3"}));  // the last post enables
    std::vector<std::string> expected_order;
    {
        std::lock_guard lock(facade);
        for (const std::size_t index : ctx.get_mod_order()) expected_order.push_back(ctx.get_mod_id(index));
    }
    EXPECT_EQ(order, expected_order);
    for (int t = 0; t < threads; ++t) {
        const std::string id = "m" + std::to_string(t);
        const nlohmann::json config = nlohmann::json::parse(test_support::read_text(dir / "mod_config" / (id + ".json")));
        EXPECT_EQ(config.at("storage").at("count"), static_cast<double>(posts)) << id;
        EXPECT_FALSE(fs::exists(dir / "mod_config" / (id + ".json.bak"))) << id;
    }
}

// Option values are read on other threads while the saving thread takes its snapshot.
TEST(SavingThread, ReadsAndWritesOfValuesOverlapTheSnapshot) {
    test_support::TempDir dir;
    runtime::register_config_path(dir.path());
    fs::create_directories(dir / "mod_config");
    ModContext ctx;  // the real clock: the writes happen whenever they happen
    std::mutex facade;
    {
        std::lock_guard lock(facade);
        ctx.set_mods_config_path(dir / "mods.json");
        runtime::config::Config config;
        config.add_bool_option("flag", "Flag", "", false);
        config.set_id("solo");
        ctx.add_opened_mod(manifest_of("solo"), std::move(config), {}, {}, {});
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::lock_guard lock(facade);
                if (t == 0) {
                    ctx.set_mod_config_value(std::size_t{0}, "flag", runtime::config::OptionValue(i % 2 == 0));
                } else {
                    const auto value = ctx.get_mod_config_value(std::size_t{0}, "flag");
                    EXPECT_TRUE(std::holds_alternative<bool>(value));
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::lock_guard lock(facade);
    EXPECT_EQ(ctx.get_mod_config_value("solo", "flag"), runtime::config::OptionValue(false));
}

}  // namespace
