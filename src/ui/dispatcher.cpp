#include "ui/dispatcher.h"

#include <imgui.h>

#include "project/project_data.h"
#include "project/settings.h"
#include "ui/automation_hooks.h"
#include "ui/dummy_values_dialog.h"
#include "ui/help_about.h"
#include "ui/main_frame.h"
#include "ui/model_view.h"
#include "ui/project_flows.h"
#include "ui/settings_dialogs.h"
#include "ui/ui_state.h"

namespace tessavar {
namespace {

// Key index of a letter. The platform back end indexes keys by scan code, where A..Z are
// consecutive; ImGuiKey_A tells where they start (SDL's A when the map is not filled in).
int letterKey(char letter) {
  const int a = ImGui::GetIO().KeyMap[ImGuiKey_A];
  return (a >= 0 ? a : 4) + (letter - 'A');
}

bool ctrlPressed(char letter) {
  return ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(letterKey(letter), true);
}

// The shortcuts in the order they are tested; the first that matches wins.
PendingAction shortcutAction() {
  const bool running = ProjectData::instance().isRunning();
  if (ctrlPressed('N') && !running) return NewProjectAction;
  if (ctrlPressed('O') && !running) return OpenProjectAction;
  if (ctrlPressed('S') && Settings::instance().isDirty()) return SaveProjectAction;
  if (ctrlPressed('M') && !running) return ImportDataAction;
  return NoAction;
}

}  // namespace

void dispatchPendingAction() {
  serveAutomationHooks();
  collectHelpViewers();
  PendingAction& pending = pendingAction();
  if (pending == NoAction) {
    pending = shortcutAction();
    if (pending == NoAction) return;
  }
  switch (pending) {
    case AboutAction: drawAboutWindow(); break;
    case ShowHelpAction: showHelp(); break;
    case PopulationAction: drawPopulationDialog(); break;
    case OptimizeAction: drawOptimizeDialog(); break;
    case FunctionsAction: drawFunctionsDialog(); break;
    case HardwareAction: drawHardwareDialog(); break;
    case MetricsAction: drawMetricsDialog(); break;
    case BoostingAction: drawBoostingDialog(); break;
    case FeaturesAction: drawFeaturesDialog(); break;
    case DummyValuesAction: drawDummyValuesDialog(); break;
    case ImportDataAction: drawImportDataFlow(); break;
    case NewProjectAction: drawNewProjectFlow(); break;
    case OpenProjectAction: drawOpenProjectFlow(); break;
    case SaveProjectAction: drawSaveProjectFlow(); break;
    case StartAction: serveStartAction(); break;
    case StopAction: stopAction(); break;
    case ExportModelAction: drawModelExportFlow(); break;
    default: pending = NoAction; break;  // not an action code: drop it so shortcuts work again
  }
}

}  // namespace tessavar
