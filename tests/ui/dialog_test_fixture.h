#pragma once
// Fixture of the dialog tests: a headless interface whose frames run the dispatcher, with the
// shared state (settings, project data, recent projects, file dialog) at its start values.
#include <gtest/gtest.h>

#include <string>

#include "imgui_test_context.h"
#include "project/project_data.h"
#include "project/recent_files.h"
#include "project/settings.h"
#include "ui/dispatcher.h"
#include "ui/file_dialog.h"
#include "ui/ui_state.h"

namespace tessavar::testing {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSharedState();
    ui.setDraw([] { dispatchPendingAction(); });
  }
  void TearDown() override {
    FileDialog::instance().close();
    resetSharedState();
  }

  static void resetSharedState() {
    Settings::instance().resetToDefaults();
    ProjectData::instance().reset();
    const char* const noDevices[4] = {nullptr, nullptr, nullptr, nullptr};
    ProjectData::instance().setGpuNames(noDevices);
    ProjectData::instance().setRunning(false);
    RecentFiles::instance().clear();
    pendingAction() = NoAction;
    currentProjectPath().clear();
  }

  // Puts an action up and lets its pop-up appear and settle.
  void show(PendingAction action) {
    pendingAction() = action;
    ui.step(3);
  }

  // Ctrl+click on a slider or input turns it into a text field; the text replaces its value.
  void typeInto(const std::string& widget, const char* text) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    ASSERT_TRUE(ui.clickWidget(widget)) << widget;
    io.KeyCtrl = false;
    ui.pressKey(SDL_SCANCODE_A, true);  // select all: the field may keep its old text
    ui.typeText(text);
    ui.pressKey(SDL_SCANCODE_RETURN);
  }

  void click(const std::string& widget) { ASSERT_TRUE(ui.clickWidget(widget)) << widget; }

  bool logContains(const std::string& line) const {
    for (const std::string& entry : ProjectData::instance().copyLog())
      if (entry == line) return true;
    return false;
  }

  ImGuiTestContext ui;
};

}  // namespace tessavar::testing
