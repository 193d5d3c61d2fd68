// The "Model" view in a headless Dear ImGui frame: a crafted report's formula, quality and front;
// a click on a front point changes the model shown and what "Export Model..." writes; the
// placeholders; and the worker behind it, after a real run in the window.
#include "ui/model_view.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../engine/run_test_support.h"
#include "imgui_test_context.h"
#include "model/formula_text.h"
#include "model/model_files.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/dispatcher.h"
#include "ui/dock_layout.h"
#include "ui/file_dialog.h"
#include "ui/main_frame.h"
#include "ui/model_state.h"
#include "ui/scatter_plot.h"
#include "ui/ui_state.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using model::Expr;
using model::Fn;
using testing::ImGuiTestContext;

constexpr const char* kFrontPlot = "Accuracy vs Size";

model::PrefixModel prefixOf(std::int32_t stages, Expr score, double training, double holdout,
                            double r2Training, double r2Holdout) {
  model::PrefixModel p;
  p.stages = stages;
  p.size = model::size(score);
  p.scores = {std::move(score)};
  p.simplified = true;
  p.trainingError = training;
  p.holdoutError = holdout;
  p.r2Training = r2Training;
  p.r2Holdout = r2Holdout;
  return p;
}

// Three prefixes of a regression on "x0" and "rate 2": the second is chosen; the third is
// larger and no better on the holdout rows, so it is off the front.
model::ModelReport craftedReport() {
  const Expr x0 = Expr::input(0), rate = Expr::input(1);
  const Expr first = Expr::call(Fn::Mul, {Expr::constant(2.5), x0});
  const Expr second = Expr::call(
      Fn::Add,
      {Expr::call(Fn::Mul, {Expr::constant(2.5), Expr::call(Fn::Pow, {x0, Expr::constant(2)})}),
       Expr::call(Fn::Mul, {Expr::constant(-1), rate}), Expr::constant(0.13)});
  Expr third = second;
  third.args.push_back(Expr::call(Fn::Mul, {Expr::constant(0.001), x0, rate}));
  model::ModelReport r;
  r.inputNames = {"x0", "rate 2"};
  r.targetNames = {"y"};
  r.metric = 2;
  r.prefixes = {prefixOf(1, first, 0.5, 0.6, 0.61, 0.55),
                prefixOf(2, second, 0.01, 0.012, 0.9991, 0.9987),
                prefixOf(3, third, 0.009, 0.013, 0.9992, 0.9986)};
  r.front = {0, 1};
  r.chosen = 1;
  r.summary = "Chosen Model: 2 of 3 stages";
  return r;
}

BoostRecord recordFor(const model::ModelReport& r) {
  BoostRecord record;
  record.inputNames = r.inputNames;
  record.targetNames = r.targetNames;
  record.baseScores = {0.0f};
  return record;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the front plot drew the point (size, error) of a prefix.
ImVec2 pointOf(const model::PrefixModel& p) {
  const PlotRecord* plot = lastPlot(kFrontPlot);
  EXPECT_NE(plot, nullptr);
  if (!plot) return {};
  auto axis = [&](double v) { return plot->logY ? std::log10(v) : v; };
  const double fx = (p.size - plot->xMin) / (plot->xMax - plot->xMin);
  const double fy =
      (axis(p.holdoutError) - axis(plot->yMin)) / (axis(plot->yMax) - axis(plot->yMin));
  return ImVec2(plot->areaMin.x + static_cast<float>(fx) * (plot->areaMax.x - plot->areaMin.x),
                plot->areaMax.y - static_cast<float>(fy) * (plot->areaMax.y - plot->areaMin.y));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The view alone in a window filling the display, and the dispatcher (which serves the export).
bool& capturing() {
  static bool on = false;
  return on;
}
void drawViewAlone() {
  if (capturing()) ImGuiTestContext::captureFromHere();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoSavedSettings);
  drawModelView();
  ImGui::End();
  dispatchPendingAction();
}

class ModelViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelState::instance().reset();
    ProjectData::instance().setSelectedLanguage(OutputLanguage::Infix);
  }
  void TearDown() override {
    ModelState::instance().reset();
    FileDialog::instance().close();
    pendingAction() = NoAction;
    ProjectData::instance().reset();
    Settings::instance().resetToDefaults();
    std::error_code error;
    if (!scratch.empty()) fs::remove_all(scratch, error);
  }
  // The whole window, with the "Model" tab in front.
  void showWindow() {
    ui.setDraw([] { drawMainFrame(); });
    ui.step(2);
    ASSERT_TRUE(DockLayout::main().selectView("Model"));
    ui.step(3);
  }
  void showViewAlone() {
    ui.setDraw(drawViewAlone);
    ui.step(3);
  }
  // Every text the view draws in the next frame.
  std::string viewText() {
    capturing() = true;
    std::string text = ui.capturedText();
    capturing() = false;
    return text;
  }
  fs::path scratchFolder() {
    scratch = fs::temp_directory_path() / ("tessavar-model-view-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    return scratch;
  }
  ImGuiTestContext ui;
  fs::path scratch;
};

