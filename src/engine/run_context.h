#pragma once
// RunContext: how the interface thread hands long work (a CSV import, an evolution run) to
// worker threads and gets it back under control.
//
// Lock order: stopLock before runLock, always. importLock is independent of both and is taken
// before ProjectData's lock, never after it. The engine thread holds runLock for a whole run and
// only ever try-locks stopLock, so Stop and the engine cannot block each other.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/island_exchange.h"
#include "engine/run_state.h"
#include "project/engine_settings.h"

namespace tessavar {

class RunContext {
 public:
  static RunContext& instance();

  // Stop sequence (interface thread, and once at shutdown): take stopLock, then wait for
  // runLock, i.e. for a running engine thread to finish its clean-up; release both.
  void stopRun();
  // Engine side, never waits: true while the interface holds stopLock.
  bool stopRequested();
  // Stores the path and starts a detached worker that imports it. Throws std::system_error
  // when the thread cannot be created.
  void startImport(std::string path);

  std::shared_mutex importLock;  // guards importPath; held exclusively while an import publishes
  std::shared_mutex runLock;     // held exclusively by the engine thread for a whole run
  std::shared_mutex stopLock;    // held exclusively by the interface to ask for a stop
  std::string importPath;        // guarded by importLock
  RunState run;                  // the run thread's state while a run is set up and running

  // ---- The run (engine/run_control.cpp, engine/run_stages.cpp) ----
  // Set-up on the interface thread: false (with one log line) when no run can start.
  bool setUpRun(std::string kernelText, const IEngineSettings& settings,
                std::vector<std::string> columnNames, Rows rows);
  // The engine thread's whole run: holds runLock from its first step to its last.
  void runEngine();
  // Scores one generation; returns its best fitness, or 0 after a logged evaluation error.
  float evaluateGeneration(std::int32_t globalStart, std::int32_t generation,
                           std::vector<std::uint32_t>& population, std::vector<float>& fitness,
                           float& holdoutErrorOut, std::vector<std::uint32_t>& matingPool);
  void createEvaluators(std::int32_t populationCount);
  void destroyEvaluators();
  void resetRun();
  // Ranks the scored population, logs the good/bad counts, fills the mating pool.
  std::uint32_t rankGeneration(std::uint32_t count, const std::vector<std::uint32_t>& population,
                               const std::vector<float>& fitness, float& best, float& worst,
                               float& average, std::vector<std::uint32_t>& matingPool);

  // Model code texts of the run.
  void reportCode();
  void initBoostCode();
  void appendBoostStage(float rate);
  void publishBoostCode();

  // Data side of boosting.
  void splitRows(const Rows& rows);
  std::string computeBaseScores();
  void prepareStage();
  void resampleRows(std::int32_t generation);
  void finishStage();
  float optimizeLearningRate(float learningRate);
  float optimizeAucLearningRate(float learningRate);
  // Stage end: chooses the stage's rate, then folds the stage into the boost vectors and texts.
  void foldStage(float learningRate, float lastBest);

  // Every run log line goes through here: ProjectData's log, then the observer if any.
  void logMessage(const std::string& text);
  // A second reader of the run's log lines (the command line); called on the logging thread.
  void setLogObserver(LogFunction observer);

  // The exchange with the other islands of a run on several processes; null restores the one
  // island of a run alone. Set only while no run is set up or running.
  void setIslandExchange(std::shared_ptr<IslandExchange> exchange);
  IslandExchange& islandExchange() { return *islands; }

  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

 private:
  RunContext() = default;
  void releaseKernels();
  void assembleBest();

  std::shared_ptr<IslandExchange> islands = std::make_shared<IslandExchange>();
  std::mutex observerLock;  // guards logObserver; taken after ProjectData's log call returns
  LogFunction logObserver;
};

}  // namespace tessavar
