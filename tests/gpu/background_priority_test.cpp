// Background priority: the work of a run yields to the window, and only when the window asked.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <tbb/parallel_for.h>

#include "gpu/background_priority.h"

namespace tessavar {
namespace {

int threadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// Each check runs on a thread of its own: a lowered priority cannot be raised again.
template <class F>
void onFreshThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(BackgroundPriorityTest, LowersOnlyWhenEnabledAndNeverRaises) {
  onFreshThread([] {
    enableBackgroundPriority(false);
    const int before = threadNice();
    EXPECT_FALSE(lowerThreadPriority());
    EXPECT_EQ(threadNice(), before);
  });
  enableBackgroundPriority(true);
  onFreshThread([] {
    if (threadNice() >= kBackgroundNice) return;  // the tests themselves run lowered
    EXPECT_TRUE(lowerThreadPriority());
    EXPECT_EQ(threadNice(), kBackgroundNice);
  });
  onFreshThread([] {
    if (threadNice() > 15) return;
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15), 0);
    EXPECT_TRUE(lowerThreadPriority());
    EXPECT_EQ(threadNice(), 15);  // already lower: left alone
  });
  enableBackgroundPriority(false);
}

TEST(BackgroundPriorityTest, WorkersJoiningAnObservedArenaRunLowered) {
  enableBackgroundPriority(true);
  onFreshThread([] {
    const int external = threadNice();
    tbb::task_arena arena(2);
    BackgroundWorkers workers(arena);
    std::atomic<int> workerTasks{0}, loweredWorkerTasks{0}, externalTasks{0}, externalLowered{0};
    arena.execute([&] {
      tbb::parallel_for(0, 64, [&](int) {
        const bool isWorker = tbb::this_task_arena::current_thread_index() != 0;
        const int nice = threadNice();
        (isWorker ? workerTasks : externalTasks)++;
        if (isWorker && nice >= kBackgroundNice) loweredWorkerTasks++;
        if (!isWorker && nice != external) externalLowered++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
      });
    });
    EXPECT_EQ(loweredWorkerTasks.load(), workerTasks.load());
    EXPECT_EQ(externalLowered.load(), 0) << "the thread that hands work to the arena keeps its priority";
    // The entry hook itself, without depending on a worker turning up on a busy machine.
    std::thread([&] {
      const int before = threadNice();
      workers.on_scheduler_entry(true);
      EXPECT_EQ(threadNice(), std::max(before, kBackgroundNice));
    }).join();
  });
  enableBackgroundPriority(false);
}

}  // namespace
}  // namespace tessavar
