/*
 * Draws the workbench's frame from tables. Each menu item and tool-bar button carries an action
 * code and a Rule, and the Rule is checked against one FrameState taken per frame to decide
 * whether the control is disabled. Pressing a control only stores its code in pendingAction(), and
 * dispatchPendingAction serves it at the end of drawMainFrame. The tool bar is laid out afresh
 * from the viewport width on each call, and panesTop and toolBarRows recompute that same layout,
 * so the panes start below however many rows it took. Two function-local statics, FrameFlags and
 * RunEnd, carry state from frame to frame, and resetMainFrame puts both back.
 */
#include "ui/main_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/run_context.h"
#include "model/presets.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/dispatcher.h"
#include "ui/dock_layout.h"
#include "ui/model_state.h"
#include "ui/model_view.h"
#include "ui/project_flows.h"
#include "ui/ui_state.h"
#include "ui/views.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// When a menu item or tool-bar button is unavailable.
enum class Rule { Never, Running, NotDirty, RunningOrNoData, NotRunning };

// The states the rules read, each read once per frame.
struct FrameState {
  // Filled by readState from ProjectData::isRunning, ProjectData::hasNoData and Settings::isDirty.
  bool running;
  bool noData;
  bool dirty;
};

// For example, Start (RunningOrNoData) is disabled while a run goes or while no data is loaded,
// and Save (NotDirty) is disabled whenever the settings hold no unsaved change; the final return
// covers only a value outside the enum.
bool isDisabled(Rule rule, const FrameState& s) {
  switch (rule) {
    case Rule::Never:
      return false;
    case Rule::Running:
      return s.running;
    case Rule::NotDirty:
      return !s.dirty;
    case Rule::RunningOrNoData:
      return s.running || s.noData;
    case Rule::NotRunning:
      return !s.running;
  }
  return false;
}

// `menu` ties the item to a top-level menu by string: drawMenuBar compares it with each kMenus
// entry, so an item whose menu is not in kMenus is never drawn. `shortcut` is only the text shown
// beside the label.
struct MenuItem {
  const char* menu;
  const char* label;
  const char* shortcut;
  PendingAction code;
  Rule disabledWhen;
};

// In menu order. The "Recent" sub-menu follows "Save" after a separator.
constexpr MenuItem kMenuItems[] = {
    {"Project", "New", "Ctrl N", NewProjectAction, Rule::Running},
    {"Project", "Open", "Ctrl O", OpenProjectAction, Rule::Running},
    {"Project", "Save", "Ctrl S", SaveProjectAction, Rule::NotDirty},
    {"Data", "Import", "Ctrl M", ImportDataAction, Rule::Running},
    {"Settings", "Population", nullptr, PopulationAction, Rule::Never},
    {"Settings", "Optimize", nullptr, OptimizeAction, Rule::Never},
    {"Settings", "Functions", nullptr, FunctionsAction, Rule::Never},
    {"Settings", "Hardware", nullptr, HardwareAction, Rule::Never},
    {"Settings", "Metrics", nullptr, MetricsAction, Rule::Never},
    {"Settings", "Boost", nullptr, BoostingAction, Rule::Never},
    {"Settings", "Features", nullptr, FeaturesAction, Rule::Never},
    {"Settings", "Dummies", nullptr, DummyValuesAction, Rule::Never},
    {"Learn", "Start", nullptr, StartAction, Rule::RunningOrNoData},
    {"Learn", "Stop", nullptr, StopAction, Rule::NotRunning},
    {"Help", "Show Help", nullptr, ShowHelpAction, Rule::Never},
    {"Help", "About", nullptr, AboutAction, Rule::Never},
};
// Top-level menus in bar order; each lists the kMenuItems entries that name it, in table order.
constexpr const char* kMenus[] = {"Project", "Data", "Settings", "Learn", "Help"};

