// The main frame in a headless Dear ImGui context: which menu items and tool-bar buttons act in
// which state, the status bar, the language selector and the Stop action.
#include "ui/main_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/run_context.h"
#include "imgui_test_context.h"
#include "project/project_data.h"
#include "project/recent_files.h"
#include "project/settings.h"
#include "ui/ui_state.h"
#include "ui/views.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

using testing::ImGuiTestContext;

// One project situation the control rules are checked against; `name` only labels failures through
// SCOPED_TRACE.
struct State {
  const char* name;
  bool data;
  bool running;
  bool dirty;
};

// Resets the shared project data, then optionally loads two columns and two rows, so `data`
// decides whether anything is loaded. Running is set after the reset so the reset cannot clear it;
// the dirty flag lives in Settings, not in the project data.
void applyState(const State& s) {
  ProjectData& data = ProjectData::instance();
  data.reset();
  if (s.data) {
    data.setColumnNames({"x", "y"});
    data.setRows({{1.0f, 2.0f}, {3.0f, 4.0f}});
  }
  data.setRunning(s.running);
  Settings::instance().setDirty(s.dirty);
}

// ProjectData, Settings and the pending action are process-wide singletons, so each test puts them
// back for the next one.
class MainFrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ProjectData::instance().reset();
    Settings::instance().resetToDefaults();
    pendingAction() = NoAction;
  }
};

// One clickable control, the action it records when clicked, and the rule that says when it is
// enabled.
struct Control {
  const char* widget;  // widget-probe name
  const char* menu;    // menu to open first, or nullptr for a tool-bar button
  PendingAction code;
  bool (*enabled)(const State&);
};

bool always(const State&) { return true; }
bool notRunning(const State& s) { return !s.running; }
bool dirty(const State& s) { return s.dirty; }
// Start needs loaded data and no run: for example, "data, idle, dirty" gives true, while "no data,
// running, dirty" gives false.
bool canStart(const State& s) { return !s.running && s.data; }
bool running(const State& s) { return s.running; }

// 11 menu items and 16 tool-bar buttons; a menu item is reached by clicking its `menu` entry
// first.
const Control kControls[] = {
    {"Project/New", "menu/Project", NewProjectAction, notRunning},
    {"Project/Open", "menu/Project", OpenProjectAction, notRunning},
    {"Project/Save", "menu/Project", SaveProjectAction, dirty},
    {"Data/Import", "menu/Data", ImportDataAction, notRunning},
    {"Settings/Population", "menu/Settings", PopulationAction, always},
    {"Settings/Boost", "menu/Settings", BoostingAction, always},
    {"Settings/Dummies", "menu/Settings", DummyValuesAction, always},
    {"Learn/Start", "menu/Learn", StartAction, canStart},
    {"Learn/Stop", "menu/Learn", StopAction, running},
    {"Help/Show Help", "menu/Help", ShowHelpAction, always},
    {"Help/About", "menu/Help", AboutAction, always},
    {"toolbar/New Project", nullptr, NewProjectAction, notRunning},
    {"toolbar/Open Project", nullptr, OpenProjectAction, notRunning},
    {"toolbar/Save Project", nullptr, SaveProjectAction, dirty},
    {"toolbar/Import Data", nullptr, ImportDataAction, notRunning},
    {"toolbar/Population", nullptr, PopulationAction, always},
    {"toolbar/Optimize", nullptr, OptimizeAction, always},
    {"toolbar/Functions", nullptr, FunctionsAction, always},
    {"toolbar/Hardware", nullptr, HardwareAction, always},
    {"toolbar/Metrics", nullptr, MetricsAction, always},
    {"toolbar/Boost", nullptr, BoostingAction, always},
    {"toolbar/Features", nullptr, FeaturesAction, always},
    {"toolbar/Dummy Values", nullptr, DummyValuesAction, always},
    {"toolbar/Start", nullptr, StartAction, canStart},
    {"toolbar/Stop", nullptr, StopAction, running},
    {"toolbar/Help", nullptr, ShowHelpAction, always},
    {"toolbar/About", nullptr, AboutAction, always},
};

