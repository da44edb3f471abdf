// Several threads reading one pack at once, as the stream threads and the
// upload thread do: every read gives the file's own bytes. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pack_test_support.hpp"
#include "prism/prism_filesystem.hpp"

namespace {

using pack_test::sample;

// Every thread loads every file `rounds` times, in its own order; the count
// of wrong reads must be 0.
int concurrentMismatches(const Prism::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& files,
                         int threads, int rounds) {
    // Workers count wrong reads here, and the calling test checks the total once they are done.
    std::atomic<int> mismatches{0};
    // A starting gate: each worker adds itself and spins until all have arrived, so that early
    // threads do not finish before the last one starts.
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it. The other locals are taken by
        // reference, which holds because all workers are joined before the function returns.
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            // Reused for every load of this thread, so each load must fully replace the bytes of
            // the previous file, whether longer or shorter.
            std::vector<std::uint8_t> bytes;
            for (int r = 0; r < rounds; ++r) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Thread 2 of a run over six files reads 2, 3, 4, 5, 0, 1, so threads at the
                    // same step are on different files.
                    const auto& [name, text] = files[(i + t) % files.size()];
                    // The first failing check ends the test, so one file adds at most 1 per round.
                    if (fs.getSize(name) != text.size() || !fs.exists(name) || !fs.load(name, bytes) ||
                        std::string(bytes.begin(), bytes.end()) != text)
                        mismatches.fetch_add(1);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return mismatches.load();
}

std::vector<std::pair<std::string, std::string>> packFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    // Sizes run from 3000 to 23480 bytes in steps of 4096.
    for (int i = 0; i < 6; ++i) files.emplace_back("tex/" + std::to_string(i) + ".dds", sample(3000 + 4096 * i, i + 1));
    return files;
}

TEST(PackConcurrency, ZipLoadsFromSeveralThreads) {
    const auto files = packFiles();
    test_support::RawZip zip;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, text] = files[i];
        // Files 0 and 3 are stored, 1 and 4 deflated, 2 and 5 compressed with zstd, so threads run
        // the three read paths side by side.
        zip.entries.push_back(i % 3 == 0   ? test_support::stored_entry(name, text)
                              : i % 3 == 1 ? test_support::deflate_entry(name, text)
                                           : test_support::zstd_entry(name, text));
    }
    test_support::TempDir dir;
    test_support::write_text(dir / "pack.prz", test_support::build_raw_zip(zip));
    auto fs = Prism::FileSystemZip::create(dir / "pack.prz", "");
    ASSERT_NE(fs, nullptr);
    // 4 threads, 20 rounds and 6 files make 480 checked reads.
    EXPECT_EQ(concurrentMismatches(*fs, files, 4, 20), 0);
}

TEST(PackConcurrency, FolderLoadsFromSeveralThreads) {
    const auto files = packFiles();
    test_support::TempDir dir;
    // The file names begin with tex/, so the folder must exist before they are written.
    std::filesystem::create_directories(dir / "tex");
    for (const auto& [name, text] : files) test_support::write_text(dir / name, text);
    Prism::FileSystemDirectory fs(dir.path());
    EXPECT_EQ(concurrentMismatches(fs, files, 4, 10), 0);
}

}  // namespace
