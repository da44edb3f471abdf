// Dear ImGui frames without a renderer for the preset editors' tests: host
// windows at fixed places, the text each one logged, and a locator that turns
// a path of ID scopes into the ID Dear ImGui gives the control, so that
// controls are pressed by Dear ImGui's remote activation and text is typed as
// input characters.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace preset_editor_test {

// One step of an ID path: a string scope or label, or an integer scope.
using Scope = std::variant<int, std::string>;

class ImGuiFrames {
public:
    ImGuiFrames() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~ImGuiFrames() { ImGui::DestroyContext(context); }
    ImGuiFrames(const ImGuiFrames&) = delete;
    ImGuiFrames& operator=(const ImGuiFrames&) = delete;

    // One frame; `windows` draws the host windows (see `window`).
    void frame(const std::function<void()>& windows) {
        ImGui::NewFrame();
        windows();
        ImGui::Render();
    }

    // A host window at a fixed place; its text up to its end (or up to the
    // first popup, which ends a capture) lands in `log`.
    static void window(const char* name, ImVec2 pos, ImVec2 size, std::string& log,
                       const std::function<void()>& body) {
        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        log.clear();
        if (ImGui::Begin(name)) {
            ImGui::LogToBuffer();
            body();
            if (GImGui->LogEnabled) {
                log = GImGui->LogBuffer.c_str();
            }
            ImGui::LogFinish();
        }
        ImGui::End();
    }

    // The first window whose name starts with `prefix` (child windows are
    // named "<parent>/<name>_<id>").
    static ImGuiWindow* findWindow(std::string_view prefix) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string_view(w->Name).substr(0, prefix.size()) == prefix) {
                return w;
            }
        }
        return nullptr;
    }

    // The ID of the control at the end of `path`, seen from the window.
    static ImGuiID idIn(ImGuiWindow* window, const std::vector<Scope>& path) {
        EXPECT_NE(window, nullptr);
        ImGuiID seed = window ? window->ID : 0;
        for (const Scope& step : path) {
            if (const int* n = std::get_if<int>(&step)) {
                seed = ImHashData(n, sizeof(*n), seed);
            } else {
                const std::string& s = std::get<std::string>(step);
                seed = ImHashStr(s.data(), s.size(), seed);
            }
        }
        return seed;
    }

    // Presses the control in the next frame, as the keyboard would (which
    // also starts text input in a text or number field).
    static void press(ImGuiID id) {
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        ImGui::ActivateItem(id);
    }

    static bool popupOpen(const char* windowName) {
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
            if (popup.Window && std::string_view(popup.Window->Name) == windowName) {
                return true;
            }
        }
        return false;
    }

    static bool popupOpenWithId(ImGuiID id) {
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
            if (popup.PopupId == id) {
                return true;
            }
        }
        return false;
    }

private:
    ImGuiContext* context = nullptr;
};

}  // namespace preset_editor_test
