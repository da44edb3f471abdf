// The frame entry point's read-back on lavapipe: a texture filled with a
// pattern the test computes, read back in each region, hashed and compared
// with the digest of the same pixels cut out on the CPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/render_evidence.hpp"
#include "rhi_test_device.hpp"

namespace kesvara::render_evidence {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t image_width = 320;
constexpr std::uint32_t image_height = 240;

// Pixel (x, y) of the test image, RGBA8 as it lies in memory.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
    return rhi_test::rgba(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(x * 7 + y * 13), static_cast<std::uint8_t>(255 - x / 2));
}

// The digest of the pattern's rows y0.. and columns x0.., tightly packed.
std::string expected_digest(std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = y0; y < y0 + height; ++y) {
        for (std::uint32_t x = x0; x < x0 + width; ++x) {
            const std::uint32_t pixel = pattern(x, y);
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
        }
    }
    return base::sha256_hex(bytes);
}

std::string last_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// The text of the line from the member "bytes" on.
std::string capture_part(const std::string& line) {
    const std::size_t at = line.find(",\"bytes\":");
    return at == std::string::npos ? line : line.substr(at);
}

// The capture members of a region of the pattern read back.
std::string captured(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return ",\"bytes\":" + std::to_string(std::uint64_t{w} * h * 4) + ",\"capture_x\":" + std::to_string(x) +
           ",\"capture_y\":" + std::to_string(y) + ",\"capture_width\":" + std::to_string(w) +
           ",\"capture_height\":" + std::to_string(h) + ",\"capture_format\":" +
           std::to_string(static_cast<std::uint32_t>(rhi::RenderFormat::R8G8B8A8_UNORM)) +
           ",\"capture\":\"gpu_readback\",\"pixel_sha256\":\"" + expected_digest(x, y, w, h) + "\"}";
}

const std::string not_captured =
    R"(,"bytes":0,"capture_x":0,"capture_y":0,"capture_width":0,"capture_height":0,"capture_format":0,)"
    R"("capture":"not_requested","pixel_sha256":""})";

class RenderEvidenceReadBack : public rhi_test::GpuTest {
protected:
    fs::path folder = fs::temp_directory_path() / ("kesvara_evidence_gpu_" + std::to_string(getpid()));
    fs::path file = folder / "evidence.jsonl";
    std::unique_ptr<rhi::RenderTexture> texture;

    void SetUp() override {
        GpuTest::SetUp();
        fs::create_directories(folder);
        setenv("KESVARA_RENDER_EVIDENCE", file.c_str(), 1);
        setenv("KESVARA_RENDER_EVIDENCE_GPU", "1", 1);
        unsetenv("KESVARA_RENDER_EVIDENCE_ROI");
        unsetenv("KESVARA_RENDER_EVIDENCE_GPU_GATE");
        texture = makeImage(image_width, image_height);
    }
    void TearDown() override {
        texture.reset();
        fs::remove_all(folder);
        GpuTest::TearDown();
    }

    // A texture holding the pattern, uploaded through a buffer.
    std::unique_ptr<rhi::RenderTexture> makeImage(std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint32_t> pixels;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) pixels.push_back(pattern(x, y));
        }
        auto image = device->createTexture(
            rhi::RenderTextureDesc::Texture2D(width, height, 1, rhi::RenderFormat::R8G8B8A8_UNORM));
        auto upload = uploadBuffer(pixels.data(), pixels.size() * 4);
        list->begin();
        rhi::RenderTextureBarrier barrier = {image.get(), rhi::RenderTextureLayout::COPY_DEST};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(image.get()),
                                rhi::RenderTextureCopyLocation::PlacedFootprint(
                                    upload.get(), rhi::RenderFormat::R8G8B8A8_UNORM, width, height, 1, width));
        submitAndWait();
        return image;
    }

    KesvaraRenderEvidenceFrame frameOf(rhi::RenderTexture* image, std::uint32_t width, std::uint32_t height) {
        KesvaraRenderEvidenceFrame frame;
        frame.device = device;
        frame.queue = queue.get();
        frame.texture = image;
        frame.format = rhi::RenderFormat::R8G8B8A8_UNORM;
        frame.width = width;
        frame.height = height;
        return frame;
    }
};

TEST_F(RenderEvidenceReadBack, EachRegionHoldsTheDigestOfItsPixels) {
    const struct {
        const char* roi;  // null: unset
        std::uint32_t x, y, width, height;
    } cases[] = {
        {nullptr, 0, 0, 320, 240},
        {"256", 32, 0, 256, 240},  // centred, as tall as the image allows
        // The radar's box (240..400 by 340..452 on a 640 by 480 screen) at half size.
        {"radar", 120, 170, 80, 56},
        {"RADAR", 0, 0, 320, 240},
        {"256 ", 0, 0, 320, 240},
    };
    for (const auto& c : cases) {
        if (c.roi != nullptr) {
            setenv("KESVARA_RENDER_EVIDENCE_ROI", c.roi, 1);
        } else {
            unsetenv("KESVARA_RENDER_EVIDENCE_ROI");
        }
        Log log;
        log.frame(frameOf(texture.get(), image_width, image_height));
        EXPECT_EQ(capture_part(last_line(file)), captured(c.x, c.y, c.width, c.height)) << (c.roi ? c.roi : "unset");
    }
}

TEST_F(RenderEvidenceReadBack, TheGateFileMustExistAsARegularFile) {
    const fs::path gate = folder / "gate";
    setenv("KESVARA_RENDER_EVIDENCE_GPU_GATE", gate.c_str(), 1);
    Log log;
    const KesvaraRenderEvidenceFrame frame = frameOf(texture.get(), image_width, image_height);
    log.frame(frame);
    EXPECT_EQ(capture_part(last_line(file)), not_captured);
    fs::create_directory(gate);  // a folder is no gate
    log.frame(frame);
    EXPECT_EQ(capture_part(last_line(file)), not_captured);
    fs::remove(gate);
    std::ofstream(gate).put('x');  // the gate is looked at for every frame
    log.frame(frame);
    EXPECT_EQ(capture_part(last_line(file)), captured(0, 0, 320, 240));
}

TEST_F(RenderEvidenceReadBack, AtMost240ImagesAreReadBack) {
    auto small = makeImage(2, 2);
    Log log;
    const KesvaraRenderEvidenceFrame frame = frameOf(small.get(), 2, 2);
    for (std::uint32_t i = 0; i < capture_limit; ++i) {
        log.frame(frame);
        ASSERT_EQ(capture_part(last_line(file)), captured(0, 0, 2, 2)) << "capture " << i;
    }
    log.frame(frame);
    EXPECT_NE(last_line(file).find("\"ordinal\":240,"), std::string::npos) << last_line(file);
    EXPECT_EQ(capture_part(last_line(file)), not_captured);
}

}  // namespace
}  // namespace kesvara::render_evidence
