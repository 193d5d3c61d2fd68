#pragma once
// What `tessavar run` and `tessavar fit` share: the log printer with its progress bar, Ctrl+C
// as a stop request, the import of the data file, the run's hooks, the chosen formula on
// standard output and the files of --out DIR (model/run_outputs.h, which the window's exports
// share).
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "data/csv_reader.h"
#include "model/model_report.h"
#include "model/run_session.h"

namespace tessavar {

// The chosen formula for standard output: a heading with its stage count and size, one line
// "target = formula" per target in plain notation, and its R^2 (classification: accuracy and
// AUC) on the training and held-out rows. Empty for an empty report.
std::string chosenFormulaText(const model::ModelReport& report);

// Lines reach the terminal in the order they were logged; the engine thread only queues them.
class IslandRuntime;

class LogPrinter {
 public:
  // quiet: the lines are kept but not printed (the islands besides the first); islands: the
  // progress bar also counts the programs scored on every island.
  explicit LogPrinter(bool terminal, bool quiet = false, const IslandRuntime* islands = nullptr)
      : terminal(terminal && !quiet), quiet(quiet), islands(islands) {}

  void add(const std::string& line);

  // Prints queued lines (above the progress bar when there is one) and redraws the bar.
  void flush(bool drawBar);

  const std::vector<std::string>& history() const { return all; }

 private:
  void drawProgress();

  bool terminal;
  bool quiet;
  const IslandRuntime* islands;
  bool barShown = false;
  std::chrono::steady_clock::time_point lastDraw;
  std::mutex lock;  // guards pending
  std::deque<std::string> pending;
  std::vector<std::string> all;  // main thread only
};

// While it lives, Ctrl+C asks the run to stop instead of ending the process.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  void (*previous)(int);
};

// The run's hooks for a command: lines to the printer, its progress bar, and each Ctrl+C
// counted once (the first stops the run, a second ends the formula layer early).
model::RunHooks commandRunHooks(LogPrinter& printer);

// Reads the data file as the workbench's import does (its lines to the printer and the
// project's log). False after printing the one-line error (unreadable, or no usable rows).
bool readRunData(const std::string& path, LogPrinter& printer, CsvData& data);

// Creates the --out folder when one is given. False after printing the one-line error.
bool prepareOutFolder(const std::string& folder);
// Writes the files of --out into `folder` (nothing when it is empty): the chosen formula's and
// the run's. False after printing the one-line error.
bool writeOutFolder(const std::string& folder, const std::vector<std::string>& log,
                    const model::RunSession& session);

}  // namespace tessavar
