/*
 * Drives the report build as a state machine from poll on the interface thread. A run seen active
 * sets the phase to Waiting; when it ends, the run record is copied and a worker thread starts in
 * Building, and the worker then publishes Ready or falls back to None. Every discard moves serial_
 * on, while a worker's Job keeps the serial it started with, so its log lines and report are
 * dropped once the two differ. Workers set done when they finish; poll joins those workers, while
 * shutDown and reset cancel and join all of them.
 */
#include "ui/model_state.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/model_builder.h"
#include "project/project_data.h"

namespace tessavar {

ModelState::ModelState() {
  // Built first, so that it outlives this object: a worker's log lines go there.
  ProjectData::instance();
}

// Joins every worker before the object goes, since each worker's thread captures `this`.
ModelState::~ModelState() { shutDown(); }

ModelState& ModelState::instance() {
  static ModelState state;
  return state;
}

void ModelState::poll() {
  // Finished workers are joined on every frame, even when closed.
  joinFinished();
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
  }
  const bool active = RunContext::instance().run.engineActive.load();
  // While the engine runs, nothing else happens; the build waits for the frame that sees the
  // engine stopped.
  if (active) {
    if (!watching_) {
      // A run started by another path than the Start action: its predecessor's report goes.
      discard();
      watchRun();
    }
    return;
  }
  // The run ended since the last frame that saw it: build once, with watching_ cleared so later
  // polls do not build again.
  if (!watching_) return;
  watching_ = false;
  startBuild();
}

void ModelState::watchRun() {
  // watching_ is set outside the lock because only the interface thread touches it.
  watching_ = true;
  std::lock_guard guard(lock_);
  if (!closed_) phase_ = Phase::Waiting;
}

void ModelState::discard() {
  watching_ = false;
  std::lock_guard guard(lock_);
  discardLocked();
}

void ModelState::discardLocked() {
  // The cancelled worker runs on until it sees the flag, but its serial is stale from here on, so
  // nothing it does shows.
  if (current_) current_->cancel = true;
  current_.reset();
  report_.reset();
  record_.reset();
  phase_ = Phase::None;
  ++serial_;
}

ModelState::Snapshot ModelState::snapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot{phase_, report_, record_, serial_};
}

void ModelState::startBuild() {
  // The engine thread has ended, so the run state holds still until the next Start, which
  // this thread serves: the record is copied here, not on the worker.
  auto record = std::make_shared<const BoostRecord>(lastRunRecord());
  auto job = std::make_shared<Job>();
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    // Discarding first moves the serial on, so the new job takes a serial that no older build
    // shares.
    discardLocked();
    // As on the command line: a run that failed before it folded a stage has no formula.
    if (RunContext::instance().run.endedOnError.load() && record->empty()) return;
    job->serial = serial_;
    current_ = job;
    record_ = record;
    phase_ = Phase::Building;
  }
  try {
    workers_.push_back(Worker{job, std::thread([this, job, record] { build(job, record); })});
  } catch (const std::system_error& e) {
    std::lock_guard guard(lock_);
    // Only a job that is still current is dropped and logged.
    if (current_ == job) {
      discardLocked();
      ProjectData::instance().addLog(std::string("Model: ") + e.what());
    }
  }
}

void ModelState::build(const std::shared_ptr<Job>& job, std::shared_ptr<const BoostRecord> record) {
  model::BuildOptions options;
  options.workBudget = model::workBudgetFor(*record);  // as the command line gives it
  options.cancel = &job->cancel;
  std::shared_ptr<const model::ModelReport> report;
  std::string failure;
  try {
    report = std::make_shared<const model::ModelReport>(model::buildModelReport(
        *record, options, [this, &job](const std::string& line) { logLine(*job, line); }));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown Error";
  }
  {
    std::lock_guard guard(lock_);
    // Publishes only when no discard or shutdown came during the build; otherwise both the report
    // and the failure are dropped.
    if (!closed_ && job->serial == serial_) {
      if (report) {
        report_ = std::move(report);
        phase_ = Phase::Ready;
        ++serial_;  // the view starts afresh on the chosen prefix
        job->serial = serial_;
      } else {
        ProjectData::instance().addLog("Model: " + failure);
        phase_ = Phase::None;
      }
      current_.reset();
    }
  }
  // Set last and outside the lock, so joinFinished joins only threads that are past every access
  // to shared state.
  job->done = true;
}

void ModelState::logLine(const Job& job, const std::string& line) {
  std::lock_guard guard(lock_);
  if (!closed_ && job.serial == serial_) ProjectData::instance().addLog(line);
}

void ModelState::joinFinished() {
  // Unfinished workers move to the front; the finished tail is joined, then erased.
  auto finished = std::partition(workers_.begin(), workers_.end(),
                                 [](const Worker& w) { return !w.job->done.load(); });
  for (auto it = finished; it != workers_.end(); ++it)
    if (it->thread.joinable()) it->thread.join();
  workers_.erase(finished, workers_.end());
}

void ModelState::joinAll() {
  for (Worker& w : workers_) {
    // Each worker is cancelled before it is joined, so the join does not wait for a full build.
    w.job->cancel = true;
    if (w.thread.joinable()) w.thread.join();
  }
  workers_.clear();
}

void ModelState::shutDown() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    if (current_) current_->cancel = true;
  }
  joinAll();
  watching_ = false;
}

void ModelState::setReport(model::ModelReport report, BoostRecord record) {
  std::lock_guard guard(lock_);
  discardLocked();
  report_ = std::make_shared<const model::ModelReport>(std::move(report));
  record_ = std::make_shared<const BoostRecord>(std::move(record));
  phase_ = Phase::Ready;
}

// Checks the phase every 2 ms and returns true once it is no longer Building, then joins the
// workers that have finished.
bool ModelState::waitForBuild(std::chrono::milliseconds timeout) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (phase_ != Phase::Building) break;
    }
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  joinFinished();
  return true;
}

void ModelState::reset() {
  // shutDown joins every worker before the state is cleared and reopened.
  shutDown();
  std::lock_guard guard(lock_);
  discardLocked();
  closed_ = false;
}

}  // namespace tessavar
