// Pack images and low-mip cache files on lavapipe with validation: every
// level is sampled back by the texel-copy shader of the render interface's
// tests and compared with the file's own texels (RGBA) or with the BC1
// decoder of the fixtures, padding blocks decoding as zero blocks.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/prism_texture_cache.hpp"
#include "replacement_image_fixtures.hpp"
#include "rhi_test_device.hpp"
#include "support/temp_dir.hpp"
#include "texel_copy_cs.spv.h"

namespace {

using namespace rhi;
using namespace replacement_fixtures;

// The fixture loads texture files through Prism::TextureCache and reads their texels back through
// one compute pipeline. SetUp builds the descriptor set, the layout and the pipeline in that
// order, since each step takes the result of the one before. A test calls load, which uploads the
// bytes and leaves the texture in shader-read layout, and then sampleLevel for the mips it wants
// to compare. Both helpers begin the shared command list and submit it themselves, so neither may
// be called while a recording is open.
class ReplacementImageTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        set.begin();
        // The returned indices, not the binding numbers 0 and 1, are what sampleLevel passes when
        // it writes the descriptors.
        textureIndex = set.addTexture(0);
        outputIndex = set.addReadWriteStructuredBuffer(1);
        set.end();
        set.create(device);
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        layoutBuilder.addDescriptorSet(set.descriptorSetDesc);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        shader = rhi_test::makeShader(device, TexelCopyCS, "CSMain");
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        pipeline = device->createComputePipeline(pipelineDesc);
    }

    void TearDown() override {
        // These members would otherwise live until the fixture's destructor, which runs after the
        // base class has torn down. They are released here while the device they were created from
        // is still in place.
        pipeline.reset();
        shader.reset();
        layout.reset();
        set.descriptorSet.reset();
        GpuTest::TearDown();
    }

    // Every texel of one mip level as RGBA8 words, through a view of that
    // level. The texture must be in shader-read layout.
    std::vector<uint32_t> sampleLevel(RenderTexture *texture, RenderFormat format, uint32_t mip, uint32_t width, uint32_t height) {
        RenderTextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        // The view starts at the wanted mip and holds one level, so the shader sees it as a
        // texture of its own whose sides are the ones passed in.
        viewDesc.mipSlice = mip;
        viewDesc.mipLevels = 1;
        viewDesc.arrayIndex = 0;
        viewDesc.arraySize = 1;
        auto view = texture->createTextureView(viewDesc);
        // Four bytes a texel whatever the texture's format is, since the shader writes one word
        // for each texel, also for block-compressed levels.
        const size_t size = size_t(width) * height * 4;
        auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(size, RenderBufferFlag::STORAGE));
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(size));
        // The one descriptor set is rewritten on each call. That works because the previous call
        // waited for its submission, so no pending work still reads the old descriptors.
        set.descriptorSet->setTexture(textureIndex, texture, RenderTextureLayout::SHADER_READ, view.get());
        set.descriptorSet->setBuffer(outputIndex, output.get(), 0, nullptr, nullptr);
        list->begin();
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // Rounds up to whole groups of 8 x 8 so that the right and bottom edges are covered: a
        // level of 100 x 50 takes 13 x 7 groups.
        list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
        // The copy must see what the dispatch wrote, so the output buffer goes through a barrier
        // to read access between the two.
        RenderBufferBarrier barrier = {output.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        list->copyBuffer(readback.get(), output.get());
        RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
        // The view and both buffers are locals and have to stay alive until the GPU is done, so
        // the wait comes before anything returns.
        submitAndWait();
        const std::vector<uint8_t> bytes = readBuffer(readback.get(), size);
        std::vector<uint32_t> words(size_t(width) * height);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }

    // Records the upload of the bytes, moves the texture to shader-read
    // layout and runs it.
    std::unique_ptr<Prism::Texture> load(const std::vector<uint8_t> &bytes, std::unique_ptr<RenderBuffer> &staging) {
        // The list is open before the loader runs because the loader records its copy into it. The
        // staging buffer belongs to the caller and has to outlive the submission.
        list->begin();
        std::unique_ptr<Prism::Texture> texture = Prism::TextureCache::loadTextureFromBytes(device, list.get(), bytes, staging);
        // A refused file gives a null texture and so has nothing to transition. The list is
        // submitted all the same, which closes it for the next call.
        if (texture != nullptr) {
            RenderTextureBarrier toRead = {texture->gpuTexture.get(), RenderTextureLayout::SHADER_READ};
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        }
        submitAndWait();
        return texture;
    }

    RenderDescriptorSetBase set;
    uint32_t textureIndex = 0;
    uint32_t outputIndex = 0;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> shader;
    std::unique_ptr<RenderPipeline> pipeline;
};

