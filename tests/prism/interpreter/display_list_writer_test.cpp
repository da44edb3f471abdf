// The test-side encoder against the command formats' own literals.
#include "support/display_list_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;

// Commands built by the test encoder are compared with literal words or cut into bit fields, and
// records written through the Writer are read back from guest memory. A command is a pair of
// 32-bit words, w0 and w1, and the helper here extracts one field from either, with both bit
// positions inclusive. The range must be narrower than 32 bits, since shifting 1u by 32 is
// undefined. Each expected value is worked out independently of the encoder, so a wrong shift or
// scale shows up as a wrong number.
std::uint32_t bits(std::uint32_t word, unsigned low, unsigned high) {
    return (word >> low) & ((1u << (high - low + 1)) - 1u);
}

TEST(DisplayListWriter, ExtendedEnableCommandIsTheRenderersLiteral) {
    EXPECT_EQ(dl::f3dex2::enableExtended(0x64), (dl::Command{0xE0525464u, 0x10000064u}));
}

TEST(DisplayListWriter, IdentityMatrixHasIntegerOnesAtHostHalfwords1_4_11_14) {
    test_support::GuestMemory memory;
    // The writer takes the host pointer to the start of memory and a guest address; the same spot
    // is rdram() + 0x1000 on the host side.
    dl::Writer w(memory.rdram(), runtime::guest_base + 0x1000);
    w.matrix(dl::identity());
    EXPECT_EQ(w.address(), runtime::guest_base + 0x1040);
    std::uint16_t halves[32];
    // This is a raw host copy, so the two halfwords of every 32-bit word come out swapped.
    std::memcpy(halves, memory.rdram() + 0x1000, sizeof(halves));
    for (int i = 0; i < 32; ++i) {
        // In guest order the diagonal's integer halves are 0, 5, 10 and 15; swapping within words
        // turns them into 1, 4, 11 and 14. Halves 16 to 31 hold the fractions, all zero here.
        const bool one = i == 1 || i == 4 || i == 11 || i == 14;
        EXPECT_EQ(halves[i], one ? 1 : 0) << i;
    }
}

TEST(DisplayListWriter, FixedMatrixSplitsIntegerAndFraction) {
    dl::Matrix m{};
    m[0][1] = -0.5;  // integer -1, fraction 0x8000
    m[3][2] = 2.25;
    // These halves are in guest order, integers first and fractions 16 places later, so m[3][2] is
    // found at 3 × 4 + 2 = 14 and at 30. The fraction is never negative: −0.5 is −1 +
    // 0x8000/65536.
    const auto halves = dl::fixedMatrixHalves(m);
    EXPECT_EQ(halves[1], 0xFFFF);
    EXPECT_EQ(halves[16 + 1], 0x8000);
    EXPECT_EQ(halves[14], 2);
    EXPECT_EQ(halves[16 + 14], 0x4000);
}

TEST(DisplayListWriter, F3DEX2FieldsSitWhereTheDecoderReadsThem) {
    const dl::Command v = dl::f3dex2::vertex(4, 4, 0x06000100);
    EXPECT_EQ(v.w0 >> 24, 0x01u);
    EXPECT_EQ(bits(v.w0, 12, 19), 4u);
    // The field holds the end of the vertex range, 4 + 4 = 8, not its start.
    EXPECT_EQ(bits(v.w0, 1, 7), 8u);
    EXPECT_EQ(v.w1, 0x06000100u);

    // Indices sit one bit up in 7-bit fields. 127 fills its field completely, so a spill into a
    // neighbour would be noticed.
    const dl::Command t = dl::f3dex2::tri2(1, 2, 3, 31, 63, 127);
    EXPECT_EQ(bits(t.w0, 17, 23), 1u);
    EXPECT_EQ(bits(t.w0, 9, 15), 2u);
    EXPECT_EQ(bits(t.w0, 1, 7), 3u);
    EXPECT_EQ(bits(t.w1, 17, 23), 31u);
    EXPECT_EQ(bits(t.w1, 9, 15), 63u);
    EXPECT_EQ(bits(t.w1, 1, 7), 127u);

    // Other-mode: one bit at shift 28 is the field pair (3, 0).
    const dl::Command om = dl::f3dex2::setOtherModeL(28, 1, 0x10000000);
    // The shift is stored as 32 − 28 − 1 = 3 and the length as 1 − 1 = 0.
    EXPECT_EQ(bits(om.w0, 8, 15), 3u);
    EXPECT_EQ(bits(om.w0, 0, 7), 0u);

    // Lights take 24 bytes each, so two make 48. Offsets below count in units of 8 bytes: look-at
    // 1 is at 24 / 8 = 3, and light 0 follows both look-ats at 48 / 8 = 6.
    EXPECT_EQ(dl::f3dex2::numLights(2).w1, 48u);
    EXPECT_EQ(bits(dl::f3dex2::lookAt(1, 0).w0, 8, 15), 3u);
    EXPECT_EQ(bits(dl::f3dex2::light(0, 0).w0, 8, 15), 6u);
    EXPECT_EQ(dl::f3dex2::segment(6, 0x123458).w0, 0xDB060018u);
    // The game's push flag is stored inverted.
    EXPECT_EQ(dl::f3dex2::matrix(0, dl::f3dex2::MTX_PUSH).w0 & 1, 0u);
    EXPECT_EQ(dl::f3dex2::matrix(0, dl::f3dex2::MTX_NOPUSH).w0 & 1, 1u);
    // The count is given in bytes, 64 per matrix.
    EXPECT_EQ(dl::f3dex2::popMatrix(2).w1, 128u);
    EXPECT_EQ(dl::f3dex2::endList(), (dl::Command{0xDF000000u, 0}));
    EXPECT_EQ(bits(dl::f3dex2::branchList(0).w0, 16, 16), 1u);
}

