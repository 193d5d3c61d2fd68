#pragma once
// ModelState: the formula layer's report of the window's last run, and the worker thread that
// builds it. Once a run's engine thread has ended, buildModelReport runs on a worker of its own
// (it takes seconds: never on the interface thread), with its log lines going to the run's log,
// so that the summary line "Chosen Model: ..." ends it. It builds with the command line's
// options (the same work budget), so that its files are those `tessavar run --out` writes; like the
// command line, it makes no formula of a run that failed before it folded a stage. A new Start,
// New or Open discards the report and any build in progress: a report, or a log line, of an older
// run never shows for a newer one.
//
// Thread rules:
//   - The interface thread calls every public member.
//   - A worker copies nothing shared: the interface thread hands it the run's record, taken
//     after the engine thread has ended (RunContext run.engineActive false). It builds with no
//     lock held and takes `lock` only to add a log line or to publish its report; both are
//     dropped when its build was discarded meanwhile (the serial moved on) or the program is
//     closing. A discarded build is asked to stop (its cancel flag) and joined later.
//   - shutDown (at exit, after the run context's stop sequence) cancels and joins every worker;
//     no worker outlives it, so none touches a singleton being destroyed.
// Lock order: ModelState's lock before ProjectData's lock (a log line is added while it is
// held, which is what keeps a discarded build's lines out of a newer run's log); no other lock
// is taken while it is held, and it is never taken while another lock is held.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/boost_record.h"
#include "model/model_report.h"

namespace tessavar {

class ModelState {
 public:
  enum class Phase {
    None,      // no report, none coming
    Waiting,   // a run is going; its report follows when it ends
    Building,  // the worker builds the report
    Ready,     // `report` holds it
  };

  // What the view shows, as one consistent copy; the pointers stay valid while held.
  struct Snapshot {
    Phase phase = Phase::None;
    std::shared_ptr<const model::ModelReport> report;  // Ready only
    std::shared_ptr<const BoostRecord> record;         // the run the report was built from
    std::uint64_t serial = 0;                          // changes whenever the report does
  };

  static ModelState& instance();

  // Once per frame: a run seen going (or announced by watchRun) whose engine thread has ended
  // gets its report built; finished workers are joined.
  void poll();
  // Drops the report and stops any build or wait (Start, before the run resets the log; New;
  // Open).
  void discard();
  // After a Start that started an engine thread: its end is awaited even if it comes before
  // the next poll.
  void watchRun();
  Snapshot snapshot() const;

  // At exit: cancels and joins every worker; later polls and builds do nothing.
  void shutDown();

  // Tests: publishes a report as a finished build would; waits (up to `timeout`) until no
  // build is going, true when none is.
  void setReport(model::ModelReport report, BoostRecord record = {});
  bool waitForBuild(std::chrono::milliseconds timeout);
  // Tests: back to the start state (workers cancelled and joined, open again).
  void reset();

  ModelState(const ModelState&) = delete;
  ModelState& operator=(const ModelState&) = delete;
  ~ModelState();

 private:
  struct Job {
    std::uint64_t serial = 0;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
  };
  struct Worker {
    std::shared_ptr<Job> job;
    std::thread thread;
  };

  ModelState();
  void startBuild();  // interface thread
  void build(const std::shared_ptr<Job>& job,
             std::shared_ptr<const BoostRecord> record);  // worker thread
  void logLine(const Job& job, const std::string& line);
  void discardLocked();
  void joinFinished();
  void joinAll();

  // Interface thread only.
  bool watching_ = false;
  std::vector<Worker> workers_;

  mutable std::mutex lock_;  // guards everything below
  bool closed_ = false;
  Phase phase_ = Phase::None;
  std::uint64_t serial_ = 0;  // of the current build or report; a discard moves it on
  std::shared_ptr<Job> current_;
  std::shared_ptr<const model::ModelReport> report_;
  std::shared_ptr<const BoostRecord> record_;
};

}  // namespace tessavar