// Copies count * 4 bytes into words, so the source may start at any alignment, as the levels
// inside a file do. The caller makes sure that many bytes are there.
std::vector<uint32_t> words(const uint8_t *bytes, size_t count) {
    std::vector<uint32_t> out(count);
    std::memcpy(out.data(), bytes, count * 4);
    return out;
}

// The BC1 level of a file (blocks of its own sides) on a GPU level of
// gpuWidth x gpuHeight texels: blocks the file lacks decode as zero blocks.
std::vector<uint32_t> expectedBC1(const uint8_t *levelData, uint32_t fileWidth, uint32_t fileHeight, uint32_t gpuWidth,
                                  uint32_t gpuHeight) {
    // For a 9 x 9 texture at level 1 the file side is 9 >> 1 = 4, which is one block, while the
    // GPU side is 12 >> 1 = 6, which is two. The result then has four blocks, of which the first
    // comes from the file and three stay zero.
    const uint32_t fileBlocksWide = (fileWidth + 3) / 4;
    const uint32_t fileBlocksHigh = (fileHeight + 3) / 4;
    const uint32_t gpuBlocksWide = (gpuWidth + 3) / 4;
    const uint32_t gpuBlocksHigh = (gpuHeight + 3) / 4;
    std::vector<uint8_t> blocks(size_t(gpuBlocksWide) * gpuBlocksHigh * 8, 0);
    for (uint32_t by = 0; by < fileBlocksHigh; by++) {
        // Rows are copied one at a time because the two grids differ in width. The file's grid
        // must not be larger than the GPU's in either direction, or the copy would run past the
        // end of blocks.
        std::memcpy(blocks.data() + size_t(by) * gpuBlocksWide * 8, levelData + size_t(by) * fileBlocksWide * 8, fileBlocksWide * 8);
    }
    return decodeBC1(blocks.data(), gpuBlocksWide, gpuBlocksHigh, gpuWidth, gpuHeight);
}

// ---------------------------------------------------------------- DDS

TEST_F(ReplacementImageTest, RGBALevelsReadBackAsTheFilesTexels) {
    const DDSSpec spec = dx10(28, 100, 50, 3);
    std::vector<uint8_t> file = ddsHeader(spec);
    // The last two arguments are the side of a block and its bytes: 1 and 4 for plain texels, 4
    // and 8 for BC1. The levels here take 20000, 5000 and 1200 bytes.
    const auto sizes = ddsLevelSizes(100, 50, 3, 1, 4);
    std::vector<size_t> starts;
    for (size_t i = 0; i < sizes.size(); i++) {
        starts.push_back(file.size());
        // Each level gets its own seed, so a level read from the wrong offset does not match by
        // chance.
        const auto data = noise(sizes[i], uint32_t(i + 10));
        file.insert(file.end(), data.begin(), data.end());
    }
    std::unique_ptr<RenderBuffer> staging;
    auto texture = load(file, staging);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 100u);
    EXPECT_EQ(texture->height, 50u);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture->mipmaps, 3u);
    // Rows are padded to multiples of 256 bytes and levels start at multiples of 512. Level 0
    // takes 50 x 512 = 25600, level 1 takes 25 x 256 = 6400 and ends at 32000, level 2 starts at
    // 32256 and takes 12 x 256 = 3072, which ends at 35328.
    EXPECT_EQ(texture->memorySize, 35328u);
    EXPECT_EQ(texture->gpuTMEM, nullptr);
    // On success the slot holds the upload buffer, which the caller keeps until the copy has run.
    ASSERT_NE(staging, nullptr);
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("level " + std::to_string(i));
        // Sides halve rounding down, giving 100 x 50, 50 x 25 and 25 x 12, and stop at 1.
        const uint32_t w = std::max(100u >> i, 1u);
        const uint32_t h = std::max(50u >> i, 1u);
        EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, i, w, h), words(file.data() + starts[i], size_t(w) * h));
    }
}

