// Pack images: loadTextureFromBytes over 64 images of 512 x 512 (BC1 and
// RGBA8 DDS files with all their mips, and RGBA PNG files), each beside a
// reference, in one run:
//   DDS: beside a plain read of the same 64 files from a folder (goal: at
//   most 1.2 times; one staging copy, zeros only in padding);
//   PNG: beside stb_image's decode alone of the same bytes (goal: within 10%).
// The textures and staging buffers of an iteration are destroyed outside the
// measured time; the command list is recorded, never submitted. The reads
// with reused buffers, and the comparisons timed in alternating sections
// (`ratio`, against exactly the reference each goal names), run for at least
// 3 s, so that the reused buffers really are reused.
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "alternating_timing.hpp"
#include "prism/prism_texture_cache.hpp"
#include "rhi/rhi.h"

using namespace rhi;

namespace {

constexpr uint32_t Side = 512;
constexpr int ImageCount = 64;

struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
};

Gpu &gpu() {
    static Gpu *shared = [] {
        auto *g = new Gpu();
        g->renderInterface = CreateVulkanInterface(nullptr);
        if (g->renderInterface != nullptr) g->device = g->renderInterface->createDevice("");
        if (g->device != nullptr) {
            g->queue = g->device->createCommandQueue(RenderCommandListType::COPY);
            g->list = g->queue->createCommandList();
        }
        return g;
    }();
    return *shared;
}

void put32(std::vector<uint8_t> &out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) out[offset + i] = uint8_t(value >> (8 * i));
}

// A DDS file with the extended header and a full mip chain of random texels.
std::vector<uint8_t> ddsFile(uint32_t dxgiFormat, uint32_t blockSide, uint32_t blockBytes, uint32_t seed) {
    uint32_t levels = 0;
    size_t dataSize = 0;
    for (uint32_t side = Side;; side /= 2) {
        levels++;
        dataSize += size_t((side + blockSide - 1) / blockSide) * ((side + blockSide - 1) / blockSide) * blockBytes;
        if (side == 1) break;
    }
    std::vector<uint8_t> file(148 + dataSize);
    std::memcpy(file.data(), "DDS ", 4);
    put32(file, 4, 124);
    put32(file, 8, 0x21007);
    put32(file, 12, Side);
    put32(file, 16, Side);
    put32(file, 28, levels);
    put32(file, 76, 32);
    put32(file, 80, 4);
    std::memcpy(file.data() + 84, "DX10", 4);
    put32(file, 128, dxgiFormat);
    put32(file, 132, 3);
    put32(file, 140, 1);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 148; i < file.size(); i++) {
        state = state * 1664525u + 1013904223u;
        file[i] = uint8_t(state >> 24);
    }
    return file;
}

// A PNG of a soft gradient with a little noise, as painted textures are.
std::vector<uint8_t> pngFile(uint32_t seed) {
    std::vector<uint8_t> pixels(size_t(Side) * Side * 4);
    uint32_t state = seed + 1;
    for (uint32_t y = 0; y < Side; y++) {
        for (uint32_t x = 0; x < Side; x++) {
            state = state * 1664525u + 1013904223u;
            uint8_t *p = pixels.data() + (size_t(y) * Side + x) * 4;
            p[0] = uint8_t(x / 2 + (state >> 29));
            p[1] = uint8_t(y / 2 + (state >> 30));
            p[2] = uint8_t((x + y + seed * 16) / 4);
            p[3] = 255;
        }
    }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *bytes = static_cast<std::vector<uint8_t> *>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        },
        &out, Side, Side, 4, pixels.data(), Side * 4);
    return out;
}

enum Kind { BC1 = 0, RGBA8 = 1, PNG = 2 };
const char *const KindNames[] = {"bc1", "rgba8", "png"};

// The 64 files of each kind, in memory and in a folder.
struct Images {
    std::filesystem::path folder;
    std::vector<std::vector<uint8_t>> bytes[3];

    Images() {
        folder = std::filesystem::temp_directory_path() / ("kesvara-image-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        for (int kind = 0; kind < 3; kind++) {
            for (int i = 0; i < ImageCount; i++) {
                bytes[kind].push_back(kind == BC1 ? ddsFile(71, 4, 8, uint32_t(i)) : kind == RGBA8 ? ddsFile(28, 1, 4, uint32_t(i))
                                                                                                    : pngFile(uint32_t(i)));
                std::ofstream out(path(kind, i), std::ios::binary);
                out.write(reinterpret_cast<const char *>(bytes[kind].back().data()), std::streamsize(bytes[kind].back().size()));
            }
        }
    }
    ~Images() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path path(int kind, int i) const { return folder / (std::string(KindNames[kind]) + std::to_string(i)); }
};

Images &images() {
    static Images shared;
    return shared;
}

// Reads the 64 files of a kind, each whole into its buffer sized from the
// file, as a pack's folder read does; the bytes read.
size_t readFiles(Images &im, int kind, std::vector<std::vector<uint8_t>> &buffers) {
    size_t bytes = 0;
    for (int i = 0; i < ImageCount; i++) {
        const int fd = ::open(im.path(kind, i).c_str(), O_RDONLY | O_CLOEXEC);
        const auto size = size_t(::lseek(fd, 0, SEEK_END));
        std::vector<uint8_t> &buffer = buffers[i];
        buffer.resize(size);
        if (::pread(fd, buffer.data(), size, 0) != ssize_t(size)) std::abort();
        ::close(fd);
        bytes += size;
    }
    benchmark::DoNotOptimize(buffers.data());
    return bytes;
}