// Across these four states, every rule above is true in at least one and false in at least one,
// except `always`; canStart is true only in "data, idle, dirty".
const State kStates[] = {
    {"no data, idle, clean", false, false, false},
    {"data, idle, dirty", true, false, true},
    {"data, running, clean", true, true, false},
    {"no data, running, dirty", false, true, true},
};

// Clicking a control records its action exactly when the state allows it; a disabled one
// records nothing. The bars are drawn without the dispatcher, so nothing serves the action.
TEST_F(MainFrameTest, MenuItemsAndToolButtonsActOnlyWhenTheirRuleAllows) {
  // 4 states times 27 controls gives 108 cases, each in a fresh context so no menu stays open from
  // the case before.
  for (const State& state : kStates) {
    for (const Control& c : kControls) {
      SCOPED_TRACE(std::string(state.name) + ": " + c.widget);
      applyState(state);
      ImGuiTestContext ui;
      ui.setDraw([] {
        drawMainMenuBar();
        drawToolBar();
      });
      // Two frames let the bars appear and the widget probe record their rectangles.
      ui.step(2);
      if (c.menu) {
        ASSERT_TRUE(ui.clickWidget(c.menu));
      }
      // Clicking succeeds even on a disabled control, since the probe still records it; the
      // enabled rule is checked only through the recorded action.
      ASSERT_TRUE(ui.clickWidget(c.widget));
      // For example, toolbar/Start in "data, running, clean" fails canStart, so NoAction is
      // expected.
      EXPECT_EQ(pendingAction(), c.enabled(state) ? c.code : NoAction);
      pendingAction() = NoAction;
    }
  }
}

TEST_F(MainFrameTest, RecentSubMenuIsUnavailableWhileRunning) {
  for (bool isRunning : {false, true}) {
    applyState({"", true, isRunning, false});
    ImGuiTestContext ui;
    ui.setDraw([] { drawMainMenuBar(); });
    ui.step(2);
    ASSERT_TRUE(ui.clickWidget("menu/Project"));
    // Hovering for three frames gives the sub-menu time to open and be laid out.
    ASSERT_TRUE(ui.hoverWidget("Project/Recent", 3));
    // An open sub-menu is a window of its own.
    ImGuiWindow* sub = ImGui::FindWindowByName("##Menu_01");
    // A closed pop-up window can still exist, so only one active in this frame counts as open.
    const bool open = sub != nullptr && sub->Active;
    EXPECT_EQ(open, !isRunning) << "running " << isRunning;
  }
}

TEST_F(MainFrameTest, ToolButtonsShowTheirTooltipAlsoWhenDisabled) {
  // With no data, canStart is false, so this checks the tooltip of a disabled button.
  applyState({"", false, false, false});  // no data: Start is disabled
  ImGuiTestContext ui;
  ui.setDraw([] { drawToolBar(); });
  ui.step(2);
  // 40 frames at 1/60 s each is about two thirds of a second of simulated hover time.
  ASSERT_TRUE(ui.hoverWidget("toolbar/Start", 40));  // the tooltip waits for a short delay
  EXPECT_NE(ui.capturedText().find("Start"), std::string::npos);
  ASSERT_TRUE(ui.hoverWidget("toolbar/Dummy Values", 40));
  EXPECT_NE(ui.capturedText().find("Dummy Values"), std::string::npos);
}