TEST_F(ReplacementImageTest, BC1LevelsSampleAsTheDecoderGivesThem) {
    struct Case {
        const char *what;
        DDSSpec spec;
        // The file's sides rounded up to whole blocks of 4 texels: 30 becomes 32 and 9 becomes 12,
        // while 20 and 8 stay.
        uint32_t gpuWidth, gpuHeight;
    };
    // Names its format by the fourCC rather than by a DX10 format number, and must give the same
    // texture as the 9 x 9 case before it.
    DDSSpec legacy;
    legacy.fourCC = fourCC("DXT1");
    legacy.width = 9;
    legacy.height = 9;
    legacy.mipCount = 2;
    const Case cases[] = {
        {"BC1 30x30", dx10(71, 30, 30, 1), 32, 32},
        // The second level is 6 x 6 on the GPU and one block in the file.
        {"BC1 9x9 with 2 levels", dx10(71, 9, 9, 2), 12, 12},
        {"DXT1 9x9 with 2 levels", legacy, 12, 12},
        {"BC1 20x8 with 4 levels", dx10(71, 20, 8, 4), 20, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = ddsHeader(c.spec);
        const auto sizes = ddsLevelSizes(c.spec.width, c.spec.height, c.spec.mipCount, 4, 8);
        std::vector<size_t> starts;
        for (size_t i = 0; i < sizes.size(); i++) {
            // Taken from the running size, so the test does not depend on the header's length,
            // which differs between the DX10 and the fourCC form.
            starts.push_back(file.size());
            const auto data = exactBC1Level(sizes[i] / 8, uint32_t(i + 1));
            file.insert(file.end(), data.begin(), data.end());
        }
        std::unique_ptr<RenderBuffer> staging;
        auto texture = load(file, staging);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width, c.gpuWidth);
        EXPECT_EQ(texture->height, c.gpuHeight);
        EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
        EXPECT_EQ(texture->mipmaps, c.spec.mipCount);
        for (uint32_t i = 0; i < c.spec.mipCount; i++) {
            SCOPED_TRACE("level " + std::to_string(i));
            const uint32_t w = std::max(c.gpuWidth >> i, 1u);
            const uint32_t h = std::max(c.gpuHeight >> i, 1u);
            // The file's level is sized from its own sides and the GPU's from the rounded ones.
            // Shifting just one of them would hide the difference: 9 >> 1 is 4 but 12 >> 1 is 6.
            const auto expected = expectedBC1(file.data() + starts[i], std::max(c.spec.width >> i, 1u), std::max(c.spec.height >> i, 1u), w, h);
            EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, i, w, h), expected);
        }
    }
}

