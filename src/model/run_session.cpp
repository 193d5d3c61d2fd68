/*
 * Drives one engine run from the calling thread and then runs the formula layer on its record. The
 * engine's log observer pushes lines into a LineQueue from other threads. Every 5 ms the calling
 * thread drains that queue through HookCaller, which also polls, asks for stops and checks the
 * time limit. Once the engine has ended, afterRun may decline the formula layer; otherwise
 * buildModelReport runs on a worker thread. Meanwhile the same kind of loop keeps delivering lines
 * and turns a stop request into the build's cancel flag. A hook's exception is held, acts as a
 * stop, and is rethrown only after everything has ended.
 */
#include "model/run_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/model_builder.h"
#include "project/project_data.h"

namespace tessavar::model {

namespace {

// Lines from the engine and formula threads, handed to the caller's thread.
class LineQueue {
 public:
  void push(const std::string& line) {
    std::lock_guard guard(lock);
    lines.push_back(line);
  }
  // Swapping under the lock hands out all pending lines at once, so a pushing thread waits only
  // for the swap and never for the hooks that consume the lines.
  std::deque<std::string> take() {
    std::lock_guard guard(lock);
    std::deque<std::string> out;
    out.swap(lines);
    return out;
  }

 private:
  std::mutex lock;
  std::deque<std::string> lines;
};

// Calls the hooks; the first exception one throws is kept for the end and counts as a stop.
class HookCaller {
 public:
  explicit HookCaller(const RunHooks& hooks) : hooks(hooks) {}

  // The line hook runs on the caller's thread outside the queue's lock, in push order.
  void deliver(LineQueue& queue) {
    for (const std::string& line : queue.take())
      if (hooks.line) guarded([&] { hooks.line(line); });
  }
  void poll(bool running) {
    if (hooks.poll) guarded([&] { hooks.poll(running); });
  }
  // A held failure counts as a stop, so after a hook throws, the loops stop the engine or cancel
  // the build just as a stop request would.
  bool stop() {
    bool asked = false;
    if (hooks.stop) guarded([&] { asked = hooks.stop(); });
    return asked || failure != nullptr;
  }
  void rethrow() {
    if (failure) std::rethrow_exception(failure);
  }
  // Only the first exception is kept; any later one is dropped.
  void rethrowLater(std::exception_ptr error) {
    if (!failure) failure = error;
  }

 private:
  template <class F>
  void guarded(F&& f) {
    if (failure) return;  // after a failure the caller hears nothing more
    try {
      f();
    } catch (...) {
      failure = std::current_exception();
    }
  }

  const RunHooks& hooks;
  std::exception_ptr failure;
};

constexpr auto kPollPeriod = std::chrono::milliseconds(5);

}  // namespace

// %g prints 30 as "30" and 2.5 as "2.5".
std::string timeLimitLine(double seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "Time Limit Reached: %g s, stopping the run", seconds);
  return text;
}

RunSession runToFormula(const RunHooks& hooks) {
  RunContext& context = RunContext::instance();
  ProjectData& project = ProjectData::instance();
  LineQueue queue;
  HookCaller caller(hooks);
  RunSession session;

  // The observer captures the local queue by reference, so it is cleared before the function
  // returns.
  context.setLogObserver([&queue](const std::string& line) { queue.push(line); });
  const auto start = std::chrono::steady_clock::now();
  session.started = startAction();
  // The loop runs only while the engine thread is active; if startAction fails, it is skipped
  // entirely.
  while (session.started && context.run.engineActive.load()) {
    caller.deliver(queue);
    if (!session.stopped) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // timedOut is recomputed on each pass until a stop happens; after that it keeps the value
      // that caused the stop.
      session.timedOut = hooks.timeLimit && elapsed >= *hooks.timeLimit;
      // The time limit is tested first, and when it has passed the stop hook is not asked at all.
      if (session.timedOut || caller.stop()) {
        if (session.timedOut) {
          // The line goes both to the project's log and to the queue, so the stored log and the
          // line hook both see it.
          const std::string line = timeLimitLine(*hooks.timeLimit);
          project.addLog(line);
          queue.push(line);
        }
        caller.deliver(queue);
        // The poll hook hears that the run is no longer running before stopRun blocks.
        caller.poll(false);
        context.stopRun();  // returns when the engine has cleaned up
        session.stopped = true;
      }
    }
    caller.poll(true);
    std::this_thread::sleep_for(kPollPeriod);
  }
  if (session.started) context.stopRun();  // the thread may still be between "Stopped" and its exit
  caller.deliver(queue);
  caller.poll(false);
  context.setLogObserver(nullptr);
  // A run counts as failed when it never started or when the engine flagged an error.
  session.failed = !session.started || context.run.endedOnError.load();

  // The formula layer after the run: its lines (the chosen model last) end the log.
  session.record = lastRunRecord();
  bool buildFormulas = true;
  if (hooks.afterRun) {
    try {
      buildFormulas = hooks.afterRun(session);
    } catch (...) {
      caller.rethrowLater(std::current_exception());
      buildFormulas = false;
    }
  }
  // The formula layer is skipped when afterRun declines, when no run started, or when the run
  // ended on an error and left an empty record.
  if (buildFormulas && session.started &&
      !(context.run.endedOnError.load() && session.record.empty())) {
    BuildOptions build;
    build.workBudget = workBudgetFor(session.record);
    std::atomic<bool> cancel{false};
    build.cancel = &cancel;
    const ModelLog log = [&](const std::string& line) {
      project.addLog(line);
      queue.push(line);
    };
    std::exception_ptr buildFailure;
    std::atomic<bool> done{false};
    const auto build_ = [&] {
      try {
        session.report = buildModelReport(session.record, build, log);
      } catch (...) {
        buildFailure = std::current_exception();
      }
      // done is set after the catch, so the waiting loop ends even when the build throws.
      done = true;
    };
    try {
      std::thread worker(build_);
      while (!done.load()) {
        caller.deliver(queue);
        // A stop only raises the cancel flag; the loop keeps delivering and polling until the
        // worker itself reports done.
        if (caller.stop()) cancel = true;
        caller.poll(false);
        std::this_thread::sleep_for(kPollPeriod);
      }
      worker.join();
    } catch (const std::system_error&) {  // no thread to spare: build on this one
      // On this path no hook is called until the build returns.
      build_();
    }
    caller.deliver(queue);
    caller.poll(false);
    // An exception from the build is rethrown ahead of any held hook exception.
    if (buildFailure) std::rethrow_exception(buildFailure);
  }
  caller.rethrow();
  return session;
}

}  // namespace tessavar::model
