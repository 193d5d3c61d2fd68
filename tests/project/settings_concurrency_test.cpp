// Several threads on Settings and ProjectData at once; run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "project/project_data.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// Writers store whole blocks whose int fields all hold one number; a snapshot, taken under one
// hold, never mixes two blocks.
TEST(SettingsConcurrency, SnapshotsNeverMixTwoWrites) {
  Settings& s = Settings::instance();
  s.resetToDefaults();
  {
    // Readers may run before the first write: start from a block that is consistent too.
    SettingsBlock start;
    start.standardPopulation = start.generations = start.bins = start.holdout = -1;
    s.setBlock(start);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        SettingsBlock b;
        const int v = w * 100000 + i;
        b.standardPopulation = b.generations = b.bins = b.holdout = v;
        b.dummyValues.assign(static_cast<std::size_t>(i % 7), static_cast<float>(v));
        s.setBlock(b);
        s.setDataFile(std::to_string(v));
        s.setTournamentSize(v);
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      while (!stop.load()) {
        const EngineSettings e = s.snapshot();
        const int v = e.getStandardPopulation();
        if (e.getGenerations() != v || e.getBins() != v || e.getHoldout() != v) ++torn;
        for (float d : e.getDummyValues())
          if (d != static_cast<float>(v)) ++torn;
        (void)s.getDataFile();
        (void)s.isDirty();
      }
    });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(s.isDirty());
  s.resetToDefaults();
}

// The import, the run and the interface threads meet in ProjectData: logs stay bounded, views
// see whole vectors, copies are consistent.
TEST(ProjectDataConcurrency, WritersAndReadersOnEveryKindOfMember) {
  ProjectData& pd = ProjectData::instance();
  pd.reset();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread importer([&] {
    for (int i = 0; i < 300; ++i) {
      const std::size_t columns = 1 + i % 4;
      pd.setColumnNames(std::vector<std::string>(columns, "c"));
      pd.setRows(Rows(10, std::vector<float>(columns, static_cast<float>(i))));
      pd.addLog("Data Loaded - " + std::to_string(i));
    }
  });
  std::thread run([&] {
    pd.startProgress(1000);
    for (std::uint32_t g = 0; g < 1000; ++g) {
      pd.setGeneration(g);
      pd.addStatistics(static_cast<float>(g), g % 2 ? -1.0f : 0.5f);
      pd.setCode(OutputLanguage::C, "code " + std::to_string(g));
      pd.setActualValues(std::vector<float>(5, 1.0f));
      pd.setPredictedValues(std::vector<float>(5, 2.0f));
      pd.updateProgress();
      pd.addLog("generation");
    }
  });
  std::thread interface([&] {
    while (!stop.load()) {
      if (pd.copyLog().size() > 20) ++bad;
      {
        const auto view = pd.viewRows();
        for (const auto& row : view.rows)
          if (row.empty() || row.size() != view.rows.front().size()) ++bad;
      }
      {
        const auto view = pd.viewStatistics();
        if (view.x.size() != view.training.size()) ++bad;
      }
      {
        const auto view = pd.viewBestFit();
        if (!view.actual.empty() && view.x.size() != 5) ++bad;
      }
      (void)pd.joinRecentCode(OutputLanguage::C);
      (void)pd.getProgress();
      (void)pd.copyEta();
      (void)pd.hasNoData();
    }
  });
  importer.join();
  run.join();
  stop = true;
  interface.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(pd.viewStatistics().training.size(), 1000u);
  pd.reset();
}

}  // namespace
}  // namespace tessavar
