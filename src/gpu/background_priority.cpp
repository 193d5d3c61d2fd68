#include "gpu/background_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tessavar {
namespace {

std::atomic<bool> enabled{false};

}  // namespace

void enableBackgroundPriority(bool on) { enabled = on; }
bool backgroundPriorityEnabled() { return enabled; }

bool lowerThreadPriority() {
  if (!enabled) return false;
  // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id sets just it.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return false;
  if (current >= kBackgroundNice) return true;
  return setpriority(PRIO_PROCESS, tid, kBackgroundNice) == 0;
}

BackgroundWorkers::BackgroundWorkers() { observe(true); }

BackgroundWorkers::BackgroundWorkers(tbb::task_arena& arena)
    : tbb::task_scheduler_observer(arena) {
  // Observing an arena that is not yet initialised registers the observer where observe(false)
  // never finds it again, and its proxy leaks; so initialise the arena first.
  arena.initialize();
  observe(true);
}

BackgroundWorkers::~BackgroundWorkers() { observe(false); }

void BackgroundWorkers::on_scheduler_entry(bool isWorker) {
  if (isWorker) lowerThreadPriority();
}

}  // namespace tessavar
