/*
 * Gives the headless commands their terminal side. LogPrinter queues log lines from any thread
 * with add and prints them on flush, keeping a one-line progress bar at the bottom of a terminal.
 * A SIGINT handler only raises a flag, and the stop hook from commandRunHooks consumes it once.
 * The other helpers format the chosen formula, read the CSV data while logging each import line,
 * and create and fill the --out folder. Typical order: hooks.line adds lines, hooks.poll flushes
 * them, and a final flush(false) removes the bar.
 */
#include "app/cli_run_output.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/cli_islands.h"
#include "model/formula_text.h"
#include "model/run_outputs.h"
#include "project/project_data.h"

namespace tessavar {

namespace {

// Written by the signal handler and cleared by InterruptScope and by the stop hook; volatile
// sig_atomic_t is the only type a handler may safely write here.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) { interrupted = 1; }

// Six significant digits, e.g. 0.987654321 gives "0.987654".
std::string figure(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// "training 0.99, held-out 0.98", or the training figure alone when there is no holdout.
std::string pair(double training, double holdout) {
  // NaN marks a figure that was not computed: a NaN training figure prints "-", and a NaN held-out
  // figure prints the no-holdout note.
  std::string text = "training " + (std::isnan(training) ? std::string("-") : figure(training));
  return text + (std::isnan(holdout) ? " (no held-out rows)" : ", held-out " + figure(holdout));
}

}  // namespace

// An empty report gives an empty string, so the caller prints no formula section at all.
std::string chosenFormulaText(const model::ModelReport& report) {
  if (report.empty()) return {};
  const model::PrefixModel& chosen = report.chosenModel();
  std::string text = "Formula (the first " + std::to_string(chosen.stages) + " of " +
                     std::to_string(report.prefixes.size()) + " stages, " +
                     std::to_string(chosen.size) + " nodes):\n";
  for (std::size_t t = 0; t < chosen.scores.size(); ++t) {
    // Targets without a name are called target0, target1, and so on, by index.
    const std::string target =
        t < report.targetNames.size() ? report.targetNames[t] : "target" + std::to_string(t);
    text += target + " = " +
            model::plainFormula(model::predictionFormula(report, chosen, t), report.inputNames) +
            "\n";
  }
  // The identity link gets R^2; any other link is reported by accuracy and AUC.
  if (report.link == model::Link::Identity)
    text += "R^2: " + pair(chosen.r2Training, chosen.r2Holdout) + "\n";
  else
    text += "Accuracy: " + pair(chosen.accuracyTraining, chosen.accuracyHoldout) +
            "; AUC: " + pair(chosen.aucTraining, chosen.aucHoldout) + "\n";
  return text;
}

// Only queues the line under the lock; nothing is printed until flush, which may run on another
// thread.
void LogPrinter::add(const std::string& line) {
  std::lock_guard guard(lock);
  pending.push_back(line);
}

// Swaps the queue out under the lock, so printing happens outside it and add is never blocked by
// slow terminal output.
void LogPrinter::flush(bool drawBar) {
  std::deque<std::string> lines;
  {
    std::lock_guard guard(lock);
    lines.swap(pending);
  }
  // In quiet mode lines only go into the history and nothing reaches standard error, not even the
  // bar.
  if (quiet) {
    all.insert(all.end(), lines.begin(), lines.end());
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The bar is redrawn at most every 100 ms unless new lines arrived or the bar is not on screen
  // yet.
  const bool redraw =
      terminal && drawBar &&
      (!lines.empty() || !barShown || now - lastDraw > std::chrono::milliseconds(100));
  // Example: terminal, drawBar true, no new lines, bar shown and 50 ms since the last draw: redraw
  // is false and barShown equals drawBar, so nothing is written.
  if (lines.empty() && !redraw && (barShown == drawBar || !terminal)) return;
  // Carriage return plus erase-line clears the bar, so log lines never print on top of it.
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

// Example: progress 0.5 fills 15 of the 30 cells with '#' and shows 50%; values outside 0..1 are
// clamped first.
void LogPrinter::drawProgress() {
  const float progress = std::clamp(ProjectData::instance().getProgress(), 0.0f, 1.0f);
  std::string eta = ProjectData::instance().copyEta();
  while (!eta.empty() && (eta.back() == '\n' || eta.back() == '\r')) eta.pop_back();
  constexpr int width = 30;
  const int filled = static_cast<int>(progress * width);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(width, '-');
  std::string scored;
  if (islands)
    scored = "  " + std::to_string(islands->islandEvaluations()) + " programs scored on " +
             std::to_string(islands->size()) + " islands";
  std::fprintf(stderr, "\r\033[K[%s] %3d%%%s%s%s", bar.c_str(), static_cast<int>(progress * 100),
               eta.empty() ? "" : "  finishes ", eta.c_str(), scored.c_str());
}

// Clears any stale interrupt and keeps the previous handler, which the destructor restores.
InterruptScope::InterruptScope() {
  interrupted = 0;
  previous = std::signal(SIGINT, onInterrupt);
}

InterruptScope::~InterruptScope() { std::signal(SIGINT, previous); }

model::RunHooks commandRunHooks(LogPrinter& printer) {
  model::RunHooks hooks;
  hooks.line = [&printer](const std::string& line) { printer.add(line); };
  hooks.poll = [&printer](bool running) { printer.flush(running); };
  // True once per Ctrl+C: the flag is cleared on read, so a second press makes a second request.
  hooks.stop = [] {
    if (!interrupted) return false;
    interrupted = 0;
    return true;
  };
  return hooks;
}

// Each import line goes both to the printer and to the project log; on failure the queued lines
// are flushed first so the error follows them.
bool readRunData(const std::string& path, LogPrinter& printer, CsvData& data) {
  ProjectData& project = ProjectData::instance();
  const CsvLog importLog = [&](std::string line) {
    printer.add(line);
    project.addLog(std::move(line));
  };
  if (!readCsvFile(path, data, importLog)) {
    printer.flush(false);
    std::fprintf(stderr, "tessavar: cannot read data file '%s'\n", path.c_str());
    return false;
  }
  if (!hasUsableRows(data)) {
    printer.flush(false);
    std::fprintf(stderr, "tessavar: %s\n", noRowsMessage(path).c_str());
    return false;
  }
  return true;
}

// No --out means nothing to prepare, which counts as success.
bool prepareOutFolder(const std::string& folder) {
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // is_directory also rejects an existing file with the folder's name, which create_directories
  // reports as an error anyway.
  if (ec || !std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "tessavar: cannot create output folder '%s'\n", folder.c_str());
    return false;
  }
  return true;
}

bool writeOutFolder(const std::string& folder, const std::vector<std::string>& log,
                    const model::RunSession& session) {
  if (folder.empty()) return true;
  std::string error;
  // A negative chosen index is passed as 0.
  if (model::writeRunOutputs(folder, log, session.report,
                             static_cast<std::size_t>(std::max(session.report.chosen, 0)),
                             session.record, error))
    return true;
  std::fprintf(stderr, "tessavar: %s\n", error.c_str());
  return false;
}

}  // namespace tessavar
