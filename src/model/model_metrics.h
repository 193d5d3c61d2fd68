#pragma once
// Scoring a formula model on rows: predictions through the output link, the run's error measure
// (the kernels' ERROR_METRIC, weights included, averaged over rows), R^2, accuracy and AUC.
//
// Non-finite policy: a row whose error is not finite makes the error +infinity (the engine
// scores such a row with MAX_FLOAT); R^2, accuracy and AUC are kNoValue when a prediction they
// need is not finite or the rows cannot define them (no 0 or no 1 label for the AUC).
//
// Thread rules: pure functions.
#include <cstdint>
#include <vector>

#include "model/model_report.h"

namespace tessavar::model {

struct ScoringFacts {
  std::int32_t metric = 2;
  Link link = Link::Identity;
  bool normalize = false;  // row normalisation (applies with several targets)
  std::size_t targets = 1;
  std::size_t inputs = 0;       // position of the first target in a row
  std::vector<double> weights;  // per target; missing ones are 1
};

bool isClassification(const ScoringFacts& facts);

// Scores of `scores` (one tree per target) on rows, target-major: t * rows + r.
std::vector<double> scoreRows(const std::vector<Expr>& scores,
                              const std::vector<std::vector<float>>& rows, bool complex);

// Predictions from scores (target-major), in place: the link, then the row normalisation.
void applyLink(const ScoringFacts& facts, std::vector<double>& values, std::size_t rows);

// The run's error measure of predictions (target-major) against the rows' targets.
double metricError(const ScoringFacts& facts, const std::vector<double>& predictions,
                   const std::vector<std::vector<float>>& rows);
// Per-row errors (the terms of metricError's mean).
std::vector<double> rowErrors(const ScoringFacts& facts, const std::vector<double>& predictions,
                              const std::vector<std::vector<float>>& rows);

// Mean over targets of the coefficient of determination.
double rSquared(const ScoringFacts& facts, const std::vector<double>& predictions,
                const std::vector<std::vector<float>>& rows);
// One target: prediction >= 0.5 against label >= 0.5; several: the arg-max target.
double accuracy(const ScoringFacts& facts, const std::vector<double>& predictions,
                const std::vector<std::vector<float>>& rows);
// First target's prediction against its rows labelled exactly 0 or 1 (ties count half).
double areaUnderCurve(const ScoringFacts& facts, const std::vector<double>& predictions,
                      const std::vector<std::vector<float>>& rows);

}  // namespace tessavar::model
