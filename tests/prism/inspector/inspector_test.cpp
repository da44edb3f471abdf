// The developer windows' host on lavapipe with the validation layer: a window
// of Dear ImGui drawn over a known picture in a real swap chain on the virtual
// display, read back from the screen; event hand-off by Dear ImGui's wishes;
// the Vulkan back end's error line.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "inspector_screen_test.hpp"
#include "prism/prism_inspector.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace rhi;
using namespace inspector_screen;

// The picture under the developer windows.
const RenderColor pictureColor{0.0f, 0.0f, 1.0f, 1.0f};
const std::array<int, 3> picturePixel = {0, 0, 255};

SDL_Event eventOfType(Uint32 type) {
    SDL_Event event = {};
    event.type = type;
    return event;
}

class InspectorTest : public InspectorScreenTest {
protected:
    static void SetUpTestSuite() { openScreen("inspector"); }

    void SetUp() override {
        InspectorScreenTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(swapChain->getWidth(), uint32_t(WindowWidth));
        ASSERT_EQ(swapChain->getHeight(), uint32_t(WindowHeight));
    }

    // One developer frame with a window of the given title at (x, y).
    static void drawFrame(Prism::Inspector& inspector, const char* title, float x, float y) {
        inspector.newFrame(nullptr);
        ImGui::SetNextWindowPos(ImVec2(x, y));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin(title);
        ImGui::TextUnformatted("Prism");
        ImGui::End();
        inspector.endFrame();
    }

    // The inspector drawn over the picture, read from the screen.
    std::vector<std::uint8_t> presentWith(Prism::Inspector& inspector) {
        return InspectorScreenTest::presentWith(inspector, pictureColor);
    }
};


TEST_F(InspectorTest, DrawsTheWindowOverThePicture) {
    test_support::TempDir folder;
    std::array<int, 3> titleBar{};
    {
        Prism::Inspector inspector(device, swapChain.get(), Prism::Inspector::GraphicsAPI::Vulkan, window);
        inspector.setIniPath(folder / "settings.ini");
        titleBar = styleColor(ImGuiCol_TitleBgActive);
        drawFrame(inspector, "Inspector test", 100, 80);
        drawFrame(inspector, "Inspector test", 100, 80);
        const std::vector<std::uint8_t> screen = presentWith(inspector);
        ASSERT_EQ(screen.size(), size_t(ScreenWidth) * ScreenHeight * 3);
        // The title bar spans the window's top row of text.
        expectNear(pixelAt(screen, 250, 88), titleBar, "title bar");
        expectNear(pixelAt(screen, 120, 86), titleBar, "title bar left");
        // The picture everywhere else in the swap chain's window.
        expectNear(pixelAt(screen, 50, 50), picturePixel, "above and left");
        expectNear(pixelAt(screen, 500, 150), picturePixel, "right of the window");
        expectNear(pixelAt(screen, 250, 400), picturePixel, "below the window");
        expectNear(pixelAt(screen, WindowWidth - 2, WindowHeight - 2), picturePixel, "corner");
    }
    // Destroying the context saves the window into the settings file set.
    EXPECT_NE(test_support::read_text(folder / "settings.ini").find("[Window][Inspector test]"), std::string::npos);
}

TEST_F(InspectorTest, DrawBeforeAnyFrameRecordsNothing) {
    Prism::Inspector inspector(device, swapChain.get(), Prism::Inspector::GraphicsAPI::Vulkan, window);
    ImGui::GetIO().IniFilename = nullptr;
    const std::vector<std::uint8_t> screen = presentWith(inspector);
    ASSERT_EQ(screen.size(), size_t(ScreenWidth) * ScreenHeight * 3);
    for (int y = 0; y < WindowHeight; y += 20) {
        for (int x = 0; x < WindowWidth; x += 20) {
            ASSERT_EQ(pixelAt(screen, x, y), picturePixel) << x << "," << y;
        }
    }
}

