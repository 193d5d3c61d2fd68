#pragma once
// One run to a formula, as `tessavar run`, `tessavar fit` and the fit API make it: the Start
// action on the data and settings in place, the engine's log lines handed to the caller, a
// stop on request or at a time limit, then the formula layer on the finished run.
//
// Thread rules: call on one thread (the command line's main thread, or fitTable's caller) with
// no run active. Every hook is called on that thread only, one at a time. The engine runs on
// its own thread, the formula layer on a worker thread, while this thread delivers the lines
// and polls. A hook that throws stops the run (and the formula layer) as a stop request does;
// the exception is rethrown once both have ended.
#include <functional>
#include <optional>
#include <string>

#include "engine/boost_record.h"
#include "model/fit.h"
#include "model/model_report.h"

namespace tessavar::model {

struct RunSession;

struct RunHooks {
  // Every log line of the run and of the formula layer, oldest first.
  std::function<void(const std::string&)> line;
  // About every 5 ms; `running` is true while the engine runs (the command line's progress bar).
  std::function<void(bool running)> poll;
  // True stops the run as the window's Stop does (the formula layer still follows); true while
  // the formula layer works ends it early with the forms it has reached.
  std::function<bool()> stop;
  // Seconds after the start at which the run is stopped as by `stop`.
  std::optional<double> timeLimit;
  // After the engine has ended and before the formula layer (the session holds the record);
  // false leaves the formula layer out (the island runs make the formula on one island only).
  std::function<bool(const RunSession&)> afterRun;
};

struct RunSession {
  bool started = false;   // an engine thread ran
  bool failed = false;    // no run started, or it ended on an error
  bool stopped = false;   // stopped early: stop request or time limit
  bool timedOut = false;  // ... by the time limit
  BoostRecord record;     // lastRunRecord()
  ModelReport report;     // empty when the run folded no stage
};

// The line logged when the time limit stops a run.
std::string timeLimitLine(double seconds);

RunSession runToFormula(const RunHooks& hooks);

// fitTable with what the command line needs besides: the run's record and report (for --out),
// the project's data file (for --save-project: the settings hold the fit's project after), the
// rows the import dropped (for its summary line) and the progress poll.
struct FitRun {
  FitResult result;
  RunSession session;
};
struct FitRunExtras {
  std::string dataFile;
  std::size_t droppedRows = 0;
  std::function<void(bool running)> poll;
};
FitRun fitTableRun(const FitData& data, const FitOptions& options, const FitRunExtras& extras);

}  // namespace tessavar::model