// What is not an image, or not one this device takes, gives no texture and
// leaves the caller's staging buffer as it was.
TEST_F(ReplacementImageTest, RefusedBytesLeaveTheSlotAsItWas) {
    std::vector<uint8_t> brokenHeader = ddsHeader(dx10(71, 8, 8, 1));
    // In a DDS the word at offset 4 is the header's own size, which must be 124. The 32 bytes
    // added next are the full four BC1 blocks of 8 x 8 texels, so the header alone is wrong.
    put32(brokenHeader, 4, 99);
    brokenHeader.resize(brokenHeader.size() + 32);
    std::vector<uint8_t> shortDDS = ddsHeader(dx10(71, 8, 8, 1));
    // Four blocks of 8 bytes make 32, so this is one byte short of the level.
    shortDDS.resize(shortDDS.size() + 31);
    std::vector<uint8_t> cube = ddsHeader([] {
        DDSSpec s = dx10(28, 4, 4, 1);
        s.miscFlags = 0x4;
        return s;
    }());
    // Six faces of 4 x 4 texels at 4 bytes, so the data is complete and the refusal has to come
    // from the cube flag.
    cube.resize(cube.size() + 64 * 6);
    const uint32_t maxSide = device->getCapabilities().maxTextureDimension2D;
    std::vector<uint8_t> wide = ddsHeader(dx10(61, maxSide + 1, 1, 1));
    // One byte a texel for a single row, so the file is whole and its width alone is past the
    // limit.
    wide.resize(wide.size() + maxSide + 1);
    // A PNG header of a side past the device's largest texture: refused from
    // its header (the rest of the file is missing, so a decode would fail
    // too, but the sizing comes first).
    std::vector<uint8_t> widePNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores the width and the height with the high byte first, hence the shifts by 24, 16, 8
    // and 0.
    for (uint32_t v : {maxSide + 1, 1u}) {
        for (int i = 3; i >= 0; i--) widePNG.push_back(uint8_t(v >> (8 * i)));
    }
    // The rest of the header chunk: bit depth 8, colour type 6 (RGBA), compression, filter and
    // interlace at 0, then four bytes in the place of the checksum.
    widePNG.insert(widePNG.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> brokenPNG = pngFromPixels(noise(16 * 16 * 4, 4), 16, 16, 4);
    // The signature and the header chunk survive the cut, so the sides are readable and the
    // failure has to come from decoding the pixels.
    brokenPNG.resize(brokenPNG.size() / 2);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {'D', 'D', 'S'}},
        {"unknown", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"broken DDS header", brokenHeader},
        {"DDS one byte short", shortDDS},
        {"DDS cube map", cube},
        {"DDS wider than the device takes", wide},
        {"PNG wider than the device takes", widePNG},
        {"PNG cut in half", brokenPNG},
    };
    auto sentinel = device->createBuffer(RenderBufferDesc::UploadBuffer(64));
    // The address is taken before the move, so that the checks can tell whether the slot still
    // holds this very buffer or was reset or replaced.
    RenderBuffer *const sentinelAddress = sentinel.get();
    std::unique_ptr<RenderBuffer> slot = std::move(sentinel);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same slot goes through the cases in turn, so each one also starts from what the
        // refusals before it left.
        EXPECT_EQ(load(c.bytes, slot), nullptr);
        EXPECT_EQ(slot.get(), sentinelAddress);
    }
    // setDDS itself changes nothing of the texture it was given.
    Prism::Texture texture;
    list->begin();
    // Called directly because load hides the texture object on failure. Here a default texture can
    // be checked for fields written before the refusal.
    EXPECT_FALSE(Prism::TextureCache::setDDS(&texture, device, list.get(), brokenHeader.data(), brokenHeader.size(), slot));
    submitAndWait();
    EXPECT_EQ(texture.gpuTexture, nullptr);
    EXPECT_EQ(texture.width, 0u);
    EXPECT_EQ(texture.memorySize, 0u);
    EXPECT_EQ(slot.get(), sentinelAddress);
}

// ---------------------------------------------------------------- PNG

TEST_F(ReplacementImageTest, PNGsOfEveryChannelCountBecomeRGBA) {
    for (int channels = 1; channels <= 4; channels++) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int width = 13, height = 7;
        // The noise is packed at the source's own channel count, so texel i starts at byte i *
        // channels.
        const std::vector<uint8_t> source = noise(size_t(width) * height * channels, uint32_t(channels));
        const std::vector<uint8_t> png = pngFromPixels(source, width, height, channels);
        std::unique_ptr<RenderBuffer> staging;
        auto texture = load(png, staging);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width, uint32_t(width));
        EXPECT_EQ(texture->mipmaps, 1u);
        EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
        // 52 bytes a row at a pitch of 256.
        EXPECT_EQ(texture->memorySize, 256u * height);
        std::vector<uint32_t> expected(size_t(width) * height);
        for (size_t i = 0; i < expected.size(); i++) {
            const uint8_t *p = source.data() + i * channels;
            // One and two channel images hold grey first and spread it over red, green and blue.
            const uint8_t grey = p[0];
            const uint8_t r = channels >= 3 ? p[0] : grey, g = channels >= 3 ? p[1] : grey, b = channels >= 3 ? p[2] : grey;
            // With two channels the second byte is alpha, with four the fourth. One and three
            // channel images have none and come back opaque.
            const uint8_t a = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
            expected[i] = rhi_test::rgba(r, g, b, a);
        }
        EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, 0, width, height), expected);
    }
}

// ---------------------------------------------------------------- ImageMagick

bool haveImageMagick() { return std::system("command -v convert > /dev/null 2>&1") == 0; }

// Returns void because ASSERT_EQ needs that. The assertion leaves just this function, so callers
// wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void convert(const std::string &arguments) {
    const std::string command = "convert " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The stream closes when the function returns, so the file is complete before convert is started
