#pragma once
// ProjectData: the shared run-time state of the open project (data set, device names, run flag,
// log, statistics, best-fit series, code texts, progress).
//
// Thread rules: the interface, import and run threads meet here. Every operation holds `lock`
// for its whole duration (shared to read, exclusive to write) and never takes another lock
// while holding it. The views hold `lock` shared until destroyed: keep them within one frame.
// Lock order: RunContext::importLock before this lock, never the reverse.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "project/output_language.h"
#include "project/singleton.h"

namespace tessavar {

using Rows = std::vector<std::vector<float>>;

// Read-only views that keep the shared lock while they live. No copy is made.
class RowsView {
 public:
  RowsView(std::shared_mutex& lock, const Rows& rows) : guard(lock), rows(rows) {}
  std::shared_lock<std::shared_mutex> guard;
  const Rows& rows;
};

class BestFitView {
 public:
  BestFitView(std::shared_mutex& lock, const std::vector<float>& x,
              const std::vector<float>& actual, const std::vector<float>& predicted)
      : guard(lock), x(x), actual(actual), predicted(predicted) {}
  std::shared_lock<std::shared_mutex> guard;
  const std::vector<float>& x;  // bestFitIndex
  const std::vector<float>& actual;
  const std::vector<float>& predicted;
};

class StatisticsView {
 public:
  StatisticsView(std::shared_mutex& lock, const std::vector<float>& x,
                 const std::vector<float>& training, const std::vector<float>& holdout)
      : guard(lock), x(x), training(training), holdout(holdout) {}
  std::shared_lock<std::shared_mutex> guard;
  const std::vector<float>& x;  // generationHistory
  const std::vector<float>& training;
  const std::vector<float>& holdout;  // empty for runs without holdout
};

class ProjectData : public Singleton<ProjectData> {
 public:
  // Data set and devices.
  void setGpuNames(const char* const names[4]);  // keeps the non-null, non-empty ones
  std::vector<std::string> copyGpuNames() const;
  void setColumnNames(std::vector<std::string> names);
  std::vector<std::string> copyColumnNames() const;
  void setRows(Rows newRows);
  Rows copyRows() const;
  RowsView viewRows() const;
  bool hasNoData() const;  // no rows, or the first row is empty
  void clearData();        // also the dropped-row count
  // Rows the last import dropped for having the wrong length; set before its rows.
  void setDroppedRows(std::size_t n);
  std::size_t getDroppedRows() const;
  // Changes every time rows are set or cleared (views recompute what they derive from them).
  std::uint64_t getDataVersion() const;

  // Run flag, log, progress.
  void setRunning(bool flag);
  bool isRunning() const;
  void addLog(std::string line);  // newest first, at most logCapacity lines
  std::deque<std::string> copyLog() const;
  void setGeneration(std::uint32_t n);
  void startProgress(std::uint32_t total);
  void updateProgress();
  float getProgress() const;
  std::string copyEta() const;

  // Statistics and best fit.
  void addStatistics(float training, float holdout);  // holdout <= -1: none
  bool hasNoStatistics() const;
  StatisticsView viewStatistics() const;
  void setActualValues(std::vector<float> values);
  void setPredictedValues(std::vector<float> values);
  bool hasNoBestFit() const;
  BestFitView viewBestFit() const;

  // Code texts; a language other than the five reads as empty and is ignored when written.
  void setCode(OutputLanguage language, std::string text);
  std::string copyCode(OutputLanguage language) const;
  std::string joinRecentCode(OutputLanguage language) const;  // newest first, each + "\r\n"
  void setBoostCode(OutputLanguage language, std::string text);
  std::string copyBoostCode(OutputLanguage language) const;
  void setSelectedLanguage(OutputLanguage language);
  OutputLanguage getSelectedLanguage() const;

  // Resets.
  void resetResults();  // keeps the data set, the device names and the selected language
  void reset();         // clearData, then resetResults

  static constexpr std::size_t kRecentCodeCapacity = 5;

 private:
  friend class Singleton<ProjectData>;
  ProjectData() = default;

  mutable std::shared_mutex lock;  // guards every member below
  const std::uint32_t logCapacity = 20;
  std::deque<std::string> logLines;
  std::vector<std::string> gpuNames;
  bool running = false;
  std::vector<std::string> columnNames;
  Rows rows;
  std::size_t droppedRows = 0;
  std::uint64_t dataVersion = 0;
  std::vector<float> actualValues;
  std::vector<float> predictedValues;
  std::vector<float> bestFitIndex;
  std::vector<float> trainingHistory;
  std::vector<float> holdoutHistory;
  std::vector<float> generationHistory;
  std::array<std::string, kLanguageCount> code;
  std::array<std::string, kLanguageCount> boostCode;
  std::array<std::deque<std::string>, kLanguageCount> recentCode;
  std::int64_t startTicks = 0;  // 100-ns ticks since 1970-01-01 UTC
  std::string eta;
  OutputLanguage selectedLanguage = OutputLanguage::Infix;
  std::uint32_t currentGeneration = 0;
  std::uint32_t totalGenerations = 0;
  float progress = 0;
};

// Current time in 100-nanosecond ticks since 1970-01-01 UTC.
std::int64_t currentTicks();

// The finish-time text updateProgress stores, from the run's start ticks, elapsed whole
// seconds and generation counts (current > 0): the C library's local-time text.
std::string estimateFinishText(std::int64_t startTicks, std::int64_t elapsedSeconds,
                               std::uint32_t totalGenerations, std::uint32_t currentGeneration);

}  // namespace tessavar
