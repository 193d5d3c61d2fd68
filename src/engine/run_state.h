#pragma once
// Everything a run sets up, uses and tears down; a member of RunContext.
//
// Thread rules: no lock of its own. The interface thread fills it in setUpRun, before the engine
// thread exists; from the thread's start to its clean-up only the engine thread touches it.
// The two atomics are the exceptions: any thread may read them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/boost_record.h"
#include "engine/boosting.h"
#include "engine/run_settings.h"
#include "export/model_code.h"
#include "gpu/kernel_set.h"

namespace tessavar {

class OutputEvolver;
class IFeatureSelector;
class IBaseEvaluator;

// The engine thread's per-run buffers and device objects.
struct EngineBuffers {
  std::vector<std::uint32_t> populationA;
  std::vector<std::uint32_t> populationB;
  std::vector<float> fitness;
  std::vector<std::uint32_t> matingPool;
  float holdoutResult = -1.0f;  // the one-float holdout error of the best individual
  std::vector<std::uint32_t> bestIndividual;

  std::unique_ptr<IDeviceApi> ownedDevice;  // the run's device, made at the run's start
  IDeviceApi* device = nullptr;             // ownedDevice.get() during the run
  std::unique_ptr<KernelSet> kernels;  // the stage's compiled module (null before the first)
  DeviceContext context = nullptr;
  DeviceModule module = nullptr;
};

struct RunState {
  RunState();
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  RunSettings settings;  // copies of the snapshot and the values derived from them

  // Set-up values the evolvers are built from.
  std::int32_t minProgramSize = 3;
  std::int32_t maxProgramSize = 10;
  std::uint32_t zerothFunctions = 0, unaryFunctions = 0, binaryFunctions = 7;
  std::int32_t crossover = 95, mutation = 5, tournamentSize = 8;
  bool keepBestProgram = false;
  std::vector<float> dummyValues;
  std::int32_t nanValue = 0;
  bool mi = false, pearson = false;

  std::string kernelSource;               // the prepared kernel text of the run
  std::vector<std::string> columnNames;   // inputs first, then targets
  std::vector<std::string> hiddenNames;   // "__h__" 0, 1, ...

  std::vector<std::unique_ptr<OutputEvolver>> evolvers;  // hidden outputs, then targets
  std::unique_ptr<IFeatureSelector> featureSelector;
  std::unique_ptr<IBaseEvaluator> trainingError;
  std::unique_ptr<IBaseEvaluator> trainingDelta;
  std::unique_ptr<IBaseEvaluator> holdoutDelta;
  std::unique_ptr<IBaseEvaluator> holdoutError;

  BoostData data;

  OutputTexts outputCode;       // per language, per output: the current best program's text
  OutputTexts outputBoostCode;  // per language, per output: the boosted model's text

  EngineBuffers buffers;

  // The run as data: every folded stage's programs, resolved when the stage is folded; the
  // facts, rows and final boosts are added when the engine thread ends. Kept after the run.
  BoostRecord record;
  bool recordBroken = false;  // a stage could not be recorded: the record keeps no stage

  // Time the engine spent per generation in total and inside the population's evaluation
  // (seconds, since set-up): the share of the rest is what a generation costs besides scoring.
  double generationSeconds = 0.0;
  double evaluationSeconds = 0.0;
  std::int64_t generationsTimed = 0;

  // Stage bookkeeping of the engine thread.
  bool stageFinished = false;    // finishStage ran for the current stage
  bool evaluationFailed = false;  // an evaluation error ended the current stage
  float lastAverage = 0.0f;       // the average fitness of the last scored generation

  // True from a successful set-up until the engine thread has released runLock.
  std::atomic<bool> engineActive{false};
  // True when the last run ended on an error line (set-up failure or a caught error).
  std::atomic<bool> endedOnError{false};
};

}  // namespace tessavar
