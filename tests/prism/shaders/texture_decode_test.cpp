// The texture-memory decode pass (TextureDecodeCS) against the CPU texel
// reference: every format and size, palettes, the odd-row word swap, the
// 32-bit halves and the dispatch edges.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "shader_pass_test.hpp"
#include "support/texel_reference.hpp"

using namespace rhi;
using namespace shader_pass_test;
using test_support::Rgba8;
using test_support::texel::DecodeParams;
using test_support::texel::Tmem;

namespace {

// Push constants for the decode shader. decode and decodeAll fill it by position from a
// DecodeParams, so the field order here has to agree with both initialiser lists as well as with
// the shader.
struct DecodeCB {
    uint32_t width, height, fmt, siz, address, stride, tlut, palette;
};
// Eight 32-bit fields give 32 bytes, the constant size SetUp passes to makeComputePass.
// setComputePushConstants gets a pointer and no size, so a struct that grew without that number
// changing would not be uploaded in full.
static_assert(sizeof(DecodeCB) == 32);

// Fixture that runs the decode shader in two ways. decode handles one case per submission through
// the shared descriptor set and can show writes outside the image; decodeAll batches many cases,
// giving each its own set. Both return texels row by row from the top left, ready for
// matchesReference.
class TextureDecodeTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Bindings are declared between begin and end, and the returned indices are kept for the
        // setTexture calls in decode. The pass comes last because its layout is built from the
        // finished descriptorSetDesc.
        set.begin();
        tmemIndex = set.addTexture(1);
        outputIndex = set.addReadWriteTexture(2);
        set.end();
        set.create(device);
        pass = makeComputePass(device, TextureDecodeCSBlobSPIRV, TextureDecodeCSBlobSPIRV_size, 8, 8, 32, {&set.descriptorSetDesc});
    }

    void TearDown() override {
        // The pass and the descriptor set were created from the device, so they are released
        // before the base class tears down.
        pass = {};
        set.descriptorSet.reset();
        GpuTest::TearDown();
    }

    // Decodes into an output texture of outWidth x outHeight texels that starts
    // out filled with `sentinel`, dispatching for d's width and height.
    std::vector<Rgba8> decode(const Tmem &tmem, const DecodeParams &d, uint32_t outWidth, uint32_t outHeight, Rgba8 sentinel = {1, 2, 3, 4}) {
        // Handed to both fillTexture calls and alive until the function returns, so the buffers it
        // holds outlast the GPU work that submitAndWait waits for.
        std::vector<std::unique_ptr<RenderBuffer>> keep;
        RenderTextureDesc tmemDesc;
        // Texture memory is bound as a 1D texture of 4096 unsigned bytes, so one texel is one byte
        // and reaches the shader as an integer, without normalisation.
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 4096;
        tmemDesc.height = 1;
        tmemDesc.depth = 1;
        tmemDesc.mipLevels = 1;
        tmemDesc.arraySize = 1;
        tmemDesc.format = RenderFormat::R8_UINT;
        auto tmemTexture = device->createTexture(tmemDesc);
        auto output = device->createTexture(RenderTextureDesc::Texture2D(outWidth, outHeight, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE));
        std::vector<Rgba8> fill(size_t(outWidth) * outHeight, sentinel);
        set.descriptorSet->setTexture(tmemIndex, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(outputIndex, output.get(), RenderTextureLayout::GENERAL);

        list->begin();
        fillTexture(device, list.get(), tmemTexture.get(), RenderFormat::R8_UINT, 4096, 1, tmem.data(), keep);
        // The output is filled before the dispatch so that a texel the shader leaves alone reads
        // back as the sentinel instead of undefined contents.
        fillTexture(device, list.get(), output.get(), RenderFormat::R8G8B8A8_UNORM, outWidth, outHeight, fill.data(), keep);
        // The fill is a transfer write. This barrier makes the dispatch wait for it and puts the
        // image in the GENERAL layout that the descriptor above was written with.
        RenderTextureBarrier toGeneral = {output.get(), RenderTextureLayout::GENERAL};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toGeneral, 1);
        list->setPipeline(pass.pipeline.get());
        list->setComputePipelineLayout(pass.layout.get());
        const DecodeCB constants = {d.width, d.height, d.fmt, d.siz, d.address, d.stride, d.tlut, d.palette};
        list->setComputePushConstants(0, &constants);
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // Rounds up to whole 8 x 8 groups: 17 x 3 gives (17 + 7) / 8 = 3 by (3 + 7) / 8 = 1. The
        // groups can therefore cover more texels than the image has, and the shader has to discard
        // the surplus itself.
        list->dispatch((d.width + 7) / 8, (d.height + 7) / 8, 1);
        submitAndWait();
        const std::vector<uint8_t> bytes = readTexture(output.get(), outWidth, outHeight, RenderFormat::R8G8B8A8_UNORM);
        std::vector<Rgba8> texels(size_t(outWidth) * outHeight);
        // Copies the raw bytes straight over the texels, which relies on Rgba8 being four bytes in
        // r, g, b, a order and on readTexture returning rows without padding.
        memcpy(texels.data(), bytes.data(), bytes.size());
        return texels;
    }

    // Decodes every case in one submission, each into its own output texture
    // with its own descriptor set, and reads them all back.
    std::vector<std::vector<Rgba8>> decodeAll(const Tmem &tmem, const std::vector<DecodeParams> &cases) {
        std::vector<std::unique_ptr<RenderBuffer>> keep;
        RenderTextureDesc tmemDesc;
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 4096;
        tmemDesc.height = 1;
        tmemDesc.depth = 1;
        tmemDesc.mipLevels = 1;
        tmemDesc.arraySize = 1;
        tmemDesc.format = RenderFormat::R8_UINT;
        auto tmemTexture = device->createTexture(tmemDesc);
        std::vector<std::unique_ptr<RenderTexture>> outputs;
        // One set per case, because all dispatches are recorded before any of them runs. Rewriting
        // a single set between them would change what the earlier dispatches see.
        std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
        std::vector<size_t> offsets;
        size_t total = 0;
        for (const DecodeParams &d : cases) {
            outputs.push_back(device->createTexture(
                RenderTextureDesc::Texture2D(d.width, d.height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE)));
            auto caseSet = std::make_unique<RenderDescriptorSetBase>();
            // Uses the same bindings in the same order as SetUp, which keeps each set compatible
            // with the pipeline layout built from the fixture's set.
            caseSet->begin();
            const uint32_t input = caseSet->addTexture(1);
            const uint32_t output = caseSet->addReadWriteTexture(2);
            caseSet->end();
            caseSet->create(device);
            caseSet->descriptorSet->setTexture(input, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
            caseSet->descriptorSet->setTexture(output, outputs.back().get(), RenderTextureLayout::GENERAL);
            sets.push_back(std::move(caseSet));
            offsets.push_back(total);
            // Each image starts at a multiple of 256 bytes in the shared readback buffer. A 17 x 3
            // image takes 204 bytes and is rounded up to 256; a 64 x 32 image takes 8192 and stays
            // as it is.
            total += (size_t(d.width) * d.height * 4 + 255) & ~size_t(255);
        }
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(total));

        list->begin();
        fillTexture(device, list.get(), tmemTexture.get(), RenderFormat::R8_UINT, 4096, 1, tmem.data(), keep);
        std::vector<RenderTextureBarrier> barriers = {{tmemTexture.get(), RenderTextureLayout::SHADER_READ}};
        // These outputs get no fill, unlike the one in decode, so their contents are defined only
        // where the shader writes. Stray writes are not checked on this path.
        for (auto &output : outputs) {
            barriers.push_back({output.get(), RenderTextureLayout::GENERAL});
        }
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        list->setPipeline(pass.pipeline.get());
        list->setComputePipelineLayout(pass.layout.get());
        // The pipeline and its layout stay bound while the constants and the set change per case.
        // The dispatches need no barriers between them, since each writes its own texture and they
        // share only the read-only texture memory.
        for (size_t i = 0; i < cases.size(); i++) {
            const DecodeParams &d = cases[i];
            const DecodeCB constants = {d.width, d.height, d.fmt, d.siz, d.address, d.stride, d.tlut, d.palette};
            list->setComputePushConstants(0, &constants);
            list->setComputeDescriptorSet(sets[i]->descriptorSet.get(), 0);
            list->dispatch((d.width + 7) / 8, (d.height + 7) / 8, 1);
        }
        barriers.clear();
        // Makes the copies wait for the shader writes and moves each output into the layout a copy
        // source needs.
        for (auto &output : outputs) {
            barriers.push_back({output.get(), RenderTextureLayout::COPY_SOURCE});
        }
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        for (size_t i = 0; i < cases.size(); i++) {
            const DecodeParams &d = cases[i];
            // The row length passed is d.width, so rows lie tightly packed from offsets[i] on.
            // That is what lets the loop after the readback take each image with a single memcpy.
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, d.width, d.height, 1, d.width, offsets[i]),
                RenderTextureCopyLocation::Subresource(outputs[i].get()));
        }
        RenderBufferBarrier bufferBarrier = {readback.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
        submitAndWait();
        const std::vector<uint8_t> bytes = readBuffer(readback.get(), total);
        std::vector<std::vector<Rgba8>> results;
        for (size_t i = 0; i < cases.size(); i++) {
            std::vector<Rgba8> texels(size_t(cases[i].width) * cases[i].height);
            memcpy(texels.data(), bytes.data() + offsets[i], texels.size() * 4);
            results.push_back(std::move(texels));
        }
        return results;
    }

    RenderDescriptorSetBase set;
    uint32_t tmemIndex = 0;
    uint32_t outputIndex = 0;
    Pass pass;
};