TEST_F(ModelViewTest, ShowsTheChosenFormulaWithColumnNamesItsQualityAndTheFront) {
  const model::ModelReport report = craftedReport();
  ModelState::instance().setReport(report, recordFor(report));
  showViewAlone();
  EXPECT_EQ(shownModelPrefix(), 1);
  const std::string text = viewText();
  EXPECT_TRUE(contains(
      text, "Chosen model: 2 of 3 stages, " + std::to_string(report.prefixes[1].size) + " nodes"))
      << text;
  EXPECT_TRUE(contains(text, "R^2: training 0.9991, holdout 0.9987")) << text;
  EXPECT_TRUE(contains(text, "MSE: training 0.01, holdout 0.012")) << text;

  // The formula box holds what "Copy Formula" copies: one line per target, plain notation with
  // the CSV's names; LaTeX when the code language is LaTeX.
  ASSERT_TRUE(ui.clickWidget("Model/Copy Formula"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "y = 2.5*x0^2 - `rate 2` + 0.13\n");
  ProjectData::instance().setSelectedLanguage(OutputLanguage::Latex);
  ASSERT_TRUE(ui.clickWidget("Model/Copy Formula"));
  EXPECT_EQ(std::string(ImGui::GetClipboardText()),
            "y = " + model::latexFormula(report.prefixes[1].scores[0], report.inputNames) + "\n");
  EXPECT_TRUE(contains(ImGui::GetClipboardText(), "\\mathrm{rate\\ 2}"))
      << ImGui::GetClipboardText();

  // Every prefix faint, the front joined, the chosen one marked.
  const PlotRecord* plot = lastPlot(kFrontPlot);
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 3u);
  EXPECT_EQ(plot->series[0].label, "Prefixes");
  EXPECT_EQ(plot->series[0].drawn, 3u);
  EXPECT_EQ(plot->series[1].label, "Front");
  EXPECT_EQ(plot->series[1].drawn, 2u);
  EXPECT_TRUE(plot->series[1].line);
  EXPECT_EQ(plot->series[2].label, "Chosen");
  EXPECT_EQ(plot->series[2].drawn, 1u);
}

