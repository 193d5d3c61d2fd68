/*
 * Scores each input by the absolute Pearson correlation between it and the current residual of
 * each target, then keeps inputs at random, with odds that rise with the score. fit caches the
 * input spreads and target columns when the row count changes, recomputes the residuals and fills
 * one score row per target. select reads only those scores, so before any fit it sees the zeros
 * the constructor set.
 */
#include "data/pearson_feature_selector.h"

#include <algorithm>
#include <cmath>
#include <execution>
#include <numeric>

namespace tessavar {

namespace {

// A zero marker means no marker, so every value counts.
bool counts(float v, float marker) { return marker == 0.0f || v != marker; }

std::vector<float> column(const std::vector<std::vector<float>>& rows, std::size_t j) {
  std::vector<float> values(rows.size());
  // Cells missing from a short row read as 0.
  for (std::size_t r = 0; r < rows.size(); ++r) values[r] = j < rows[r].size() ? rows[r][j] : 0.0f;
  return values;
}

}  // namespace

double markedMean(const std::vector<float>& values, float missingMarker) {
  double sum = 0.0;
  std::size_t n = 0;
  for (float v : values)
    if (counts(v, missingMarker)) {
      sum += v;
      ++n;
    }
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

double markedCov(const std::vector<float>& a, const std::vector<float>& b, float missingMarker) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0;
  // The means use each vector's own counted values and the sum uses only rows where both values
  // count, but the divisor is the full length n: a = b = {1, 3} with no marker gives means 2 and
  // (1 + 1) / 2 = 1.
  const double ma = markedMean(a, missingMarker), mb = markedMean(b, missingMarker);
  double sum = 0.0;
  for (std::size_t r = 0; r < n; ++r)
    if (counts(a[r], missingMarker) && counts(b[r], missingMarker))
      sum += (a[r] - ma) * (b[r] - mb);
  return sum / static_cast<double>(n);
}

PearsonFeatureSelector::PearsonFeatureSelector(std::int32_t targetCount, std::int32_t rowCount,
                                               std::int32_t inputCount,
                                               std::vector<std::string> columnNames,
                                               float missingMarker, std::int32_t bins,
                                               Generator& generator)
    : columnNames(std::move(columnNames)),
      targetCount(std::max(targetCount, 0)),
      inputCount(std::max(inputCount, 0)),
      rowCount(std::max(rowCount, 0)),
      bins(bins),
      missingMarker(missingMarker),
      generator(generator),
      scores(static_cast<std::size_t>(this->targetCount),
             std::vector<float>(static_cast<std::size_t>(this->inputCount), 0.0f)) {}

void PearsonFeatureSelector::fit(const std::vector<std::vector<float>>& rows,
                                 const std::vector<float>& predictions) {
  const std::size_t n = rows.size();
  const auto inputs = static_cast<std::size_t>(inputCount);
  // Input spreads and target values depend only on the rows, so they are recomputed only on the
  // first fit or when the row count changes.
  if (inputStdDev.empty() || targetValues.empty() || targetValues.front().size() != n) {
    rowCount = static_cast<std::int32_t>(n);
    inputStdDev.assign(inputs, 0.0);
    for (std::size_t m = 0; m < inputs; ++m) {
      const std::vector<float> x = column(rows, m);
      inputStdDev[m] = std::sqrt(markedCov(x, x, missingMarker));
    }
    targetValues.clear();
    for (std::int32_t t = 0; t < targetCount; ++t)
      targetValues.push_back(column(rows, inputs + static_cast<std::size_t>(t)));
  }

  std::vector<std::size_t> positions(inputs);
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  for (std::size_t t = 0; t < static_cast<std::size_t>(targetCount); ++t) {
    std::vector<float> residual(n);
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t k = t * n + r;
      residual[r] = targetValues[t][r] - (k < predictions.size() ? predictions[k] : 0.0f);
    }
    const double spread = std::sqrt(markedCov(residual, residual, missingMarker));
    std::vector<float>& targetScores = scores[t];
    std::for_each(kPerInputPolicy, positions.begin(), positions.end(), [&](std::size_t m) {
      // The score is |cov| / (residual spread * input spread), the absolute correlation; a zero
      // spread on either side, or a non-finite result, scores 0.
      const double scale = spread * inputStdDev[m];
      float s = 0.0f;
      if (scale != 0.0) {
        s = static_cast<float>(std::fabs(markedCov(residual, column(rows, m), missingMarker)) / scale);
        if (!std::isfinite(s)) s = 0.0f;
      }
      targetScores[m] = s;  // own slot per input
    });
  }
}

float PearsonFeatureSelector::score(std::int32_t target, std::int32_t input) const {
  if (target < 0 || input < 0 || static_cast<std::size_t>(target) >= scores.size()) return 0.0f;
  const auto& s = scores[static_cast<std::size_t>(target)];
  return static_cast<std::size_t>(input) < s.size() ? s[static_cast<std::size_t>(input)] : 0.0f;
}

void PearsonFeatureSelector::select(std::vector<bool>& mask, std::vector<std::string>& names,
                                    std::vector<float>& cutValues) {
  const std::size_t inputs = std::min(static_cast<std::size_t>(inputCount), mask.size());
  std::vector<bool> kept(inputs, false);
  bool any = false;
  for (const auto& targetScores : scores) {
    std::vector<std::size_t> enabled;
    double sum = 0.0;
    for (std::size_t m = 0; m < inputs; ++m)
      if (mask[m]) {
        enabled.push_back(m);
        sum += targetScores[m];
      }
    if (enabled.empty()) continue;
    const double mean = sum / static_cast<double>(enabled.size());
    // Highest score first; equal scores in input order.
    std::stable_sort(enabled.begin(), enabled.end(), [&](std::size_t a, std::size_t b) {
      return targetScores[a] > targetScores[b];
    });
    // Each enabled input gets its own draw, in score order, and is kept when its score is at least
    // the draw times the mean. A score at or above the mean passes for every draw in [0, 1); a
    // lower score passes with a chance of about score / mean.
    for (std::size_t m : enabled)
      if (static_cast<double>(targetScores[m]) >= static_cast<double>(uniform01(generator)) * mean) {
        kept[m] = true;
        any = true;
      }
  }
  // The kept set is the union over all targets; when no target kept any input, the mask, names and
  // cut values stay as they were.
  if (!any) return;

  names.clear();
  // cutValues is emptied and this selector adds none.
  cutValues.clear();
  // Mask positions at or beyond inputCount or the mask's length are left untouched.
  for (std::size_t m = 0; m < inputs; ++m) {
    if (!kept[m])
      mask[m] = false;
    else if (mask[m])
      names.push_back(m < columnNames.size() ? columnNames[m] : std::string());
  }
}

}  // namespace tessavar
