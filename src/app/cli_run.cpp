// tessavar run FILE.tvp: runs a project to a formula without a window, through the same Start
// action and engine the window uses, then the formula layer. Log lines go to standard error as
// they are added; the boosted model and then the chosen formula go to standard output at the
// end.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/cli_run_output.h"
#include "data/csv_reader.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/model_builder.h"
#include "model/run_outputs.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

struct RunOptions {
  std::string project;
  std::string data;
  std::optional<std::uint64_t> seed;
  std::string device = "auto";
  int threads = 0;
  std::string out;
  std::string language = "python";
};

std::optional<OutputLanguage> parseLanguage(const std::string& name) {
  static const std::map<std::string, OutputLanguage> names = {{"infix", OutputLanguage::Infix},
                                                              {"c", OutputLanguage::C},
                                                              {"python", OutputLanguage::Python},
                                                              {"r", OutputLanguage::R},
                                                              {"latex", OutputLanguage::Latex}};
  const auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// A relative data path is tried as given, then beside the project file.
std::string locateData(const std::string& path, const std::string& project) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty() || fs::path(path).is_absolute() || fs::exists(path, ec)) return path;
  const fs::path beside = fs::path(project).parent_path() / path;
  return fs::exists(beside, ec) ? beside.string() : path;
}

int runProject(const RunOptions& options) {
  const auto language = parseLanguage(options.language);
  if (!language) {
    std::fprintf(stderr, "tessavar: unknown language '%s'\n", options.language.c_str());
    return kExitBadInput;
  }
  Settings& settings = Settings::instance();
  std::string why;
  if (settings.readProjectFileChecked(options.project, &why) != ProjectReadResult::Complete) {
    if (!why.empty()) why = " (" + why + ")";
    std::fprintf(stderr, "tessavar: cannot read project file '%s'%s\n", options.project.c_str(),
                 why.c_str());
    return kExitBadInput;
  }
  const std::string dataPath =
      locateData(options.data.empty() ? settings.getDataFile() : options.data, options.project);
  if (dataPath.empty()) {
    std::fprintf(stderr, "tessavar: the project names no data file; give one with --data\n");
    return kExitBadInput;
  }
  if (!prepareOutFolder(options.out)) return kExitBadInput;
  if (std::string error = configureRunDevice(options.device, options.threads); !error.empty()) {
    std::fprintf(stderr, "tessavar: %s\n", error.c_str());
    return kExitBadInput;
  }
  if (options.seed) seedGenerator(*options.seed);

  // From here on Ctrl+C asks the run to stop instead of ending the process.
  InterruptScope interrupts;
  LogPrinter printer(isatty(STDERR_FILENO) != 0);

  ProjectData& project = ProjectData::instance();
  settings.setDataFile(dataPath);
  CsvData data;
  if (!readRunData(dataPath, printer, data)) return kExitBadInput;
  {
    RunContext& context = RunContext::instance();
    std::unique_lock guard(context.importLock);
    publishData(std::move(data.columnNames), std::move(data.rows), data.droppedRows);
  }
  // publishData's two lines, oldest first: the import summary and "Data Loaded - ...".
  const auto importLines = project.copyLog();
  for (std::size_t i = std::min<std::size_t>(2, importLines.size()); i-- > 0;)
    printer.add(importLines[i]);
  printer.flush(false);

  const model::RunSession session = model::runToFormula(commandRunHooks(printer));
  const model::ModelReport& report = session.report;

  const std::string model = project.copyBoostCode(*language);
  std::fputs(model.c_str(), stdout);
  if (!model.empty() && model.back() != '\n') std::fputc('\n', stdout);
  if (const std::string formula = chosenFormulaText(report); !formula.empty())
    std::fprintf(stdout, "\n%s", formula.c_str());
  std::fflush(stdout);

  if (!writeOutFolder(options.out, printer.history(), session)) return 1;
  return session.failed ? 1 : 0;
}

}  // namespace

void registerRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run a project to a formula without the window");
  run->add_option("project", options->project, "Project file (.tvp)")->required();
  run->add_option("--data", options->data, "CSV data file (default: the project's data file)");
  run->add_option("--seed", options->seed,
                  "Seed of the random source: the same seed on the same machine repeats the run");
  run->add_option("--device", options->device, "Compute device")
      ->check(CLI::IsMember({"auto", "cpu", "cuda"}));
  run->add_option("--threads", options->threads, "Processor threads (default: all)")
      ->check(CLI::Range(1, 1024));
  run->add_option("--out", options->out,
                  "Folder for the formula, the front, the code texts, runnable models, "
                  "statistics, best fit and log");
  run->add_option("--language", options->language, "Language of the printed model")
      ->check(CLI::IsMember({"infix", "c", "python", "r", "latex"}));
  run->callback([options] { throw CLI::RuntimeError(runProject(*options)); });
}

}  // namespace tessavar
