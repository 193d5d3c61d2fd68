// Time to build one frame of the window headless (no rendering on a device): the main frame
// with a 1000 x 64 data table and best-fit plots of 2047 points per series, from NewFrame to
// Render. The budget is 2 ms, a small part of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "imgui_test_context.h"
#include "project/project_data.h"
#include "ui/dock_layout.h"
#include "ui/main_frame.h"
#include "ui/scatter_plot.h"
#include "ui/views.h"

namespace tessavar {
namespace {

void publishResults() {
  ProjectData& data = ProjectData::instance();
  data.reset();
  std::vector<std::string> names;
  for (int j = 0; j < 64; ++j) names.push_back("column" + std::to_string(j));
  Rows rows(1000, std::vector<float>(64));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < 64; ++j) rows[i][j] = std::sin(static_cast<float>(i * 64 + j)) * 100.0f;
  data.setColumnNames(std::move(names));
  data.setRows(std::move(rows));

  std::vector<float> actual(2047), predicted(2047);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    actual[i] = std::sin(static_cast<float>(i) * 0.01f);
    predicted[i] = actual[i] + 0.05f * std::cos(static_cast<float>(i));
  }
  data.setActualValues(actual);
  data.setPredictedValues(predicted);
  for (std::uint32_t g = 0; g < 1500; ++g) {
    data.setGeneration(g);
    data.addStatistics(1.0f / static_cast<float>(g + 1), 1.2f / static_cast<float>(g + 1));
  }
  std::string code;
  for (int k = 0; k < 40; ++k) code += "y = (x0 * 0.123456 + sin(x1 - 2.5)) / (1.0 + x2 * x2)\n";
  for (OutputLanguage language : kAllLanguages) {
    data.setCode(language, code);
    data.setBoostCode(language, code);
  }
  for (int k = 0; k < 20; ++k) data.addLog("Generation: " + std::to_string(k) + " Best Fit: 0.001");
}

// The usual picture: "Data" and "Best Fit" in front.
void BM_MainFrame(benchmark::State& state) {
  publishResults();
  testing::ImGuiTestContext ui;
  ui.setDraw([] { drawMainFrame(); });
  ui.step(5);
  for (auto _ : state) ui.step();
  state.counters["best_fit_points"] = static_cast<double>(lastPlot("Best Fit Plot")->series[0].drawn);
}
BENCHMARK(BM_MainFrame)->Unit(benchmark::kMillisecond);

// Every view built in the same frame: the main frame, and the views its panes keep behind
// their tabs drawn into one more window.
void BM_MainFrameWithEveryView(benchmark::State& state) {
  publishResults();
  testing::ImGuiTestContext ui;
  ui.setDraw([] {
    drawMainFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 1024));
    ImGui::Begin("hidden views", nullptr, ImGuiWindowFlags_NoSavedSettings);
    for (void (*view)() : {drawCodeView, drawLastFiveView, drawBoostView, drawStatisticsView}) {
      ImGui::PushID(reinterpret_cast<void*>(view));
      ImGui::BeginChild("view", ImVec2(0, 240));
      view();
      ImGui::EndChild();
      ImGui::PopID();
    }
    ImGui::End();
  });
  ui.step(5);
  for (auto _ : state) ui.step();
}
BENCHMARK(BM_MainFrameWithEveryView)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavar

BENCHMARK_MAIN();