TEST_F(MainFrameTest, LanguageSelectorSwitchesTheCodeViews) {
  ProjectData& data = ProjectData::instance();
  // Code is stored per language; the views show whichever one is selected.
  data.setCode(OutputLanguage::Infix, "x0 + 1");
  data.setCode(OutputLanguage::Python, "def f(x0): return x0 + 1");
  ImGuiTestContext ui;
  ui.setDraw([] { drawToolBar(); });
  ui.step(2);
  // The tool bar's selector shows the selected language's name, which is Infix at the start.
  EXPECT_NE(ui.capturedText().find("Infix"), std::string::npos);
  EXPECT_EQ(codeText(CodeSource::Current), "x0 + 1");

  ASSERT_TRUE(ui.clickWidget("toolbar/Code"));
  ASSERT_TRUE(ui.clickWidget("Code/Python"));
  EXPECT_EQ(data.getSelectedLanguage(), OutputLanguage::Python);
  EXPECT_EQ(codeText(CodeSource::Current), "def f(x0): return x0 + 1");
  EXPECT_NE(ui.capturedText().find("Python"), std::string::npos);  // the preview follows
  // Puts the selection back, because the project data is shared with the other tests.
  data.setSelectedLanguage(OutputLanguage::Infix);
}

TEST_F(MainFrameTest, StatusBarShowsTheEstimateOnlyWhenKnown) {
  ImGuiTestContext ui;
  ui.setDraw([] { drawStatusBar(); });
  ui.step();
  std::string text = ui.capturedText();
  // Before a run has started there is no estimate, and the progress reads 0%.
  EXPECT_EQ(text.find("ETA: "), std::string::npos);
  EXPECT_NE(text.find("0%"), std::string::npos);

  ProjectData& data = ProjectData::instance();
  data.setRunning(true);
  // With 20 generations and the generation set to 9, the test expects 50%, that is (9 + 1) / 20.
  data.startProgress(20);
  data.setGeneration(9);  // the estimate starts after a few generations
  data.updateProgress();
  std::string eta = data.copyEta();
  ASSERT_FALSE(eta.empty());
  while (eta.back() == '\n') eta.pop_back();
  text = ui.capturedText();
  EXPECT_NE(text.find("ETA: "), std::string::npos);
  EXPECT_NE(text.find(eta), std::string::npos);
  EXPECT_NE(text.find("50%"), std::string::npos);
}

// Once a run has ended, early or complete, neither its percentage nor its estimate reads as a
// run still under way.
TEST_F(MainFrameTest, StatusBarSaysTheRunEndedInsteadOfAStaleEstimate) {
  ImGuiTestContext ui;
  ui.setDraw([] { drawStatusBar(); });
  ProjectData& data = ProjectData::instance();
  data.setRunning(true);
  data.startProgress(20);
  data.setGeneration(7);
  // (7 + 1) / 20 gives 40%.
  data.updateProgress();  // 40 %
  ui.step();
  EXPECT_NE(ui.capturedText().find("40%"), std::string::npos);

  // Stopping at 40% must read as an early end, with no percentage or estimate left.
  data.setRunning(false);  // stopped
  std::string text = ui.capturedText();
  EXPECT_NE(text.find("Ended early at "), std::string::npos) << text;
  EXPECT_NE(text.find("Run ended"), std::string::npos);
  EXPECT_EQ(text.find("40%"), std::string::npos);
  EXPECT_EQ(text.find("ETA: "), std::string::npos);

  data.setRunning(true);
  // Generation 19 is the last of 20, so stopping here reads as finished, not as an early end.
  data.setGeneration(19);
  data.updateProgress();  // the last generation
  ui.step();
  data.setRunning(false);
  text = ui.capturedText();
  EXPECT_NE(text.find("Finished at "), std::string::npos) << text;
  EXPECT_EQ(text.find("ETA: "), std::string::npos);

  // Clearing the results returns the status bar to its idle 0% text.
  data.resetResults();  // a new run is being set up: nothing to report
  text = ui.capturedText();
  EXPECT_EQ(text.find("Finished"), std::string::npos);
  EXPECT_NE(text.find("0%"), std::string::npos);
}

