#pragma once
// BoostRecord: a finished run's boosted model as the engine computed it, kept as data rather
// than text: every folded stage's programs with each node resolved to the operation the device
// runs (the processor backend's OpKind and parameter, read from the same device texts), every
// constant as the exact float the engine used, the stage multipliers and rates, the base scores
// and the run's rows as split and rounded. The model layer and the runnable exports are built
// from it, so they compute what the engine computed by construction, not by re-reading texts.
//
// Thread rules: filled by the engine thread while it folds stages; read by other threads only
// after the run has ended (lastRunRecord()).
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/processor_ops.h"

namespace tessavar {

// One program node. Leaves: OpKind::Variable (input = data column among the run's inputs, or
// for targets of a model with hidden outputs the hidden output's number) and OpKind::Constant
// (parameter = the float the engine used: ephemeral, class, named, dummy and cut constants all
// end up here). PassThrough has arity 1. Every other kind is an operation whose semantics are
// those of the processor backend's kernel of that kind; parameter carries the gauss divisor and
// the conditional pair's threshold.
struct RecordedNode {
  processor::OpKind kind = processor::OpKind::Constant;
  std::int32_t arity = 0;
  float parameter = 0.0f;
  std::int32_t input = -1;
};

// Nodes in prefix order, as the program slot holds them.
using RecordedProgram = std::vector<RecordedNode>;

struct RecordedStage {
  float rate = 0.0f;                      // learning rate the stage was folded with (a)
  float multiplier = 0.0f;                // M = a / lr rounded to errorPrecision
  std::vector<RecordedProgram> programs;  // hidden outputs first, then targets
};

struct BoostRecord {
  // Facts of the run.
  std::int32_t metric = 2;
  // As set; the kernels apply softmax and row normalisation only with several targets.
  bool softmax = false;
  bool normalize = false;
  bool useComplex = false;
  std::int32_t hiddenCount = 0;
  std::int32_t targetCount = 1;
  std::int32_t errorPrecision = 6;
  float missingMarker = 0.0f;
  // The run's working (rounded) learning rate, lr, as the kernels read it.
  float learningRate = 0.0f;
  // MAX_FLOAT of the kernels: a row on which any program of a stage (hidden or target) is not
  // finite is a failed row, and the stage adds multiplier * failedRowValue to every target's
  // boost on it instead of its term.
  float failedRowValue = 3.40282e38f;
  std::vector<std::string> inputNames;   // every input column, data order
  std::vector<std::string> targetNames;  // targetCount names

  // The boost: per target, base score (0 without rebase), then for every stage k
  // b += multiplier_k * (lr * term), term = the target's program (hidden outputs inlined through
  // HIDDENOUTPUT) in the metric's form (identity, or tanh for the tanh-form metrics).
  std::vector<float> baseScores;  // targetCount values (zeros when the run has none)
  // The kernels' WEIGHTS: per target, the weight of its error (targetCount values; empty
  // means 1 for every target).
  std::vector<float> errorWeights;
  // Wall-clock seconds of the run's engine thread, from its start to its last stage.
  double runSeconds = 0.0;
  // Work of the run's evaluations, counted rather than timed so that what follows the run can
  // be sized by it and still repeat from one process to the next: node slots times rows, per
  // individual evaluated.
  double runWork = 0.0;
  std::vector<RecordedStage> stages;

  // The run's rows as the engine saw them (rounded to errorPrecision): inputs, then targets.
  std::vector<std::vector<float>> trainingRows;
  std::vector<std::vector<float>> holdoutRows;
  // The engine's final boost values (before the output link), target-major: t * rows + r.
  std::vector<float> trainingBoost;
  std::vector<float> holdoutBoost;

  bool empty() const { return stages.empty(); }
};

}  // namespace tessavar
