// The run's boosting steps on the RunContext: the data-side functions of boosting.cpp applied to
// the run state, plus the parts that need the evolvers, the evaluators and the model texts.
#include <algorithm>
#include <cmath>
#include <optional>

#include "data/feature_selector.h"
#include "engine/output_evolver.h"
#include "engine/ranking.h"
#include "engine/run_context.h"
#include "export/expression_renderer.h"
#include "gpu/evaluators.h"
#include "gpu/processor_module.h"
#include "project/format_fixed.h"
#include "project/metric.h"
#include "project/project_data.h"
#include "project/quorvex_exception.h"

namespace tessavar {

namespace {
LogFunction logTo(RunContext& context) {
  return [&context](const std::string& line) { context.logMessage(line); };
}

// One best program as the device runs it: each case resolved from its device text exactly as the
// processor backend resolves it, constants as the kernel's floats, and variables as data input
// columns (the stage's reduced rows hold the enabled inputs in data order) or, in the targets of
// a model with hidden outputs, as hidden output numbers. Nothing when a text is unknown.
std::optional<RecordedProgram> recordProgram(const OutputEvolver& evolver, bool readsHidden,
                                             const std::vector<std::int32_t>& enabledColumns,
                                             std::int32_t hiddenCount, bool complex) {
  const std::vector<std::uint32_t>& slot = evolver.bestProgram();
  const auto& records = evolver.records();
  RecordedProgram program;
  const std::uint32_t n = slot.empty() ? 0 : std::min<std::uint32_t>(slot[0], slot.size() - 1);
  program.reserve(n);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const Node node = slot[i];
    const std::uint32_t index = nodeIndex(node);
    RecordedNode recorded;
    if (index == kPassThroughIndex) {
      recorded.kind = processor::OpKind::PassThrough;
      recorded.arity = 1;
    } else if (index == kVariableIndex || index >= records.size()) {
      // A variable past the inputs reads zeros, as in the processor backend.
      const auto v = static_cast<std::int32_t>(nodeValue(node));
      const std::int32_t column = readsHidden ? (v < hiddenCount ? v : -1)
                                              : (static_cast<std::size_t>(v) < enabledColumns.size()
                                                     ? enabledColumns[static_cast<std::size_t>(v)]
                                                     : -1);
      if (column >= 0) {
        recorded.kind = processor::OpKind::Variable;
        recorded.input = column;
      }
    } else {
      const Operation& operation = records[index];
      const auto entry =
          processor::resolveCaseText(operation.cudaTemplate, operation.arity, complex);
      if (!entry) return std::nullopt;
      recorded.kind = entry->kind;
      recorded.arity = entry->arity;
      recorded.parameter = entry->parameter;
      if (entry->kind == processor::OpKind::Ephemeral) {
        recorded = RecordedNode{processor::OpKind::Constant, 0, ephemeralValue(node), -1};
      } else if (entry->kind == processor::OpKind::ClassConstant) {
        recorded =
            RecordedNode{processor::OpKind::Constant, 0, static_cast<float>(nodeValue(node)), -1};
      }
    }
    program.push_back(recorded);
  }
  return program;
}

// The folded stage's programs, hidden outputs first; logs and gives nothing when one of them
// holds an operation whose device text is unknown.
std::optional<RecordedStage> recordStage(const RunState& run, float rate, float multiplier) {
  const RunSettings& s = run.settings;
  std::vector<std::int32_t> enabledColumns;
  const auto inputs = static_cast<std::size_t>(std::max(s.inputCount, 0));
  for (std::size_t j = 0; j < inputs && j < run.data.columnMask.size(); ++j)
    if (run.data.columnMask[j]) enabledColumns.push_back(static_cast<std::int32_t>(j));
  RecordedStage stage;
  stage.rate = rate;
  stage.multiplier = multiplier;
  for (std::size_t i = 0; i < run.evolvers.size(); ++i) {
    const bool readsHidden = s.hiddenCount > 0 && static_cast<std::int32_t>(i) >= s.hiddenCount;
    auto program =
        recordProgram(*run.evolvers[i], readsHidden, enabledColumns, s.hiddenCount, s.useComplex);
    if (!program) return std::nullopt;
    stage.programs.push_back(std::move(*program));
  }
  return stage;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up steps (interface thread, before the engine thread exists)

void RunContext::splitRows(const Rows& rows) {
  tessavar::splitRows(rows, run.settings, processGenerator(), run.data);
}

std::string RunContext::computeBaseScores() {
  return tessavar::computeBaseScores(run.settings, run.data, logTo(*this), run.columnNames);
}

// ---------------------------------------------------------------------------------------------
// Stage steps (engine thread; the caller holds lockGenerator around the drawing ones)

void RunContext::prepareStage() {
  RunSettings& s = run.settings;
  BoostData& d = run.data;
  Generator& generator = processGenerator();
  sampleColumns(s, run.columnNames, generator, d);
  if (run.featureSelector) {
    const std::size_t before = d.enabledInputs.size();
    run.featureSelector->fit(d.trainingRows, currentPredictions(s, d));
    run.featureSelector->select(d.columnMask, d.enabledInputs, d.cutValues);
    logMessage("Original Parameters: " + std::to_string(before) +
               " Pruned Parameters: " + std::to_string(d.enabledInputs.size()));
  }
  assignTiles(s, run.columnNames, generator, d);
  IslandExchange& exchange = *islands;
  exchange.shareColumns(d);
  const std::vector<std::string> drawnInputs = d.enabledInputs;
  sampleStageRows(s, run.columnNames, generator, d, logTo(*this));
  if (exchange.anyFellBack(d.enabledInputs != drawnInputs) && d.enabledInputs == drawnInputs &&
      exchange.islandCount() > 1) {
    // Another island fell back to all columns: this one follows, or the tables would differ.
    logMessage("No Data - falling back to all");
    fallBackToAll(s, run.columnNames, d);
    d.holdoutMatrix.clear();
    for (const Row& row : d.holdoutRows) d.holdoutMatrix.push_back(reduceRow(row, d.columnMask));
  }

  for (std::int32_t i = 0; i < s.outputCount(); ++i) {
    OutputEvolver& evolver = *run.evolvers[static_cast<std::size_t>(i)];
    if (s.hiddenCount > 0 && i < s.hiddenCount)
      evolver.buildFunctionTable(i, d.tileSets, d.enabledInputs, d.cutValues);
    else if (s.hiddenCount > 0)
      evolver.buildFunctionTable(-1, {}, run.hiddenNames, {});
    else
      evolver.buildFunctionTable(-1, {}, d.enabledInputs, d.cutValues);
  }
}

void RunContext::resampleRows(std::int32_t generation) {
  tessavar::resampleRows(generation, run.settings, processGenerator(), run.data, logTo(*this));
}

void RunContext::finishStage() {
  const RunSettings& s = run.settings;
  BoostData& d = run.data;
  assembleBest();
  run.trainingDelta->evaluate(run.buffers.bestIndividual.data());
  const std::size_t n = d.trainingRows.size();
  const std::size_t last = static_cast<std::size_t>(s.targetCount - 1) * n;
  std::vector<float> actual(n), predicted(n);
  for (std::size_t r = 0; r < n; ++r) {
    actual[r] = d.trainingRows[r].back();
    predicted[r] = actual[r] + d.trainingResidual[last + r];
  }
  ProjectData& project = ProjectData::instance();
  project.setActualValues(std::move(actual));
  project.setPredictedValues(std::move(predicted));
  if (run.holdoutDelta) run.holdoutDelta->evaluate(run.buffers.bestIndividual.data());
  run.stageFinished = true;
}

float RunContext::optimizeLearningRate(float learningRate) {
  const RunSettings& s = run.settings;
  const BoostData& d = run.data;
  // At least two trials: the kernel spaces the rates by 1 / (trials - 1).
  const auto trials = static_cast<std::uint32_t>(std::max(s.standardPopulation, 2));
  std::vector<float> errors(trials, 0.0f);
  assembleBest();
  {
    CCudaOptimizer optimizer(*run.buffers.kernels, d.trainingMatrix, d.trainingBoost,
                             static_cast<std::uint32_t>(s.hiddenCount),
                             static_cast<std::uint32_t>(s.targetCount), trials,
                             static_cast<std::uint32_t>(s.slotStride), errors.data());
    optimizer.evaluate(run.buffers.bestIndividual.data());
  }
  const LineSearchPick pick = pickLineSearchRate(errors, s.worstFitnessValue, learningRate);
  logMessage("Optimized Error: " + formatFixed(pick.minimum, s.errorPrecision));
  return pick.rate;
}

float RunContext::optimizeAucLearningRate(float learningRate) {
  return tessavar::optimizeAucLearningRate(learningRate, run.settings, run.data, logTo(*this));
}

void RunContext::foldStage(float learningRate, float lastBest) {
  const RunSettings& s = run.settings;
  if (!run.stageFinished) {
    // The stage ended early (Stop, threshold, evaluation error): the raw buffers still hold the
    // previous stage's outputs. Fold only a stage whose best programs were scored, after its
    // final evaluation; a stage cut short by an evaluation error adds nothing.
    if (run.evaluationFailed || run.evolvers.empty() || !run.buffers.kernels) return;
    for (const auto& evolver : run.evolvers)
      if (evolver->bestProgram()[0] == 0) return;
    finishStage();
  }
  float rate = learningRate;
  if ((lastBest != 0.0f || std::isnan(lastBest)) && s.optimize) {
    rate = aucSearchApplies(s) ? optimizeAucLearningRate(learningRate)
                               : optimizeLearningRate(learningRate);
  }
  if (s.maximalCertainty && !(rate == learningRate)) return;  // the stage is dropped
  appendStageSeparator(run.outputBoostCode);
  const float multiplier =
      learningRate != 0.0f
          ? static_cast<float>(roundDecimals(rate / learningRate, s.errorPrecision))
          : 0.0f;
  foldBoost(run.data, multiplier);
  if (!run.recordBroken) {
    if (auto stage = recordStage(run, rate, multiplier)) {
      run.record.stages.push_back(std::move(*stage));
    } else {
      // A model missing a stage would compute something else: keep none.
      run.recordBroken = true;
      run.record.stages.clear();
      logMessage("Run record: a program holds an operation the record cannot resolve");
    }
  }
  appendBoostStage(rate);
  publishBoostCode();
}

// ---------------------------------------------------------------------------------------------
// Ranking and model code

std::uint32_t RunContext::rankGeneration(std::uint32_t count,
                                         const std::vector<std::uint32_t>& population,
                                         const std::vector<float>& fitness, float& best,
                                         float& worst, float& average,
                                         std::vector<std::uint32_t>& matingPool) {
  const RunSettings& s = run.settings;
  return tessavar::rankGeneration(run.evolvers, s.hiddenCount, s.targetCount, s.worstFitnessValue,
                                  s.aggressive, count, population.data(), fitness.data(), best,
                                  worst, average, matingPool.data(), processGenerator(),
                                  logTo(*this));
}

void RunContext::reportCode() {
  const RunSettings& s = run.settings;
  OutputTexts rendered;
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    rendered[l].reserve(run.evolvers.size());
    for (const auto& evolver : run.evolvers)
      rendered[l].push_back(
          l == 0 ? evolver->renderInfix(evolver->bestProgram().data())
                 : evolver->renderProgram(evolver->bestProgram().data(), kAllLanguages[l]));
  }
  ReportedCode code = tessavar::reportCode(rendered, s.hiddenCount, isTanhForm(s.metric));
  run.outputCode = std::move(code.outputCode);
  ProjectData& project = ProjectData::instance();
  publishInOrder(code.accumulated, [&project](OutputLanguage language, const std::string& text) {
    project.setCode(language, text);
  });
}

void RunContext::initBoostCode() {
  const RunSettings& s = run.settings;
  // Without Rebase the zeros in baseScores are no base scores: the text starts at 0.000000.
  run.outputBoostCode = tessavar::initBoostCode(
      s.hiddenCount, s.targetCount, s.rebase ? run.data.baseScores : std::vector<float>{},
      s.errorPrecision);
}

void RunContext::appendBoostStage(float rate) {
  const RunSettings& s = run.settings;
  tessavar::appendBoostStage(run.outputBoostCode, run.outputCode, s.hiddenCount, rate,
                             s.errorPrecision, isTanhForm(s.metric), s.useComplex);
}

void RunContext::publishBoostCode() {
  ProjectData& project = ProjectData::instance();
  publishInOrder(joinBoostCode(run.outputBoostCode),
                 [&project](OutputLanguage language, const std::string& text) {
                   project.setBoostCode(language, text);
                 });
}

}  // namespace tessavar
