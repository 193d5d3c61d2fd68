#pragma once
// Helpers of the run tests: a data set from a formula, a project set-up, and a run that is
// started with the Start action and waited for, with every log line it produced.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_context.h"
#include "engine/run_control.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar::testing {

// Rows of `inputs` uniform values in [low, high] (rounded to 4 decimals) and the targets.
inline Rows formulaRows(std::size_t count, std::size_t inputs, float low, float high,
                        const std::function<std::vector<float>(const std::vector<float>&)>& f,
                        std::uint32_t seed = 5) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(low, high);
  Rows rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> row;
    for (std::size_t j = 0; j < inputs; ++j) row.push_back(std::round(u(g) * 1e4f) / 1e4f);
    const auto targets = f(row);
    row.insert(row.end(), targets.begin(), targets.end());
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::string> columnNamesFor(std::size_t inputs, std::size_t targets) {
  std::vector<std::string> names;
  for (std::size_t j = 0; j < inputs; ++j) names.push_back("x" + std::to_string(j));
  for (std::size_t t = 0; t < targets; ++t) names.push_back("y" + std::to_string(t));
  return names;
}

// Small, fast defaults for engine tests: processor device, one thread, fixed seed.
inline void useTestProject(const Rows& rows, std::vector<std::string> names) {
  Settings& s = Settings::instance();
  s.resetToDefaults();
  s.setInitialPopulation(128);
  s.setStandardPopulation(128);
  s.setGenerations(8);
  s.setBoostRounds(1);
  ProjectData::instance().setColumnNames(std::move(names));
  ProjectData::instance().setRows(rows);
  configureRunDevice("cpu", 1);
  seedGenerator(20261216);
}

struct RunRecord {
  bool started = false;
  std::vector<std::string> lines;  // every log line of the run, oldest first
  bool endedOnError = false;
};

// Starts the run through the Start action and waits until its engine thread has finished.
// `whileRunning` is called with the lines so far until it returns true (e.g. to press Stop).
inline RunRecord runToEnd(const std::function<bool(const std::vector<std::string>&)>& whileRunning = {}) {
  RunContext& context = RunContext::instance();
  auto record = std::make_shared<RunRecord>();
  auto lock = std::make_shared<std::mutex>();
  context.setLogObserver([record, lock](const std::string& line) {
    std::lock_guard guard(*lock);
    record->lines.push_back(line);
  });
  record->started = startAction();
  bool actionDone = !whileRunning;
  // Generous bound so a broken run fails the test instead of hanging the suite.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (record->started && context.run.engineActive.load() &&
         std::chrono::steady_clock::now() < giveUp) {
    if (!actionDone) {
      std::vector<std::string> copy;
      {
        std::lock_guard guard(*lock);
        copy = record->lines;
      }
      actionDone = whileRunning(copy);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(context.run.engineActive.load()) << "the run did not end";
  context.stopRun();  // the thread has released runLock once this returns
  context.setLogObserver(nullptr);
  std::lock_guard guard(*lock);
  RunRecord result = *record;
  result.endedOnError = context.run.endedOnError.load();
  return result;
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Coefficient of determination of the best-fit series ProjectData holds.
inline double bestFitRSquared() {
  const auto view = ProjectData::instance().viewBestFit();
  if (view.actual.empty() || view.actual.size() != view.predicted.size()) return -1.0;
  double mean = 0;
  for (float a : view.actual) mean += a;
  mean /= static_cast<double>(view.actual.size());
  double residual = 0, total = 0;
  for (std::size_t i = 0; i < view.actual.size(); ++i) {
    residual += std::pow(static_cast<double>(view.actual[i]) - view.predicted[i], 2.0);
    total += std::pow(static_cast<double>(view.actual[i]) - mean, 2.0);
  }
  return 1.0 - residual / total;
}

}  // namespace tessavar::testing
