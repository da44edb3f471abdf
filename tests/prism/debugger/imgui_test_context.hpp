// A Dear ImGui context without a renderer or platform window, for the
// debugger's tests: a fixed display, a built font atlas and whole frames.
#pragma once

#include <imgui.h>

class ImGuiTestContext {
public:
    ImGuiTestContext() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(640.0f, 480.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~ImGuiTestContext() { ImGui::DestroyContext(context); }
    ImGuiTestContext(const ImGuiTestContext&) = delete;
    ImGuiTestContext& operator=(const ImGuiTestContext&) = delete;

    void beginFrame() { ImGui::NewFrame(); }
    void endFrame() {
        ImGui::Render();
    }

private:
    ImGuiContext* context = nullptr;
};
