#pragma once
// The data side of boosting: training/holdout split, class groups, base scores and weights,
// per-stage column sampling and tiles, per-generation row sampling, the two learning-rate
// searches and the folding of a stage into the boost vectors.
//
// Everything here works on plain values (RunSettings, BoostData) and takes the generator it
// draws from as an argument, so the steps can be run and tested without a device. The run
// (RunContext) strings them together and adds the parts that need evolvers and evaluators.
// Thread rules: the caller owns the BoostData; draws from the process-wide generator must be
// made under lockGenerator() by the caller.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/run_settings.h"
#include "project/random_source.h"

namespace tessavar {

using Row = std::vector<float>;
using Rows = std::vector<Row>;
// Class key -> indices into the grouped rows, in row order. Empty keys stay in the map.
using ClassGroups = std::map<std::int32_t, std::vector<std::size_t>>;
// One flag per data column (inputs, then targets); non-zero = enabled for the stage.
using ColumnMask = std::vector<bool>;
// Hidden-output number -> the input names its tile admits.
using TileSets = std::map<std::int32_t, std::vector<std::string>>;
using LogFunction = std::function<void(const std::string&)>;

// The run's data as split, sampled and boosted. Target-major vectors hold element t * rows + r.
struct BoostData {
  Rows trainingRows;
  Rows holdoutRows;
  ClassGroups classGroups;  // only with stratify

  ColumnMask columnMask;
  std::vector<std::string> enabledInputs;
  std::vector<float> cutValues;
  TileSets tileSets;

  Rows trainingMatrix;  // training rows reduced to the enabled columns (per stage)
  Rows sampledRows;     // the generation's sample, reduced likewise
  Rows holdoutMatrix;   // holdout rows reduced likewise (per stage)

  std::vector<float> baseScores;
  std::vector<float> errorWeights;
  std::vector<float> trainingBoost;
  std::vector<float> holdoutBoost;
  std::vector<float> sampledBoost;

  // A stage's raw outputs (learning rate x output) and residuals (prediction - target), as the
  // delta evaluator writes them; valid from the stage's final evaluation on.
  std::vector<float> trainingRaw;
  std::vector<float> holdoutRaw;
  std::vector<float> trainingResidual;
  std::vector<float> holdoutResidual;

  void clear();
};

// Class key of every row: keys 0..T-1 (and 1 as well when T = 1), plus one other-key equal to
// the map's size. T = 1: target exactly 1 -> key 0, anything else -> other-key. T > 1: a one-hot
// 0/1 target vector -> the position of its 1, anything else -> other-key.
ClassGroups groupByClass(const Rows& rows, std::int32_t targetCount);

// Fills trainingRows, holdoutRows and classGroups. Draws from `generator`.
void splitRows(const Rows& rows, const RunSettings& settings, Generator& generator,
               BoostData& data);

// Fills baseScores, errorWeights, trainingBoost and holdoutBoost, logs "Error Weights: " and
// returns the weights text ("%f" values joined by ", ") for the kernel's weight table.
// Balance Weights weighs 0/1 targets only: one target by (1 - mean) / mean, several by the
// largest target mean over each one's own. Any other target, and one that is always 0 or
// always 1, keeps weight 1 with a log line naming it (`columnNames`: inputs, then targets).
// Soft-max counts only with several targets, as in the kernels.
std::string computeBaseScores(const RunSettings& settings, BoostData& data, const LogFunction& log,
                              const std::vector<std::string>& columnNames = {});

// The values of `row` whose mask flag is set, in order.
Row reduceRow(const Row& row, const ColumnMask& mask);

// Stage preparation, first part: clears the stage matrices, then draws the column mask and the
// enabled input names until at least one input is enabled (a data set without inputs gets no
// input and falls back later instead of drawing forever).
void sampleColumns(const RunSettings& settings, const std::vector<std::string>& columnNames,
                   Generator& generator, BoostData& data);

// Current predictions from trainingBoost for the feature selector, target-major: soft-max over
// a row's targets (several targets only), the logistic function for the classification
// metrics, else the boost itself.
std::vector<float> currentPredictions(const RunSettings& settings, const BoostData& data);

// Tiles of the hidden outputs: with tileWidth w > 0 and sqrt(inputs) > w, every hidden output
// gets a random w x w block of the E x E input grid (E = trunc(sqrt(inputs))).
void assignTiles(const RunSettings& settings, const std::vector<std::string>& columnNames,
                 Generator& generator, BoostData& data);

// Stage preparation, rows: builds trainingMatrix, the generation-0 sample and sampledBoost,
// falls back to all rows and columns (logging "No Data - falling back to all") when the sample
// is empty or has no input, then builds holdoutMatrix. Stratified samples draw from a fresh
// generator seeded by hardwareSeed(); otherwise from `generator`.
void sampleStageRows(const RunSettings& settings, const std::vector<std::string>& columnNames,
                     Generator& generator, BoostData& data, const LogFunction& log);

// The stage fallback: every training row and every column, all rows sampled.
void fallBackToAll(const RunSettings& settings, const std::vector<std::string>& columnNames,
                   BoostData& data);

// Row sample of generation g >= 1 of a stage; the stage's last generation takes every row.
// An empty sample is replaced by every training row (logged like the stage fallback), since an
// evaluator cannot score zero rows.
void resampleRows(std::int32_t generation, const RunSettings& settings, Generator& generator,
                  BoostData& data, const LogFunction& log);

// Line search result: trial k of `errors` used rate lr * (1 - k / (N - 1)). The winner is the
// last error at or below the running minimum (which starts at worstFitnessValue); NaN never wins.
struct LineSearchPick {
  std::size_t trial = 0;
  float minimum = 0.0f;
  float rate = 0.0f;
};
LineSearchPick pickLineSearchRate(const std::vector<float>& errors, float worstFitnessValue,
                                  float learningRate);

// Area under the ROC curve of (score, label) pairs with labels 0 or 1, by the trapezoid rule over
// distinct scores. 0 when all scores are equal; NaN when one of the labels is absent.
double rocArea(std::vector<std::pair<double, float>> pairs);

// True when a stage's rate is searched by AUC instead of the line search.
bool aucSearchApplies(const RunSettings& settings);

// The AUC search over the rates [0, lr] on trainingMatrix, trainingRaw and trainingBoost.
// Throws quorvexexception "Not enough columns for number of targets" when the reduced rows hold
// targets only. Logs "Optimized Error: " with the best AUC.
float optimizeAucLearningRate(float learningRate, const RunSettings& settings,
                              const BoostData& data, const LogFunction& log);

// Adds multiplier x raw to the boost vectors (holdout too when present).
void foldBoost(BoostData& data, float multiplier);

}  // namespace tessavar
