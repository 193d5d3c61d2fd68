#pragma once
// Constant refinement: fits the numeric constants of a model's score trees to rows by
// Levenberg-Marquardt (Eigen's), under the loss of the run's metric:
//   squared error (the squared-error metrics), squared relative error (MSPE), squared log
//   error (MSLE): least squares of the weighted residuals;
//   absolute error: iteratively reweighted least squares (each round weights a row by the
//   inverse of its absolute residual from the round before, which at its fixed point minimises
//   the absolute error);
//   the classification metrics: log loss through the link (logistic, or the soft-max across
//   targets), as least squares of the square roots of the rows' losses.
// Fitted: every constant leaf except integer and half exponents of powers (the formula's shape).
// Exact derivatives come from a reverse pass over the trees, all rows at once.
//
// Thread rules: pure function of its arguments.
#include <atomic>
#include <optional>
#include <vector>

#include "model/expression.h"
#include "model/model_metrics.h"

namespace tessavar::model {

struct RefineOptions {
  // Set by another thread: no fit is started, and one in progress stops at its next step.
  const std::atomic<bool>* cancel = nullptr;
  int maxEvaluations = 200;  // of the residuals per least-squares round
};

// The refined trees; nothing when there is no constant to fit, the loss cannot be fitted (row
// normalisation of a regression), the rows' losses are not finite at the start, or the fit did
// not lower the loss on the rows. Whether the refined model is kept is the caller's choice.
std::optional<std::vector<Expr>> refineConstants(const std::vector<Expr>& scores,
                                                 const std::vector<std::vector<float>>& rows,
                                                 const ScoringFacts& facts,
                                                 const RefineOptions& options);

// Number of constants refineConstants would fit.
std::size_t refinableConstants(const std::vector<Expr>& scores);

// The most work a fit of these trees on `rows` rows may cost, in node-row evaluations (the
// units of BoostRecord::runWork): residuals and derivatives of every evaluation, and the
// least-squares step's factorisation. Depends only on its arguments, so budgets built on it
// give the same fits in every process.
double refineWork(const std::vector<Expr>& scores, std::size_t rows, const ScoringFacts& facts,
                  const RefineOptions& options);

}  // namespace tessavar::model
