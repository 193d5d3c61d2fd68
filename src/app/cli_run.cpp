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
#include "gpu/native_engine.h"
#include "model/model_builder.h"
#include "model/run_outputs.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

volatile std::sig_atomic_t interrupted = 0;
// Ctrl+C while the formula layer works: it keeps the forms it has reached and ends.
std::atomic<bool> stopFormulas{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
extern "C" void onInterrupt(int) {
  interrupted = 1;
  stopFormulas.store(true);
}

struct RunOptions {
  std::string project;
  std::string data;
  std::optional<std::uint64_t> seed;
  std::string device = "auto";
  int threads = 0;
  std::string native;  // empty: TESSAVAR_NATIVE or auto
  std::string out;
  std::string language = "python";
};

// Lines reach the terminal in the order they were logged; the engine thread only queues them.
class LogPrinter {
 public:
  explicit LogPrinter(bool terminal) : terminal(terminal) {}

  void add(const std::string& line) {
    std::lock_guard guard(lock);
    pending.push_back(line);
  }

  // Prints queued lines (above the progress bar when there is one) and redraws the bar.
  void flush(bool drawBar) {
    std::deque<std::string> lines;
    {
      std::lock_guard guard(lock);
      lines.swap(pending);
    }
    const auto now = std::chrono::steady_clock::now();
    const bool redraw =
        terminal && drawBar &&
        (!lines.empty() || !barShown || now - lastDraw > std::chrono::milliseconds(100));
    if (lines.empty() && !redraw && (barShown == drawBar || !terminal)) return;
    if (terminal && barShown) std::fputs("\r\033[K", stderr);
    for (const std::string& line : lines) {
      std::fprintf(stderr, "%s\n", line.c_str());
      all.push_back(line);
    }
    barShown = false;
    if (terminal && drawBar) {
      drawProgress();
      barShown = true;
      lastDraw = now;
    }
    std::fflush(stderr);
  }

  const std::vector<std::string>& history() const { return all; }

 private:
  void drawProgress() {
    const float progress = std::clamp(ProjectData::instance().getProgress(), 0.0f, 1.0f);
    std::string eta = ProjectData::instance().copyEta();
    while (!eta.empty() && (eta.back() == '\n' || eta.back() == '\r')) eta.pop_back();
    constexpr int width = 30;
    const int filled = static_cast<int>(progress * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '-');
    std::fprintf(stderr, "\r\033[K[%s] %3d%%%s%s", bar.c_str(), static_cast<int>(progress * 100),
                 eta.empty() ? "" : "  finishes ", eta.c_str());
  }

  bool terminal;
  bool barShown = false;
  std::chrono::steady_clock::time_point lastDraw;
  std::mutex lock;  // guards pending
  std::deque<std::string> pending;
  std::vector<std::string> all;  // main thread only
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
  if (!options.out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec || !std::filesystem::is_directory(options.out)) {
      std::fprintf(stderr, "tessavar: cannot create output folder '%s'\n", options.out.c_str());
      return kExitBadInput;
    }
  }
  if (std::string error = configureRunDevice(options.device, options.threads); !error.empty()) {
    std::fprintf(stderr, "tessavar: %s\n", error.c_str());
    return kExitBadInput;
  }
  if (!options.native.empty())
    processor::setNativeMode(
        processor::parseNativeMode(options.native).value_or(processor::NativeMode::Auto));
  if (options.seed) seedGenerator(*options.seed);

  // From here on Ctrl+C asks the run to stop instead of ending the process.
  interrupted = 0;
  stopFormulas = false;
  struct InterruptGuard {
    void (*previous)(int) = std::signal(SIGINT, onInterrupt);
    ~InterruptGuard() { std::signal(SIGINT, previous); }
  } interruptGuard;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  LogPrinter printer(terminal);

  // Import exactly as the workbench's worker does, but on this thread.
  ProjectData& project = ProjectData::instance();
  settings.setDataFile(dataPath);
  CsvData data;
  const CsvLog importLog = [&](std::string line) {
    printer.add(line);
    project.addLog(std::move(line));
  };
  if (!readCsvFile(dataPath, data, importLog)) {
    printer.flush(false);
    std::fprintf(stderr, "tessavar: cannot read data file '%s'\n", dataPath.c_str());
    return kExitBadInput;
  }
  if (!hasUsableRows(data)) {
    printer.flush(false);
    std::fprintf(stderr, "tessavar: %s\n", noRowsMessage(dataPath).c_str());
    return kExitBadInput;
  }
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

  RunContext& context = RunContext::instance();
  context.setLogObserver([&](const std::string& line) { printer.add(line); });

  const bool started = startAction();
  bool stopped = false;
  while (started && context.run.engineActive.load()) {
    if (interrupted && !stopped) {
      printer.flush(false);
      context.stopRun();  // returns when the engine has cleaned up
      stopped = true;
    }
    printer.flush(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (started) context.stopRun();  // the thread may still be between "Stopped" and its exit
  printer.flush(false);
  context.setLogObserver(nullptr);

  // The formula layer after the run: its lines (the chosen model last) end the log.
  const BoostRecord record = lastRunRecord();
  model::ModelReport report;
  if (started && !(context.run.endedOnError.load() && record.empty())) {
    model::BuildOptions build;
    build.workBudget = model::workBudgetFor(record);
    stopFormulas = false;  // a Ctrl+C that stopped the run leaves the formulas to be made
    build.cancel = &stopFormulas;
    report = model::buildModelReport(record, build, [&](const std::string& line) {
      project.addLog(line);
      printer.add(line);
      printer.flush(false);
    });
    printer.flush(false);
  }

  const std::string model = project.copyBoostCode(*language);
  std::fputs(model.c_str(), stdout);
  if (!model.empty() && model.back() != '\n') std::fputc('\n', stdout);
  if (const std::string formula = chosenFormulaText(report); !formula.empty())
    std::fprintf(stdout, "\n%s", formula.c_str());
  std::fflush(stdout);

  if (!options.out.empty()) {
    std::string error;
    if (!model::writeRunOutputs(options.out, printer.history(), report,
                                static_cast<std::size_t>(std::max(report.chosen, 0)), record,
                                error)) {
      std::fprintf(stderr, "tessavar: %s\n", error.c_str());
      return 1;
    }
  }
  return (!started || context.run.endedOnError.load()) ? 1 : 0;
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
  run->add_option("--native", options->native,
                  "Native code for the processor's scoring: auto (from enough rows), on or off")
      ->check(CLI::IsMember({"auto", "on", "off"}));
  run->add_option("--out", options->out,
                  "Folder for the formula, the front, the code texts, runnable models, "
                  "statistics, best fit and log");
  run->add_option("--language", options->language, "Language of the printed model")
      ->check(CLI::IsMember({"infix", "c", "python", "r", "latex"}));
  run->callback([options] { throw CLI::RuntimeError(runProject(*options)); });
}

}  // namespace tessavar