// Fills texture memory from a linear congruential generator, so a seed always gives the same bytes
// and a failure can be repeated. Unsigned arithmetic wraps modulo 2^32. The top byte is used
// because the low bits of such a generator repeat after short periods. Seed 19 gives state
// 1045530198 and a first byte of 62.
Tmem patternedTmem(uint32_t seed) {
    Tmem tmem{};
    uint32_t state = seed;
    for (uint8_t &b : tmem) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return tmem;
}

// Labels a failure with the parameters that select the decode path. Width and height are left out.
std::string describe(const DecodeParams &d) {
    return "fmt " + std::to_string(d.fmt) + " siz " + std::to_string(d.siz) + " address " + std::to_string(d.address) + " stride " +
           std::to_string(d.stride) + " tlut " + std::to_string(d.tlut) + " palette " + std::to_string(d.palette);
}

// Compares the d.width x d.height corner of texels with the CPU reference and stops at the first
// difference, so a broken format yields one message and not thousands. outWidth is the row length
// of texels and may exceed d.width: with 24, texel (0, 1) is at index 24.
testing::AssertionResult matchesReference(const std::vector<Rgba8> &texels, const Tmem &tmem, const DecodeParams &d, uint32_t outWidth) {
    for (uint32_t y = 0; y < d.height; y++) {
        for (uint32_t x = 0; x < d.width; x++) {
            const Rgba8 expected = test_support::texel::decodeTexel(tmem, d, x, y);
            const Rgba8 actual = texels[y * outWidth + x];
            if (!(actual == expected)) {
                // The channels are cast to int because a stream would print 8-bit values as
                // characters.
                return testing::AssertionFailure() << describe(d) << ": texel (" << x << ", " << y << ") is " << int(actual.r) << ","
                                                   << int(actual.g) << "," << int(actual.b) << "," << int(actual.a) << ", expected "
                                                   << int(expected.r) << "," << int(expected.g) << "," << int(expected.b) << ","
                                                   << int(expected.a);
            }
        }
    }
    return testing::AssertionSuccess();
}

