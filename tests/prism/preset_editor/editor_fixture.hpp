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

#include "../debugger/imgui_test_context.hpp"

namespace preset_editor_test {

// One step of an ID path: a string scope or label, or an integer scope.
using Scope = std::variant<int, std::string>;

class ImGuiFrames {
public:
    // One frame; `windows` draws the host windows (see `window`).
    void frame(const std::function<void()>& windows) {
        context.beginFrame();
        windows();
        context.endFrame();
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

    // A point on the control, from Dear ImGui's own state: the mouse is
    // moved over the window's visible area in steps until Dear ImGui reports
    // the control as the hovered item. Fails when no point hovers it.
    ImVec2 locate(ImGuiID id, ImGuiWindow* window, const std::function<void()>& windows) {
        EXPECT_NE(window, nullptr);
        if (window == nullptr) {
            return ImVec2(-1, -1);
        }
        const ImRect area = window->InnerClipRect;
        ImGuiIO& io = ImGui::GetIO();
        for (float y = area.Min.y + 2.0f; y < area.Max.y; y += 6.0f) {
            for (float x = area.Min.x + 2.0f; x < area.Max.x; x += 6.0f) {
                io.MousePos = ImVec2(x, y);
                frame(windows);
                if (GImGui->HoveredId == id) {
                    return io.MousePos;
                }
            }
        }
        ADD_FAILURE() << "no point of the window hovers the control";
        return ImVec2(-1, -1);
    }

    // A left click at the point: hover, press, release, each in a frame.
    void click(ImVec2 at, const std::function<void()>& windows) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(windows);
        io.MouseDown[0] = true;
        frame(windows);
        io.MouseDown[0] = false;
        frame(windows);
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
    ImGuiTestContext context{ImVec2(800.0f, 600.0f)};
};

}  // namespace preset_editor_test
