// SHA-256 throughput beside OpenSSL's, and the full check of a 16 MiB image.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/rom_image.hpp"
#include "rom_image_internal.hpp"

namespace {

// Must stay even: the swapped variant of BM_ValidateImageFile exchanges bytes i and i + 1 up to
// the very end.
constexpr std::size_t image_size = 16u * 1024 * 1024;

// Filled once, on the first call, and shared read-only by the benchmarks, so they all hash the
// same bytes.
const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(image_size);
        // A xorshift generator with a fixed seed, so the image is the same in every run. The seed
        // must not be zero, since zero would only ever yield zero.
        std::uint32_t x = 2463534242u;
        for (auto& byte : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        // Fixed after the random fill; with its pairs swapped the image starts 37 80 40 12
        // instead.
        b[0] = 0x80, b[1] = 0x37, b[2] = 0x12, b[3] = 0x40;
        return b;
    }();
    return bytes;
}

void BM_Sha256(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256_hex(image()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
    // The label names the path that ran, so figures from different machines are not mixed up.
    state.SetLabel(base::sha256_uses_cpu_extensions() ? "SHA extensions" : "portable");
}

void BM_Sha256Portable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256_hex_portable(image()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
}

void BM_Sha256OpenSsl(benchmark::State& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // One-shot digest: each iteration also pays for OpenSSL's own context set-up, which is
        // negligible over 16 MiB.
        EVP_Digest(image().data(), image().size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
}

// Read, normalise and hash a 16 MiB file from the page cache.
void BM_ValidateImageFile(benchmark::State& state) {
    const bool swapped = state.range(0) != 0;
    // A mutable string, because mkdtemp replaces the six X characters in place.
    std::string folder = (std::filesystem::temp_directory_path() / "kesvara-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path path = std::filesystem::path(folder) / "game.rom";
    // A copy, since the shared image must stay unswapped for the digest below.
    std::vector<std::uint8_t> bytes = image();
    if (swapped) {
        for (std::size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Taken from the unswapped image in both variants, so a swapped file matches only once its
    // pairs are put back.
    const std::string digest = base::sha256_hex(image());
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::rom_detail::read_rom_image(path, digest));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateImageFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
