// tessavar project new|set|show: creates, edits and prints project files (.tvp) through the
// workbench's own reader and writer. A refused edit leaves the file as it was; a written file is
// replaced atomically.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_support.h"
#include "model/presets.h"
#include "project/settings.h"
#include "project/settings_ranges.h"

namespace tessavar {
namespace {

// One instance is bound by the options of all three subcommands; each callback reads only the
// fields its own subcommand fills.
struct ProjectOptions {
  std::string file;
  std::string data;
  std::string preset;  // empty: the defaults
  bool force = false;
  std::vector<std::string> assignments;
};

std::string damaged(const std::string& path) {
  return "project file is incomplete or damaged: " + path;
}

// The block and data file are taken by value, so a rejected assignment or range check throws
// before the Settings singleton is touched.
void saveProject(const std::string& path, const std::vector<std::string>& assignments,
                 SettingsBlock block, std::string dataFile) {
  // Every assignment is checked before anything is written.
  for (const auto& a : assignments) applyAssignment(block, dataFile, a);
  // A file the workbench would refuse to open is not written.
  if (const std::string problem = checkSettings(block); !problem.empty())
    throw CommandError("setting out of range: " + problem);
  // The singleton changes only after both checks pass; writeProjectFile writes what it holds.
  Settings& settings = Settings::instance();
  settings.setBlock(std::move(block));
  settings.setDataFile(std::move(dataFile));
  if (!settings.writeProjectFile(path)) throw CommandError("Could not save project: " + path);
}

void newProject(const ProjectOptions& o) {
  std::error_code ignored;
  // An error while checking existence counts as "does not exist" here.
  if (!o.force && std::filesystem::exists(o.file, ignored))
    throw CommandError("project file already exists (use --force to replace it): " + o.file);
  std::vector<std::string> assignments;
  // --data becomes the first assignment, so every --set is applied after it.
  if (!o.data.empty()) assignments.push_back("dataFile=" + o.data);
  assignments.insert(assignments.end(), o.assignments.begin(), o.assignments.end());
  // A default-constructed block holds the defaults; a preset replaces it as a whole.
  SettingsBlock block;
  if (!o.preset.empty()) {
    const model::Preset* preset = model::findPreset(o.preset);
    if (!preset)
      throw CommandError("unknown preset '" + o.preset + "' (" + model::presetNameList() + ")");
    block = model::presetBlock(*preset);
  }
  // The data file starts empty and is set only through a dataFile assignment.
  saveProject(o.file, assignments, std::move(block), std::string());
}

void setProject(const ProjectOptions& o) {
  // A damaged file is refused here, so set never rewrites a partly read project.
  if (!readProjectForCommand(o.file)) throw CommandError(damaged(o.file) + " (not changed)");
  const Settings& settings = Settings::instance();
  saveProject(o.file, o.assignments, settings.copyBlock(), settings.getDataFile());
}

void showProject(const ProjectOptions& o) {
  // Reads even an incomplete file, so what loaded can still be printed before the error is raised.
  const bool complete = readProjectForCommand(o.file);
  const Settings& settings = Settings::instance();
  const SettingsBlock block = settings.copyBlock();
  FloatJson shown = settingsToJson(block, settings.getDataFile());
  shown["names"] = settingNamesToJson(block);
  // Indent of 2, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
  writeOutput(shown.dump(2, ' ', false, FloatJson::error_handler_t::replace));
  // What the workbench would load is still shown, but the file is reported as damaged.
  if (!complete) throw CommandError(damaged(o.file) + " (shown as the workbench would load it)");
}

}  // namespace

void registerProjectCommand(CLI::App& app) {
  auto* project = app.add_subcommand("project", "Create, edit and print project files (.tvp)");
  project->require_subcommand(1);
  auto o = std::make_shared<ProjectOptions>();

  auto* create = project->add_subcommand("new", "Create a project file with the default settings");
  create->add_option("file", o->file, "Project file to create")->required();
  create->add_option("--data", o->data, "CSV data file of the project");
  create->add_option(
      "--preset", o->preset,
      "Start from a preset's settings instead of the defaults (" + model::presetNameList() + ")");
  // take_all keeps every value of every --set, and allow_extra_args lets one --set take several
  // FIELD=VALUE words.
  create->add_option("--set", o->assignments, "FIELD=VALUE, repeatable")
      ->take_all()
      ->allow_extra_args();
  create->add_flag("--force", o->force, "Replace an existing file");
  create->callback([o] { newProject(*o); });

  auto* set = project->add_subcommand("set", "Change settings of a project file");
  set->add_option("file", o->file, "Project file")->required();
  // set takes at least one assignment, as plain words after the file.
  set->add_option("assignments", o->assignments, "FIELD=VALUE ...")->required();
  set->callback([o] { setProject(*o); });

  auto* show = project->add_subcommand("show", "Print a project file as JSON");
  show->add_option("file", o->file, "Project file")->required();
  show->callback([o] { showProject(*o); });
}

}  // namespace tessavar