TEST_F(TextureDecodeTest, EveryFormatAndSizeMatchesTheTexelReference) {
    const Tmem tmem = patternedTmem(19);
    struct Placement {
        uint32_t address, stride;
    };
    // The second placement crosses the middle of texture memory: 13 one-byte texels from 0x7F8 run
    // past 0x800, where the palettes and the upper half of 32-bit texels begin. The third lies
    // near the end of memory.
    const Placement placements[] = {{0, 24}, {0x7F8, 40}, {0xF00, 64}};
    for (uint32_t fmt = 0; fmt <= 5; fmt++) {
        for (uint32_t siz = 0; siz <= 3; siz++) {
            for (const Placement &p : placements) {
                DecodeParams d;
                // 13 is not a multiple of 8, so the second group is only partly used, and being
                // odd it ends a 4-bit row in the middle of a byte.
                d.width = 13;
                d.height = 4;
                d.fmt = fmt;
                d.siz = siz;
                d.address = p.address;
                d.stride = p.stride;
                d.palette = 6;
                const auto texels = decode(tmem, d, 13, 4);
                EXPECT_TRUE(matchesReference(texels, tmem, d, 13));
            }
        }
    }
}

// Every format and size code (the unlisted ones too) in every palette mode, at
// 1 x 1, 17 x 3 and 64 x 32, over random texture memory: addresses past the
// end of TMEM and beyond 4 KiB, strides whose rows wrap around, and stride 0.
// Then all sixteen palettes of the 4-bit and 8-bit colour-index textures.
TEST_F(TextureDecodeTest, FullSweepMatchesTheTexelReferenceBitForBit) {
    struct Size {
        uint32_t width, height;
    };
    struct Placement {
        uint32_t address, stride;
    };
    const Size sizes[] = {{1, 1}, {17, 3}, {64, 32}};
    // Stride 4088 is 8 short of 4096, so rows step backwards: 0xF00 + 4088 = 0x1EF8, which wraps
    // to 0xEF8. Address 0x404 with stride 12 makes rows start alternately in the middle and at the
    // start of a 64-bit word.
    const Placement placements[] = {{0, 24}, {0xFF8, 40}, {0x7F0, 0}, {0xF00, 4088}, {0x1FF8, 136}, {0x404, 12}};
    // The seed changes the pairings as well as the bytes, because k starts from it. There are
    // three sizes and six placements, so within one seed a size meets two placements: 1 x 1 gets
    // entries 2 and 5 with seed 101, and entries 1 and 4 with seed 202.
    for (uint32_t seed : {101u, 202u}) {
        const Tmem tmem = patternedTmem(seed);
        std::vector<DecodeParams> cases;
        uint32_t k = seed;
        for (uint32_t fmt = 0; fmt <= 7; fmt++) {
            for (uint32_t siz = 0; siz <= 3; siz++) {
                for (uint32_t tlut : {0u, 0x8000u, 0xC000u}) {
                    for (const Size &size : sizes) {
                        const Placement &p = placements[k % std::size(placements)];
                        DecodeParams d;
                        d.width = size.width;
                        d.height = size.height;
                        d.fmt = fmt;
                        d.siz = siz;
                        d.address = p.address;
                        d.stride = p.stride;
                        d.tlut = tlut;
                        // The palette number runs on with k instead of having its own loop, which
                        // keeps this part at 8 * 4 * 3 * 3 = 288 cases.
                        d.palette = k % 16;
                        cases.push_back(d);
                        k++;
                    }
                }
            }
        }
        for (uint32_t palette = 0; palette < 16; palette++) {
            for (uint32_t tlut : {0u, 0x8000u, 0xC000u}) {
                for (uint32_t siz : {0u, 1u}) {
                    DecodeParams d;
                    d.width = 17;
                    d.height = 3;
                    d.fmt = 2;
                    d.siz = siz;
                    // Gives each palette different index data. The highest address is 0x40 * 15 =
                    // 0x3C0, so the three short rows stay well below the palettes at 0x800.
                    d.address = 0x40 * palette;
                    d.stride = 16;
                    d.tlut = tlut;
                    d.palette = palette;
                    cases.push_back(d);
                }
            }
        }
        const auto results = decodeAll(tmem, cases);
        for (size_t i = 0; i < cases.size(); i++) {
            EXPECT_TRUE(matchesReference(results[i], tmem, cases[i], cases[i].width));
        }
    }
}