TEST_F(InspectorTest, SettingsFileNamePointsIntoTheProcessWideString) {
    Prism::Inspector inspector(device, swapChain.get(), Prism::Inspector::GraphicsAPI::Vulkan, window);
    inspector.setIniPath("/nonexistent/first.ini");
    inspector.setIniPath("/nonexistent/prism-imgui.ini");
    EXPECT_EQ(Prism::IniFilenameUTF8, "/nonexistent/prism-imgui.ini");
    EXPECT_EQ(ImGui::GetIO().IniFilename, Prism::IniFilenameUTF8.c_str());
    ImGui::GetIO().IniFilename = nullptr;
}

TEST_F(InspectorTest, EventsAreTakenByWhatDearImGuiWants) {
    // Without Vulkan: only the contexts and the SDL2 platform side.
    Prism::Inspector inspector(nullptr, nullptr, Prism::Inspector::GraphicsAPI::D3D12, window);
    ImGui::GetIO().IniFilename = nullptr;
    EXPECT_EQ(inspector.vulkanContext, nullptr);
    struct Case {
        Uint32 type;
        bool wantKeyboard;
        bool wantMouse;
        bool taken;
    };
    const Case cases[] = {
        {SDL_KEYDOWN, true, false, true},          {SDL_KEYDOWN, false, true, false},
        {SDL_KEYUP, true, false, true},            {SDL_KEYUP, false, true, false},
        {SDL_MOUSEMOTION, false, true, true},      {SDL_MOUSEMOTION, true, false, false},
        {SDL_MOUSEBUTTONDOWN, false, true, true},  {SDL_MOUSEBUTTONDOWN, true, false, false},
        {SDL_MOUSEBUTTONUP, false, true, true},    {SDL_MOUSEBUTTONUP, true, false, false},
        {SDL_MOUSEWHEEL, false, true, true},       {SDL_MOUSEWHEEL, true, false, false},
        {SDL_TEXTINPUT, true, true, false},        {SDL_WINDOWEVENT, true, true, false},
        {SDL_JOYBUTTONDOWN, true, true, false},    {SDL_QUIT, true, true, false},
    };
    for (const Case& c : cases) {
        SDL_Event event = eventOfType(c.type);
        if (c.type == SDL_MOUSEBUTTONDOWN || c.type == SDL_MOUSEBUTTONUP) {
            event.button.button = SDL_BUTTON_LEFT;
        }
        if (c.type == SDL_TEXTINPUT) {
            event.text.text[0] = 'a';
        }
        if (c.type == SDL_KEYDOWN || c.type == SDL_KEYUP) {
            event.key.keysym.sym = SDLK_F1;
            event.key.keysym.scancode = SDL_SCANCODE_F1;
        }
        ImGuiIO& io = ImGui::GetIO();
        io.WantCaptureKeyboard = c.wantKeyboard;
        io.WantCaptureMouse = c.wantMouse;
        EXPECT_EQ(inspector.handleSdlEvent(event), c.taken)
            << "event 0x" << std::hex << c.type << " keyboard " << c.wantKeyboard << " mouse " << c.wantMouse;
    }
    // A mouse button the platform side does not know is not handled at all.
    SDL_Event sixth = eventOfType(SDL_MOUSEBUTTONDOWN);
    sixth.button.button = 6;
    ImGui::GetIO().WantCaptureMouse = true;
    EXPECT_FALSE(inspector.handleSdlEvent(sixth));
}

TEST(InspectorVulkanResult, PrintsItsLineOnlyForFailures) {
    struct Case {
        std::int32_t result;
        const char* line;
    };
    const Case cases[] = {
        {0, ""},
        {1, "ImGui Vulkan Backend failed with error code 0x1.\n"},
        {-4, "ImGui Vulkan Backend failed with error code 0xFFFFFFFC.\n"},
        {-1000001004, "ImGui Vulkan Backend failed with error code 0xC4653214.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        Prism::Inspector::checkVulkanResult(c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.result;
    }
}

}  // namespace
