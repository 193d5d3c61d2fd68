// tessavar fit DATA.csv: one command from a table to a formula. The project is built in memory
// from a preset (and --set changes), run by the same engine as `tessavar run`, and the chosen
// formula printed with its R^2; --out writes what `tessavar run --out` writes, --save-project the
// project used.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_run_output.h"
#include "data/csv_reader.h"
#include "model/fit.h"
#include "model/presets.h"
#include "model/run_session.h"
#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;

struct FitCommandOptions {
  std::string data;
  std::vector<std::string> targets;
  std::string preset = "balanced";
  std::vector<std::string> set;
  std::optional<std::uint64_t> seed;
  int threads = 0;
  std::optional<double> timeLimit;
  std::string out;
  std::string saveProject;
};

int refuse(const std::string& message) {
  std::fprintf(stderr, "tessavar: %s\n", message.c_str());
  return kExitBadInput;
}

// Writes the table in the fit's column order (inputs, then targets) for a saved project whose
// targets are not the data file's last columns. Values in the shortest form that reads back.
bool writeTable(const std::string& path, const std::vector<std::string>& names, const Rows& rows) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (std::size_t j = 0; j < names.size(); ++j) out << (j ? "," : "") << names[j];
    out << "\n";
    char text[32];
    for (const auto& row : rows) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(row[j]));
        out << (j ? "," : "") << text;
      }
      out << "\n";
    }
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

// The project of the fit, as the workbench opens it. Settings hold the fit's settings and data
// file after fitTableRun.
bool saveProject(const std::string& path, const std::vector<std::string>& names, const Rows& rows,
                 bool reordered) {
  Settings& settings = Settings::instance();
  if (reordered) {
    // The project's targets are the last columns of its data file: a copy in that order.
    const std::string table = fs::path(path).replace_extension(".csv").string();
    if (!writeTable(table, names, rows)) {
      std::fprintf(stderr, "tessavar: Could not save data: %s\n", table.c_str());
      return false;
    }
    settings.setDataFile(fs::absolute(table).lexically_normal().string());
  }
  if (!settings.writeProjectFile(path)) {
    std::fprintf(stderr, "tessavar: Could not save project: %s\n", path.c_str());
    return false;
  }
  return true;
}

int fitData(const FitCommandOptions& options) {
  // Everything that can be checked before the data are read.
  if (!model::findPreset(options.preset))
    return refuse("unknown preset '" + options.preset + "' (" + model::presetNameList() + ")");
  if (!options.saveProject.empty()) {
    const fs::path parent = fs::absolute(options.saveProject).parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
      return refuse("no folder for the project file: " + parent.string());
  }
  if (!prepareOutFolder(options.out)) return kExitBadInput;

  InterruptScope interrupts;
  LogPrinter printer(isatty(STDERR_FILENO) != 0);
  CsvData csv;
  if (!readRunData(options.data, printer, csv)) return kExitBadInput;

  model::FitData data;
  data.columns = csv.columnNames;
  data.rowCount = csv.rows.size();
  data.values.reserve(data.rowCount * data.columns.size());
  for (const auto& row : csv.rows) data.values.insert(data.values.end(), row.begin(), row.end());
  for (const std::string& name : options.targets) {
    int found = -1;
    for (std::size_t j = 0; j < data.columns.size() && found < 0; ++j)
      if (data.columns[j] == name) found = static_cast<int>(j);
    if (found < 0) {
      printer.flush(false);
      return refuse("no column named '" + name + "' in " + options.data);
    }
    data.targets.push_back(found);
  }
  // The targets are the file's last columns in their order: the data file serves the project.
  bool reordered = false;
  for (std::size_t i = 0; i < data.targets.size(); ++i)
    reordered = reordered || static_cast<std::size_t>(data.targets[i]) !=
                                 data.columns.size() - data.targets.size() + i;

  model::FitOptions fit;
  fit.preset = options.preset;
  fit.set = options.set;
  fit.seed = options.seed;
  fit.threads = options.threads;
  fit.timeLimit = options.timeLimit;
  const model::RunHooks hooks = commandRunHooks(printer);
  fit.log = hooks.line;
  fit.stopRequested = hooks.stop;
  model::FitRunExtras extras;
  extras.dataFile = fs::absolute(options.data).lexically_normal().string();
  extras.droppedRows = csv.droppedRows;
  extras.poll = hooks.poll;
  model::FitRun run;
  try {
    run = model::fitTableRun(data, fit, extras);
  } catch (const model::FitError& e) {
    printer.flush(false);
    return refuse(e.what());
  }
  printer.flush(false);

  if (const std::string formula = chosenFormulaText(run.session.report); !formula.empty())
    std::fputs(formula.c_str(), stdout);
  std::fflush(stdout);

  bool written = writeOutFolder(options.out, printer.history(), run.session);
  if (!options.saveProject.empty()) {
    Rows rows;
    std::vector<std::string> names;
    if (reordered) {
      const ProjectData& project = ProjectData::instance();
      rows = project.copyRows();
      names = project.copyColumnNames();
    }
    written = saveProject(options.saveProject, names, rows, reordered) && written;
  }
  return (!written || run.session.failed) ? 1 : 0;
}

}  // namespace

void registerFitCommand(CLI::App& app) {
  auto options = std::make_shared<FitCommandOptions>();
  CLI::App* fit = app.add_subcommand("fit", "Fit a formula to a CSV table with a preset");
  fit->add_option("data", options->data, "CSV data file")->required();
  // One name per --target, so that the data file may follow it.
  fit->add_option("--target", options->targets,
                  "Column to fit, by name; repeat it for several (default: the last column)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string presets;
  for (const model::Preset& p : model::presets())
    presets += "\n  " + std::string(p.name) + ": " + std::string(p.purpose);
  fit->add_option("--preset", options->preset,
                  "Settings to start from (default: balanced):" + presets);
  fit->add_option("--set", options->set, "FIELD=VALUE over the preset, repeatable")
      ->take_all()
      ->allow_extra_args();
  fit->add_option("--seed", options->seed,
                  "Seed of the random source: the same seed on the same machine repeats the fit");
  fit->add_option("--threads", options->threads, "Processor threads (default: all)")
      ->check(CLI::Range(1, 1024));
  fit->add_option("--time-limit", options->timeLimit,
                  "Seconds of evolution: the run stops there and its results are still written")
      ->check(CLI::PositiveNumber);
  fit->add_option("--out", options->out,
                  "Folder for the formula, the front, the code texts, runnable models, "
                  "statistics, best fit and log (as `tessavar run --out`)");
  fit->add_option("--save-project", options->saveProject,
                  "Write the project used (.tvp), for the workbench to open");
  fit->callback([options] { throw CLI::RuntimeError(fitData(*options)); });
}

}  // namespace tessavar