// drawToolBarFor uses the same index into kToolButtons and into layout.positions, whose last extra
// entry is the language selector's.
struct ToolButton {
  const char* glyph;  // one glyph of the icon font
  const char* tooltip;
  PendingAction code;
  Rule disabledWhen;
  bool separatorBefore;  // a separator between this button's group and the previous one
};

// The codes and rules match kMenuItems, so a button and its menu item are disabled together;
// separatorBefore starts a group at Import Data, Population, Start and Help.
constexpr ToolButton kToolButtons[] = {
    {"\uF016", "New Project", NewProjectAction, Rule::Running, false},
    {"\uF07C", "Open Project", OpenProjectAction, Rule::Running, false},
    {"\uF0C7", "Save Project", SaveProjectAction, Rule::NotDirty, false},
    {"\uF090", "Import Data", ImportDataAction, Rule::Running, true},
    {"\uF0C0", "Population", PopulationAction, Rule::Never, true},
    {"\uF0D0", "Optimize", OptimizeAction, Rule::Never, false},
    {"\uF1EC", "Functions", FunctionsAction, Rule::Never, false},
    {"\uF2DB", "Hardware", HardwareAction, Rule::Never, false},
    {"\uF201", "Metrics", MetricsAction, Rule::Never, false},
    {"\uF135", "Boost", BoostingAction, Rule::Never, false},
    {"\uF00B", "Features", FeaturesAction, Rule::Never, false},
    {"\uF292", "Dummy Values", DummyValuesAction, Rule::Never, false},
    {"\uF04B", "Start", StartAction, Rule::RunningOrNoData, true},
    {"\uF04D", "Stop", StopAction, Rule::NotRunning, false},
    {"\uF059", "Help", ShowHelpAction, Rule::Never, true},
    {"\uF05A", "About", AboutAction, Rule::Never, false},
};

// The dock layout draws these by title; drawMainFrame's selectView calls use the "Data" and "Best
// Fit" titles.
constexpr DockView kViews[] = {
    {"Data", drawDataView},
    {"Code", drawCodeView},
    {"Last 5", drawLastFiveView},
    {"Boost", drawBoostView},
    {"Model", drawModelView},
    {"Best Fit", drawBestFitView},
    {"Statistics", drawStatisticsView},
    {"Status", drawStatusView},
};

// The side bars never scroll and keep no entry in Dear ImGui's layout file.
constexpr ImGuiWindowFlags kBarFlags =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings;
constexpr float kToolButtonHeight = 40.0f;
constexpr float kLanguageSelectorWidth = 170.0f;

// Lives from frame to frame.
struct FrameFlags {
  // drawViewPanes reads this on the first frame to decide whether to build the default dock
  // layout.
  bool firstLayout = true;
  // Cleared only after selectView succeeds, so the request is retried on every frame until the
  // view can be selected.
  bool focusData = true;
  bool focusBestFit = true;
};
FrameFlags& flags() {
  static FrameFlags f;
  return f;
}

// Only records the code; a second request in the same frame replaces the first.
void request(PendingAction code) { pendingAction() = code; }

FrameState readState() {
  ProjectData& data = ProjectData::instance();
  return FrameState{data.isRunning(), data.hasNoData(), Settings::instance().isDirty()};
}