// With argument 1 the buffers are fresh each time (as the loader's are), with
// 0 they are reused, which spares the page faults of new memory: the stricter
// reference.
void BM_ReadFiles(benchmark::State &state) {
    const int kind = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    Images &im = images();
    std::vector<std::vector<uint8_t>> buffers(ImageCount);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes += readFiles(im, kind, buffers);
        if (fresh) {
            state.PauseTiming();
            for (auto &b : buffers) std::vector<uint8_t>().swap(b);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.SetLabel(std::string(KindNames[kind]) + (fresh ? " fresh buffers" : " reused buffers"));
}
BENCHMARK(BM_ReadFiles)->ArgsProduct({{BC1, RGBA8, PNG}, {0, 1}})->UseRealTime()->MinTime(3.0);

using Textures = std::vector<std::unique_ptr<Prism::Texture>>;
using StagingBuffers = std::vector<std::unique_ptr<RenderBuffer>>;

// The device and a texture and staging slot per image; the benchmark is
// skipped without a device.
struct LoadSlots {
    explicit LoadSlots(benchmark::State &state) {
        if (gpu().device == nullptr) {
            state.SkipWithError("no Vulkan device");
            return;
        }
        g = &gpu();
    }
    Gpu *g = nullptr;
    Textures textures = Textures(ImageCount);
    StagingBuffers staging = StagingBuffers(ImageCount);
};

// Loads the 64 files of a kind, recording their uploads into the list; false
// when one did not load.
bool loadAll(LoadSlots &slots, int kind) {
    Gpu &g = *slots.g;
    g.list->begin();
    for (int i = 0; i < ImageCount; i++) {
        slots.textures[i] =
            Prism::TextureCache::loadTextureFromBytes(g.device.get(), g.list.get(), images().bytes[kind][i], slots.staging[i]);
        if (slots.textures[i] == nullptr) return false;
    }
    g.list->end();
    return true;
}

void release(LoadSlots &slots) {
    for (auto &t : slots.textures) t.reset();
    for (auto &s : slots.staging) s.reset();
}

// stb_image's decode of the 64 PNG files; false when one did not decode.
bool decodePngs(Images &im) {
    for (int i = 0; i < ImageCount; i++) {
        const std::vector<uint8_t> &png = im.bytes[PNG][i];
        int w = 0, h = 0, c = 0;
        stbi_uc *pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &c, 4);
        if (pixels == nullptr) return false;
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    return true;
}

size_t totalBytes(Images &im, int kind) {
    size_t bytes = 0;
    for (const std::vector<uint8_t> &file : im.bytes[kind]) bytes += file.size();
    return bytes;
}

void BM_LoadTextureFromBytes(benchmark::State &state) {
    LoadSlots slots(state);
    if (slots.g == nullptr) return;
    const int kind = int(state.range(0));
    Images &im = images();
    for (auto _ : state) {
        if (!loadAll(slots, kind)) {
            state.SkipWithError("an image did not load");
            return;
        }
        state.PauseTiming();
        release(slots);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes(im, kind)));
    state.SetLabel(KindNames[kind]);
}
BENCHMARK(BM_LoadTextureFromBytes)->Arg(BC1)->Arg(RGBA8)->Arg(PNG)->UseRealTime();

// stb_image's decode alone of the same PNG bytes.
void BM_StbiLoadFromMemory(benchmark::State &state) {
    Images &im = images();
    for (auto _ : state) {
        if (!decodePngs(im)) {
            state.SkipWithError("a PNG did not decode");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes(im, PNG)));
}
BENCHMARK(BM_StbiLoadFromMemory)->UseRealTime();

// DDS loads against the plain read with reused buffers (goal: at most 1.2),
// PNG loads against stb_image's decode alone (goal: at most 1.1).
void BM_LoadAgainstReference(benchmark::State &state) {
    LoadSlots slots(state);
    if (slots.g == nullptr) return;
    const int kind = int(state.range(0));
    Images &im = images();
    std::vector<std::vector<uint8_t>> buffers(ImageCount);
    readFiles(im, kind, buffers);
    bench_timing::AlternatingTimer timer(bench_timing::Timing::Wall);
    for (auto _ : state) {
        bool loaded = false;
        timer.subject([&] { loaded = loadAll(slots, kind); });
        release(slots);
        bool referenced = true;
        timer.baseline([&] {
            if (kind == PNG) {
                referenced = decodePngs(im);
            } else {
                readFiles(im, kind, buffers);
            }
        });
        if (!loaded || !referenced) {
            state.SkipWithError("an image did not load");
            return;
        }
    }
    timer.report(state);
    state.SetLabel(KindNames[kind]);
}
BENCHMARK(BM_LoadAgainstReference)->Arg(BC1)->Arg(RGBA8)->Arg(PNG)->UseRealTime()->MinTime(3.0);

} // namespace