TEST(DisplayListWriter, RDPCommandsInBothForms) {
    const dl::Command image = dl::rdp::setColorImage(0, 2, 320, 0x100000);
    // Size 2 lands at bit 19 as 0x100000, and the width is stored less one: 319 = 0x13F.
    EXPECT_EQ(image.w0, 0xFF10013Fu);
    EXPECT_EQ((image.w0 >> 24) & 0x3F, 0x3Fu);
    const dl::Command scissor = dl::rdp::setScissor(2, 4, 8, 1280, 960);
    EXPECT_EQ(bits(scissor.w0, 12, 23), 4u);
    EXPECT_EQ(bits(scissor.w0, 0, 11), 8u);
    EXPECT_EQ(bits(scissor.w1, 24, 25), 2u);
    EXPECT_EQ(bits(scissor.w1, 12, 23), 1280u);
    EXPECT_EQ(bits(scissor.w1, 0, 11), 960u);
    const dl::Command convert = dl::rdp::setConvert(0x1FF, 0x100, 0x1E5, 0x0AA, 0x155, 0x0F0);
    EXPECT_EQ(bits(convert.w0, 13, 21), 0x1FFu);
    EXPECT_EQ(bits(convert.w0, 4, 12), 0x100u);
    // This 9-bit value straddles the words: its upper four bits, 0xF, end w0 and its lower five,
    // 0x05, begin w1.
    EXPECT_EQ((bits(convert.w0, 0, 3) << 5) | bits(convert.w1, 27, 31), 0x1E5u);
    EXPECT_EQ(bits(convert.w1, 18, 26), 0x0AAu);

    dl::rdp::TexRect r{.ulx = 16, .uly = 20, .lrx = 400, .lry = 300, .tile = 5, .s = -32, .t = 64, .dsdx = 1024,
                       .dtdy = -1024};
    const auto list = dl::rdp::texRectList(r);
    const auto raw = dl::rdp::texRectRaw(r);
    EXPECT_EQ(list[0], raw[0]);
    EXPECT_EQ(list[0].w0 >> 24, 0xE4u);
    EXPECT_EQ(bits(list[0].w1, 24, 26), 5u);
    EXPECT_EQ(list[1].w1, 0xFFE00040u);
    EXPECT_EQ(list[2].w1, 0x0400FC00u);
    // The raw form packs into one command what the list form spreads over the second words of two:
    // −32 and 64 as 0xFFE0 and 0x0040, then the steps as 0x0400 and 0xFC00.
    EXPECT_EQ(raw[1], (dl::Command{0xFFE00040u, 0x0400FC00u}));
}

TEST(DisplayListWriter, RawTriangleLengthsFollowTheBlocks) {
    const std::array<dl::rdp::TriangleVertex, 3> v{
        {{.x = 10, .y = 5, .w = 4000}, {.x = 40, .y = 20.5, .w = 4000}, {.x = 4, .y = 30.25, .w = 4000}}};
    // Counted in two-word commands, the edge block takes 4, shade 8, texture 8 and depth 2. With
    // all three, k = 7 gives 4 + 8 + 8 + 2 = 22.
    const std::uint32_t expected[8] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (int k = 0; k < 8; ++k) {
        const auto commands = dl::rdp::triangle(v, k & 4, k & 2, k & 1, true);
        EXPECT_EQ(commands.size(), expected[k]) << k;
        EXPECT_EQ(dl::rdp::triangleWords(std::uint8_t(8 + k)), expected[k]);
        EXPECT_EQ((commands[0].w0 >> 24) & 0x3F, std::uint32_t(8 + k));
        // Edge block: YL, YM, YH in quarter pixels.
        EXPECT_EQ(commands[0].w0 & 0xFFFF, 121u);
        // The middle vertex gives 20.5 × 4 = 82; likewise 30.25 gives 121 above and 5 gives 20
        // below.
        EXPECT_EQ(commands[0].w1 >> 16, 82u);
        EXPECT_EQ(commands[0].w1 & 0xFFFF, 20u);
    }
}

TEST(DisplayListWriter, RecordsInGuestByteOrder) {
    test_support::GuestMemory memory;
    const std::uint32_t base = runtime::guest_base + 0x2000;
    dl::Writer w(memory.rdram(), base);
    w.vertex({.x = -2, .y = 3, .z = 4, .flag = 0, .s = 32, .t = -32, .r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44});
    // The first field takes the high half of the word: −2 is 0xFFFE, followed by 3.
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base), 0xFFFE0003u);
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 8), 0x0020FFE0u);
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 12), 0x11223344u);
    w.light({.color = {1, 2, 3}, .colorCopy = {4, 5, 6}, .direction = {-1, 0, 127}});
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 16), 0x01020300u);
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 24), 0xFF007F00u);
    w.viewport({.scale = {640, 480, 511, 0}, .translate = {640, 480, 511, 0}});
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 32), 0x028001E0u);
    const std::uint16_t texels[] = {0xF801, 0x07C1};
    w.texels16(texels);
    EXPECT_EQ(runtime::read_u32(memory.rdram(), base + 48), 0xF80107C1u);
    // Three 16-byte records and two 2-byte texels add up to 52.
    EXPECT_EQ(w.address(), base + 52);
}

}  // namespace
