// A Dear ImGui context without a renderer or platform window, for the
// debugger's and the preset editors' tests and benchmarks: a fixed display
// (640 x 480 unless given), a built font atlas and whole frames. Allocator
// functions set before it is made are the ones it uses.
#pragma once

#include <imgui.h>

class ImGuiTestContext {
public:
    explicit ImGuiTestContext(ImVec2 display = ImVec2(640.0f, 480.0f)) {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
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
