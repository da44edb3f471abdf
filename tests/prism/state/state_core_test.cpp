#include <gtest/gtest.h>

#include <vector>

#include "prism/prism_state.hpp"

namespace {

using Prism::State;

struct HeadlessState : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x1000, 0);
    std::uint32_t mi = 0;
    int interruptChecks = 0;
    State state{rdram.data(), &mi, [this] { interruptChecks++; }};
};

TEST_F(HeadlessState, AnswersTheRDRAMViewInterruptsAndReturnStack) {
    EXPECT_EQ(state.fromRDRAM(0x10), rdram.data() + 0x10);
    state.spInterrupt();
    state.dpInterrupt();
    EXPECT_EQ(mi, 0x21u);
    EXPECT_EQ(interruptChecks, 2);

    Prism::DisplayList* list = reinterpret_cast<Prism::DisplayList*>(rdram.data() + 8);
    state.pushReturnAddress(list);
    EXPECT_EQ(state.popReturnAddress(), list);
    EXPECT_EQ(state.popReturnAddress(), nullptr);
}

TEST_F(HeadlessState, ExtendedSettersAndClearExtended) {
    state.setTexcoordWrapPoint(-4, 4096);
    EXPECT_EQ(state.extended.texcoordWrapPoint.x, -1.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.y, 1024.0f);
    state.setRefreshRate(30);
    state.setRenderToRAM(1);
    state.setDitherNoiseStrength(0.25f);
    state.setExtendedRDRAM(true);
    state.extended.vertexTestZActive = 1;
    state.rdp->rectAspect = 3;
    state.rsp->vertexTestZMode = 2;
    state.enableExtendedGBI(0x64);
    EXPECT_EQ(state.extendedOpcode(), 0x64);
    state.clearExtended();
    EXPECT_EQ(state.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extended.renderToRAM, 0xFF);
    EXPECT_EQ(state.extended.ditherNoiseStrength, 1.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.x, 8092.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.y, 8092.0f);
    EXPECT_EQ(state.extended.vertexTestZActive, 0);
    EXPECT_FALSE(state.extended.extendedRDRAM);
    EXPECT_EQ(state.rdp->rectAspect, 0);
    EXPECT_EQ(state.rsp->vertexTestZMode, 0);
    state.disableExtendedGBI();
    EXPECT_EQ(state.extendedOpcode(), 0);
}

}  // namespace
