// Line plots drawn with Dear ImGui's draw list. The frame is reserved as one
// item of the window's layout; the legend's entries are invisible buttons
// over the frame's top-left corner.

#include "prism/prism_plot.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace Prism::Plot {

namespace {

// The functions below that need a context return false or do nothing while this is null. It only
// points: each context stays with whoever created it until destroyContext deletes it.
Context* context = nullptr;

// Title and label together name a series in the context's hidden map, so two lines that share both
// also share one visibility flag.
std::string seriesKey(const std::string& title, const char* label) { return title + "##" + label; }

// Colours that stay apart on the dark style.
constexpr std::uint32_t palette[] = {
    IM_COL32(0x4C, 0x72, 0xB0, 0xFF), IM_COL32(0xDD, 0x84, 0x52, 0xFF), IM_COL32(0x55, 0xA8, 0x68, 0xFF),
    IM_COL32(0xC4, 0x4E, 0x52, 0xFF), IM_COL32(0x81, 0x72, 0xB3, 0xFF), IM_COL32(0x93, 0x78, 0x60, 0xFF),
    IM_COL32(0xDA, 0x8B, 0xC3, 0xFF), IM_COL32(0x8C, 0x8C, 0x8C, 0xFF), IM_COL32(0xCC, 0xB9, 0x74, 0xFF),
    IM_COL32(0x64, 0xB5, 0xCD, 0xFF),
};

}  // namespace

Context* createContext() {
    Context* created = new Context();
    // Only a context created while none is current becomes current; a later one has to be passed
    // to setCurrentContext.
    if (context == nullptr) {
        context = created;
    }
    return created;
}

void destroyContext(Context* destroyed) {
    // The pointer is cleared before the delete so that it cannot dangle; destroying some other
    // context leaves the current one in place.
    if (context == destroyed) {
        context = nullptr;
    }
    delete destroyed;
}

Context* currentContext() { return context; }
void setCurrentContext(Context* current) { context = current; }

// The colours repeat after ten, so index 12 gets the same colour as index 2.
std::uint32_t seriesColor(std::uint32_t index) { return palette[index % (sizeof(palette) / sizeof(palette[0]))]; }

bool beginPlot(const char* title, float height) {
    if (context == nullptr || ImGui::GetCurrentContext() == nullptr) {
        return false;
    }
    Context::Current& plot = context->current;
    ImGui::TextUnformatted(title, ImGui::FindRenderedTextEnd(title));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::PushID(title);
    ImGui::Dummy(ImVec2(width, height));
    // This asks about the last item submitted, so it must directly follow the Dummy. The space
    // stays reserved for a clipped plot, and the ID is popped here because endPlot pops only for a
    // plot marked open.
    if (!ImGui::IsItemVisible()) {
        ImGui::PopID();
        return false;
    }
    // Limits, series count and the hidden-next flag start afresh, so setupAxisLimitsY and
    // setNextSeriesHidden take effect only when called after beginPlot.
    plot = Context::Current();
    plot.open = true;
    plot.title = title;
    plot.left = origin.x;
    plot.top = origin.y;
    plot.right = origin.x + width;
    plot.bottom = origin.y + height;
    plot.legendY = origin.y + 4.0f;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(ImVec2(plot.left, plot.top), ImVec2(plot.right, plot.bottom), ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddRect(ImVec2(plot.left, plot.top), ImVec2(plot.right, plot.bottom), ImGui::GetColorU32(ImGuiCol_Border));
    return true;
}

void setupAxisLimitsY(double yMin, double yMax) {
    if (context != nullptr) {
        // plotLine maps its points with these limits at once, so they must be set before the lines
        // they should apply to.
        context->current.yMin = yMin;
        context->current.yMax = yMax;
    }
}

void setNextSeriesHidden() {
    if (context != nullptr) {
        context->current.nextHiddenInitially = true;
    }
}

bool plotLine(const char* label, const float* values, int count) {
    if (context == nullptr || !context->current.open) {
        return false;
    }
    Context::Current& plot = context->current;
    const std::string key = seriesKey(plot.title, label);
    auto found = context->hidden.find(key);
    // The initial flag counts only the first time a series is seen; from then on the stored state,
    // changed by clicks, wins.
    if (found == context->hidden.end()) {
        found = context->hidden.emplace(key, plot.nextHiddenInitially).first;
    }
    plot.nextHiddenInitially = false;
    // Hidden series take a colour too, so toggling one does not recolour those after it.
    const std::uint32_t color = seriesColor(plot.seriesCount++);
    ImDrawList* drawList = ImGui::GetWindowDrawList();

    // The legend entry: a colour square and the label; a click toggles.
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImVec2 entry(plot.left + 6.0f, plot.legendY);
    const ImVec2 textSize = ImGui::CalcTextSize(label, nullptr, true);
    ImGui::SetCursorScreenPos(entry);
    if (ImGui::InvisibleButton(label, ImVec2(lineHeight + 4.0f + std::max(textSize.x, 1.0f), lineHeight))) {
        found->second = !found->second;
    }
    const bool visible = !found->second;
    const std::uint32_t textColor = ImGui::GetColorU32(visible ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    drawList->AddRectFilled(entry, ImVec2(entry.x + lineHeight, entry.y + lineHeight), visible ? color : textColor);
    drawList->AddText(ImVec2(entry.x + lineHeight + 4.0f, entry.y), textColor, label, ImGui::FindRenderedTextEnd(label));
    plot.legendY += lineHeight + 2.0f;

    // The legend entry is already drawn here, which lets a hidden series be clicked back on.
    if (!visible || values == nullptr || count < 1) {
        return visible;
    }
    const float width = plot.right - plot.left;
    const float height = plot.bottom - plot.top;
    const double range = plot.yMax - plot.yMin;
    auto pointAt = [&](int i) {
        const float x = count > 1 ? plot.left + width * float(i) / float(count - 1) : plot.left;
        // With limits 0 and 50 and a height of 100, the value 10 gives t = 0.2, 20 pixels above
        // the bottom. An empty range puts points on the bottom edge, and values outside the limits
        // are pinned to the frame's edge.
        double t = range != 0.0 ? (double(values[i]) - plot.yMin) / range : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return ImVec2(x, plot.bottom - float(t) * height);
    };
    drawList->PushClipRect(ImVec2(plot.left, plot.top), ImVec2(plot.right, plot.bottom), true);
    ImVec2 previous = pointAt(0);
    for (int i = 1; i < count; i++) {
        const ImVec2 next = pointAt(i);
        drawList->AddLine(previous, next, color, 1.0f);
        previous = next;
    }
    drawList->PopClipRect();
    return true;
}

void endPlot() {
    if (context == nullptr || !context->current.open) {
        return;
    }
    Context::Current& plot = context->current;
    plot.open = false;
    // The legend buttons moved the layout cursor, so it is put back below the frame for the next
    // item.
    ImGui::SetCursorScreenPos(ImVec2(plot.left, plot.bottom + ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopID();
}

bool isSeriesHidden(const char* title, const char* label) {
    if (context == nullptr) {
        return false;
    }
    const auto found = context->hidden.find(seriesKey(title, label));
    // A series that was never plotted has no entry and counts as shown.
    return found != context->hidden.end() && found->second;
}

}  // namespace Prism::Plot
