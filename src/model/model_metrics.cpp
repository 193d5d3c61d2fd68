/*
 * Turns a formula model's per-target scores into predictions and measures them against the rows'
 * target columns. Values travel target-major throughout: scoreRows fills a flat vector indexed t *
 * rows + r, applyLink rewrites it in place into predictions, and rowErrors, metricError, rSquared,
 * accuracy and areaUnderCurve read that same layout together with the rows. In those rows, target
 * t sits at column facts.inputs + t.
 */
#include "model/model_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "project/metric.h"

namespace tessavar::model {

namespace {

// Used for a row whose summed error is not finite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A row too short to hold `column` yields NaN instead of reading past its end.
double target(const std::vector<std::vector<float>>& rows, std::size_t r, std::size_t column) {
  return column < rows[r].size() ? rows[r][column] : std::nan("");
}

// Targets beyond the weights vector weigh 1, so an empty weights vector means unweighted errors.
double weightOf(const ScoringFacts& f, std::size_t t) {
  return t < f.weights.size() ? f.weights[t] : 1.0;
}

// The kernels' CONSTRAIN1 and CONSTRAIN2.
double constrain1(double x) { return std::max(1e-30, std::min(1.0, x)); }
// Keeps exp's argument within [-60, 60], so exp stays finite and above zero whatever score a
// formula produces.
double constrain2(double x) { return std::max(-60.0, std::min(60.0, x)); }

}  // namespace

// Both non-identity links, Logistic and Softmax, count as classification.
bool isClassification(const ScoringFacts& facts) { return facts.link != Link::Identity; }

std::vector<double> scoreRows(const std::vector<Expr>& scores,
                              const std::vector<std::vector<float>>& rows, bool complex) {
  const std::size_t n = rows.size();
  std::vector<double> out(scores.size() * n);
  // Complex runs evaluate one row at a time and keep only the real part; each row is first copied
  // into doubles for the evaluator.
  if (complex) {
    std::vector<double> x;
    for (std::size_t r = 0; r < n; ++r) {
      x.assign(rows[r].begin(), rows[r].end());
      for (std::size_t t = 0; t < scores.size(); ++t)
        out[t * n + r] = evaluateComplex(scores[t], x.data()).real();
    }
    return out;
  }
  // Column by column: the same values as evaluate row by row, at a fraction of the cost.
  std::size_t width = 0;
  // The widest row fixes the column count; shorter rows leave NaN in the columns they lack, so a
  // formula reading a missing input gets NaN for that row.
  for (const auto& row : rows) width = std::max(width, row.size());
  std::vector<std::vector<double>> columns(width, std::vector<double>(n, std::nan("")));
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t j = 0; j < rows[r].size(); ++j) columns[j][r] = rows[r][j];
  std::vector<const double*> inputs;
  for (const auto& c : columns) inputs.push_back(c.data());
  // Each target's results fill their own block of n values: with 2 targets and 3 rows, target 1 at
  // row 2 lands in out[5].
  for (std::size_t t = 0; t < scores.size(); ++t)
    evaluateColumns(scores[t], inputs, n, out.data() + t * n);
  return out;
}

void applyLink(const ScoringFacts& facts, std::vector<double>& values, std::size_t rows) {
  const std::size_t T = facts.targets;
  for (double& v : values) {
    // A score of 0 gives 0.5; the floor of 1e-30 keeps a later log away from 0.
    if (facts.link == Link::Logistic)
      v = constrain1(1.0 / (1.0 + std::exp(-constrain2(v))));
    else if (facts.link == Link::Softmax)
      v = std::exp(constrain2(v));
  }
  // Normalisation needs the flag and at least two targets. Example, Softmax on one row with scores
  // 0 and ln 3: exp gives 1 and 3, and dividing by the sum 4 gives 0.25 and 0.75.
  if (!facts.normalize || T < 2) return;
  for (std::size_t r = 0; r < rows; ++r) {
    double sum = 0;
    for (std::size_t t = 0; t < T; ++t) sum += values[t * rows + r];
    for (std::size_t t = 0; t < T; ++t) values[t * rows + r] /= sum;
  }
}

std::vector<double> rowErrors(const ScoringFacts& facts, const std::vector<double>& predictions,
                              const std::vector<std::vector<float>>& rows) {
  const std::size_t n = rows.size();
  const std::size_t T = facts.targets;
  // plain means one target, or several without row normalisation; it selects the log-loss and
  // log-regression forms below.
  const bool plain = T == 1 || !facts.normalize;
  std::vector<double> out(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    double e = 0;
    for (std::size_t t = 0; t < T; ++t) {
      const double a = predictions[t * n + r];
      const double y = target(rows, r, facts.inputs + t);
      const double w = weightOf(facts, t);
      double d;
      switch (facts.metric) {
        // Each *_TANH code shares the term of its base metric.
        case LEAST_SQUARE_ERROR:
        case LEAST_SQUARE_ERROR_TANH:
          d = w * (a - y) * (a - y);
          break;
        case MSPE:
        case MSPE_TANH:
          // A row whose target is exactly 0 adds nothing for MSPE, so there is no division by
          // zero.
          d = y == 0.0 ? 0.0 : w * std::pow((a - y) / y, 2.0);
          break;
        case MSLE:
        case MSLE_TANH:
          d = w * std::pow(std::log(1.0 + a) - std::log(1.0 + y), 2.0);
          break;
        case LOG_ERROR:
          // Normalised multi-target rows count only -y*w*log(a) per target; otherwise the
          // two-sided binary log loss is used. For example, w = 1, y = 1 and a = 0.5 give -log
          // 0.5, about 0.693.
          d = plain ? -(w * y * std::log(a) + (1.0 - y) * std::log(1.0 - a)) : -y * w * std::log(a);
          break;
        case LOG_REG_ERROR_MSE:
          // In plain mode the weight applies only to rows labelled exactly 1; every other label
          // weighs 1.
          d = (plain && y != 1.0 ? 1.0 : w) * (a - y) * (a - y);
          break;
        case LOG_REG_ERROR_MAE:
          d = (plain && y != 1.0 ? 1.0 : w) * std::fabs(a - y);
          break;
        default:
          // Every other metric code uses the weighted absolute error.
          d = w * std::fabs(a - y);
          break;
      }
      e += d;
    }
    // NaN and infinite sums alike become +infinity, so a mean over such rows is +infinity rather
    // than NaN.
    out[r] = std::isfinite(e) ? e : kInf;
  }
  return out;
}

