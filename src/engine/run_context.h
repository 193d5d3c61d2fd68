#pragma once
// RunContext: how the interface thread hands long work (a CSV import, an evolution run) to
// worker threads and gets it back under control.
//
// Lock order: stopLock before runLock, always. importLock is independent of both and is taken
// before ProjectData's lock, never after it. The engine thread holds runLock for a whole run and
// only ever try-locks stopLock, so Stop and the engine cannot block each other.
#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/run_state.h"

namespace tessavar {

class RunContext {
 public:
  static RunContext& instance();

  // Stop sequence (interface thread, and once at shutdown): take stopLock, then wait for
  // runLock, i.e. for a running engine thread to finish its clean-up; release both.
  void stopRun();
  // Engine side, never waits: true while the interface holds stopLock.
  bool stopRequested();
  // Stores the path and starts a detached worker that imports it. Throws std::system_error
  // when the thread cannot be created.
  void startImport(std::string path);

  std::shared_mutex importLock;  // guards importPath; held exclusively while an import publishes
  std::shared_mutex runLock;     // held exclusively by the engine thread for a whole run
  std::shared_mutex stopLock;    // held exclusively by the interface to ask for a stop
  std::string importPath;        // guarded by importLock
  RunState run;                  // the run thread's state while a run is set up and running

  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

 private:
  RunContext() = default;
};

}  // namespace tessavar