// on it.
void writeBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Palette and grey PNGs as ImageMagick writes them: the source pixels come
// back as 8-bit RGBA.
TEST_F(ReplacementImageTest, ImageMagickPaletteAndGreyPNGs) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup.sh installs it)";
    test_support::TempDir dir;
    const uint32_t width = 20, height = 13;
    const uint32_t palette[] = {rhi_test::rgba(255, 0, 0, 255), rhi_test::rgba(0, 128, 255, 255), rhi_test::rgba(10, 200, 30, 255),
                                rhi_test::rgba(250, 250, 250, 255), rhi_test::rgba(0, 0, 0, 255)};
    const std::vector<uint8_t> pick = noise(size_t(width) * height, 8);
    std::vector<uint32_t> colours(size_t(width) * height);
    std::vector<uint8_t> rgbaBytes(colours.size() * 4);
    // Five colours fit a palette PNG without loss, so the texels can be compared exactly.
    for (size_t i = 0; i < colours.size(); i++) colours[i] = palette[pick[i] % 5];
    std::memcpy(rgbaBytes.data(), colours.data(), rgbaBytes.size());
    writeBytes(dir / "source.rgba", rgbaBytes);
    const std::vector<uint8_t> grey = noise(size_t(width) * height, 9);
    writeBytes(dir / "source.gray", grey);
    // The raw source files have no header, so the sides and the bit depth have to be on the
    // command line ahead of the input name.
    const std::string size = "-size " + std::to_string(width) + "x" + std::to_string(height) + " -depth 8 ";
    // The PNG8: prefix asks for a palette image, whatever ImageMagick would pick from the pixels.
    ASSERT_NO_FATAL_FAILURE(convert(size + "rgba:" + (dir / "source.rgba").string() + " PNG8:" + (dir / "palette.png").string()));
    ASSERT_NO_FATAL_FAILURE(convert(size + "gray:" + (dir / "source.gray").string() + " " + (dir / "grey.png").string()));

    std::vector<uint32_t> greyColours(grey.size());
    for (size_t i = 0; i < grey.size(); i++) greyColours[i] = rhi_test::rgba(grey[i], grey[i], grey[i], 255);
    struct Case {
        const char *file;
        uint8_t colourType;  // of the PNG header: 3 palette, 0 grey
        const std::vector<uint32_t> &expected;
    };
    const Case cases[] = {{"palette.png", 3, colours}, {"grey.png", 0, greyColours}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> png = test_support::read_bytes(dir / c.file);
        // The colour type sits at offset 25: 8 bytes of signature, 4 of chunk length, 4 of chunk
        // type, 8 for the two sides and 1 for the bit depth. The size check keeps the read inside
        // the file.
        ASSERT_GT(png.size(), 25u);
        // Makes sure the file exercises the intended decoding path. A PNG stored as RGB would give
        // the same texels and prove nothing about palettes.
        ASSERT_EQ(png[25], c.colourType) << "ImageMagick wrote another PNG colour type";
        std::unique_ptr<RenderBuffer> staging;
        auto texture = load(png, staging);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, 0, width, height), c.expected);
    }
}

