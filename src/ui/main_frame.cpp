#include "ui/main_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/run_context.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/dispatcher.h"
#include "ui/dock_layout.h"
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
  bool running;
  bool noData;
  bool dirty;
};

bool isDisabled(Rule rule, const FrameState& s) {
  switch (rule) {
    case Rule::Never: return false;
    case Rule::Running: return s.running;
    case Rule::NotDirty: return !s.dirty;
    case Rule::RunningOrNoData: return s.running || s.noData;
    case Rule::NotRunning: return !s.running;
  }
  return false;
}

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
constexpr const char* kMenus[] = {"Project", "Data", "Settings", "Learn", "Help"};

struct ToolButton {
  const char* glyph;  // one glyph of the icon font
  const char* tooltip;
  PendingAction code;
  Rule disabledWhen;
  bool separatorBefore;  // a separator between this button's group and the previous one
};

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

constexpr DockView kViews[] = {
    {"Data", drawDataView},         {"Code", drawCodeView},         {"Last 5", drawLastFiveView},
    {"Boost", drawBoostView},       {"Best Fit", drawBestFitView},  {"Statistics", drawStatisticsView},
    {"Status", drawStatusView},
};

constexpr ImGuiWindowFlags kBarFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings;
constexpr float kToolButtonHeight = 40.0f;
constexpr float kLanguageSelectorWidth = 170.0f;

// Lives from frame to frame.
struct FrameFlags {
  bool firstLayout = true;
  bool focusData = true;
  bool focusBestFit = true;
};
FrameFlags& flags() {
  static FrameFlags f;
  return f;
}

void request(PendingAction code) { pendingAction() = code; }

void verticalSeparator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

FrameState readState() {
  ProjectData& data = ProjectData::instance();
  return FrameState{data.isRunning(), data.hasNoData(), Settings::instance().isDirty()};
}

void drawMenuBar(const FrameState& state) {
  if (!ImGui::BeginMainMenuBar()) return;
  for (const char* menu : kMenus) {
    const bool open = ImGui::BeginMenu(menu);
    probeLastItem(std::string("menu/") + menu);
    if (!open) continue;
    for (const MenuItem& item : kMenuItems) {
      if (std::string_view(item.menu) != menu) continue;
      if (ImGui::MenuItem(item.label, item.shortcut, false, !isDisabled(item.disabledWhen, state))) request(item.code);
      probeLastItem(std::string(menu) + "/" + item.label);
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
  const int shown = std::max(0, languageIndex(data.getSelectedLanguage()));
  ImGui::BeginChild("##maintoolbar##code##child", ImVec2(kLanguageSelectorWidth, 0), false,
                    ImGuiWindowFlags_NoScrollbar);
  ImGui::Dummy(ImVec2(kLanguageSelectorWidth, 1));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Code");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool open = ImGui::BeginCombo("##maintoolbar##code##combo", kLanguageLabels[static_cast<std::size_t>(shown)].data(),
                                      ImGuiComboFlags_PopupAlignLeft);
  probeLastItem("toolbar/Code");
  if (open) {
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
      const bool selected = static_cast<int>(i) == shown;
      if (ImGui::Selectable(kLanguageLabels[i].data(), selected)) data.setSelectedLanguage(kAllLanguages[i]);
      probeLastItem(std::string("Code/") + kLanguageLabels[i].data());
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndChild();
}

void drawToolBarFor(const FrameState& state) {
  if (ImGui::BeginViewportSideBar("##maintoolbar", ImGui::GetMainViewport(), ImGuiDir_Up, kToolBarHeight, kBarFlags)) {
    bool first = true;
    for (const ToolButton& b : kToolButtons) {
      if (b.separatorBefore) verticalSeparator();
      else if (!first) ImGui::SameLine();
      first = false;
      ImGui::BeginDisabled(isDisabled(b.disabledWhen, state));
      const bool pressed = ImGui::Button(b.glyph, ImVec2(0, kToolButtonHeight));
      ImGui::EndDisabled();
      probeLastItem(std::string("toolbar/") + b.tooltip);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", b.tooltip);
      if (pressed) request(b.code);
    }
    verticalSeparator();
    drawLanguageSelector();
  }
  ImGui::End();
}

}  // namespace

void drawStatusBar() {
  if (ImGui::BeginViewportSideBar("##MainStatusBar", ImGui::GetMainViewport(), ImGuiDir_Down, kStatusBarHeight, kBarFlags)) {
    ProjectData& data = ProjectData::instance();
    std::string eta = data.copyEta();
    while (!eta.empty() && (eta.back() == '\n' || eta.back() == '\r')) eta.pop_back();
    const float progress = data.getProgress();
    if (!eta.empty()) {
      ImGui::TextUnformatted("ETA: ");
      ImGui::SameLine();
      ImGui::TextUnformatted(eta.c_str());
      ImGui::SameLine();
    }
    ImGui::ProgressBar(progress >= 0.0f ? progress : 0.0f, ImVec2(-FLT_MIN, 0));
  }
  ImGui::End();
}

namespace {

bool layoutFileExists() {
  const char* path = ImGui::GetIO().IniFilename;
  if (!path) return false;
  std::error_code error;  // an unreadable folder counts as no file: Dear ImGui could not read it either
  return std::filesystem::exists(path, error);
}

}  // namespace

void drawViewPanes() {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 pos = viewport->Pos + ImVec2(0, kPanesTop);
  const ImVec2 size = ImMax(viewport->Size - ImVec2(0, kPanesTop), ImVec2(0, 0));
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  constexpr ImGuiWindowFlags hostFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("DockSpace", nullptr, hostFlags);
  ImGui::PopStyleVar();

  DockLayout& layout = DockLayout::main();
  if (flags().firstLayout) {
    if (!layoutFileExists() || layout.empty()) layout.buildDefault();
    flags().firstLayout = false;
  }
  layout.draw(ImRect(pos, pos + size), kViews);
  ImGui::End();
}

void drawMainMenuBar() { drawMenuBar(readState()); }
void drawToolBar() { drawToolBarFor(readState()); }

void drawMainFrame() {
  const FrameState state = readState();
  drawMenuBar(state);
  drawToolBarFor(state);
  drawStatusBar();
  drawViewPanes();
  dispatchPendingAction();

  DockLayout& layout = DockLayout::main();
  if (flags().focusData && layout.selectView("Data")) flags().focusData = false;
  if (flags().focusBestFit && layout.selectView("Best Fit")) flags().focusBestFit = false;
}

void stopAction() {
  pendingAction() = NoAction;
  RunContext::instance().stopRun();
}

void resetMainFrame() { flags() = FrameFlags{}; }

}  // namespace tessavar
