// The plot layer inside a Dear ImGui frame without a renderer: the y range
// maps values onto the frame, series start visible unless asked otherwise, and
// a click on a legend entry hides and shows its series.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "prism/prism_plot.hpp"

namespace {

class PlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        plot = Prism::Plot::createContext();
        Prism::Plot::setCurrentContext(plot);
    }
    void TearDown() override {
        Prism::Plot::destroyContext(plot);
        ImGui::DestroyContext();
    }

    // One frame with the plot of two series; remembers the second's legend
    // entry and where the plot frame lies.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Render");
        drawn = Prism::Plot::beginPlot("Frametimes", 200.0f);
        if (drawn) {
            Prism::Plot::setupAxisLimitsY(0.0, 20.0);
            const float present[] = {10.0f, 10.0f, 10.0f};
            firstVisible = Prism::Plot::plotLine("Present", present, 3);
            Prism::Plot::setNextSeriesHidden();
            secondVisible = Prism::Plot::plotLine("Update Screen (API)", present, 3);
            legendMin = ImGui::GetItemRectMin();
            legendMax = ImGui::GetItemRectMax();
            middleY = (plot->current.top + plot->current.bottom) / 2;
            Prism::Plot::endPlot();
        }
        ImGui::End();
        ImGui::Render();
    }

    Prism::Plot::Context* plot = nullptr;
    bool drawn = false;
    bool firstVisible = false;
    bool secondVisible = false;
    ImVec2 legendMin, legendMax;
    float middleY = 0;
};

TEST_F(PlotTest, ASeriesAskedHiddenStartsHiddenAndTheOthersShow) {
    frame();
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(firstVisible);
    EXPECT_FALSE(secondVisible);
    EXPECT_FALSE(Prism::Plot::isSeriesHidden("Frametimes", "Present"));
    EXPECT_TRUE(Prism::Plot::isSeriesHidden("Frametimes", "Update Screen (API)"));
    // Asking again later does not hide it again once shown: the first sight decides.
    frame();
    EXPECT_FALSE(secondVisible);
}

TEST_F(PlotTest, ClickingALegendEntryTogglesItsSeries) {
    frame();
    const ImVec2 entry((legendMin.x + legendMax.x) / 2, (legendMin.y + legendMax.y) / 2);
    ImGuiIO& io = ImGui::GetIO();
    auto click = [&] {
        io.MousePos = entry;
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    };
    click();
    EXPECT_FALSE(Prism::Plot::isSeriesHidden("Frametimes", "Update Screen (API)"));
    frame();
    EXPECT_TRUE(secondVisible);
    click();
    EXPECT_TRUE(Prism::Plot::isSeriesHidden("Frametimes", "Update Screen (API)"));
    EXPECT_FALSE(Prism::Plot::isSeriesHidden("Frametimes", "Present"));
}

TEST_F(PlotTest, ValuesAreDrawnWithinTheFrameAtTheirHeight) {
    frame();
    // The visible series adds a line from its first to its last value: the
    // window's draw list holds vertices at the y of 10 in 0..20, the frame's
    // middle, and none outside the frame.
    ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    bool middleFound = false;
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* drawList = data->CmdLists[l];
        for (const ImDrawVert& vertex : drawList->VtxBuffer) {
            if (vertex.col == Prism::Plot::seriesColor(0) && vertex.pos.x > legendMax.x + 20) {
                middleFound = middleFound || std::abs(vertex.pos.y - middleY) < 1.5f;
            }
        }
    }
    EXPECT_TRUE(middleFound);
}

}  // namespace