// DDS files as ImageMagick writes them: DXT1 with a rounded side, DXT1 with
// mips, and uncompressed BGRA through its bit masks.
TEST_F(ReplacementImageTest, ImageMagickDDSFiles) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup.sh installs it)";
    test_support::TempDir dir;
    struct Case {
        const char *name;
        uint32_t width, height;
        const char *defines;
        bool compressed;
        // Counts the base level too, so dds:mipmaps=3 gives 4 levels: 32 x 16, 16 x 8, 8 x 4 and 4
        // x 2.
        uint32_t mips;
    };
    const Case cases[] = {
        {"dxt1-30x18.dds", 30, 18, "-define dds:compression=dxt1 -define dds:mipmaps=0", true, 1},
        {"dxt1-32x16-mips.dds", 32, 16, "-define dds:compression=dxt1 -define dds:mipmaps=3", true, 4},
        {"bgra-13x7.dds", 13, 7, "-define dds:compression=none -define dds:mipmaps=0", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> source = noise(size_t(c.width) * c.height * 4, c.width);
        // Alpha is made opaque so that no source texel calls for the transparent colour of DXT1.
        for (size_t i = 3; i < source.size(); i += 4) source[i] = 255;
        writeBytes(dir / "source.rgba", source);
        ASSERT_NO_FATAL_FAILURE(convert("-size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -depth 8 rgba:" +
                                        (dir / "source.rgba").string() + " " + c.defines + " " + (dir / c.name).string()));
        const std::vector<uint8_t> file = test_support::read_bytes(dir / c.name);
        std::unique_ptr<RenderBuffer> staging;
        auto texture = load(file, staging);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->mipmaps, c.mips);
        if (!c.compressed) {
            EXPECT_EQ(texture->format, RenderFormat::B8G8R8A8_UNORM);
            // Sampling a BGRA texture returns the channels in RGBA order, so the result is
            // compared with the source pixels and not with the file's bytes.
            EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, 0, c.width, c.height), words(source.data(), source.size() / 4));
            continue;
        }
        EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
        const uint32_t gpuWidth = (c.width + 3) / 4 * 4, gpuHeight = (c.height + 3) / 4 * 4;
        EXPECT_EQ(texture->width, gpuWidth);
        EXPECT_EQ(texture->height, gpuHeight);
        // The 4 byte magic and the 124 byte header; these files are read as having no DX10
        // extension after it.
        size_t start = 128;
        for (uint32_t i = 0; i < c.mips; i++) {
            SCOPED_TRACE("level " + std::to_string(i));
            const uint32_t fw = std::max(c.width >> i, 1u), fh = std::max(c.height >> i, 1u);
            const uint32_t w = std::max(gpuWidth >> i, 1u), h = std::max(gpuHeight >> i, 1u);
            // DXT1 loses detail, so the expected texels are decoded from the blocks in the file
            // and not taken from the source noise.
            const auto expected = expectedBC1(file.data() + start, fw, fh, w, h);
            const auto sampled = sampleLevel(texture->gpuTexture.get(), texture->format, i, w, h);
            ASSERT_EQ(sampled.size(), expected.size());
            // Encoders pick interpolated colours, which decoders may round
            // either way: one step per channel.
            for (size_t t = 0; t < sampled.size(); t++) {
                for (int ch = 0; ch < 4; ch++) {
                    // The shift binds tighter than the mask, so this takes byte ch of the word:
                    // for ch = 1 it is (word >> 8) & 0xFF.
                    const int s = int(sampled[t] >> (8 * ch) & 0xFF), e = int(expected[t] >> (8 * ch) & 0xFF);
                    ASSERT_LE(std::abs(s - e), 1) << "texel " << t << " channel " << ch;
                }
            }
            // Levels follow each other without padding, each in whole blocks. The 30 x 18 file has
            // 8 x 5 blocks, 320 bytes; the one with mips has 256 + 64 + 16 + 8 = 344.
            start += size_t((fw + 3) / 4) * ((fh + 3) / 4) * 8;
        }
        // Shows that the walk over the levels used up the file, so no offset above was off and no
        // level was left out.
        EXPECT_EQ(start, file.size());
    }
}

// ---------------------------------------------------------------- low-mip cache

LowMipSpec exampleRecord(const std::string &path, uint32_t version, uint32_t seed) {
    LowMipSpec s;
    s.version = version;
    s.width = 64;
    s.height = 32;
    s.dxgiFormat = 71;
    // Rows of blocks times pitch: 8 x 256 and 4 x 256.
    s.sizes = {2048, 1024};
    s.pitches = {256, 256};
    s.path = path;
    // Level 0 is 16 x 8 blocks, level 1 8 x 4, each row of blocks at 256.
    for (uint32_t level = 0; level < 2; level++) {
        const uint32_t blocksWide = 16 >> level, blocksHigh = 8 >> level;
        // The blocks fill 128 of the 256 bytes of a row at level 0 and 64 at level 1. The filler
        // behind them is not zero, so a loader that takes the padding for blocks gives wrong
        // texels.
        std::vector<uint8_t> data(s.sizes[level], 0xEE);
        for (uint32_t row = 0; row < blocksHigh; row++) {
            // The seed differs for each record, level and row: seed 1, level 1, row 2 gives 112.
            // Rows stay below 10, so the sums of one record do not collide.
            const auto blocks = exactBC1Level(blocksWide, seed * 100 + level * 10 + row);
            std::memcpy(data.data() + row * 256, blocks.data(), blocks.size());
        }
        s.levels.push_back(data);
    }
    return s;
}