TEST_F(TextureDecodeTest, PalettesInEveryModeMatchTheTexelReference) {
    const Tmem tmem = patternedTmem(7);
    // 0x4000 is a mode value the full sweep does not use; the reference decides what it has to
    // produce.
    for (uint32_t tlut : {0x8000u, 0xC000u, 0x4000u}) {
        for (uint32_t siz : {0u, 1u}) {
            DecodeParams d;
            d.width = 16;
            d.height = 4;
            d.fmt = 2;
            d.siz = siz;
            d.address = 0x100;
            d.stride = 16;
            d.tlut = tlut;
            // For 4-bit texels palette 11 starts at 0x800 + 11 * 128 = 0xD80, far from the indices
            // at 0x100.
            d.palette = 11;
            const auto texels = decode(tmem, d, 16, 4);
            EXPECT_TRUE(matchesReference(texels, tmem, d, 16));
        }
    }
}

TEST_F(TextureDecodeTest, RedRgba16TexelAndIa4Values) {
    Tmem tmem{};
    // Texels are stored high byte first, so these bytes form 0xF801: red 31, green 0, blue 0 and
    // alpha bit 1. Five-bit 31 has to widen to a full 255.
    tmem[0] = 0xF8;
    tmem[1] = 0x01;
    DecodeParams rgba16;
    rgba16.width = 1;
    rgba16.height = 1;
    rgba16.fmt = 0;
    rgba16.siz = 2;
    rgba16.stride = 8;
    EXPECT_EQ(decode(tmem, rgba16, 1, 1)[0], (Rgba8{255, 0, 0, 255}));

    tmem[0] = 0xF8;  // texel 0 is 0xF, texel 1 is 0x8
    DecodeParams ia4;
    ia4.width = 2;
    ia4.height = 1;
    ia4.fmt = 3;
    ia4.siz = 0;
    ia4.stride = 8;
    const auto texels = decode(tmem, ia4, 2, 1);
    EXPECT_EQ(texels[0], (Rgba8{255, 255, 255, 255}));
    // 0x8 is binary 1000: three intensity bits 100 and alpha bit 0. Repeating 100 to fill eight
    // bits gives 10010010, which is 146.
    EXPECT_EQ(texels[1], (Rgba8{146, 146, 146, 0}));
}

