// Scanning a mods folder of 200 packages, half archives and half loose
// folders, and opening every one of them into a mod context.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include "support/zip_writer.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/mods/mod_opening.hpp"

namespace fs = std::filesystem;
using namespace runtime::mods;

namespace {

// Keeps the opened packages in plain vectors, so that the benchmark measures opening with little
// bookkeeping of its own.
class OpeningContext final : public ModOpeningContext {
public:
    // Has to match the length of files, which content_filename indexes by id without a range
    // check.
    std::size_t content_type_count() const override { return 2; }
    const std::string& content_filename(ModContentTypeId id) const override { return files[id.value]; }
    // The one known game has index 0; another id gives nullopt.
    std::optional<std::uint64_t> find_game(const std::string& id) const override {
        return id == "kesvara" ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    std::vector<std::string> game_ids() const override { return {"kesvara"}; }
    // False when the id was already there, which is how the opener learns of a duplicate.
    bool insert_mod_id(const std::string& id) override { return ids.insert(id).second; }
    // The manifest and configuration are moved into the vectors, whose size the benchmark checks;
    // the unnamed arguments are dropped.
    void add_opened_mod(ModManifest&& manifest, runtime::config::Config&& config, std::vector<std::uint64_t>&&,
                        std::vector<ModContentTypeId>&&, std::vector<char>&&) override {
        manifests.push_back(std::move(manifest));
        configs.push_back(std::move(config));
    }
    std::set<std::string> ids;
    std::vector<ModManifest> manifests;
    std::vector<runtime::config::Config> configs;

private:
    // The position is the content type id: 0 is mod_syms.bin and 1 is patch.bps.
    const std::string files[2] = {"mod_syms.bin", "patch.bps"};
};

// Only the id depends on i, so 7 gives "mod7". The schema has one option of each of three types,
// one of them disabled by another's value. No package in the folder has the id "base", yet each
// one is expected to open.
std::string manifest_for(int i) {
    return R"({"game_id": "kesvara", "id": "mod)" + std::to_string(i) +
           R"(", "display_name": "Mod", "version": "1.0.0", "authors": ["a"], "minimum_runtime_version": "0.7.0",
             "dependencies": ["base:1.0.0"], "config_schema": {"options": [
               {"id": "mode", "name": "Mode", "type": "Enum", "options": ["Off", "Low", "High"], "default": "Low"},
               {"id": "speed", "name": "Speed", "type": "Number", "min": 0, "max": 10, "default": 2},
               {"id": "fast", "name": "Fast", "type": "Bool", "disabled_from": {"id": "mode", "matches": ["Off"]}}]}})";
}

// The temporary stream closes at the end of the statement, so the file is complete when the
// function returns.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct ModsFolder {
    fs::path root;
    ModsFolder() {
        std::string pattern = (fs::temp_directory_path() / "kesvara-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "mods");
        fs::create_directories(root / "mod_config");
        // Filler contents: with the thumbnail each package carries 80 KiB, about 15.6 MiB for all
        // 200 before any compression.
        const std::string code(64 * 1024, 'c');
        const std::string thumb(16 * 1024, 't');
        for (int i = 0; i < 200; ++i) {
            const std::string manifest = manifest_for(i);
            // Even numbers become archives and odd ones folders: mod0.kmp, mod1, mod2.kmp and so
            // on, 100 of each.
            if (i % 2 == 0) {
                test_support::write_zip(root / "mods" / ("mod" + std::to_string(i) + ".kmp"),
                                        {{"mod.json", manifest}, {"mod_syms.bin", code}, {"thumb.png", thumb}});
            } else {
                const fs::path folder = root / "mods" / ("mod" + std::to_string(i));
                fs::create_directories(folder);
                write(folder / "mod.json", manifest);
                write(folder / "mod_syms.bin", code);
                write(folder / "thumb.png", thumb);
            }
            // The file is named after the mod id. Its values differ from the schema's defaults
            // (High for Low, 3 for 2), and "fast" has no stored value.
            write(root / "mod_config" / ("mod" + std::to_string(i) + ".json"),
                  R"({"mod_id": "mod)" + std::to_string(i) + R"(", "storage": {"mode": "High", "speed": 3}})");
        }
        // The registered path is the parent of mod_config, not mod_config itself.
        runtime::register_config_path(root);
    }
    ~ModsFolder() { fs::remove_all(root); }
};

void BM_OpenModsFolder(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the 200 packages are written once.
    static ModsFolder folder;
    for (auto _ : state) {
        // A new context for each pass: with the old one insert_mod_id would find every id already
        // present and return false.
        OpeningContext context;
        std::string param;
        for (const auto& entry : fs::directory_iterator(folder.root / "mods")) {
            const bool requires_manifest = true;
            if (open_mod_from_path(context, entry.path(), param, {}, requires_manifest) != ModOpenError::Good)
                state.SkipWithError("a package did not open");
        }
        // Catches packages that were passed over without an error, which the check in the loop
        // would not see.
        if (context.manifests.size() != 200) state.SkipWithError("not every package opened");
        benchmark::DoNotOptimize(context.manifests.data());
    }
}
BENCHMARK(BM_OpenModsFolder)->Unit(benchmark::kMillisecond);

}  // namespace

// The same folder scanned by the mod context: every package opened into an
// opened-mod record (compare with BM_OpenModsFolder; the goal is at most 1.1x).
void BM_ScanModsFolder(benchmark::State& state) {
    // A separate folder from the one in BM_OpenModsFolder, with the same contents, so either
    // benchmark can run alone.
    static ModsFolder folder;
    // One context serves all the iterations, so a scan has to replace the records of the one
    // before: the count must be 200 again, not 400.
    ModContext context;
    context.register_game("kesvara");
    for (auto _ : state) {
        const auto errors = context.scan_mod_folder(folder.root / "mods");
        if (!errors.empty() || context.num_opened_mods() != 200) state.SkipWithError("not every package opened");
    }
}
BENCHMARK(BM_ScanModsFolder)->Unit(benchmark::kMillisecond);

// One change posted to the configuration-saving thread, as a game start
// makes it (the goal: median at most 100 ns, never blocking). The thread
// writes nowhere: the context has no mod list path.
void BM_PostConfigurationMessage(benchmark::State& state) {
    static ModContext context;
    for (auto _ : state) context.set_latest_game_mode_id("mode");
}
// The five repetitions are reported only as aggregates, among them the median that the goal is
// stated for.
BENCHMARK(BM_PostConfigurationMessage)->Repetitions(5)->ReportAggregatesOnly(true);