std::vector<uint32_t> expectedLowMipLevel(const LowMipSpec &s, uint32_t level) {
    const uint32_t blocksWide = 16 >> level, blocksHigh = 8 >> level;
    std::vector<uint8_t> packed;
    for (uint32_t row = 0; row < blocksHigh; row++) {
        // Drops the padding behind each row, because decodeBC1 takes the blocks without gaps.
        // Level 1 packs 4 rows of 64 bytes into 256 and decodes to 32 x 16 texels.
        packed.insert(packed.end(), s.levels[level].begin() + row * 256, s.levels[level].begin() + row * 256 + blocksWide * 8);
    }
    return decodeBC1(packed.data(), blocksWide, blocksHigh, blocksWide * 4, blocksHigh * 4);
}

// Adds the table and the running total that setLowMipCache fills. Both last for the whole test, so
// several files can be loaded on top of each other and checked with expectRecord.
class LowMipCacheTest : public ReplacementImageTest {
protected:
    void TearDown() override {
        // The table holds raw pointers, and erasing an entry would not free its texture. They are
        // deleted before the base class tears down the device.
        for (auto &[path, entry] : table) delete entry.texture;
        table.clear();
        ReplacementImageTest::TearDown();
    }

    bool setLowMipCache(const std::vector<uint8_t> &file) {
        // Local to the call, which is enough because submitAndWait runs before it goes out of
        // scope.
        std::unique_ptr<RenderBuffer> staging;
        list->begin();
        const bool result = Prism::TextureCache::setLowMipCache(device, list.get(), file.data(), file.size(), staging, table, total);
        // New entries arrive untransitioned; the test moves them to
        // shader-read layout as the upload thread would.
        untransitioned = 0;
        for (auto &[path, entry] : table) {
            // Entries from earlier calls were marked below, so this counts just the ones the
            // current call added.
            untransitioned += entry.transitioned ? 0 : 1;
            if (!entry.transitioned) {
                RenderTextureBarrier toRead = {entry.texture->gpuTexture.get(), RenderTextureLayout::SHADER_READ};
                list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
                // Without the mark a later call would count the entry as new and move it to
                // shader-read layout a second time.
                entry.transitioned = true;
            }
        }
        submitAndWait();
        return result;
    }

    // The path is looked up as the table stores it, with forward slashes, even where the record
    // was written with backslashes.
    void expectRecord(const std::string &path, const LowMipSpec &spec) {
        SCOPED_TRACE(path);
        auto found = table.find(path);
        // Has to stop here on a missing path, since the next line dereferences the iterator.
        ASSERT_NE(found, table.end());
        Prism::Texture *texture = found->second.texture;
        EXPECT_EQ(texture->width, 64u);
        EXPECT_EQ(texture->height, 32u);
        EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
        EXPECT_EQ(texture->mipmaps, 2u);
        // The two level sizes of the record, 2048 + 1024, with the row padding counted.
        EXPECT_EQ(texture->memorySize, 3072u);
        EXPECT_EQ(texture->gpuTMEM, nullptr);
        for (uint32_t level = 0; level < 2; level++) {
            EXPECT_EQ(sampleLevel(texture->gpuTexture.get(), texture->format, level, 64 >> level, 32 >> level),
                      expectedLowMipLevel(spec, level))
                << "level " << level;
        }
    }

    std::unordered_map<std::string, Prism::LowMipCacheTexture> table;
    // Starts above zero so that a loader which sets the total instead of adding to it is noticed:
    // one record must give 3172, not 3072.
    uint64_t total = 100;
    // Entries added by the latest setLowMipCache call, not a sum over calls.
    size_t untransitioned = 0;
};

TEST_F(LowMipCacheTest, WorkedExampleWithABackslashPath) {
    const LowMipSpec record = exampleRecord("tex\\a.dds", 3, 1);
    std::vector<uint8_t> file;
    appendLowMipRecord(file, record);
    // The levels take 3072 bytes, which leaves 512 for what the record holds besides them.
    ASSERT_EQ(file.size(), 3584u);
    ASSERT_TRUE(setLowMipCache(file));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(untransitioned, 1u);
    EXPECT_EQ(total, 100u + 3072u);
    expectRecord("tex/a.dds", record);
}

