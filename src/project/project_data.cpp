/*
 * Holds the project's shared state (imported data, run progress, log, error history, best-fit
 * series and generated code per output language) behind one reader-writer lock. Setters take the
 * lock exclusively; getters take it shared and return copies. The view types are built from the
 * lock and references to the containers. A data version rises with each replacement or clear of
 * the rows, so readers can tell when the rows changed.
 */
#include "project/project_data.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

namespace tessavar {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Index of a language, or -1 for a value that is not one of the five.
int slot(OutputLanguage language) { return languageIndex(language); }

// Swapping with an empty container also frees its capacity, which clear() alone may keep.
template <class T>
void releaseStorage(T& container) {
  T().swap(container);
}

}  // namespace

std::int64_t currentTicks() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

std::string estimateFinishText(std::int64_t startTicks, std::int64_t elapsedSeconds,
                               std::uint32_t totalGenerations, std::uint32_t currentGeneration) {
  // Scales the elapsed time by total over current generations: 30 s after generation 10 of 100
  // gives 300 s from the start. With currentGeneration zero the quotient is not finite and the
  // range check below returns empty.
  const float estimate =
      static_cast<float>(elapsedSeconds) *
      (static_cast<float>(totalGenerations) / static_cast<float>(currentGeneration));
  // An estimate that does not fit in ticks cannot be shown (it would overflow the arithmetic).
  const float limit =
      static_cast<float>((std::numeric_limits<std::int64_t>::max() / kTicksPerSecond) / 2);
  // Written negated so that NaN, which fails every comparison, also returns empty.
  if (!(estimate < limit) || !(estimate > -limit)) return {};
  const auto estimateSeconds = static_cast<std::int64_t>(estimate);  // truncates toward zero
  // Keeping both the start and the estimated span within half the int64 range leaves room for the
  // addition below.
  if (startTicks > std::numeric_limits<std::int64_t>::max() / 2 ||
      startTicks < std::numeric_limits<std::int64_t>::min() / 2)
    return {};
  const std::time_t finish =
      static_cast<std::time_t>((startTicks + estimateSeconds * kTicksPerSecond) / kTicksPerSecond);
  std::tm local{};
  if (!localtime_r(&finish, &local)) return {};
  char text[64];
  // The C library's ctime layout: "Www Mmm dd hh:mm:ss yyyy\n".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) return {};
  // %3d pads the day to three characters, giving two spaces before a single-digit day, as in the
  // ctime layout.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday],
                kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                1900 + local.tm_year);
  return text;
}

void ProjectData::setGpuNames(const char* const names[4]) {
  std::unique_lock guard(lock);
  gpuNames.clear();
  // Null and empty names are skipped, so the list holds up to four non-empty names.
  for (int i = 0; i < 4; ++i)
    if (names[i] && names[i][0] != '\0') gpuNames.emplace_back(names[i]);
}

std::vector<std::string> ProjectData::copyGpuNames() const {
  std::shared_lock guard(lock);
  return gpuNames;
}

void ProjectData::setColumnNames(std::vector<std::string> names) {
  std::unique_lock guard(lock);
  columnNames = std::move(names);
}

std::vector<std::string> ProjectData::copyColumnNames() const {
  std::shared_lock guard(lock);
  return columnNames;
}

void ProjectData::setRows(Rows newRows) {
  Rows old;
  {
    std::unique_lock guard(lock);
    old.swap(rows);
    rows = std::move(newRows);
    // The version rises on every replacement, even when the new rows are identical.
    ++dataVersion;
  }
  // The old data set is freed outside the lock: a large one takes a while.
}

Rows ProjectData::copyRows() const {
  std::shared_lock guard(lock);
  return rows;
}

RowsView ProjectData::viewRows() const { return RowsView(lock, rows); }

bool ProjectData::hasNoData() const {
  std::shared_lock guard(lock);
  // A data set whose first row is empty also counts as no data.
  return rows.empty() || rows.front().empty();
}

void ProjectData::clearData() {
  std::vector<std::string> oldNames;
  Rows oldRows;
  {
    std::unique_lock guard(lock);
    // Swapped into locals as in setRows, so the old containers are freed after the lock is
    // released; the dropped-row count also resets.
    oldNames.swap(columnNames);
    oldRows.swap(rows);
    droppedRows = 0;
    ++dataVersion;
  }
}

void ProjectData::setDroppedRows(std::size_t n) {
  std::unique_lock guard(lock);
  droppedRows = n;
}

std::size_t ProjectData::getDroppedRows() const {
  std::shared_lock guard(lock);
  return droppedRows;
}

std::uint64_t ProjectData::getDataVersion() const {
  std::shared_lock guard(lock);
  return dataVersion;
}

void ProjectData::setRunning(bool flag) {
  std::unique_lock guard(lock);
  running = flag;
}

bool ProjectData::isRunning() const {
  std::shared_lock guard(lock);
  return running;
}

void ProjectData::addLog(std::string line) {
  std::unique_lock guard(lock);
  // Newest line first; beyond logCapacity the oldest line at the back is dropped.
  logLines.push_front(std::move(line));
  if (logLines.size() > logCapacity) logLines.pop_back();
}

std::deque<std::string> ProjectData::copyLog() const {
  std::shared_lock guard(lock);
  return logLines;
}

void ProjectData::setGeneration(std::uint32_t n) {
  std::unique_lock guard(lock);
  currentGeneration = n;
}