TEST_F(TextureDecodeTest, OddRowsSwapTheWordsOfEach64BitWord) {
    // 16-bit RGBA, stride 16, address 0x40: texel (0, 1) reads address + 20
    // and + 21, texel (2, 1) address + 16 and + 17; row 0 reads in order.
    Tmem tmem{};
    const uint32_t address = 0x40;
    // Stores a 16-bit texel high byte first at an offset from the address.
    const auto put = [&](uint32_t offset, uint16_t value) {
        tmem[address + offset] = uint8_t(value >> 8);
        tmem[address + offset + 1] = uint8_t(value);
    };
    put(0, 0xF801);   // row 0, texel 0
    put(4, 0x07C1);   // row 0, texel 2
    put(16, 0x003F);  // row 1, read by texel 2
    put(20, 0x07C1);  // row 1, read by texel 0
    DecodeParams d;
    d.width = 4;
    d.height = 2;
    d.fmt = 0;
    d.siz = 2;
    d.address = address;
    d.stride = 16;
    const auto texels = decode(tmem, d, 4, 2);
    EXPECT_EQ(texels[0], (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(texels[2], (Rgba8{0, 255, 0, 255}));
    // Row 1 holds blue at offset 16 and green at 20. Read in plain order it would come out blue
    // then green, so these two expectations fail if the swap is absent.
    EXPECT_EQ(texels[4 + 0], (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(texels[4 + 2], (Rgba8{0, 0, 255, 255}));
}

TEST_F(TextureDecodeTest, FourBitPaletteEntryLiesAtTheByteIndicesOfItsPaletteNumber) {
    // palette 3, n = 5: entry at 0x800 + 3 * 128 + 5 * 8 = 0x9A8 and 0x9A9.
    Tmem tmem{};
    // The high half of a byte is the first 4-bit texel, so 0x50 makes texel 0 index 5.
    tmem[0] = 0x50;
    tmem[0x9A8] = 0x07;
    tmem[0x9A9] = 0xC1;
    DecodeParams d;
    d.width = 1;
    d.height = 1;
    d.fmt = 2;
    d.siz = 0;
    d.stride = 8;
    d.tlut = 0x8000;
    d.palette = 3;
    EXPECT_EQ(decode(tmem, d, 1, 1)[0], (Rgba8{0, 255, 0, 255}));
    // The lowest bit of the 16-bit entry is alpha, so 0x07C1 becoming 0x07C0 must leave green at
    // 255 and clear alpha alone.
    tmem[0x9A9] = 0xC0;  // the same colour with alpha off
    EXPECT_EQ(decode(tmem, d, 1, 1)[0], (Rgba8{0, 255, 0, 0}));
}

// Stride 0: every row starts at the address; odd rows read the words of each
// 64-bit word swapped, so texel (0, 1) reads address + 4 and texel (2, 1)
// address + 0.
TEST_F(TextureDecodeTest, StrideZeroRowsStartAtTheAddressAndOddRowsStillSwap) {
    Tmem tmem{};
    const uint32_t address = 0x80;
    tmem[address + 0] = 0xF8;  // red
    tmem[address + 1] = 0x01;
    tmem[address + 4] = 0x07;  // green
    tmem[address + 5] = 0xC1;
    DecodeParams d;
    d.width = 4;
    // Three rows, so that an even row follows the odd one: row 2 has to read in plain order again
    // and start with red, as row 0 does.
    d.height = 3;
    d.fmt = 0;
    d.siz = 2;
    d.address = address;
    d.stride = 0;
    const auto texels = decode(tmem, d, 4, 3);
    EXPECT_EQ(texels[0], (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(texels[2], (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(texels[4 + 0], (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(texels[4 + 2], (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(texels[8 + 0], (Rgba8{255, 0, 0, 255}));
    EXPECT_TRUE(matchesReference(texels, tmem, d, 4));
}

TEST_F(TextureDecodeTest, Rgba32TakesBlueAndAlphaFromTheUpperHalf) {
    Tmem tmem{};
    // Texel 1 of row 0 at address 0x10: 16-bit offsets 2 and 3 in each half.
    tmem[0x12] = 10;
    tmem[0x13] = 20;
    // The upper half lies 0x800 bytes above the lower one: red and green come from 0x12 and 0x13,
    // blue and alpha from 0x812 and 0x813. Four different values reveal any exchange of channels.
    tmem[0x812] = 30;
    tmem[0x813] = 40;
    DecodeParams d;
    d.width = 2;
    d.height = 1;
    d.fmt = 0;
    d.siz = 3;
    d.address = 0x10;
    d.stride = 8;
    EXPECT_EQ(decode(tmem, d, 2, 1)[1], (Rgba8{10, 20, 30, 40}));
}

TEST_F(TextureDecodeTest, SeventeenByThreeDispatchesThreeGroupsAndWritesNothingOutside) {
    const Tmem tmem = patternedTmem(3);
    DecodeParams d;
    d.width = 17;
    d.height = 3;
    d.fmt = 0;
    d.siz = 2;
    // 17 two-byte texels need 34 bytes, and 40 is the next multiple of 8.
    d.stride = 40;
    const Rgba8 sentinel = {9, 8, 7, 6};
    // The output is 24 x 8, exactly the area of the 3 x 1 groups, so a write by a surplus
    // invocation lands on a texel that can be checked. In a 17 x 3 output it would fall outside
    // the image and go unnoticed.
    const auto texels = decode(tmem, d, 24, 8, sentinel);
    EXPECT_TRUE(matchesReference(texels, tmem, d, 24));
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 24; x++) {
            if (x >= 17 || y >= 3) {
                EXPECT_EQ(texels[y * 24 + x], sentinel) << x << ", " << y;
            }
        }
    }
}

// Decodes format 1 at each size code. Format codes 6 and 7 are compared with the reference in the
// full sweep.
TEST_F(TextureDecodeTest, YuvAndUnlistedCombinationsAreTransparentBlack) {
    const Tmem tmem = patternedTmem(5);
    for (uint32_t siz = 0; siz <= 3; siz++) {
        DecodeParams d;
        d.width = 8;
        d.height = 2;
        d.fmt = 1;
        d.siz = siz;
        d.stride = 16;
        // decode fills the output with its default {1, 2, 3, 4}, so zeros here prove that the
        // shader wrote transparent black and did not just skip the texel.
        for (const Rgba8 &texel : decode(tmem, d, 8, 2)) {
            EXPECT_EQ(texel, Rgba8{}) << "siz " << siz;
        }
    }
}

} // namespace