// Two packs with a record for the same path: the file read first keeps it;
// the other file's record is skipped and adds nothing, while its other
// record is taken. A version 1 record reads like version 3.
TEST_F(LowMipCacheTest, TwoPacksKeepTheFirstRecordOfAPath) {
    const LowMipSpec first = exampleRecord("tex/a.dds", 3, 1);
    std::vector<uint8_t> lastPack;
    appendLowMipRecord(lastPack, first);
    ASSERT_TRUE(setLowMipCache(lastPack));
    // The pointer shows later that the entry was kept, and not replaced by an equal looking one.
    Prism::Texture *kept = table.at("tex/a.dds").texture;

    // The backslash makes this the same path only once it is normalised, and the other seed gives
    // it different blocks, so taking it by mistake would show in the texels.
    const LowMipSpec shadowed = exampleRecord("tex\\a.dds", 1, 2);
    const LowMipSpec other = exampleRecord("tex/b.dds", 1, 3);
    std::vector<uint8_t> firstPack;
    appendLowMipRecord(firstPack, shadowed);
    appendLowMipRecord(firstPack, other);
    ASSERT_TRUE(setLowMipCache(firstPack));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(untransitioned, 1u);
    EXPECT_EQ(table.at("tex/a.dds").texture, kept);
    EXPECT_EQ(total, 100u + 2 * 3072u);
    expectRecord("tex/a.dds", first);
    expectRecord("tex/b.dds", other);

    // A file whose every record is already held changes nothing, nor does
    // an empty one.
    ASSERT_TRUE(setLowMipCache(lastPack));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(total, 100u + 2 * 3072u);
    ASSERT_TRUE(setLowMipCache({}));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(total, 100u + 2 * 3072u);
}

// A bad second record, a version 4 record, and a record whose pitch does not
// cover its rows fail the whole file: no texture, the table and the total as
// they were, and nothing recorded (the list runs empty).
TEST_F(LowMipCacheTest, BadFilesLeaveEverythingAsItWas) {
    // One record is loaded first, so the failures are checked against a table and a total that
    // already hold something.
    const LowMipSpec held = exampleRecord("tex/held.dds", 3, 4);
    std::vector<uint8_t> heldFile;
    appendLowMipRecord(heldFile, held);
    ASSERT_TRUE(setLowMipCache(heldFile));
    const uint64_t totalBefore = total;

    struct Case {
        const char *what;
        LowMipSpec second;
    };
    std::vector<Case> cases;
    cases.push_back({"bad magic", exampleRecord("tex/b.dds", 3, 5)});
    cases.back().second.magic = "XOMC";
    cases.push_back({"version 4", exampleRecord("tex/b.dds", 4, 5)});
    cases.push_back({"pitch below the row bytes", exampleRecord("tex/b.dds", 3, 5)});
    cases.back().second.pitches[0] = 64;
    // The size is lowered along with the pitch, 8 rows of 64, so the two agree and the fault left
    // is the pitch, which is under the 128 bytes of 16 blocks.
    cases.back().second.sizes[0] = 8 * 64;
    cases.push_back({"size below the rows", exampleRecord("tex/b.dds", 3, 5)});
    // One byte under 4 x 256. The last row counts at its full pitch, although its blocks would end
    // at 3 x 256 + 64 = 832.
    cases.back().second.sizes[1] = 1023;
    cases.push_back({"format 0", exampleRecord("tex/b.dds", 3, 5)});
    cases.back().second.dxgiFormat = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file;
        // A good record comes first, so a loader that adds records as it goes would leave
        // tex/a.dds behind when the second one fails.
        appendLowMipRecord(file, exampleRecord("tex/a.dds", 3, 6));
        appendLowMipRecord(file, c.second);
        EXPECT_FALSE(setLowMipCache(file));
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(table.count("tex/a.dds"), 0u);
        EXPECT_EQ(total, totalBefore);
    }
    // Sampling the held texture again after the failed loads shows that its contents are intact,
    // not just its table entry.
    expectRecord("tex/held.dds", held);
    EXPECT_STREQ(Prism::ReplacementLowMipCacheFailedMessage, "Failed to load low mip cache.\n");
}

} // namespace
