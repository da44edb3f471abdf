// Applying a mod's ROM patch to a 16 MiB image, and the CRC-32 behind its
// checksums. Target: at least 500 MB/s of patched image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/patcher.hpp"
#include "support/bps_writer.hpp"

namespace {

using namespace runtime::patcher;
using test_support::bps::BpsWriter;
using test_support::bps::Bytes;

// Times the rebuilding of an image from a generated patch, and separately a checksum over the
// source image. The fixture emits each patch command to the writer and makes the same edit to its
// own target, so the patch and the expected result stay in step. It is built once from a fixed
// seed and shared read-only by both benchmarks. The patch benchmark compares one result with the
// target before it starts timing.
constexpr std::size_t image_size = 16u << 20;

// A linear congruential generator whose state wraps modulo 2^64. The shift by 33 keeps the upper
// 31 bits, which are better mixed than the low ones, so results stay below 2^31.
struct Rng {
    std::uint64_t s;
    std::uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(s >> 33);
    }
};

// A source image, and a patch shaped like a translation or roster mod: mostly
// unchanged data, many small replaced runs, blocks moved from elsewhere in the
// image and a few filled areas.
struct Fixture {
    Bytes source;
    Bytes target;
    Bytes patch;

    Fixture() {
        Rng rng{42};
        source.resize(image_size);
        for (std::size_t i = 0; i < source.size(); i += 4) {
            const std::uint32_t v = rng.next();
            for (int k = 0; k < 4; ++k) {
                // Stores the low byte first: 0x12345678 becomes 78 56 34 12.
                source[i + k] = std::uint8_t(v >> (8 * k));
            }
        }
        BpsWriter writer(image_size, image_size);
        // Copy commands carry distances, not positions. Each of these two offsets remembers where
        // the last copy of its kind ended, and the next distance is taken from there.
        std::int64_t source_offset = 0;
        std::int64_t target_offset = 0;
        target.reserve(image_size);
        while (target.size() < image_size) {
            const std::size_t left = image_size - target.size();
            // Of 16 equally likely kinds, 10 keep data, 3 replace it, 2 move a block and 1 fills.
            const std::uint32_t kind = rng.next() % 16;
            std::size_t length = 0;
            if (kind < 10) {  // unchanged
                // Capping at what is left makes the final command end exactly at the image size.
                length = std::min<std::size_t>(left, 2048 + rng.next() % 30000);
                writer.source_read(length);
                // A source read takes the bytes at the position being written, hence the target's
                // size as the source index.
                target.insert(target.end(), source.begin() + target.size(), source.begin() + target.size() + length);
            } else if (kind < 13) {  // new data
                length = std::min<std::size_t>(left, 16 + rng.next() % 512);
                Bytes data(length);
                for (std::uint8_t& b : data) b = std::uint8_t(rng.next());
                writer.target_read(data);
                target.insert(target.end(), data.begin(), data.end());
            } else if (kind < 15) {  // moved block
                length = std::min<std::size_t>(left, 1024 + rng.next() % 16384);
                // The modulo leaves room for the full length, so the block cannot run past the end
                // of the source.
                const std::int64_t from = std::int64_t(rng.next() % (image_size - length));
                // The distance can be negative: after a copy that ended at 5000, a block from 3000
                // is written as -2000.
                writer.source_copy(from - source_offset, length);
                target.insert(target.end(), source.begin() + from, source.begin() + from + length);
                source_offset = from + std::int64_t(length);
            } else {  // filled area repeating the last bytes written
                // The fill looks back up to 8 bytes, so with fewer written another kind is drawn.
                if (target.size() < 8) {
                    continue;
                }
                length = std::min<std::size_t>(left, 256 + rng.next() % 4096);
                const std::int64_t from = std::int64_t(target.size()) - 1 - std::int64_t(rng.next() % 8);
                writer.target_copy(from - target_offset, length);
                // Copied byte by byte because the range may overlap its own output: starting 2
                // bytes back at AB yields ABABAB.
                for (std::size_t i = 0; i < length; ++i) {
                    target.push_back(target[std::size_t(from) + i]);
                }
                target_offset = from + std::int64_t(length);
            }
        }
        patch = writer.finish(source, target);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_BpsPatchRom16MiB(benchmark::State& state) {
    const Fixture& f = fixture();
    Bytes out;
    std::string error;
    if (patch_rom(f.source, f.patch, out, error) != patch_ok || out != f.target) {
        state.SkipWithError(("patch did not rebuild the target: " + error).c_str());
        return;
    }
    for (auto _ : state) {
        // A new buffer per iteration, so allocating the output is part of the cost.
        Bytes result;
        benchmark::DoNotOptimize(patch_rom(f.source, f.patch, result));
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.target.size()));
    state.counters["patch_bytes"] = double(f.patch.size());
}
BENCHMARK(BM_BpsPatchRom16MiB)->Unit(benchmark::kMillisecond);

void BM_BpsCrc32(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_crc32(f.source));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.source.size()));
}
BENCHMARK(BM_BpsCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