// In a narrow window the tool bar takes a second row rather than pushing the code-language
// selector off the screen, and the panes start below it.
TEST_F(MainFrameTest, ToolBarWrapsAndKeepsTheLanguageSelectorReachable) {
  // At 1600 the tool bar fits on one row; at 800 and 500 it is expected to wrap, since the
  // expected threshold is 1000.
  for (float width : {1600.0f, 800.0f, 500.0f}) {
    ImGuiTestContext ui(ImVec2(width, 700));
    ui.setDraw([] { drawMainFrame(); });
    ui.step(3);
    ImVec2 min, max;
    ASSERT_TRUE(probedWidget("toolbar/Code", min, max)) << width;
    EXPECT_LE(max.x, width) << width;
    ASSERT_TRUE(probedWidget("toolbar/About", min, max)) << width;
    EXPECT_LE(max.x, width) << width;
    EXPECT_EQ(toolBarRows() > 1, width < 1000.0f) << width;
    // Each extra row pushes the panes down by 40 plus the style's vertical item spacing; one row
    // adds nothing.
    EXPECT_EQ(panesTop(),
              kPanesTop + (toolBarRows() - 1) * (40.0f + ImGui::GetStyle().ItemSpacing.y));
    // At one wrapped width the selector must also still open and switch languages.
    if (width == 800.0f) {
      ASSERT_TRUE(ui.clickWidget("toolbar/Code"));
      ASSERT_TRUE(ui.clickWidget("Code/Python"));
      EXPECT_EQ(ProjectData::instance().getSelectedLanguage(), OutputLanguage::Python);
      ProjectData::instance().setSelectedLanguage(OutputLanguage::Infix);
    }
  }
}

TEST_F(MainFrameTest, AnEmptyRecentMenuSaysSo) {
  RecentFiles::instance().clear();
  ImGuiTestContext ui;
  ui.setDraw([] { drawMainMenuBar(); });
  ui.step(2);
  ASSERT_TRUE(ui.clickWidget("menu/Project"));
  ASSERT_TRUE(ui.hoverWidget("Project/Recent"));
  ImVec2 centre;
  // The placeholder entry must be drawn and probed even though it does nothing.
  EXPECT_TRUE(ui.widgetCentre("Recent/(none)", centre));
  // The entry is disabled, so the click must record no action.
  ASSERT_TRUE(ui.clickWidget("Recent/(none)"));  // disabled: nothing happens
  EXPECT_EQ(pendingAction(), NoAction);
}

TEST_F(MainFrameTest, WholeFrameSurvivesEveryStateAndAZeroSizedDisplay) {
  for (const State& state : kStates) {
    applyState(state);
    // A zero-sized display and a very small one must not crash any of the four states' frames.
    for (ImVec2 size : {ImVec2(1600, 1024), ImVec2(0, 0), ImVec2(200, 120)}) {
      ImGuiTestContext ui(size);
      ui.setDraw([] { drawMainFrame(); });
      ui.step(3);
    }
  }
  // The last state leaves a run marked as going.
  ProjectData::instance().setRunning(false);
}

TEST_F(MainFrameTest, StopWaitsForTheRunToLeaveAndClearsTheAction) {
  RunContext& context = RunContext::instance();
  std::atomic<bool> holding{false};
  std::atomic<bool> left{false};
  // Stands in for the engine: it holds the run lock until a stop is requested, then notes that it
  // left.
  std::thread engine([&] {
    std::unique_lock run(context.runLock);
    holding = true;
    while (!context.stopRequested()) std::this_thread::yield();
    left = true;
  });
  while (!holding) std::this_thread::yield();
  pendingAction() = StopAction;
  stopAction();
  // `left` must already be set, so stopAction returned only after the run had seen the stop
  // request.
  EXPECT_TRUE(left);
  EXPECT_EQ(pendingAction(), NoAction);
  engine.join();

  // With no holder of the run lock, the call must not block.
  stopAction();  // no run: returns at once
  EXPECT_EQ(pendingAction(), NoAction);
}

}  // namespace
}  // namespace tessavar
