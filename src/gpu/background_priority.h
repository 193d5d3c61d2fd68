#pragma once
// Background priority for the work of a run. The engine thread and the TBB workers that serve
// it run below the interface thread in scheduling priority (nice +10 on Linux), so the window
// keeps drawing at its frame rate while a run keeps every core busy; on an idle machine the run
// loses nothing. Unprivileged processes cannot raise a priority again, which is fine: these
// threads only ever do background work. The window turns this on at start-up; a run from the
// command line, with no interface to keep responsive, runs at normal priority.
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace tessavar {

inline constexpr int kBackgroundNice = 10;

// Process-wide switch, off at start; the window program turns it on before its first frame.
void enableBackgroundPriority(bool on);
bool backgroundPriorityEnabled();

// When enabled: lowers the calling thread to kBackgroundNice (never raises it). False when it
// is off or the system refused.
bool lowerThreadPriority();

// Lowers every TBB worker thread that joins the observed arena: the given one, or the calling
// thread's own (where its parallel algorithms run). Active from construction to destruction.
class BackgroundWorkers : public tbb::task_scheduler_observer {
 public:
  BackgroundWorkers();
  explicit BackgroundWorkers(tbb::task_arena& arena);
  ~BackgroundWorkers() override;
  void on_scheduler_entry(bool isWorker) override;
};

}  // namespace tessavar
