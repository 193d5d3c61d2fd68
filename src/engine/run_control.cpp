// Run control: the Start action, the run set-up, the engine thread with its stages and
// generations, per-generation evaluation and the run's log lines.
#include "engine/run_control.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <thread>

#include "data/mi_feature_selector.h"
#include "data/pearson_feature_selector.h"
#include "engine/output_evolver.h"
#include "engine/run_context.h"
#include "engine/run_device.h"
#include "gpu/background_priority.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_compiler.h"
#include "gpu/kernel_source.h"
#include "project/format_fixed.h"
#include "project/quorvex_exception.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {

namespace {

// "%f" prints six decimals, e.g. 0.1f gives "0.100000". Even -FLT_MAX takes 47 characters, which
// fits the buffer.
std::string printfFloat(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  return buffer;
}

// The steady clock is used, so changes to the wall clock do not bend the timings.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Default stream formatting of a float, as the statistics line prints it.
std::string streamFloat(float value) {
  // Default stream precision is six significant digits, e.g. 0.1234567f prints "0.123457" and
  // FLT_MAX prints "3.40282e+38".
  std::ostringstream out;
  out << value;
  return out.str();
}

// The run's facts, rows and final boosts beside the stages foldStage recorded. The learning rate
// and MAX_FLOAT are the floats the kernels read from their texts.
void completeRecord(RunState& r, float lr, double runSeconds) {
  const RunSettings& s = r.settings;
  BoostRecord& record = r.record;
  record.runSeconds = runSeconds;
  record.metric = s.metric;
  record.softmax = s.softmax;
  record.normalize = s.normalize;
  record.useComplex = s.useComplex;
  record.hiddenCount = s.hiddenCount;
  record.targetCount = s.targetCount;
  record.errorPrecision = s.errorPrecision;
  record.missingMarker = s.missingMarker;
  record.learningRate = std::strtof(learningRateText(lr).c_str(), nullptr);
  // "3.40282e+38" parses to a float slightly below FLT_MAX; that is the value recorded.
  record.failedRowValue =
      std::strtof(streamFloat(std::numeric_limits<float>::max()).c_str(), nullptr);
  record.inputNames.clear();
  record.targetNames.clear();
  // The first inputCount names are inputs and the rest are targets. With 5 columns and 2 targets,
  // names 0–2 are inputs and 3–4 are targets.
  const auto inputs = static_cast<std::size_t>(std::max(s.inputCount, 0));
  for (std::size_t j = 0; j < r.columnNames.size(); ++j)
    (j < inputs ? record.inputNames : record.targetNames).push_back(r.columnNames[j]);
  const BoostData& d = r.data;
  record.baseScores = d.baseScores;
  // Padded with 0 or cut so there is exactly one base score per target.
  record.baseScores.resize(static_cast<std::size_t>(std::max(s.targetCount, 0)), 0.0f);
  // As the kernels' weight table reads them: the "%f" texts of the weights.
  record.errorWeights.clear();
  // Each weight is rounded through six decimals, e.g. 0.1234567 becomes 0.123457. Missing weights
  // are padded with 1.
  for (float w : d.errorWeights)
    record.errorWeights.push_back(std::strtof(printfFloat(w).c_str(), nullptr));
  record.errorWeights.resize(static_cast<std::size_t>(std::max(s.targetCount, 0)), 1.0f);
  record.trainingRows = d.trainingRows;
  record.holdoutRows = d.holdoutRows;
  record.trainingBoost = d.trainingBoost;
  record.holdoutBoost = d.holdoutBoost;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start

void roundRows(Rows& rows, std::int32_t digits) {
  // Rounds every cell in place, inputs and targets alike.
  for (auto& row : rows)
    for (float& v : row) v = static_cast<float>(roundDecimals(v, digits));
}

bool startAction() {
  RunContext& context = RunContext::instance();
  // engineActive stays true until the last step of runEngine, after runLock is released.
  if (context.run.engineActive.load()) return false;  // the previous run is still cleaning up
  // The settings are copied, so edits made during the run do not reach it.
  const EngineSettings snapshot = Settings::instance().snapshot();
  std::string kernelText(storedKernelText(snapshot.getUseComplex()));
  ProjectData& project = ProjectData::instance();
  Rows rows = project.copyRows();
  std::vector<std::string> names = project.copyColumnNames();
  project.resetResults();
  // The progress total is one step per generation in every stage, e.g. 3 rounds × 50 generations =
  // 150. logGenerationComplete advances it once per generation.
  project.startProgress(static_cast<std::uint32_t>(snapshot.getBoostRounds()) *
                        static_cast<std::uint32_t>(snapshot.getGenerations()));
  // Rounding to the error precision happens before the split, so training and holdout both see
  // rounded values.
  roundRows(rows, snapshot.getErrorPrecision());
  return startRun(std::move(kernelText), snapshot, std::move(names), std::move(rows));
}

bool startRun(std::string kernelText, const IEngineSettings& settings,
              std::vector<std::string> columnNames, Rows rows) {
  RunContext& context = RunContext::instance();
  // Checked again here because startRun is also called without startAction.
  if (context.run.engineActive.load()) return false;
  if (!context.setUpRun(std::move(kernelText), settings, std::move(columnNames), std::move(rows))) {
    context.run.endedOnError = true;
    return false;
  }
  context.run.endedOnError = false;
  // Set before the thread exists, so a second Start in the meantime is refused.
  context.run.engineActive = true;
  try {
    // Captures the singleton by reference; it lives until the process exits, so the detached
    // thread can outlive this call.
    std::thread([&context] {
      lowerThreadPriority();  // yields to the window, when it asked for that
      context.runEngine();
    }).detach();
  } catch (const std::system_error& e) {
    context.run.engineActive = false;
    context.logMessage(e.what());
    context.run.endedOnError = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Log lines

void RunContext::logMessage(const std::string& text) {
  // The project log is written outside observerLock. The observer is called under the lock, so
  // setLogObserver waits for a call in progress.
  ProjectData::instance().addLog(text);
  std::lock_guard guard(observerLock);
  if (logObserver) logObserver(text);
}

void RunContext::setLogObserver(LogFunction observer) {
  std::lock_guard guard(observerLock);
  logObserver = std::move(observer);
}

namespace {

void logGenerationStarted(RunContext& context, std::int32_t n) {
  // The generation number is set before its line is logged, so a reader of the log sees it
  // current.
  ProjectData::instance().setGeneration(static_cast<std::uint32_t>(n));
  context.logMessage("Generation Started: " + std::to_string(n));
}

void logGenerationComplete(RunContext& context, std::int32_t n) {
  ProjectData::instance().updateProgress();
  context.logMessage("Generation Complete: " + std::to_string(n));
}

void logStatistics(RunContext& context, std::int32_t n, float best, float average, float worst,
                   float holdout) {
  ProjectData::instance().addStatistics(best, holdout);
  std::string line = "Generation: " + std::to_string(n) + " Best Fit: " + streamFloat(best) +
                     " Average Fit: " + streamFloat(average) + " Worst Fit: " + streamFloat(worst);
  // -1 means the run has no holdout rows, so no holdout score is printed.
  if (holdout > -1.0f) line += " Best Holdout: " + streamFloat(holdout);
  context.logMessage(line);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void RunContext::resetRun() {
  run.columnNames.clear();
  run.hiddenNames.clear();
  run.data.clear();
  run.evolvers.clear();
  run.featureSelector.reset();
  // Drops the training and holdout evaluators of any earlier run before the buffers they were
  // built on are replaced.
  destroyEvaluators();
  for (auto& texts : run.outputCode) texts.clear();
  for (auto& texts : run.outputBoostCode) texts.clear();
  run.buffers = EngineBuffers{};
  run.stageFinished = false;
  run.evaluationFailed = false;
  run.record = BoostRecord{};
  run.recordBroken = false;
  run.generationSeconds = run.evaluationSeconds = 0.0;
  run.generationsTimed = 0;
}

bool RunContext::setUpRun(std::string kernelText, const IEngineSettings& e,
                          std::vector<std::string> columnNames, Rows rows) {
  // Kept before resetRun, which does not touch kernelSource; the text is rewritten at the end of
  // set-up.
  run.kernelSource = std::move(kernelText);
  resetRun();
  // Either no rows at all or a first row with zero columns; nothing can be split.
  if (rows.empty() || rows.front().empty()) {
    logMessage("Stopping - No Data");
    return false;
  }
  RunSettings& s = run.settings;
  s.bins = e.getBins();
  s.balanceWeights = e.getBalanceWeights();
  s.rebase = e.getRebase();
  s.softmax = e.getSoftmax();
  s.normalize = e.getNormalize();
  s.metric = e.getMetric();
  // A negative hidden count is treated as none.
  s.hiddenCount = std::max(e.getHiddenCount(), 0);
  run.hiddenNames.clear();
  for (std::int32_t i = 0; i < s.hiddenCount; ++i) run.hiddenNames.push_back(hiddenName(i));
  s.targetCount = e.getTargetCount();
  // Columns are counted on the first row only, e.g. 6 columns and 2 targets give 4 inputs.
  s.inputCount = static_cast<std::int32_t>(rows.front().size()) - s.targetCount;
  s.holdout = e.getHoldout();
  s.stratify = e.getStratify();
  if (s.targetCount < 1 || s.inputCount < 0) {
    // More targets than columns: nothing can be split or scored.
    logMessage("Not enough columns for number of targets");
    return false;
  }
  // Here columns equal targets, so plural(targetCount, "column") is also the column count, e.g. "1
  // column and 1 target".
  if (s.inputCount == 0) {
    // Programs would have nothing to read; the evaluators would fail later with a device message.
    const auto plural = [](std::int32_t n, const char* word) {
      return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    logMessage("Not enough columns for number of targets: the data have " +
               plural(s.targetCount, "column") + " and " + plural(s.targetCount, "target") +
               "; they need at least one input column besides the targets");
    return false;
  }

  {
    // splitRows draws from the shared generator; the guard keeps other users out while it does.
    auto generatorGuard = lockGenerator();
    splitRows(rows);
  }
  if (islands->islandCount() > 1) {
    // Every island trains and holds out the same rows: the first island's split.
    try {
      // Replaces this island's own split; a failed share is logged and the run does not start.
      islands->shareSplit(run.data);
    } catch (const quorvexexception& error) {
      logMessage(error.what());
      return false;
    }
    // The training rows may have changed, so the class groups for stratified sampling are rebuilt
    // from them.
    run.data.classGroups =
        s.stratify ? groupByClass(run.data.trainingRows, s.targetCount) : ClassGroups{};
  }
  // One empty code text per output, ready for reportCode and the boost texts.
  for (auto& texts : run.outputCode) texts.assign(static_cast<std::size_t>(s.outputCount()), "");
  for (auto& texts : run.outputBoostCode)
    texts.assign(static_cast<std::size_t>(s.outputCount()), "");
  run.columnNames = std::move(columnNames);
  // Missing names are padded with empty strings and extra names dropped, so there is one name per
  // column of the first row.
  run.columnNames.resize(rows.front().size());  // every column has a name, even a blank one

  s.useComplex = e.getUseComplex();
  s.tileWidth = e.getTileWidth();
  s.minSizePlusOne = e.getMinProgramSize() + 1;
  // A slot holds maxProgramSize words plus a leading word, the word rankGeneration reads as a
  // program's size.
  s.slotStride = e.getMaxProgramSize() + 1;
  s.rowPercentage = e.getRowPercentage();
  s.columnPercentage = e.getColumnPercentage();
  s.initialPopulation = e.getInitialPopulation();
  s.standardPopulation = e.getStandardPopulation();
  s.generations = e.getGenerations();
  s.boostRounds = e.getBoostRounds();
  s.gpuIndex = e.getGpuIndex();
  s.learningRate = e.getLearningRate();
  s.errorPrecision = e.getErrorPrecision();
  // E.g. precision 4 gives 0.0001; the engine stops once |best| is at or below it.
  s.errorThreshold = static_cast<float>(std::pow(10.0, -s.errorPrecision));
  // The setting is an exponent, e.g. 6 gives 1e6; fitness at or above this is bad.
  s.worstFitnessValue = static_cast<float>(std::pow(10.0, e.getWorstFitness()));
  s.aggressive = e.getAggressive();
  s.optimize = e.getOptimize();
  s.optimizeAuc = e.getOptimizeAuc();
  s.maximalCertainty = e.getMaximalCertainty();
  run.minProgramSize = e.getMinProgramSize();
  run.maxProgramSize = e.getMaxProgramSize();
  run.zerothFunctions = e.getZerothFunctions();
  run.unaryFunctions = e.getUnaryFunctions();
  run.binaryFunctions = e.getBinaryFunctions();
  run.crossover = e.getCrossover();
  run.mutation = e.getMutation();
  run.tournamentSize = e.getTournamentSize();
  run.keepBestProgram = e.getKeepBestProgram();
  run.dummyValues = e.getDummyValues();
  run.nanValue = e.getNanValue();
  run.mi = e.getMi();
  run.pearson = e.getPearson();

  run.evolvers.clear();
  // One evolver per output slot. If any constructor throws, the partial set is dropped and the run
  // does not start.
  try {
    for (std::int32_t i = 0; i < s.outputCount(); ++i) {
      EvolverSettings es;
      es.useComplex = s.useComplex;
      es.outputs = s.outputCount();
      es.slot = i;
      es.minProgramSize = run.minProgramSize;
      es.maxProgramSize = run.maxProgramSize;
      es.zerothFunctions = run.zerothFunctions;
      es.unaryFunctions = run.unaryFunctions;
      es.binaryFunctions = run.binaryFunctions;
      es.crossover = run.crossover;
      es.mutation = run.mutation;
      es.tournamentSize = run.tournamentSize;
      es.keepBestProgram = run.keepBestProgram;
      es.worstFitnessValue = s.worstFitnessValue;
      es.dummyValues = run.dummyValues;
      es.errorPrecision = s.errorPrecision;
      es.nanValue = run.nanValue;
      run.evolvers.push_back(std::make_unique<OutputEvolver>(es));
    }
  } catch (const quorvexexception& error) {
    run.evolvers.clear();
    logMessage(error.what());
    return false;
  }

  s.missingMarker = static_cast<float>(run.nanValue);
  const auto trainingCount = static_cast<std::int32_t>(run.data.trainingRows.size());
  // MI takes precedence when both are set; with neither, no feature selector is made.
  if (run.mi) {
    run.featureSelector = std::make_unique<MIFeatureSelector>(
        s.targetCount, trainingCount, s.inputCount, run.columnNames, s.missingMarker, s.bins,
        run.maxProgramSize + 1, processGenerator());
  } else if (run.pearson) {
    run.featureSelector = std::make_unique<PearsonFeatureSelector>(
        s.targetCount, trainingCount, s.inputCount, run.columnNames, s.missingMarker, s.bins,
        processGenerator());
  }

  // The weights text returned here is put into the kernel source together with the run's options.
  const std::string weights = computeBaseScores();
  run.kernelSource = prepareKernelText(run.kernelSource, weights, s.useComplex, run.nanValue,
                                       s.softmax, s.normalize, s.targetCount);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Evaluators

void RunContext::destroyEvaluators() {
  run.trainingError.reset();
  run.trainingDelta.reset();
  run.holdoutDelta.reset();
  run.holdoutError.reset();
}

void RunContext::createEvaluators(std::int32_t populationCount) {
  destroyEvaluators();
  const RunSettings& s = run.settings;
  // Evaluators are built on the current kernel set, so kernels must already exist.
  KernelSet& kernels = *run.buffers.kernels;
  BoostData& d = run.data;
  const auto hidden = static_cast<std::uint32_t>(s.hiddenCount);
  const auto targets = static_cast<std::uint32_t>(s.targetCount);
  const auto stride = static_cast<std::uint32_t>(s.slotStride);
  // Scores populationCount individuals on the sampled rows and writes one fitness per individual
  // into the fitness buffer.
  run.trainingError = std::make_unique<CCudaError>(
      kernels, d.sampledRows, d.sampledBoost, hidden, targets,
      static_cast<std::uint32_t>(populationCount), stride, run.buffers.fitness.data());
  run.trainingDelta =
      std::make_unique<CCudaDelta>(kernels, d.trainingMatrix, d.trainingBoost, hidden, targets,
                                   stride, d.trainingResidual.data(), d.trainingRaw.data());
  // Holdout evaluators exist only when rows were held out; the holdout error scores one individual
  // into holdoutResult.
  if (!d.holdoutRows.empty()) {
    run.holdoutDelta =
        std::make_unique<CCudaDelta>(kernels, d.holdoutMatrix, d.holdoutBoost, hidden, targets,
                                     stride, d.holdoutResidual.data(), d.holdoutRaw.data());
    run.holdoutError =
        std::make_unique<CCudaError>(kernels, d.holdoutMatrix, d.holdoutBoost, hidden, targets, 1u,
                                     stride, &run.buffers.holdoutResult);
  }
}

// ---------------------------------------------------------------------------------------------
// One generation

void RunContext::assembleBest() {
  const RunSettings& s = run.settings;
  const auto stride = static_cast<std::size_t>(s.slotStride);
  // Zero-filled first, then each evolver's best is copied into its own slot, the layout of one
  // population individual.
  run.buffers.bestIndividual.assign(stride * static_cast<std::size_t>(s.outputCount()), 0u);
  for (std::size_t i = 0; i < run.evolvers.size(); ++i)
    run.evolvers[i]->copyBest(run.buffers.bestIndividual.data() + i * stride);
}

float RunContext::evaluateGeneration(std::int32_t globalStart, std::int32_t generation,
                                     std::vector<std::uint32_t>& population,
                                     std::vector<float>& fitness, float& holdoutErrorOut,
                                     std::vector<std::uint32_t>& matingPool) {
  const RunSettings& s = run.settings;
  // Generation 0 scores the initial population; every later one scores the standard population.
  const std::int32_t count = generation > 0 ? s.standardPopulation : s.initialPopulation;
  const auto evaluationStart = std::chrono::steady_clock::now();
  try {
    run.trainingError->evaluate(population.data());
  } catch (const quorvexexception& error) {
    logMessage(error.what());
    run.evaluationFailed = true;
    // The returned 0 is at or below the positive errorThreshold, so once u holds it the next
    // threshold check ends the loops.
    run.endedOnError = true;
    return 0.0f;
  }
  run.evaluationSeconds += secondsSince(evaluationStart);
  // Work counts individuals × outputs × training rows × program words, e.g. 100 × 2 × 1000 × 64 =
  // 12.8 million.
  run.record.runWork += static_cast<double>(count) * s.outputCount() *
                        static_cast<double>(run.data.trainingRows.size()) * (s.slotStride - 1);
  float best = s.worstFitnessValue, worst = s.worstFitnessValue, average = 0.0f;
  std::uint32_t index;
  {
    // Ranking may draw from the generator in fillNormal, so it runs under the generator lock.
    auto generatorGuard = lockGenerator();
    index = rankGeneration(static_cast<std::uint32_t>(count), population, fitness, best, worst,
                           average, matingPool);
  }
  run.lastAverage = average;
  const auto stride = static_cast<std::size_t>(s.slotStride);
  const std::size_t outputs = static_cast<std::size_t>(s.outputCount());
  // The slot of output i in individual index starts at (index × outputs + i) × stride, e.g. index
  // 3, 2 outputs, stride 65, i = 1 gives word 455.
  for (std::size_t i = 0; i < run.evolvers.size(); ++i)
    run.evolvers[i]->saveBest(population.data() + (index * outputs + i) * stride, best);
  assembleBest();
  holdoutErrorOut = -1.0f;
  if (run.holdoutError) {
    const auto holdoutStart = std::chrono::steady_clock::now();
    // The holdout is scored on the assembled best individual, not on the population.
    run.holdoutError->evaluate(run.buffers.bestIndividual.data());
    holdoutErrorOut = run.buffers.holdoutResult;
    run.evaluationSeconds += secondsSince(holdoutStart);
  }
  logStatistics(*this, globalStart + generation, best, average, worst, holdoutErrorOut);
  reportCode();
  return best;
}

// ---------------------------------------------------------------------------------------------
// The engine thread

void RunContext::releaseKernels() {
  EngineBuffers& b = run.buffers;
  // No device means no kernels were ever built, so there is nothing to release.
  if (!b.device) return;
  tessavar::releaseKernels(*b.device, b.kernels, b.context, b.module);
}

void RunContext::runEngine() {
  // Held for the whole run, so stopRun returns only after the clean-up below.
  std::unique_lock runGuard(runLock);
  RunState& r = run;
  const RunSettings& s = r.settings;
  ProjectData& project = ProjectData::instance();
  project.setRunning(true);
  const auto runStart = std::chrono::steady_clock::now();
  logMessage("Started");
  initBoostCode();
  // Code texts start from the base scores before any stage is folded.
  publishBoostCode();  // the Boost view starts from the base scores

  BoostData& d = r.data;
  const std::size_t T = static_cast<std::size_t>(s.targetCount);
  // One raw value and one residual per target per row.
  d.trainingRaw.assign(T * d.trainingRows.size(), 0.0f);
  d.trainingResidual.assign(T * d.trainingRows.size(), 0.0f);
  d.holdoutRaw.assign(T * d.holdoutRows.size(), 0.0f);
  d.holdoutResidual.assign(T * d.holdoutRows.size(), 0.0f);

  // E.g. 0.123456 at precision 3 becomes 0.123; this same rounded rate is used for the kernels and
  // the record.
  const float lr = static_cast<float>(roundDecimals(s.learningRate, s.errorPrecision));
  logMessage("Learning Rate: " + printfFloat(lr));
  // u starts at the worst fitness, so the first threshold check does not stop the run.
  float u = s.worstFitnessValue;
  IDeviceApi* device = nullptr;
  try {
    DeviceChoice choice = chooseRunDevice(s.gpuIndex);
    r.buffers.ownedDevice = std::move(choice.device);
    device = r.buffers.device = r.buffers.ownedDevice.get();
    logMessage(choice.logLine);
    // Clamped to at least 1, so buffers and the pool are never empty.
    const auto initial = static_cast<std::size_t>(std::max(s.initialPopulation, 1));
    const auto standard = static_cast<std::size_t>(std::max(s.standardPopulation, 1));
    const std::size_t individualWords =
        static_cast<std::size_t>(s.outputCount()) * static_cast<std::size_t>(s.slotStride);
    IslandExchange& exchange = *islands;
    const bool several = exchange.islandCount() > 1;
    GenerationReport report;  // this island's last scored generation
    // Every island goes on with the same best, failure and Stop (one island: its own).
    const auto agree = [&](float best, std::size_t count) {
      report.best = best;
      report.average = r.lastAverage;
      report.evaluations = count;
      report.failed = r.evaluationFailed;
      // Stop is only sent to the exchange when there are several islands; one island checks
      // stopRequested itself in the loops.
      report.stopRequested = several && stopRequested();
      const GenerationAgreement agreed = exchange.agreeOnGeneration(report);
      // A failure on any island marks this island failed too, so all islands skip the stage-end
      // steps together.
      if (agreed.failed) r.evaluationFailed = true;
      return agreed.best;
    };
    // Stage end on several islands: all fold the same best program.
    const auto adoptStageBest = [&] {
      // One island keeps its own best; with several, every island adopts the chosen best and sets
      // u to its fitness.
      if (!several) return;
      float best = report.best;
      assembleBest();
      const std::vector<IslandOffer> offers =
          exchange.chooseStageBest(best, report.average, r.buffers.bestIndividual);
      for (std::size_t i = 0; i < offers.size(); ++i)
        logMessage("Island " + std::to_string(i) + " Best Fit: " + streamFloat(offers[i].best) +
                   " Average Fit: " + streamFloat(offers[i].average));
      const std::size_t words = static_cast<std::size_t>(s.slotStride);
      for (std::size_t i = 0; i < r.evolvers.size(); ++i)
        r.evolvers[i]->saveBest(r.buffers.bestIndividual.data() + i * words, best);
      reportCode();
      u = best;
    };
    for (std::int32_t stage = 0; stage < s.boostRounds; ++stage) {
      std::this_thread::yield();
      // Stop is checked before a stage starts, and also before each generation.
      if (exchange.stopAgreed(stopRequested())) break;
      if (s.errorThreshold >= std::fabs(u)) break;
      // Generation numbers continue across stages, e.g. stage 2 with 50 generations starts at 100.
      const std::int32_t stageStart = stage * s.generations;
      r.stageFinished = false;
      r.evaluationFailed = false;

      // Sized for the larger population, so it fits both generation 0 and later generations.
      std::vector<std::uint32_t> pool(std::max(initial, standard));
      std::vector<std::uint32_t>* cur = &r.buffers.populationA;
      std::vector<std::uint32_t>* next = &r.buffers.populationB;
      cur->assign(initial * individualWords, 0u);
      next->assign(standard * individualWords, 0u);
      r.buffers.fitness.assign(initial, 0.0f);
      r.buffers.holdoutResult = -1.0f;
      {
        auto generatorGuard = lockGenerator();
        // prepareStage and the random initial programs use the generator, so both run under its
        // lock.
        prepareStage();
        for (auto& evolver : r.evolvers)
          evolver->initPopulation(cur->data(), static_cast<std::uint32_t>(initial));
      }
      logGenerationStarted(*this, stageStart);
      // The previous stage's kernels are released before a new set is built for this stage.
      releaseKernels();
      const std::string core = r.evolvers.front()->interpreterCore();
      r.buffers.kernels = std::make_unique<KernelSet>();
      r.buffers.kernels->device = device;
      buildKernels(*r.buffers.kernels, &r.buffers.context, &r.buffers.module, core, r.kernelSource,
                   s.metric, lr, s.hiddenCount, s.targetCount, s.slotStride, s.gpuIndex);
      createEvaluators(static_cast<std::int32_t>(initial));
      float holdout = -1.0f;
      // evaluationSeconds is restored after generation 0, so its evaluation is left out of the
      // timings.
      const double evaluationBefore = r.evaluationSeconds;  // generation 0 is not timed
      u = evaluateGeneration(stageStart, 0, *cur, r.buffers.fitness, holdout, pool);
      u = agree(u, initial);
      r.evaluationSeconds = evaluationBefore;
      logGenerationComplete(*this, stageStart);

      std::size_t n = initial;
      bool resized = false;
      for (std::int32_t g = 1; g < s.generations; ++g) {
        std::this_thread::yield();
        // Logged before the stop checks, so a generation cut short by Stop logs Started without
        // Complete.
        logGenerationStarted(*this, stageStart + g);
        if (exchange.stopAgreed(stopRequested())) break;
        if (s.errorThreshold >= std::fabs(u)) break;
        const auto generationStart = std::chrono::steady_clock::now();
        const double evaluationBefore = r.evaluationSeconds;
        {
          auto generatorGuard = lockGenerator();
          for (auto& evolver : r.evolvers)
            evolver->breed(cur->data(), next->data(), static_cast<std::uint32_t>(n),
                           static_cast<std::uint32_t>(standard), r.buffers.fitness.data(),
                           pool.data());
        }
        // After the first breed cur is resized to standard, so after the swap next is large enough
        // to breed into.
        if (!resized && initial != standard) {
          // From now on every generation holds standardPopulation individuals.
          cur->assign(standard * individualWords, 0u);
          r.buffers.fitness.assign(standard, 0.0f);
          n = standard;
          resized = true;
        }
        {
          auto generatorGuard = lockGenerator();
          // Rows are resampled for each generation, so the evaluators built on the sampled rows
          // are created afresh below.
          resampleRows(g);
        }
        createEvaluators(static_cast<std::int32_t>(standard));
        u = evaluateGeneration(stageStart, g, *next, r.buffers.fitness, holdout, pool);
        u = agree(u, standard);
        // On the last generation, the stage best is agreed and the stage finished here; this time
        // counts as evaluation time.
        if (g == s.generations - 1 && !r.evaluationFailed) {
          const auto finishStart = std::chrono::steady_clock::now();
          adoptStageBest();
          finishStage();
          r.evaluationSeconds += secondsSince(finishStart);
        }
        // After the swap, cur holds the generation just scored, and migrate works on it and its
        // fitness.
        std::swap(cur, next);
        exchange.migrate(g, s.generations, cur->data(), r.buffers.fitness.data(), n,
                         individualWords, s.worstFitnessValue);
        logGenerationComplete(*this, stageStart + g);
        if (!r.evaluationFailed) {
          r.generationSeconds += secondsSince(generationStart);
          ++r.generationsTimed;
        } else {
          r.evaluationSeconds = evaluationBefore;
        }
      }
      // Covers a stage that ended early by Stop or threshold, so the best is still agreed before
      // folding.
      if (!r.stageFinished && !r.evaluationFailed) adoptStageBest();
      // Folds the stage with the last agreed best, including after a failure or Stop.
      foldStage(lr, u);
      if (exchange.stageFolded) exchange.stageFolded();
      // Population buffers are freed between stages and rebuilt at the next stage's start.
      r.buffers.populationA.clear();
      r.buffers.populationB.clear();
      r.buffers.fitness.clear();
    }
  } catch (const quorvexexception& error) {
    logMessage(error.what());
    r.endedOnError = true;
  } catch (const std::exception& error) {
    logMessage(error.what());
    r.endedOnError = true;
  } catch (...) {
    logMessage("Unknown Error");
    r.endedOnError = true;
  }

  // The record is completed even after an error, with the whole run's time.
  completeRecord(r, lr, secondsSince(runStart));

  // Clean-up: always reached, always ends with "Stopped" and the release of runLock.
  try {
    releaseKernels();
  } catch (const std::exception& error) {
    logMessage(error.what());
    r.endedOnError = true;
  }
  // Resetting the buffers also drops the device this run owned.
  r.buffers = EngineBuffers{};
  d.trainingRaw.clear();
  d.holdoutRaw.clear();
  d.trainingResidual.clear();
  d.holdoutResidual.clear();
  r.evolvers.clear();
  destroyEvaluators();
  r.featureSelector.reset();
  project.setRunning(false);
  logMessage("Stopped");
  // runLock is released before engineActive is cleared, so a Start that sees the engine inactive
  // finds runLock free.
  runGuard.unlock();
  r.engineActive = false;
}

}  // namespace tessavar

namespace tessavar {

// Returns a copy of the last run's record.
BoostRecord lastRunRecord() { return RunContext::instance().run.record; }

OutputTexts lastRunBoostCode() { return RunContext::instance().run.outputBoostCode; }

}  // namespace tessavar
