#include "engine/run_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "project/project_data.h"
#include "project/settings.h"

namespace tessavar {
namespace {

TEST(RunContext, StopWithNoRunReturnsAndChangesNothing) {
  RunContext& rc = RunContext::instance();
  EXPECT_FALSE(rc.stopRequested());
  rc.stopRun();
  EXPECT_FALSE(rc.stopRequested());
  // Both locks are free again.
  EXPECT_TRUE(rc.runLock.try_lock());
  rc.runLock.unlock();
  EXPECT_TRUE(rc.stopLock.try_lock());
  rc.stopLock.unlock();
}

TEST(RunContext, StopIsRequestedWhileTheInterfaceHoldsStopLock) {
  RunContext& rc = RunContext::instance();
  std::unique_lock stop(rc.stopLock);
  bool seen = false;
  std::thread engine([&] { seen = rc.stopRequested(); });  // another thread, as the engine is
  engine.join();
  EXPECT_TRUE(seen);
}

// startImport hands the path to a detached worker, which publishes the file.
TEST(RunContext, StartImportPublishesTheFile) {
  ProjectData& pd = ProjectData::instance();
  pd.reset();
  const std::string path = std::string(TESSAVAR_FIXTURES) + "/linear.csv";
  Settings::instance().setDataFile(path);
  RunContext::instance().startImport(path);
  // Wait for the worker to publish (the test fails by timing out, not by measuring time).
  for (int i = 0; i < 2000 && pd.copyLog().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::unique_lock wait(RunContext::instance().importLock);  // the worker has released it
  ASSERT_FALSE(pd.copyLog().empty());
  EXPECT_EQ(pd.copyLog().front().rfind("Data Loaded - ", 0), 0u);
  EXPECT_EQ(pd.copyRows().size(), 50u);
  pd.reset();
  Settings::instance().resetToDefaults();
}

}  // namespace
}  // namespace tessavar
