// Reading a 100,000-entry replacement database (parse and records) beside the
// JSON library's parse of the same text alone; and the per-hash lookup in the
// resolved-path table that path resolution fills for a 100,000-file pack
// beside plain std::unordered_map finds on the same keys (of 32-bit values and
// of records of the resolved paths' size), in one run. Aims: reading within
// 1.5x of the parse, lookup within 1.2x.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_replacement_database.hpp"
#include "prism_replacement_database_json.hpp"
#include "support/listed_file_system.hpp"

namespace {

constexpr std::size_t entryCount = 100000;

std::uint64_t hashOf(std::size_t i) { return (std::uint64_t(i) * 0x9E3779B97F4A7C15ull) ^ 0x5bd1e995ull; }

// Half the entries name their file, half are found by the hash in the name.
Prism::ReplacementDatabase makeDatabase() {
    Prism::ReplacementDatabase db;
    db.operationFilters = {{"ui/*", Prism::ReplacementOperation::Preload}};
    db.shiftFilters = {{"*.dds", Prism::ReplacementShift::None}};
    db.textures.reserve(entryCount);
    for (std::size_t i = 0; i < entryCount; i++) {
        Prism::ReplacementTexture t;
        t.hashes.prism = Prism::ReplacementDatabase::hashToString(hashOf(i));
        if (i % 2 == 0) t.path = "textures/level" + std::to_string(i % 37) + "/tex" + std::to_string(i);
        if (i % 5 == 0) t.operation = Prism::ReplacementOperation::Stall;
        if (i % 7 == 0) t.shift = Prism::ReplacementShift::None;
        db.textures.push_back(std::move(t));
    }
    db.buildHashMaps();
    return db;
}

const std::string& databaseText() {
    static const std::string text = [] {
        nlohmann::json j;
        Prism::to_json(j, makeDatabase());
        return j.dump(4) + "\n";
    }();
    return text;
}

void BM_ParseOnly(benchmark::State& s) {
    const std::string& text = databaseText();
    for (auto _ : s) {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadDatabase(benchmark::State& s) {
    const std::string& text = databaseText();
    for (auto _ : s) {
        Prism::ReplacementDatabase db;
        Prism::from_json(nlohmann::json::parse(text), db);
        benchmark::DoNotOptimize(db.textureIndexByHash.size());
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseAndReadDatabase)->Unit(benchmark::kMillisecond);

// The records alone from a parsed document: what reading adds to the parse.
void BM_ReadFromParsedDocument(benchmark::State& s) {
    const nlohmann::json document = nlohmann::json::parse(databaseText());
    for (auto _ : s) {
        Prism::ReplacementDatabase db;
        Prism::from_json(document, db);
        benchmark::DoNotOptimize(db.textureIndexByHash.size());
    }
}
BENCHMARK(BM_ReadFromParsedDocument)->Unit(benchmark::kMillisecond);

// A pack held in memory: every file of the database's entries exists.
class MemoryFileSystem : public test_support::ListedFileSystem {
public:
    std::unordered_map<std::string, std::size_t> names;

    bool exists(const std::string& path) const override { return names.count(path) != 0; }
    std::string makeCanonical(const std::string& path) const override { return path; }
};

struct Lookups {
    Prism::ReplacementResolvedPathMap resolved;
    std::unordered_map<std::uint64_t, std::uint32_t> plain;
    // The same keys over records of the resolved paths' size.
    std::unordered_map<std::uint64_t, Prism::ReplacementResolvedPath> plainRecords;
    // Every resolved hash once and as many misses, shuffled.
    std::vector<std::uint64_t> queries;

    Lookups() {
        const Prism::ReplacementDatabase db = makeDatabase();
        MemoryFileSystem fs;
        for (std::size_t i = 0; i < entryCount; i++) {
            const auto& t = db.textures[i];
            fs.files.push_back(t.path.empty() ? "auto/" + t.hashes.prism + ".png" : t.path + ".dds");
            fs.names.emplace(fs.files.back(), i);
        }
        db.resolvePaths(&fs, 0, resolved, false);
        std::mt19937_64 random(7);
        for (const auto& [hash, path] : resolved) {
            plain.emplace(hash, static_cast<std::uint32_t>(plain.size()));
            plainRecords.emplace(hash, path);
            queries.push_back(hash);
            queries.push_back(random());
        }
        std::shuffle(queries.begin(), queries.end(), random);
    }
};

const Lookups& lookups() {
    static const Lookups l;
    return l;
}

void BM_ResolvedPathLookup(benchmark::State& s) {
    const Lookups& l = lookups();
    if (l.resolved.size() != entryCount) s.SkipWithError("the pack did not resolve whole");
    std::size_t i = 0;
    for (auto _ : s) {
        const auto found = l.resolved.find(l.queries[i]);
        benchmark::DoNotOptimize(found == l.resolved.end() ? nullptr : &found->second);
        if (++i == l.queries.size()) i = 0;
    }
}
BENCHMARK(BM_ResolvedPathLookup);

void BM_PlainUnorderedMapFind(benchmark::State& s) {
    const Lookups& l = lookups();
    std::size_t i = 0;
    for (auto _ : s) {
        const auto found = l.plain.find(l.queries[i]);
        benchmark::DoNotOptimize(found == l.plain.end() ? nullptr : &found->second);
        if (++i == l.queries.size()) i = 0;
    }
}
BENCHMARK(BM_PlainUnorderedMapFind);

void BM_PlainUnorderedMapFindOfRecords(benchmark::State& s) {
    const Lookups& l = lookups();
    std::size_t i = 0;
    for (auto _ : s) {
        const auto found = l.plainRecords.find(l.queries[i]);
        benchmark::DoNotOptimize(found == l.plainRecords.end() ? nullptr : &found->second);
        if (++i == l.queries.size()) i = 0;
    }
}
BENCHMARK(BM_PlainUnorderedMapFindOfRecords);

}  // namespace