double metricError(const ScoringFacts& facts, const std::vector<double>& predictions,
                   const std::vector<std::vector<float>>& rows) {
  // With no rows the result is no value rather than a division by zero; otherwise it is the plain
  // mean of rowErrors.
  if (rows.empty()) return kNoValue;
  const std::vector<double> e = rowErrors(facts, predictions, rows);
  double sum = 0;
  for (double v : e) sum += v;
  return sum / static_cast<double>(rows.size());
}

double rSquared(const ScoringFacts& facts, const std::vector<double>& predictions,
                const std::vector<std::vector<float>>& rows) {
  const std::size_t n = rows.size();
  // Fewer than two rows give no spread of targets to compare against.
  if (n < 2) return kNoValue;
  double total = 0;
  for (std::size_t t = 0; t < facts.targets; ++t) {
    double mean = 0;
    for (std::size_t r = 0; r < n; ++r) mean += target(rows, r, facts.inputs + t);
    mean /= static_cast<double>(n);
    double ssRes = 0, ssTot = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double y = target(rows, r, facts.inputs + t);
      ssRes += std::pow(predictions[t * n + r] - y, 2.0);
      ssTot += std::pow(y - mean, 2.0);
    }
    // One target with non-finite residuals or no target spread makes the whole result no value,
    // not just that target's term.
    if (!std::isfinite(ssRes) || !(ssTot > 0)) return kNoValue;
    // Example: targets 1, 2, 3 and predictions 1, 2, 4 give mean 2, ssRes 1 and ssTot 2, so R^2 =
    // 0.5.
    total += 1.0 - ssRes / ssTot;
  }
  return total / static_cast<double>(facts.targets);
}

double accuracy(const ScoringFacts& facts, const std::vector<double>& predictions,
                const std::vector<std::vector<float>>& rows) {
  const std::size_t n = rows.size();
  if (n == 0) return kNoValue;
  std::size_t right = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (facts.targets == 1) {
      const double p = predictions[r];
      // A single non-finite prediction voids the accuracy of the whole set.
      if (!std::isfinite(p)) return kNoValue;
      right += (p >= 0.5) == (target(rows, r, facts.inputs) >= 0.5) ? 1 : 0;
      continue;
    }
    // Several targets: a row is right when its highest prediction and its highest label are at the
    // same target. On ties the lower index wins, since only a strictly greater value moves the
    // pick.
    std::size_t bestP = 0, bestY = 0;
    for (std::size_t t = 1; t < facts.targets; ++t) {
      if (predictions[t * n + r] > predictions[bestP * n + r]) bestP = t;
      if (target(rows, r, facts.inputs + t) > target(rows, r, facts.inputs + bestY)) bestY = t;
    }
    right += bestP == bestY ? 1 : 0;
  }
  return static_cast<double>(right) / static_cast<double>(n);
}

double areaUnderCurve(const ScoringFacts& facts, const std::vector<double>& predictions,
                      const std::vector<std::vector<float>>& rows) {
  std::vector<std::pair<double, bool>> pairs;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double y = target(rows, r, facts.inputs);
    // Rows labelled anything but exactly 0 or 1, NaN included, are skipped.
    if (y != 0.0 && y != 1.0) continue;
    if (!std::isfinite(predictions[r])) return kNoValue;
    pairs.emplace_back(predictions[r], y == 1.0);
  }
  const auto positives = static_cast<double>(
      std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.second; }));
  const double negatives = static_cast<double>(pairs.size()) - positives;
  // An area needs at least one row of each class.
  if (positives == 0 || negatives == 0) return kNoValue;
  // Sorted by descending score, so walking the list lowers the ROC threshold step by step.
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // Trapezoids between the ROC points at each distinct score.
  double area = 0, tp = 0, fp = 0;
  for (std::size_t i = 0; i < pairs.size();) {
    double dtp = 0, dfp = 0;
    std::size_t j = i;
    // Rows sharing one score form a single group, which moves the ROC point diagonally; that is
    // how ties count half.
    for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j)
      (pairs[j].second ? dtp : dfp) += 1;
    // Width is the group's share of negatives; height is the mean of the true-positive rates
    // before and after the group. Example: 0.9 labelled 1, then 0.5 labelled 0. The first group
    // adds 0, the second adds 1 × (1+1)/2 = 1.
    area += (dfp / negatives) * ((tp + tp + dtp) / (2.0 * positives));
    tp += dtp;
    fp += dfp;
    i = j;
  }
  return area;
}

}  // namespace tessavar::model