// Each menu is probed whether or not it opened, and EndMenu runs only for a menu whose BeginMenu
// returned true.
void drawMenuBar(const FrameState& state) {
  if (!ImGui::BeginMainMenuBar()) return;
  for (const char* menu : kMenus) {
    const bool open = ImGui::BeginMenu(menu);
    probeLastItem(std::string("menu/") + menu);
    if (!open) continue;
    for (const MenuItem& item : kMenuItems) {
      // Compares the characters, not the pointers, of the two menu names.
      if (std::string_view(item.menu) != menu) continue;
      if (ImGui::MenuItem(item.label, item.shortcut, false,
                          !isDisabled(item.disabledWhen, state))) {
        // A plain New clears any preset name left from an earlier "New from preset" pick, so no
        // stale preset goes with it.
        if (item.code == NewProjectAction) newProjectPreset().clear();
        request(item.code);
      }
      probeLastItem(std::string(menu) + "/" + item.label);
      // The preset sub-menu follows the New item and, like New, is disabled during a run.
      if (item.code == NewProjectAction) {
        // The presets beside the defaults, through the same unsaved-changes flow as New.
        const bool presets = ImGui::BeginMenu("New from preset", !state.running);
        probeLastItem("Project/New from preset");
        if (presets) {
          for (const model::Preset& preset : model::presets()) {
            // Copied into a std::string to get a NUL-terminated label; the purpose text below is
            // copied the same way.
            const std::string name(preset.name);
            if (ImGui::MenuItem(name.c_str())) {
              newProjectPreset() = name;
              request(NewProjectAction);
            }
            if (ImGui::IsItemHovered())
              ImGui::SetTooltip("%s", std::string(preset.purpose).c_str());
            probeLastItem("New from preset/" + name);
          }
          ImGui::EndMenu();
        }
      }
      // "Recent" follows "Save" after a separator and is disabled during a run.
      if (item.code == SaveProjectAction) {
        ImGui::Separator();
        const bool recent = ImGui::BeginMenu("Recent", !state.running);
        probeLastItem("Project/Recent");
        if (recent) {
          drawRecentProjectItems();
          ImGui::EndMenu();
        }
      }
    }
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

void drawLanguageSelector() {
  ProjectData& data = ProjectData::instance();
  // A negative index from languageIndex is shown as the first label, which keeps the lookup in
  // range.
  const int shown = std::max(0, languageIndex(data.getSelectedLanguage()));
  // The fixed width matches the slot that layoutToolBar reserves for the selector.
  ImGui::BeginChild("##maintoolbar##code##child", ImVec2(kLanguageSelectorWidth, 0), false,
                    ImGuiWindowFlags_NoScrollbar);
  ImGui::Dummy(ImVec2(kLanguageSelectorWidth, 1));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Code");
  ImGui::SameLine();
  // -FLT_MIN makes the combo fill what is left of the child's width after the "Code" label.
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool open = ImGui::BeginCombo("##maintoolbar##code##combo",
                                      kLanguageLabels[static_cast<std::size_t>(shown)].data(),
                                      ImGuiComboFlags_PopupAlignLeft);
  probeLastItem("toolbar/Code");
  if (open) {
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
      const bool selected = static_cast<int>(i) == shown;
      // The choice is written to ProjectData at once, not through the pending action.
      if (ImGui::Selectable(kLanguageLabels[i].data(), selected))
        data.setSelectedLanguage(kAllLanguages[i]);
      probeLastItem(std::string("Code/") + kLanguageLabels[i].data());
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndChild();
}

// Where the tool bar's elements go: one row while the window is wide enough, else as many rows
// as they need (a row breaks before an element that would not fit), so that every button and
// the code-language selector stay reachable in a narrow window.
struct ToolBarLayout {
  std::vector<ImVec2> positions;   // per button, then the language selector; window-relative
  std::vector<ImVec2> separators;  // top of each separator between groups on one row
  int rows = 1;
};

// Example with WindowPadding.x 8 and a 300-wide window: right is 292. A 40-wide button at x 270
// with a gap of 8 would end at 318, which is past 292, so rows becomes 2, x goes back to 8, y
// grows by 40 plus ItemSpacing.y, and the button starts the row with no gap and no separator. The
// top of the first row is (50 - 40) / 2 = 5.
ToolBarLayout layoutToolBar(float windowWidth) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float left = style.WindowPadding.x;
  const float right = windowWidth - style.WindowPadding.x;
  const float top = (kToolBarHeight - kToolButtonHeight) * 0.5f;
  // A separator gap is item spacing on both sides of a one-pixel line; the line is drawn
  // ItemSpacing.x into the gap.
  const float separatorWidth = 2 * style.ItemSpacing.x + 1.0f;
  ToolBarLayout layout;
  float x = left, y = top;
  bool rowStart = true;
  auto place = [&](float width, bool separatorBefore) {
    float gap = rowStart ? 0.0f : (separatorBefore ? separatorWidth : style.ItemSpacing.x);
    if (!rowStart && x + gap + width > right) {
      ++layout.rows;
      x = left;
      y += kToolButtonHeight + style.ItemSpacing.y;
      gap = 0.0f;
    }
    // A group that begins a new row has gap 0, so it gets no separator line.
    if (separatorBefore && gap > 0.0f)
      layout.separators.push_back(ImVec2(x + style.ItemSpacing.x, y));
    layout.positions.push_back(ImVec2(x + gap, y));
    x += gap + width;
    rowStart = false;
  };
  for (const ToolButton& b : kToolButtons)
    place(ImGui::CalcTextSize(b.glyph).x + 2 * style.FramePadding.x, b.separatorBefore);
  // The selector always counts as a group of its own and takes the last position.
  place(kLanguageSelectorWidth, true);
  return layout;
}

float rowStep() { return kToolButtonHeight + ImGui::GetStyle().ItemSpacing.y; }

// The bar grows by one rowStep for each extra row; for example, two rows give 50 + 40 +
// ItemSpacing.y.
void drawToolBarFor(const FrameState& state) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ToolBarLayout layout = layoutToolBar(viewport->Size.x);
  const float height = kToolBarHeight + static_cast<float>(layout.rows - 1) * rowStep();
  if (ImGui::BeginViewportSideBar("##maintoolbar", viewport, ImGuiDir_Up, height, kBarFlags)) {
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    // Separators are draw-list lines, not items; their window-relative tops are offset by the
    // window's screen origin.
    for (const ImVec2& at : layout.separators)
      drawList->AddLine(origin + at, origin + at + ImVec2(0, kToolButtonHeight),
                        ImGui::GetColorU32(ImGuiCol_Separator));
    for (std::size_t i = 0; i < std::size(kToolButtons); ++i) {
      const ToolButton& b = kToolButtons[i];
      ImGui::SetCursorPos(layout.positions[i]);
      // Inside BeginDisabled the button cannot return true, so a disabled button never requests
      // its action.
      ImGui::BeginDisabled(isDisabled(b.disabledWhen, state));
      const bool pressed = ImGui::Button(b.glyph, ImVec2(0, kToolButtonHeight));
      ImGui::EndDisabled();
      probeLastItem(std::string("toolbar/") + b.tooltip);
      // AllowWhenDisabled keeps the tooltip on disabled buttons, so they still show what they do.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", b.tooltip);
      if (pressed) request(b.code);
    }
    ImGui::SetCursorPos(layout.positions.back());
    drawLanguageSelector();
  }
  // End pairs with BeginViewportSideBar whether or not it returned true, as with ImGui::Begin.
  ImGui::End();
}

// How the last run ended, as the status bar shows it once the run flag drops: the local time
// at which this thread saw it end.
struct RunEnd {
  bool wasRunning = false;
  std::string at;
};
RunEnd& runEnd() {
  static RunEnd end;
  return end;
}

// Returns an empty string when localtime_r (POSIX) fails; the 16-byte buffer holds "HH:MM:SS" and
// its terminator.
std::string clockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

void drawStatusBar() {
  if (ImGui::BeginViewportSideBar("##MainStatusBar", ImGui::GetMainViewport(), ImGuiDir_Down,
                                  kStatusBarHeight, kBarFlags)) {
    ProjectData& data = ProjectData::instance();
    std::string eta = data.copyEta();
    while (!eta.empty() && (eta.back() == '\n' || eta.back() == '\r')) eta.pop_back();
    // A negative progress is drawn as 0.
    const float progress = std::max(0.0f, data.getProgress());
    const bool running = data.isRunning();
    RunEnd& end = runEnd();
    // While a run goes, the recorded end time is cleared; on the first frame that sees the flag
    // drop, the time is taken once, and later frames keep it because wasRunning is then false.
    if (running) {
      end = RunEnd{true, {}};
    } else if (end.wasRunning) {
      end = RunEnd{false, clockText()};
    }
    // A run's progress and estimate stay in the project data after it ends; once it has ended
    // they must not read as a run still under way.
    const bool ended = !running && (progress > 0.0f || !eta.empty());
    const bool complete = progress >= 1.0f;
    if (ended) {
      std::string text = complete ? "Finished" : "Ended early";
      if (!end.at.empty()) text += " at " + end.at;
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(text.c_str());
      ImGui::SameLine();
      ImGui::ProgressBar(complete ? 1.0f : progress, ImVec2(-FLT_MIN, 0),
                         complete ? "Done" : "Run ended");
    } else {
      if (!eta.empty()) {
        ImGui::TextUnformatted("ETA: ");
        ImGui::SameLine();
        ImGui::TextUnformatted(eta.c_str());
        ImGui::SameLine();
      }
      ImGui::ProgressBar(progress, ImVec2(-FLT_MIN, 0));
    }
  }
  ImGui::End();
}

namespace {

bool layoutFileExists() {
  // A null IniFilename means Dear ImGui keeps no layout file.
  const char* path = ImGui::GetIO().IniFilename;
  if (!path) return false;
  std::error_code
      error;  // an unreadable folder counts as no file: Dear ImGui could not read it either
  return std::filesystem::exists(path, error);
}

}  // namespace

// A borderless host window covers the viewport below the tool bar; its size is clamped to zero in
// a window shorter than panesTop.
void drawViewPanes() {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float top = panesTop();
  const ImVec2 pos = viewport->Pos + ImVec2(0, top);
  const ImVec2 size = ImMax(viewport->Size - ImVec2(0, top), ImVec2(0, 0));
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  // The zero padding is popped right after Begin, so only the host window gets it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  constexpr ImGuiWindowFlags hostFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("DockSpace", nullptr, hostFlags);
  ImGui::PopStyleVar();

  DockLayout& layout = DockLayout::main();
  if (flags().firstLayout) {
    // The default layout is built on the first frame when there is no layout file to restore or
    // the restored layout is empty.
    if (!layoutFileExists() || layout.empty()) layout.buildDefault();
    flags().firstLayout = false;
  }
  layout.draw(ImRect(pos, pos + size), kViews);
  ImGui::End();
}

// Uses the same layout function and viewport width as drawToolBarFor, so the panes start right
// below the bar; for example, two rows give 80 + 40 + ItemSpacing.y.
float panesTop() {
  const int rows = layoutToolBar(ImGui::GetMainViewport()->Size.x).rows;
  return kPanesTop + static_cast<float>(rows - 1) * rowStep();
}

int toolBarRows() { return layoutToolBar(ImGui::GetMainViewport()->Size.x).rows; }

void drawMainMenuBar() { drawMenuBar(readState()); }
void drawToolBar() { drawToolBarFor(readState()); }

// The bars record actions first, poll runs before the panes so the views see this frame's report
// phase, the dispatcher serves the codes recorded in this same frame, and focus requests follow
// once the layout has been drawn.
void drawMainFrame() {
  const FrameState state = readState();
  drawMenuBar(state);
  drawToolBarFor(state);
  drawStatusBar();
  ModelState::instance().poll();  // a run that has ended gets its formula built
  drawViewPanes();
  dispatchPendingAction();

  DockLayout& layout = DockLayout::main();
  if (flags().focusData && layout.selectView("Data")) flags().focusData = false;
  if (flags().focusBestFit && layout.selectView("Best Fit")) flags().focusBestFit = false;
}

void stopAction() {
  // Cleared before stopRun, which can wait for the engine thread's clean-up.
  pendingAction() = NoAction;
  RunContext::instance().stopRun();
}

// resetModelView is reset here along with the flags, the run end and the views.
void resetMainFrame() {
  flags() = FrameFlags{};
  runEnd() = RunEnd{};
  resetViews();
  resetModelView();
}

}  // namespace tessavar
