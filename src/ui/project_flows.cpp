#include "ui/project_flows.h"

#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/run_context.h"
#include "engine/run_control.h"
#include "project/app_paths.h"
#include "project/project_data.h"
#include "project/recent_files.h"
#include "project/settings.h"
#include "ui/dialog_common.h"
#include "ui/file_dialog.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace fs = std::filesystem;
namespace {

const ImVec2 kFileDialogMin(800, 600);

// The unsaved-changes question of New and Open.
DialogAnswer askToSave(const char* title) {
  prepareDialogWindow(ImVec2(400, 200), ImVec2(800, 400));
  ImGui::OpenPopup(title);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoCollapse)) return DialogAnswer::None;
  ImGui::TextUnformatted("Do you want to save current project?");
  DialogAnswer answer = okCancelButtons(title);
  if (answer != DialogAnswer::None) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return answer;
}

void importData(const std::string& path) {
  try {
    RunContext::instance().startImport(path);
  } catch (const std::system_error& error) {
    ProjectData::instance().addLog(std::string("Could not start the import: ") + error.what());
  }
}

}  // namespace

void drawNewProjectFlow() {
  Settings& settings = Settings::instance();
  if (!settings.isDirty()) {
    settings.resetToDefaults();
    ProjectData::instance().reset();
    pendingAction() = NoAction;
    return;
  }
  switch (askToSave("New Dialog Warning")) {
    case DialogAnswer::Ok:
      pendingAction() = SaveProjectAction;  // New is dropped; the user chooses it again after saving
      break;
    case DialogAnswer::Cancel:
      settings.setDirty(false);  // New stays pending and resets the project next frame
      break;
    case DialogAnswer::None:
      break;
  }
}

void openProject(const std::string& path) {
  RecentFiles::instance().addRecent(path);
  if (!std::ifstream(path, std::ios::binary).is_open()) {
    // Nothing was read: keep the current project, its data and its results.
    ProjectData::instance().addLog("Could not open project: " + path);
    return;
  }
  Settings& settings = Settings::instance();
  const bool complete = settings.readProjectFile(path);
  // A relative data path (as the bundled examples have) means the file beside the project.
  // It is kept absolute from here on, so the project still finds its data when saved elsewhere.
  const std::string dataFile = settings.getDataFile();
  const fs::path beside = fs::path(path).parent_path() / dataFile;
  std::error_code error;
  if (!dataFile.empty() && fs::path(dataFile).is_relative() && !fs::exists(dataFile, error) &&
      fs::exists(beside, error)) {
    settings.setDataFile(fs::absolute(beside, error).lexically_normal().string());
    settings.setDirty(false);
  }
  ProjectData::instance().reset();
  importData(settings.getDataFile());
  if (!complete) ProjectData::instance().addLog("Could not open project: " + path);
}

void drawOpenProjectFlow() {
  FileDialog& dialog = FileDialog::instance();
  dialog.open(kFileDialogKey, "Open Project", ".tvp", profileFolder(), kFileDialogModal);
  if (Settings::instance().isDirty()) {
    switch (askToSave("Open Dialog Warning")) {
      case DialogAnswer::Ok:
        dialog.close();
        pendingAction() = SaveProjectAction;
        break;
      case DialogAnswer::Cancel:
        Settings::instance().resetToDefaults();
        ProjectData::instance().reset();
        break;
      case DialogAnswer::None:
        break;
    }
    return;
  }
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin, ImVec2(850, 650))) {
    if (dialog.isOk()) openProject(dialog.filePathName());
    pendingAction() = NoAction;
    dialog.close();
  }
}

void saveProjectAs(const std::string& path) {
  RecentFiles::instance().addRecent(path);
  if (!Settings::instance().writeProjectFile(path)) {
    ProjectData::instance().addLog("Could not save project: " + path);  // stays dirty
  }
}

void drawSaveProjectFlow() {
  FileDialog& dialog = FileDialog::instance();
  dialog.open(kFileDialogKey, "Save Project", ".tvp", profileFolder(),
              kFileDialogModal | kFileDialogConfirmOverwrite);
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin, ImVec2(800, 650))) {
    if (dialog.isOk()) saveProjectAs(dialog.filePathName());
    pendingAction() = NoAction;
    dialog.close();
  }
}

void drawImportDataFlow() {
  FileDialog& dialog = FileDialog::instance();
  dialog.open(kFileDialogKey, "Import Data", ".csv", profileFolder(), kFileDialogModal);
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin, ImVec2(800, 650))) {
    if (dialog.isOk()) {
      const std::string path = dialog.filePathName();
      Settings::instance().setDataFile(path);
      importData(path);
    }
    pendingAction() = NoAction;
    dialog.close();
  }
}

void drawRecentProjectItems() {
  std::string chosen;
  const RecentFiles& recent = RecentFiles::instance();
  for (std::size_t slot = 0; slot < RecentFiles::kSlots; ++slot) {
    const std::string path = recent.getSlot(slot);
    if (path.empty()) continue;
    ImGui::PushID(static_cast<int>(slot));
    if (ImGui::MenuItem(path.c_str())) chosen = path;
    probeLastItem("Recent/" + path);
    ImGui::PopID();
  }
  if (!chosen.empty()) openProject(chosen);
}

void serveStartAction() {
  pendingAction() = NoAction;
  startAction();
}

}  // namespace tessavar