TEST_F(ModelViewTest, ClickingAFrontPointShowsThatPrefixAndTheExportWritesIt) {
  const model::ModelReport report = craftedReport();
  ModelState::instance().setReport(report, recordFor(report));
  showViewAlone();
  ui.click(pointOf(report.prefixes[0]));
  EXPECT_EQ(shownModelPrefix(), 0);
  std::string text = viewText();
  EXPECT_TRUE(contains(text, "Shown: 1 of 3 stages")) << text;
  EXPECT_TRUE(contains(text, "(the chosen model has 2 stages)")) << text;
  EXPECT_TRUE(contains(text, "R^2: training 0.61, holdout 0.55")) << text;
  ASSERT_TRUE(ui.clickWidget("Model/Copy Formula"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "y = 2.5*x0\n");

  // A drag pans the plot and changes nothing; the point off the front is clickable too.
  ui.drag(pointOf(report.prefixes[2]), pointOf(report.prefixes[2]) + ImVec2(60, 40));
  EXPECT_EQ(shownModelPrefix(), 0);

  // Export: a folder (here a new one), then the files of the shown prefix.
  const fs::path folder = scratchFolder() / "exported";
  ASSERT_TRUE(ui.clickWidget("Model/Export"));
  EXPECT_EQ(pendingAction(), ExportModelAction);
  ui.step(2);
  ui.typeText(folder.c_str());
  ui.pressKey(SDL_SCANCODE_RETURN);
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(fileText(folder / "formula.txt"), model::formulaText(report, 0));
  EXPECT_EQ(fileText(folder / "formula.tex"), model::formulaTex(report, 0));
  EXPECT_EQ(fileText(folder / "front.csv"), model::frontCsv(report));
  for (const char* name :
       {"model.py", "model.cpp", "model.R", "boost_model.py", "boost_model.cpp", "boost_model.R",
        "code_infix.txt", "boost_latex.txt", "statistics.csv", "bestfit.csv", "run.log"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_EQ(ProjectData::instance().copyLog().front(), "Model Exported - " + folder.string());

  // Back to the chosen model: the next export writes it.
  ASSERT_TRUE(ui.clickWidget("Model/Show Chosen"));
  EXPECT_EQ(shownModelPrefix(), 1);
  ASSERT_TRUE(ui.clickWidget("Model/Export"));
  ui.step(2);
  ui.typeText(folder.c_str());
  ui.pressKey(SDL_SCANCODE_RETURN);
  EXPECT_EQ(fileText(folder / "formula.txt"), model::formulaText(report, 1));
}

TEST_F(ModelViewTest, AnExportThatCannotWriteSaysSoInOneLine) {
  const model::ModelReport report = craftedReport();
  ModelState::instance().setReport(report, recordFor(report));
  showViewAlone();
  const fs::path blocker = scratchFolder() / "a-file";
  std::ofstream(blocker) << "not a folder";
  ASSERT_TRUE(ui.clickWidget("Model/Export"));
  ui.step(2);
  ui.typeText((blocker / "inside").c_str());
  ui.pressKey(SDL_SCANCODE_RETURN);
  EXPECT_EQ(pendingAction(), NoAction);
  const std::string line = ProjectData::instance().copyLog().front();
  EXPECT_EQ(line.rfind("Could not export model: ", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST_F(ModelViewTest, PlaceholdersWithoutAReport) {
  showViewAlone();
  EXPECT_EQ(shownModelPrefix(), -1);
  std::string text = viewText();
  EXPECT_TRUE(contains(text, "No Model")) << text;
  const PlotRecord* plot = lastPlot("Accuracy vs Size##Dummy");
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_EQ(plot->series[0].label, "Prefixes");
  EXPECT_EQ(plot->series[1].label, "Front");

  // A run that folded no stage has a report without a model.
  model::ModelReport none;
  none.summary = "Chosen Model: none (no boosting stage was folded)";
  ModelState::instance().setReport(none);
  text = viewText();
  EXPECT_TRUE(contains(text, "The run ended before it folded a boosting stage.")) << text;

  ModelState::instance().watchRun();  // a run going
  text = viewText();
  EXPECT_TRUE(contains(text, "follows once the run has ended")) << text;
}

TEST(ModelTextsTest, ClassificationShowsTheProbabilityThroughTheLink) {
  model::ModelReport r = craftedReport();
  r.link = model::Link::Logistic;
  r.metric = 256;
  r.targetNames = {"label"};
  r.prefixes[1].accuracyTraining = 0.93;
  r.prefixes[1].accuracyHoldout = 0.91;
  r.prefixes[1].aucTraining = 0.97;
  const std::vector<std::string> lines = modelFormulaLines(r, 1, false);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{"P(label = 1) = 1/(1 + exp(-s)), s = 2.5*x0^2 - `rate 2` + 0.13"}));
  EXPECT_EQ(modelFormulaLines(r, 1, true)
                .front()
                .rfind("P(\\mathrm{label} = 1) = \\frac{1}{1 + e^{-s}}, \\quad s = ", 0),
            0u);
  EXPECT_EQ(modelQualityText(r, 1),
            "Accuracy: training 0.93, holdout 0.91; AUC: training 0.97, holdout -");

  // Several targets through the soft-max: the link once, then each target's score.
  r.link = model::Link::Softmax;
  r.normalize = true;
  r.targetNames = {"a", "b c"};
  for (model::PrefixModel& p : r.prefixes) p.scores.push_back(Expr::input(1));
  EXPECT_EQ(modelFormulaLines(r, 1, false),
            (std::vector<std::string>{"P(t) = q(t) / (sum of q over the targets), q(t) = exp(s(t))",
                                      "s(a) = 2.5*x0^2 - `rate 2` + 0.13", "s(`b c`) = `rate 2`"}));
}

TEST(ModelTextsTest, LongFormulasBreakAfterTopLevelTermsOnly) {
  ImGuiTestContext ui;
  ui.step();
  ImGui::NewFrame();
  const std::string line = "y = a + (b + c) - d*[x < 1 - e]";
  struct Case {
    float width;
    std::vector<std::string> lines;
  };
  const float wide = ImGui::CalcTextSize(line.c_str()).x;
  for (const Case& c :
       {Case{wide, {line}}, Case{1.0f, {"y = a", "    + (b + c)", "    - d*[x < 1 - e]"}},
        Case{ImGui::CalcTextSize("y = a + (b + c)").x, {"y = a + (b + c)", "    - d*[x < 1 - e]"}}})
    EXPECT_EQ(wrapFormula(line, c.width), c.lines) << c.width;
  ImGui::EndFrame();
}

// ---- The worker --------------------------------------------------------------------------------

void setUpTinyRun() {
  testing::useTestProject(
      testing::formulaRows(200, 2, 0.0f, 2.0f,
                           [](const std::vector<float>& x) {
                             return std::vector<float>{2.5f * x[0] * x[0] - x[1]};
                           }),
      testing::columnNamesFor(2, 1));
  Settings::instance().setBoostRounds(3);
  Settings::instance().setHoldout(20);
}

// Draws frames until the worker has published a report (or gives up).
bool framesUntilReport(ImGuiTestContext& ui) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < giveUp) {
    ui.step();
    if (ModelState::instance().snapshot().phase == ModelState::Phase::Ready) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(ModelViewTest, ARunInTheWindowEndsWithTheSummaryLineAndItsReport) {
  setUpTinyRun();
  showWindow();
  pendingAction() = StartAction;
  ASSERT_TRUE(framesUntilReport(ui));
  const ModelState::Snapshot first = ModelState::instance().snapshot();
  ASSERT_TRUE(first.report);
  ASSERT_FALSE(first.report->empty());
  const std::deque<std::string> log = ProjectData::instance().copyLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), first.report->summary);
  EXPECT_EQ(log.front().rfind("Chosen Model: ", 0), 0u) << log.front();
  EXPECT_NE(std::find(log.begin(), log.end(), "Stopped"), log.end());
  EXPECT_EQ(first.record->stages.size(), first.report->prefixes.size());
  showViewAlone();
  EXPECT_EQ(shownModelPrefix(), first.report->chosen);
  const std::string text = viewText();
  EXPECT_TRUE(contains(text, "Chosen model: ")) << text;
  EXPECT_TRUE(contains(text, "R^2: training ")) << text;

  // A new Start drops the report at once; the new run gets its own, and its log only its own
  // summary line.
  ui.setDraw([] { drawMainFrame(); });
  pendingAction() = StartAction;
  ui.step();
  const ModelState::Snapshot starting = ModelState::instance().snapshot();
  EXPECT_FALSE(starting.report);
  EXPECT_NE(starting.serial, first.serial);
  ASSERT_TRUE(framesUntilReport(ui));
  const ModelState::Snapshot second = ModelState::instance().snapshot();
  EXPECT_NE(second.report, first.report);
  const std::deque<std::string> again = ProjectData::instance().copyLog();
  EXPECT_EQ(again.front(), second.report->summary);
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& l) { return l.rfind("Chosen Model: ", 0) == 0; }),
            1);
}

TEST_F(ModelViewTest, ADiscardedOrClosedBuildPublishesNothing) {
  setUpTinyRun();
  Settings::instance().setBoostRounds(8);
  showWindow();
  pendingAction() = StartAction;
  // Frames until the run has ended and its build has begun.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (ModelState::instance().snapshot().phase != ModelState::Phase::Building &&
         ModelState::instance().snapshot().phase != ModelState::Phase::Ready &&
         std::chrono::steady_clock::now() < giveUp) {
    ui.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // New discards it before the project's log is reset: no line of it follows.
  ModelState::instance().discard();
  ProjectData::instance().resetResults();
  ASSERT_TRUE(ModelState::instance().waitForBuild(std::chrono::minutes(1)));
  ModelState::instance().shutDown();  // joins whatever still runs
  EXPECT_TRUE(ProjectData::instance().copyLog().empty());
  EXPECT_EQ(ModelState::instance().snapshot().phase, ModelState::Phase::None);
  ui.step(3);
  EXPECT_EQ(ModelState::instance().snapshot().phase, ModelState::Phase::None);
}

}  // namespace
}  // namespace tessavar
