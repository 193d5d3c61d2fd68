#include "ui/project_flows.h"

#include <imgui.h>

#include <filesystem>
#include <system_error>

#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/presets.h"
#include "project/app_paths.h"
#include "project/project_data.h"
#include "project/recent_files.h"
#include "project/settings.h"
#include "ui/dialog_common.h"
#include "ui/file_dialog.h"
#include "ui/model_state.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace fs = std::filesystem;
namespace {

const ImVec2 kFileDialogMin(800, 600);

void importData(const std::string& path) {
  try {
    RunContext::instance().startImport(path);
  } catch (const std::system_error& error) {
    ProjectData::instance().addLog(std::string("Could not start the import: ") + error.what());
  }
}

std::string absolutePath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void rememberFolderOf(const std::string& path) {
  saveLastFolder(fs::path(absolutePath(path)).parent_path().string());
}

// The Open flow went on without saving: the reset waits for an accepted project file.
bool& openDiscardsProject() {
  static bool discard = false;
  return discard;
}

}  // namespace

std::string fileDialogStartFolder() {
  const std::string last = loadLastFolder();
  return last.empty() ? profileFolder() : last;
}

std::string windowTitle() {
  std::string title = kProductTitle;
  const std::string& path = currentProjectPath();
  if (!path.empty()) title += " - " + fs::path(path).filename().string();
  if (Settings::instance().isDirty()) title += " *";
  return title;
}

std::string& newProjectPreset() {
  static std::string preset;
  return preset;
}

void drawNewProjectFlow() {
  Settings& settings = Settings::instance();
  if (!settings.isDirty()) {
    settings.resetToDefaults();
    if (const model::Preset* preset = model::findPreset(newProjectPreset())) {
      settings.setBlock(model::presetBlock(*preset));
      settings.setDirty(false);  // a new project, as New leaves it
    }
    newProjectPreset().clear();
    ModelState::instance().discard();  // before the reset, so that no line of it follows
    ProjectData::instance().reset();
    currentProjectPath().clear();
    pendingAction() = NoAction;
    return;
  }
  switch (askToSave("New Dialog Warning")) {
    case DialogAnswer::Ok:
      pendingAction() =
          SaveProjectAction;  // New is dropped; the user chooses it again after saving
      newProjectPreset().clear();
      break;
    case DialogAnswer::Cancel:
      settings.setDirty(false);  // New stays pending and resets the project next frame
      break;
    case DialogAnswer::Back:
      pendingAction() = NoAction;
      newProjectPreset().clear();
      break;
    case DialogAnswer::None:
      break;
  }
}

bool openProject(const std::string& path) {
  Settings& settings = Settings::instance();
  std::string why;
  // An accepted file replaces every setting it stores, so a project the user chose not to save
  // needs no reset of its own before it.
  const ProjectReadResult result = settings.readProjectFileChecked(path, &why);
  if (result == ProjectReadResult::Refused) {
    // Nothing was taken from the file: the project, its data and its results stay.
    ProjectData::instance().addLog("Could not open project: " + path +
                                   (why.empty() ? "" : " (" + why + ")"));
    return false;
  }
  RecentFiles::instance().addRecent(path);
  currentProjectPath() = absolutePath(path);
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
  ModelState::instance().discard();
  ProjectData::instance().reset();
  importData(settings.getDataFile());
  if (result == ProjectReadResult::Short)
    ProjectData::instance().addLog("Could not open project: " + path);
  return true;
}

void drawOpenProjectFlow() {
  FileDialog& dialog = FileDialog::instance();
  if (!dialog.isOpen()) {
    openDiscardsProject() = false;
    dialog.open(kFileDialogKey, "Open Project", ".tvp", fileDialogStartFolder(), kFileDialogModal);
  }
  if (Settings::instance().isDirty() && !openDiscardsProject()) {
    switch (askToSave("Open Dialog Warning")) {
      case DialogAnswer::Ok:
        dialog.close();
        pendingAction() = SaveProjectAction;
        break;
      case DialogAnswer::Cancel:
        openDiscardsProject() = true;  // the file dialog follows on the next frame
        break;
      case DialogAnswer::Back:
        dialog.close();
        pendingAction() = NoAction;
        break;
      case DialogAnswer::None:
        break;
    }
    return;
  }
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin,
                     ImVec2(850, 650))) {
    if (dialog.isOk()) {
      const std::string path = dialog.filePathName();
      rememberFolderOf(path);
      openProject(path);
    }
    pendingAction() = NoAction;
    dialog.close();
    openDiscardsProject() = false;
  }
}

void saveProjectAs(const std::string& path) {
  RecentFiles::instance().addRecent(path);
  if (!Settings::instance().writeProjectFile(path)) {
    ProjectData::instance().addLog("Could not save project: " + path);  // stays dirty
    return;
  }
  currentProjectPath() = absolutePath(path);
}

void drawSaveProjectFlow() {
  FileDialog& dialog = FileDialog::instance();
  if (!dialog.isOpen()) {
    const std::string& current = currentProjectPath();
    const std::string folder =
        current.empty() ? fileDialogStartFolder() : fs::path(current).parent_path().string();
    const std::string name =
        current.empty() ? std::string() : fs::path(current).filename().string();
    dialog.open(kFileDialogKey, "Save Project", ".tvp", folder,
                kFileDialogModal | kFileDialogConfirmOverwrite, name);
  }
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin,
                     ImVec2(800, 650))) {
    if (dialog.isOk()) {
      const std::string path = dialog.filePathName();
      rememberFolderOf(path);
      saveProjectAs(path);
    }
    pendingAction() = NoAction;
    dialog.close();
  }
}

void drawImportDataFlow() {
  FileDialog& dialog = FileDialog::instance();
  dialog.open(kFileDialogKey, "Import Data", ".csv", fileDialogStartFolder(), kFileDialogModal);
  if (dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin,
                     ImVec2(800, 650))) {
    if (dialog.isOk()) {
      const std::string path = dialog.filePathName();
      rememberFolderOf(path);
      importData(path);  // the import makes it the project's data file once its rows are in
    }
    pendingAction() = NoAction;
    dialog.close();
  }
}

void drawRecentProjectItems() {
  std::string chosen;
  const RecentFiles& recent = RecentFiles::instance();
  bool any = false;
  for (std::size_t slot = 0; slot < RecentFiles::kSlots; ++slot) {
    const std::string path = recent.getSlot(slot);
    if (path.empty()) continue;
    any = true;
    ImGui::PushID(static_cast<int>(slot));
    if (ImGui::MenuItem(path.c_str())) chosen = path;
    probeLastItem("Recent/" + path);
    ImGui::PopID();
  }
  if (!any) {
    ImGui::MenuItem("(none)", nullptr, false, false);
    probeLastItem("Recent/(none)");
  }
  if (!chosen.empty()) openProject(chosen);
}

void serveStartAction() {
  pendingAction() = NoAction;
  // The last run's formula and any build of it end before the new run's log begins.
  ModelState& model = ModelState::instance();
  model.discard();
  if (startAction()) model.watchRun();
}

}  // namespace tessavar
