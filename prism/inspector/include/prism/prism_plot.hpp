// A small line-plot layer for the developer windows, drawn with Dear ImGui's
// draw lists into the current window: one plot at a time, a fixed y range,
// and a legend whose entries show and hide their series with a click. Each
// series remembers its visibility per plot for the life of the context.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Prism::Plot {

struct Context {
    // Visibility of each series, by plot title and series label.
    std::unordered_map<std::string, bool> hidden;
    // The plot between beginPlot and endPlot.
    struct Current {
        bool open = false;
        std::string title;
        float left = 0, top = 0, right = 0, bottom = 0;
        double yMin = 0, yMax = 1;
        std::uint32_t seriesCount = 0;
        float legendY = 0;
        bool nextHiddenInitially = false;
    } current;
};

// The context plot calls draw into; null until one is created.
Context* createContext();
void destroyContext(Context* context);
Context* currentContext();
void setCurrentContext(Context* context);

// Starts a plot of the given height (the window's remaining width) in the
// current Dear ImGui window; false when it cannot be drawn (then no endPlot).
bool beginPlot(const char* title, float height);
// The y range shown: values outside are clipped to the frame.
void setupAxisLimitsY(double yMin, double yMax);
// The next series starts hidden the first time the plot sees it.
void setNextSeriesHidden();
// One series of `count` values at x = 0, 1, ...; its legend entry toggles it.
// True when the series is drawn (visible).
bool plotLine(const char* label, const float* values, int count);
void endPlot();

// Whether a series of a plot is hidden now.
bool isSeriesHidden(const char* title, const char* label);
// The colour of the n-th series, packed as Dear ImGui packs colours.
std::uint32_t seriesColor(std::uint32_t index);

}  // namespace Prism::Plot
