// Every set of a game frame gives it the default scene again.
#include <gtest/gtest.h>

#include <memory>

#include "game_frame_builder.hpp"

namespace {

using namespace game_frame_test;

// Checks that GameFrame::set puts the preset scene back to its default-constructed state. The
// helper compares a scene with a fresh PresetScene, so no default value is spelled out here. The
// test changes a few members, sets the frame again from the same slot and compares, twice over.
void expectDefaultScene(const Prism::PresetScene& scene) {
    const Prism::PresetScene fresh;
    EXPECT_EQ(scene.enabled, fresh.enabled);
    EXPECT_EQ(scene.estimateAmbientLight, fresh.estimateAmbientLight);
    // Fields of one type share a loop through pointers to members. A field added to PresetScene is
    // compared only once it is listed here.
    for (auto field : {&Prism::PresetScene::ambientLightIntensity, &Prism::PresetScene::giDiffuseStrength,
                       &Prism::PresetScene::giBackgroundStrength, &Prism::PresetScene::tonemapExposure,
                       &Prism::PresetScene::tonemapWhite, &Prism::PresetScene::tonemapBlack,
                       &Prism::PresetScene::minLuminance, &Prism::PresetScene::luminanceRange,
                       &Prism::PresetScene::lumaUpdateTime}) {
        EXPECT_EQ(scene.*field, fresh.*field);
    }
    for (auto field : {&Prism::PresetScene::ambientBaseColor, &Prism::PresetScene::ambientNoGIColor,
                       &Prism::PresetScene::eyeLightDiffuseColor, &Prism::PresetScene::eyeLightSpecularColor}) {
        for (int c = 0; c < 3; c++) EXPECT_EQ((scene.*field)[c], (fresh.*field)[c]);
    }
}

TEST(GameFrameScene, EachSetResetsTheSceneToTheDefaults) {
    auto queue = std::make_unique<Prism::WorkloadQueue>();
    WorkloadBuilder builder(*queue, 0);
    Prism::GameFrame frame;
    expectDefaultScene(frame.presetScene);
    const std::uint32_t slots[] = {0};
    for (int round = 0; round < 2; round++) {
        // A value equal to the default would let the comparison pass without a reset.
        frame.presetScene.enabled = false;
        frame.presetScene.estimateAmbientLight = false;
        frame.presetScene.tonemapWhite = 9.0f;
        frame.presetScene.lumaUpdateTime = -1.0f;
        frame.presetScene.eyeLightSpecularColor = {4.0f, 5.0f, 6.0f};
        frame.set(*queue, slots, 1);
        expectDefaultScene(frame.presetScene);
    }
}

}  // namespace
