// The stop sequence and imports against worker threads; run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/run_context.h"
#include "project/project_data.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// An engine thread holds runLock and polls stopRequested between steps; stopRun returns only
// after it has cleaned up and released runLock.
TEST(RunContextConcurrency, StopWaitsForTheRunToFinishItsCleanUp) {
  RunContext& rc = RunContext::instance();
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> holding{false};
    bool cleanedUp = false;  // written by the engine under runLock, read after stopRun
    long steps = 0;
    std::thread engine([&] {
      std::unique_lock run(rc.runLock);
      holding = true;
      while (!rc.stopRequested()) {
        ++steps;
        std::this_thread::yield();
      }
      ProjectData::instance().addLog("Stopped");
      cleanedUp = true;
    });
    while (!holding.load()) std::this_thread::yield();
    rc.stopRun();
    EXPECT_TRUE(cleanedUp);
    EXPECT_EQ(ProjectData::instance().copyLog().front(), "Stopped");
    EXPECT_FALSE(rc.stopRequested());
    engine.join();
    (void)steps;
  }
  ProjectData::instance().reset();
}

// Imports started back to back: each publishes in turn; the data set is one whole file's
// result, never a mix, and the last publisher's log line is at the front.
TEST(RunContextConcurrency, BackToBackImportsPublishWholeResults) {
  const std::string dir = ::testing::TempDir();
  const std::string a = dir + "/tessavar_import_a.csv", b = dir + "/tessavar_import_b.csv";
  {
    std::ofstream fa(a), fb(b);
    fa << "a\n";
    for (int i = 0; i < 3000; ++i) fa << "1\n";
    fb << "x,y\n";
    for (int i = 0; i < 2000; ++i) fb << "2,2\n";
  }
  ProjectData& pd = ProjectData::instance();
  pd.reset();
  RunContext& rc = RunContext::instance();
  rc.startImport(a);
  rc.startImport(b);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const auto view = pd.viewRows();
      for (const auto& row : view.rows) ASSERT_TRUE(row.size() == 1 || row.size() == 2);
    }
  });
  // Both workers have published once two "Data Loaded" lines are in the log.
  auto published = [&] {
    int n = 0;
    for (const auto& line : pd.copyLog()) n += line.rfind("Data Loaded - ", 0) == 0;
    return n;
  };
  while (published() < 2) std::this_thread::yield();
  stop = true;
  reader.join();
  std::unique_lock settled(rc.importLock);
  const Rows rows = pd.copyRows();
  const auto names = pd.copyColumnNames();
  EXPECT_TRUE((names.size() == 1 && rows.size() == 3000) || (names.size() == 2 && rows.size() == 2000));
  pd.reset();
  std::remove(a.c_str());
  std::remove(b.c_str());
}

}  // namespace
}  // namespace tessavar
