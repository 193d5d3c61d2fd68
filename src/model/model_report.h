#pragma once
// ModelReport: what the formula layer makes of a finished run. For every prefix of stages
// k = 1..K (the boosted model after its first k stages), one formula per target, simplified and
// with refined constants where that was kept, with its size and errors; the accuracy-versus-size
// front over the prefixes; and the chosen prefix.
//
// Built by buildModelReport (model_builder.h) after the run has ended; read-only afterwards.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/expression.h"

namespace tessavar::model {

// How a row's target scores become its predictions.
enum class Link : std::uint8_t {
  Identity,  // the score itself (regression metrics)
  Logistic,  // 1 / (1 + exp(-score)) (classification metrics, one target or no softmax)
  Softmax,   // exp(score_t) (classification, softmax, T > 1); with the row normalisation this
             // is the soft-max exp(score_t) / sum over targets of exp(score_j)
};
// The engine clamps as its kernels do: scores to [-60, 60] before exp, probabilities to
// [1e-30, 1].

inline constexpr double kNoValue = std::nan("");

struct PrefixModel {
  std::int32_t stages = 0;   // k
  std::vector<Expr> scores;  // per target, before the link
  bool simplified = false;   // the simplified form agreed with the engine and was kept
  bool refined = false;      // refined constants lowered the selection error and were kept
  std::int32_t size = 0;     // nodes of all targets' scores together
  // Errors in the run's metric (the same measure the run's statistics show), kNoValue where
  // there are no holdout rows.
  double trainingError = kNoValue;
  double holdoutError = kNoValue;
  // Regression metrics: coefficient of determination. Classification metrics: accuracy and
  // the area under the ROC curve (first target's probability against its 0/1 labels).
  double r2Training = kNoValue, r2Holdout = kNoValue;
  double accuracyTraining = kNoValue, accuracyHoldout = kNoValue;
  double aucTraining = kNoValue, aucHoldout = kNoValue;
  // Regression: the predictions stay finite and within the targets' training range widened by
  // its span on both sides, at points spread over the box of the training inputs (a formula
  // that blows up between or beside the rows it was fitted on is not). Always true for the
  // classification links, which bound their predictions.
  bool stable = true;
};

struct ModelReport {
  std::vector<std::string> inputNames;  // Variable positions index these
  std::vector<std::string> targetNames;
  std::int32_t metric = 2;
  Link link = Link::Identity;
  bool normalize = false;           // predictions of a row divided by their sum (several targets)
  bool useComplex = false;          // complex runs: inlined and folded only (see the builder)
  std::int32_t errorPrecision = 6;  // the run's decimals (the choice's tie rule)
  // Selection error of the constant model (each target's training mean through the link): the
  // scale of the choice's tie rule; kNoValue when unknown.
  double baselineError = kNoValue;
  std::vector<PrefixModel> prefixes;  // k = 1..K in order
  std::vector<std::int32_t> front;    // positions in prefixes, by ascending size
  std::int32_t chosen = -1;           // position in prefixes; -1 when the run folded no stage
  std::string summary;                // the run log's last line about the chosen model
  double work = 0.0;  // what the builder counted against its work budget (BuildOptions)

  bool empty() const { return chosen < 0; }
  const PrefixModel& chosenModel() const { return prefixes[static_cast<std::size_t>(chosen)]; }
};

// Predictions of one prefix on rows of input values (inputs in order, extra values ignored):
// per row, one value per target after the link (and the row normalisation).
std::vector<std::vector<double>> predict(const ModelReport& report, const PrefixModel& prefix,
                                         const std::vector<std::vector<float>>& rows);

}  // namespace tessavar::model
