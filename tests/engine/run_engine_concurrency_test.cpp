// A real run on the processor backend while a window-like thread reads everything the run
// publishes, then Stop from that thread; run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "run_test_support.h"

namespace tessavar {
namespace {

TEST(RunEngineConcurrency, ReadersAndStopMeetTheEngineOnlyThroughItsLocks) {
  const Rows rows = testing::formulaRows(64, 2, -1.0f, 1.0f, [](const std::vector<float>& x) {
    return std::vector<float>{std::sin(4.0f * x[0]) * x[1]};
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings& s = Settings::instance();
  s.setGenerations(4096);
  s.setBoostRounds(4);
  s.setHoldout(20);

  std::atomic<bool> reading{true};
  std::thread window([&] {
    ProjectData& project = ProjectData::instance();
    while (reading.load()) {
      (void)project.copyLog();
      (void)project.getProgress();
      (void)project.copyEta();
      (void)project.isRunning();
      (void)project.copyCode(OutputLanguage::Python);
      (void)project.copyBoostCode(OutputLanguage::C);
      { const auto view = project.viewStatistics(); (void)view.training.size(); }
      { const auto view = project.viewBestFit(); (void)view.predicted.size(); }
      // Settings edits during a run reach only the next run.
      Settings::instance().setGenerations(4096);
      std::this_thread::yield();
    }
  });
  const auto run = testing::runToEnd([](const std::vector<std::string>& lines) {
    if (std::find(lines.begin(), lines.end(), "Generation Complete: 20") == lines.end())
      return false;
    RunContext::instance().stopRun();
    return true;
  });
  reading = false;
  window.join();
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.lines.back(), "Stopped");
  EXPECT_FALSE(ProjectData::instance().isRunning());
  EXPECT_FALSE(RunContext::instance().run.engineActive.load());
}

}  // namespace
}  // namespace tessavar