void ProjectData::startProgress(std::uint32_t total) {
  const std::int64_t now = currentTicks();
  // The clock is read before locking, so the exclusive section stays short.
  std::unique_lock guard(lock);
  totalGenerations = total;
  startTicks = now;
}

void ProjectData::updateProgress() {
  const std::int64_t now = currentTicks();
  std::unique_lock guard(lock);
  // No estimate for the early generations; the previous eta text stays until generation 6.
  if (currentGeneration > 5) {
    const std::int64_t elapsed = (now - startTicks) / kTicksPerSecond;
    eta = estimateFinishText(startTicks, elapsed, totalGenerations, currentGeneration);
  }
  // Counts the current generation as done: generation 9 of 10 gives 1.0.
  progress = static_cast<float>(currentGeneration + 1) / static_cast<float>(totalGenerations);
}

float ProjectData::getProgress() const {
  std::shared_lock guard(lock);
  return progress;
}

std::string ProjectData::copyEta() const {
  std::shared_lock guard(lock);
  return eta;
}

void ProjectData::addStatistics(float training, float holdout) {
  std::unique_lock guard(lock);
  trainingHistory.push_back(training);
  // Values of -1 or below mean there is no holdout value, so the holdout series can be shorter
  // than the others.
  if (holdout > -1) holdoutHistory.push_back(holdout);
  // Each entry records the generation that is current at the time of the call.
  generationHistory.push_back(static_cast<float>(currentGeneration));
}

bool ProjectData::hasNoStatistics() const {
  std::shared_lock guard(lock);
  return trainingHistory.empty();
}

StatisticsView ProjectData::viewStatistics() const {
  return StatisticsView(lock, generationHistory, trainingHistory, holdoutHistory);
}

void ProjectData::setActualValues(std::vector<float> values) {
  std::unique_lock guard(lock);
  actualValues = std::move(values);
  // The index series 0, 1, 2, ... is built only when no index exists yet; resetResults releases
  // it.
  if (bestFitIndex.empty() && !actualValues.empty()) {
    bestFitIndex.resize(actualValues.size());
    for (std::size_t i = 0; i < bestFitIndex.size(); ++i) bestFitIndex[i] = static_cast<float>(i);
  }
}

void ProjectData::setPredictedValues(std::vector<float> values) {
  std::unique_lock guard(lock);
  predictedValues = std::move(values);
}

bool ProjectData::hasNoBestFit() const {
  std::shared_lock guard(lock);
  return actualValues.empty();
}

BestFitView ProjectData::viewBestFit() const {
  return BestFitView(lock, bestFitIndex, actualValues, predictedValues);
}

void ProjectData::setCode(OutputLanguage language, std::string text) {
  const int i = slot(language);
  // Values that are not one of the five language bits are ignored.
  if (i < 0) return;
  std::unique_lock guard(lock);
  code[i] = std::move(text);
  // Every set also goes to the front of that language's history, which keeps at most
  // kRecentCodeCapacity entries, newest first.
  recentCode[i].push_front(code[i]);
  if (recentCode[i].size() > kRecentCodeCapacity) recentCode[i].pop_back();
}

std::string ProjectData::copyCode(OutputLanguage language) const {
  const int i = slot(language);
  if (i < 0) return {};
  std::shared_lock guard(lock);
  return code[i];
}

std::string ProjectData::joinRecentCode(OutputLanguage language) const {
  const int i = slot(language);
  if (i < 0) return {};
  std::shared_lock guard(lock);
  std::string joined;
  for (const auto& text : recentCode[i]) {
    joined += text;
    // Entries are joined newest first, each one followed by CR LF, including the last.
    joined += "\r\n";
  }
  return joined;
}

void ProjectData::setBoostCode(OutputLanguage language, std::string text) {
  const int i = slot(language);
  if (i < 0) return;
  std::unique_lock guard(lock);
  boostCode[i] = std::move(text);
}

std::string ProjectData::copyBoostCode(OutputLanguage language) const {
  const int i = slot(language);
  if (i < 0) return {};
  std::shared_lock guard(lock);
  return boostCode[i];
}

void ProjectData::setSelectedLanguage(OutputLanguage language) {
  std::unique_lock guard(lock);
  selectedLanguage = language;
}

OutputLanguage ProjectData::getSelectedLanguage() const {
  std::shared_lock guard(lock);
  return selectedLanguage;
}

void ProjectData::resetResults() {
  std::unique_lock guard(lock);
  // Leaves the imported data, the selected language and droppedRows alone; reset() adds
  // clearData() for the data.
  running = false;
  currentGeneration = 0;
  totalGenerations = 0;
  releaseStorage(logLines);
  releaseStorage(actualValues);
  releaseStorage(predictedValues);
  releaseStorage(bestFitIndex);
  releaseStorage(trainingHistory);
  releaseStorage(holdoutHistory);
  releaseStorage(generationHistory);
  for (auto& text : code) text.clear();
  for (auto& text : boostCode) text.clear();
  for (auto& queue : recentCode) releaseStorage(queue);
  startTicks = 0;
  eta.clear();
  progress = 0;
}

void ProjectData::reset() {
  // Data first, then results; each step takes the lock on its own, so a reader can see the data
  // cleared while the results remain.
  clearData();
  resetResults();
}

}  // namespace tessavar
