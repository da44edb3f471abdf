// Zip pack loads of a 1 MiB texture-like file beside the bare operation on
// the same mapped bytes, in one run: a stored entry beside memcpy from the
// mapping (goal: at least 0.8 of its speed), a deflate entry beside a bare
// zlib raw inflate (0.9) and a zstd entry beside a bare ZSTD_decompress
// (0.95). Compare the bytes_per_second of each pair.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_mapped_file.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t Side = 512;
constexpr std::size_t FileSize = Side * Side * 4;

// An RGBA image of smooth gradients with a little noise: it compresses like
// a painted texture, not like a block of zeros.
std::string textureLike() {
    std::string bytes(FileSize, '\0');
    std::uint32_t state = 12345;
    for (std::size_t y = 0; y < Side; ++y) {
        for (std::size_t x = 0; x < Side; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t noise = (state >> 28) & 3;
            char* p = &bytes[(y * Side + x) * 4];
            p[0] = static_cast<char>((x / 2 + noise) & 0xFF);
            p[1] = static_cast<char>((y / 2 + noise) & 0xFF);
            p[2] = static_cast<char>(((x + y) / 4) & 0xFF);
            p[3] = static_cast<char>(0xFF);
        }
    }
    return bytes;
}

// The pack on disk, opened both as a file system and as a plain mapping, with
// where each entry's data lies in the mapping.
struct Pack {
    Pack() {
        const std::string image = textureLike();
        test_support::RawZip zip = test_support::raw_zip({test_support::stored_entry("stored.dds", image),
                                                          test_support::deflate_entry("deflate.dds", image),
                                                          test_support::zstd_entry("zstd.dds", image)});
        for (const auto& entry : zip.entries) compressed.push_back(entry.data.size());
        const std::string bytes = test_support::build_raw_zip(zip);
        test_support::write_text(dir / "pack.prz", bytes);
        fileSystem = Prism::FileSystemZip::create(dir / "pack.prz", "");
        mapping.open(dir / "pack.prz");
        std::size_t offset = 0;
        for (std::size_t i = 0; i < zip.entries.size(); ++i) {
            offset += 30 + zip.entries[i].name.size();
            dataOffsets.push_back(offset);
            offset += compressed[i];
        }
    }
    const std::uint8_t* data(std::size_t entry) const { return mapping.data() + dataOffsets[entry]; }

    test_support::TempDir dir;
    std::unique_ptr<Prism::FileSystemZip> fileSystem;
    Prism::MappedFile mapping;
    std::vector<std::size_t> compressed;
    std::vector<std::size_t> dataOffsets;
};

const Pack& pack() {
    static const Pack instance;
    return instance;
}

void loadEntry(benchmark::State& s, const char* name) {
    const Pack& p = pack();
    std::vector<std::uint8_t> out(FileSize);
    for (auto _ : s) {
        if (!p.fileSystem->load(name, out.data(), out.size())) s.SkipWithError("load failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * FileSize));
}

void BM_ZipLoadStored(benchmark::State& s) { loadEntry(s, "stored.dds"); }
BENCHMARK(BM_ZipLoadStored);

void BM_MemcpyFromMapping(benchmark::State& s) {
    const Pack& p = pack();
    std::vector<std::uint8_t> out(FileSize);
    for (auto _ : s) {
        std::memcpy(out.data(), p.data(0), FileSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * FileSize));
}
BENCHMARK(BM_MemcpyFromMapping);

void BM_ZipLoadDeflate(benchmark::State& s) { loadEntry(s, "deflate.dds"); }
BENCHMARK(BM_ZipLoadDeflate);

void BM_BareInflate(benchmark::State& s) {
    const Pack& p = pack();
    std::vector<std::uint8_t> out(FileSize);
    for (auto _ : s) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = const_cast<Bytef*>(p.data(1));
        stream.avail_in = static_cast<uInt>(p.compressed[1]);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) s.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * FileSize));
}
BENCHMARK(BM_BareInflate);

void BM_ZipLoadZstd(benchmark::State& s) { loadEntry(s, "zstd.dds"); }
BENCHMARK(BM_ZipLoadZstd);

void BM_BareZstdDecompress(benchmark::State& s) {
    const Pack& p = pack();
    std::vector<std::uint8_t> out(FileSize);
    for (auto _ : s) {
        if (ZSTD_decompress(out.data(), out.size(), p.data(2), p.compressed[2]) != FileSize)
            s.SkipWithError("ZSTD_decompress failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * FileSize));
}
BENCHMARK(BM_BareZstdDecompress);

}  // namespace
