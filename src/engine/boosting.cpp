/*
 * Prepares a run's rows for boosting and adds each stage into the running scores. splitRows
 * divides the data and regroups the training rows by class. computeBaseScores then seeds the
 * weights and the target-major boost vectors with each target's base score. For a stage,
 * sampleColumns draws the column mask that sampleStageRows and resampleRows reduce rows with.
 * pickLineSearchRate or optimizeAucLearningRate picks a stage's rate, and foldBoost adds
 * multiplier times the stage's raw outputs into trainingBoost and holdoutBoost.
 */
#include "engine/boosting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "project/format_fixed.h"
#include "project/metric.h"
#include "project/quorvex_exception.h"

namespace tessavar {

// Resets every field by assigning a default-constructed value, so all vectors and maps end empty.
void BoostData::clear() { *this = BoostData{}; }

ClassGroups groupByClass(const Rows& rows, std::int32_t targetCount) {
  ClassGroups groups;
  const std::int32_t t = std::max(targetCount, 1);
  // Creating the keys first keeps empty classes in the map. With one target, key 1 is added as
  // well, so the other-key, taken from the map's size, is 2 for one target and T otherwise.
  for (std::int32_t k = 0; k < t; ++k) groups[k];
  if (t == 1) groups[1];
  const auto otherKey = static_cast<std::int32_t>(groups.size());
  groups[otherKey];
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::int32_t key = otherKey;
    // The targets are the row's last t values; a row shorter than t stays under the other-key.
    if (row.size() >= static_cast<std::size_t>(t)) {
      const std::size_t first = row.size() - static_cast<std::size_t>(t);
      if (t == 1) {
        if (row[first] == 1.0f) key = 0;
      } else {
        std::int32_t ones = 0, position = -1;
        bool binary = true;
        for (std::int32_t k = 0; k < t; ++k) {
          const float v = row[first + static_cast<std::size_t>(k)];
          if (v == 1.0f) {
            ++ones;
            position = k;
          } else if (v != 0.0f) {
            binary = false;
          }
        }
        // Example with t = 3: tail [0, 1, 0] gives key 1, while [0, 1, 1] (two ones) and [0, 0.5,
        // 1] (not binary) both go to the other-key.
        if (binary && ones == 1) key = position;
      }
    }
    groups[key].push_back(r);
  }
  return groups;
}

void splitRows(const Rows& rows, const RunSettings& s, Generator& generator, BoostData& data) {
  data.trainingRows.clear();
  data.holdoutRows.clear();
  data.classGroups.clear();
  const std::int32_t h = s.holdout;
  if (h > 0 && s.stratify) {
    for (auto& [key, members] : groupByClass(rows, s.targetCount)) {
      std::vector<std::size_t> order = members;
      std::shuffle(order.begin(), order.end(), generator);
      // Each class group is shuffled and holds out its first trunc(size * h / 100) rows, e.g. 7
      // rows at h = 20 hold out 1; both outputs come out group by group, not in data order.
      const std::size_t held = order.size() * static_cast<std::size_t>(h) / 100;
      for (std::size_t i = 0; i < order.size(); ++i)
        (i < held ? data.holdoutRows : data.trainingRows).push_back(rows[order[i]]);
    }
  } else if (h > 0) {
    // Each row draws on its own here, so the holdout count varies with the draws instead of being
    // fixed.
    for (const Row& row : rows)
      (uniformInt(generator, 0, 100) < h ? data.holdoutRows : data.trainingRows).push_back(row);
  } else {
    data.trainingRows = rows;
  }
  // Groups are rebuilt over trainingRows because the stratified samplers index trainingRows with
  // them; an empty classGroups is what sends the samplers to per-row draws.
  if (s.stratify) data.classGroups = groupByClass(data.trainingRows, s.targetCount);
}

namespace {

// Whether every training value of the column is exactly 0 or 1.
bool zeroOneColumn(const Rows& rows, std::size_t column) {
  for (const Row& row : rows) {
    const float v = column < row.size() ? row[column] : 0.0f;
    if (v != 0.0f && v != 1.0f) return false;
  }
  return true;
}

std::string targetName(const RunSettings& s, const std::vector<std::string>& columnNames,
                       std::size_t t) {
  const std::size_t column = static_cast<std::size_t>(std::max(s.inputCount, 0)) + t;
  if (column < columnNames.size() && !columnNames[column].empty()) return columnNames[column];
  return "target " + std::to_string(t + 1);
}

// Balance Weights: only a 0/1 target can be balanced. One target weighs its ones by the ratio of
// zeros to ones; several targets weigh each by the largest mean over its own, so the rarest class
// counts most and the most frequent 1. Every other target keeps 1 and the log says why.
void balanceErrorWeights(const RunSettings& s, BoostData& data, const std::vector<double>& means,
                         const std::vector<std::string>& columnNames, const LogFunction& log) {
  const std::size_t T = means.size();
  std::vector<bool> zeroOne(T);
  double largest = 0.0;
  for (std::size_t t = 0; t < T; ++t) {
    zeroOne[t] = zeroOneColumn(data.trainingRows, static_cast<std::size_t>(s.inputCount) + t);
    // Only 0/1 targets can set the largest mean.
    if (zeroOne[t] && means[t] > largest) largest = means[t];
  }
  for (std::size_t t = 0; t < T; ++t) {
    const std::string name = targetName(s, columnNames, t);
    const double m = means[t];
    std::string reason;
    if (!zeroOne[t]) {
      reason = "is not a 0/1 target";
    } else if (m == 0.0 || m == 1.0) {
      reason = m == 0.0 ? "is always 0 in the training rows" : "is always 1 in the training rows";
    } else {
      // One target with mean 0.2 weighs 0.8 / 0.2 = 4; three targets with means 0.5, 0.3 and 0.2
      // weigh 1, 1.67 and 2.5.
      const auto w = static_cast<float>(T == 1 ? (1.0 - m) / m : largest / m);
      if (std::isfinite(w) && w > 0.0f) {
        data.errorWeights[t] = w;
        continue;
      }
      // With no training rows the mean is 0 / 0 = NaN: the column still passes as 0/1 and NaN
      // equals neither 0 nor 1, so w comes out NaN and lands here.
      reason = "has no usable mean";
    }
    if (log) log("Balance Weights: " + name + " " + reason + ", its weight stays 1");
  }
}

// The kernels' clamp of a boosted score before exp (CONSTRAIN2).
constexpr float kScoreBound = 60.0f;

// The kernel's weight table is C source: a non-finite value would not compile.
std::string weightText(float w) {
  char buffer[64];
  // %f prints six decimals, e.g. 4 becomes '4.000000'; a non-finite weight prints as 1.
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(std::isfinite(w) ? w : 1.0f));
  return buffer;
}

}  // namespace

std::string computeBaseScores(const RunSettings& s, BoostData& data, const LogFunction& log,
                              const std::vector<std::string>& columnNames) {
  const auto T = static_cast<std::size_t>(std::max(s.targetCount, 0));
  data.errorWeights.assign(T, 1.0f);
  data.baseScores.assign(T, 0.0f);
  const bool logMetric = isLogMetric(s.metric);
  // The kernels use soft-max only over several targets; one target keeps the logistic link.
  const bool softmax = s.softmax && T > 1;
  std::vector<double> means(T);
  for (std::size_t t = 0; t < T; ++t) {
    const std::size_t column = static_cast<std::size_t>(s.inputCount) + t;
    double sum = 0.0;
    for (const Row& row : data.trainingRows) sum += column < row.size() ? row[column] : 0.0f;
    double m = sum / static_cast<double>(data.trainingRows.size());
    means[t] = m;
    // Logistic link: the mean becomes its logit, e.g. m = 0.2 gives -log(4), about -1.386; m = 0
    // gives -log(inf) = -inf and m = 1 gives -log(0) = +inf. Rounding follows the logit.
    if (!softmax && logMetric) m = -std::log(1.0 / m - 1.0);
    m = roundDecimals(m, s.errorPrecision);
    // Soft-max instead takes the log of the already rounded mean. Without rebase every base is 0,
    // whatever the mean.
    float base = !s.rebase ? 0.0f : static_cast<float>(softmax ? std::log(m) : m);
    if (!std::isfinite(base)) {
      // A class that is always 0 or always 1 (or a mean outside 0..1 under a classification
      // metric) has no finite logit. The kernels clamp the boosted score to [-60, 60] before
      // any exp, so that bound is the same prediction, and every text and export stays finite.
      const float bound = std::isnan(base) ? 0.0f : std::copysign(kScoreBound, base);
      if (log)
        log("Base Score: " + targetName(s, columnNames, t) + " has no finite base score, using " +
            weightText(bound));
      base = bound;
    }
    data.baseScores[t] = base;
  }
  // Weights are balanced on the raw means, not the rounded or linked values.
  if (s.balanceWeights) balanceErrorWeights(s, data, means, columnNames, log);
  std::string text;
  for (std::size_t t = 0; t < T; ++t) {
    if (t) text += ", ";
    text += weightText(data.errorWeights[t]);
  }
  if (log) log("Error Weights: " + text);

  // Target-major, starting at each base: 2 targets over 3 rows give [b0, b0, b0, b1, b1, b1].
  const std::size_t nt = data.trainingRows.size(), nh = data.holdoutRows.size();
  data.trainingBoost.assign(T * nt, 0.0f);
  data.holdoutBoost.assign(T * nh, 0.0f);
  for (std::size_t t = 0; t < T; ++t) {
    std::fill_n(data.trainingBoost.begin() + static_cast<std::ptrdiff_t>(t * nt), nt,
                data.baseScores[t]);
    std::fill_n(data.holdoutBoost.begin() + static_cast<std::ptrdiff_t>(t * nh), nh,
                data.baseScores[t]);
  }
  return text;
}

Row reduceRow(const Row& row, const ColumnMask& mask) {
  Row reduced;
  reduced.reserve(row.size());
  // Columns past the mask's end count as disabled; kept values stay in column order.
  for (std::size_t j = 0; j < row.size(); ++j)
    if (j < mask.size() && mask[j]) reduced.push_back(row[j]);
  return reduced;
}

namespace {

std::size_t columnCount(const RunSettings& s) {
  return static_cast<std::size_t>(std::max(s.inputCount, 0) + std::max(s.targetCount, 0));
}

std::string columnName(const std::vector<std::string>& names, std::size_t j) {
  return j < names.size() ? names[j] : std::string();
}

void refillSampledBoost(const std::vector<std::size_t>& taken, const RunSettings& s,
                        BoostData& data) {
  const std::size_t n = data.trainingRows.size();
  data.sampledBoost.clear();
  data.sampledBoost.reserve(taken.size() * static_cast<std::size_t>(s.targetCount));
  // Target-major over the sample: taken = {4, 9} with two targets gives boost[4], boost[9],
  // boost[n + 4], boost[n + 9]. The indices in `taken` must therefore refer to trainingRows.
  for (std::size_t t = 0; t < static_cast<std::size_t>(s.targetCount); ++t)
    for (std::size_t r : taken) data.sampledBoost.push_back(data.trainingBoost[t * n + r]);
}

// Stratified sample: per class group, a shuffled trunc(size * pct / 100) rows.
std::vector<std::size_t> stratifiedSample(const RunSettings& s, const BoostData& data) {
  // A local generator seeded by hardwareSeed() is used, so the run's generator is neither drawn
  // from nor advanced.
  Generator local(hardwareSeed());
  std::vector<std::size_t> taken;
  for (const auto& [key, members] : data.classGroups) {
    if (members.empty()) continue;
    std::vector<std::size_t> order = members;
    std::shuffle(order.begin(), order.end(), local);
    // A group of 9 rows at 50 percent gives 4 rows. A negative percentage takes none, and the min
    // caps percentages above 100.
    const std::size_t count =
        order.size() * static_cast<std::size_t>(std::max(s.rowPercentage, 0)) / 100;
    taken.insert(taken.end(), order.begin(),
                 order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size())));
  }
  return taken;
}

}  // namespace

void fallBackToAll(const RunSettings& s, const std::vector<std::string>& columnNames,
                   BoostData& data) {
  // The fallback works on full, unreduced rows. The mask is set to every column to match, so
  // reducing with it keeps whole rows.
  data.trainingMatrix = data.trainingRows;
  data.sampledRows = data.trainingRows;
  data.sampledBoost = data.trainingBoost;
  data.enabledInputs.clear();
  for (std::size_t j = 0; j < static_cast<std::size_t>(std::max(s.inputCount, 0)); ++j)
    data.enabledInputs.push_back(columnName(columnNames, j));
  data.columnMask.assign(columnCount(s), true);
}

void sampleColumns(const RunSettings& s, const std::vector<std::string>& columnNames,
                   Generator& generator, BoostData& data) {
  data.trainingMatrix.clear();
  data.holdoutMatrix.clear();
  data.sampledRows.clear();
  data.sampledBoost.clear();
  const std::size_t inputs = static_cast<std::size_t>(std::max(s.inputCount, 0));
  // Targets are always on, and each input draws against columnPercentage. The whole mask is
  // redrawn until an input is on; with no inputs the loop ends after one pass.
  do {
    data.columnMask.assign(columnCount(s), false);
    data.enabledInputs.clear();
    for (std::size_t j = 0; j < data.columnMask.size(); ++j) {
      if (j >= inputs) {
        data.columnMask[j] = true;
      } else if (uniformInt(generator, 0, 100) <= s.columnPercentage) {
        data.columnMask[j] = true;
        data.enabledInputs.push_back(columnName(columnNames, j));
      }
    }
  } while (inputs > 0 && data.enabledInputs.empty());
}

std::vector<float> currentPredictions(const RunSettings& s, const BoostData& data) {
  const std::size_t n = data.trainingRows.size();
  const std::size_t T = static_cast<std::size_t>(std::max(s.targetCount, 0));
  std::vector<float> p(data.trainingBoost.begin(),
                       data.trainingBoost.begin() +
                           static_cast<std::ptrdiff_t>(std::min(T * n, data.trainingBoost.size())));
  // Soft-max per row across the targets: boosts 0 and ln 3 give 0.25 and 0.75. With one target, a
  // log metric falls to the logistic branch.
  if (s.softmax && T > 1) {  // one target: the logistic link, as in the kernels
    for (std::size_t r = 0; r < n; ++r) {
      float total = 0.0f;
      for (std::size_t t = 0; t < T; ++t) total += std::exp(data.trainingBoost[t * n + r]);
      for (std::size_t t = 0; t < T; ++t)
        p[t * n + r] = std::exp(data.trainingBoost[t * n + r]) / total;
    }
  } else if (isLogMetric(s.metric)) {
    // A boost of 0 gives 0.5. Other metrics return the boost unchanged.
    for (float& v : p) v = 1.0f / (1.0f + std::exp(-v));
  }
  return p;
}

void assignTiles(const RunSettings& s, const std::vector<std::string>& columnNames,
                 Generator& generator, BoostData& data) {
  data.tileSets.clear();
  const std::int32_t w = s.tileWidth;
  if (w <= 0) return;
  const double side = std::sqrt(static_cast<double>(std::max(s.inputCount, 0)));
  // The grid side must be strictly larger than the width: 9 inputs with width 3 give side 3 and no
  // tiles.
  if (!(side > w)) return;
  const auto e = static_cast<std::int32_t>(side);
  for (std::int32_t i = 0; i < s.hiddenCount; ++i) {
    const std::int32_t x0 = uniformInt(generator, 0, e - w + 1);
    const std::int32_t y0 = uniformInt(generator, 0, e - w + 1);
    std::vector<std::string>& tile = data.tileSets[i];
    // Inputs are laid out row-major with width E, so E = 10, w = 3, x0 = 2, y0 = 4 admit inputs
    // 42-44, 52-54 and 62-64, stored by name.
    for (std::int32_t r = 0; r < w; ++r)
      for (std::int32_t c = 0; c < w; ++c)
        tile.push_back(columnName(columnNames, static_cast<std::size_t>(x0 + (y0 + r) * e + c)));
  }
}

void sampleStageRows(const RunSettings& s, const std::vector<std::string>& columnNames,
                     Generator& generator, BoostData& data, const LogFunction& log) {
  data.trainingMatrix.clear();
  data.sampledRows.clear();
  std::vector<std::size_t> taken;
  if (!data.classGroups.empty()) {
    taken = stratifiedSample(s, data);
    for (std::size_t r : taken)
      data.sampledRows.push_back(reduceRow(data.trainingRows[r], data.columnMask));
    for (const Row& row : data.trainingRows)
      data.trainingMatrix.push_back(reduceRow(row, data.columnMask));
  } else {
    for (std::size_t r = 0; r < data.trainingRows.size(); ++r) {
      data.trainingMatrix.push_back(reduceRow(data.trainingRows[r], data.columnMask));
      if (uniformInt(generator, 0, 100) <= s.rowPercentage) {
        data.sampledRows.push_back(data.trainingMatrix.back());
        taken.push_back(r);
      }
    }
  }
  // The fallback check comes after sampledBoost is built, and the fallback then replaces it with
  // the whole training boost.
  refillSampledBoost(taken, s, data);
  // A sampled row no wider than the target count has no input left, which counts as no data just
  // like an empty sample.
  if (data.sampledRows.empty() ||
      data.sampledRows.front().size() < static_cast<std::size_t>(s.targetCount) + 1) {
    if (log) log("No Data - falling back to all");
    fallBackToAll(s, columnNames, data);
  }
  // The holdout is reduced last so that it uses the mask as any fallback left it.
  data.holdoutMatrix.clear();
  for (const Row& row : data.holdoutRows)
    data.holdoutMatrix.push_back(reduceRow(row, data.columnMask));
}

void resampleRows(std::int32_t generation, const RunSettings& s, Generator& generator,
                  BoostData& data, const LogFunction& log) {
  data.sampledRows.clear();
  data.sampledBoost.clear();
  std::vector<std::size_t> taken;
  if (generation == s.generations - 1) {
    taken.resize(data.trainingRows.size());
    for (std::size_t r = 0; r < taken.size(); ++r) taken[r] = r;
  } else if (!data.classGroups.empty()) {
    taken = stratifiedSample(s, data);
  } else {
    for (std::size_t r = 0; r < data.trainingRows.size(); ++r)
      if (uniformInt(generator, 0, 100) <= s.rowPercentage) taken.push_back(r);
  }
  // With no training rows at all, nothing is logged and the sample stays empty.
  if (taken.empty() && !data.trainingRows.empty()) {
    if (log) log("No Data - falling back to all");
    taken.resize(data.trainingRows.size());
    for (std::size_t r = 0; r < taken.size(); ++r) taken[r] = r;
  }
  data.sampledRows.reserve(taken.size());
  for (std::size_t r : taken)
    data.sampledRows.push_back(reduceRow(data.trainingRows[r], data.columnMask));
  refillSampledBoost(taken, s, data);
}

LineSearchPick pickLineSearchRate(const std::vector<float>& errors, float worstFitnessValue,
                                  float learningRate) {
  LineSearchPick pick;
  // The minimum starts at the worst fitness, so errors above it never win and NaN fails every
  // comparison; if nothing wins, trial 0 keeps the full rate.
  pick.minimum = worstFitnessValue;
  for (std::size_t k = 0; k < errors.size(); ++k) {
    // The <= lets a later trial, which uses a smaller rate, win a tie.
    if (errors[k] <= pick.minimum) {
      pick.minimum = errors[k];
      pick.trial = k;
    }
  }
  const std::size_t steps = errors.size() > 1 ? errors.size() - 1 : 1;
  // With 5 errors and trial 2 winning: steps = 4, pert = 0.5, rate = 0.5 * lr. One error or none
  // divides by 1.
  const float pert = static_cast<float>(pick.trial) / static_cast<float>(steps);
  pick.rate = (1.0f - pert) * learningRate;
  return pick;
}

double rocArea(std::vector<std::pair<double, float>> pairs) {
  if (pairs.empty()) return std::nan("");
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  double positives = 0, negatives = 0;
  for (const auto& p : pairs) (p.second == 1.0f ? positives : negatives) += 1;
  if (positives == 0 || negatives == 0) return std::nan("");
  // All-equal scores give 0, not the 0.5 of a diagonal curve.
  if (pairs.front().first == pairs.back().first) return 0.0;
  double tp = 0, fp = 0, prevFpr = 0, prevTpr = 0, area = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // A point is added only where the score changes, so tied rows form one diagonal segment, and
    // each trapezoid takes the area under the chord from the previous point.
    if (i > 0 && pairs[i].first != pairs[i - 1].first) {
      const double fpr = fp / negatives, tpr = tp / positives;
      area += (fpr - prevFpr) * (tpr + prevTpr) / 2.0;
      prevFpr = fpr;
      prevTpr = tpr;
    }
    (pairs[i].second == 1.0f ? tp : fp) += 1;
  }
  // Closing segment to (1, 1). Trace: scores 0.9, 0.8, 0.7, 0.6 with labels 1, 0, 1, 0 add 0,
  // 0.25, 0 and 0.5, giving 0.75: 3 of 4 positive-negative pairs ranked right.
  area += (1.0 - prevFpr) * (1.0 + prevTpr) / 2.0;
  return area;
}

bool aucSearchApplies(const RunSettings& s) {
  return s.optimizeAuc && s.hiddenCount == 0 &&
         (s.targetCount == 1 || (s.targetCount == 2 && s.softmax && s.normalize)) &&
         isLogMetric(s.metric);
}

float optimizeAucLearningRate(float learningRate, const RunSettings& s, const BoostData& data,
                              const LogFunction& log) {
  const auto T = static_cast<std::size_t>(std::max(s.targetCount, 1));
  // Targets sit last in the reduced rows, so d is the first target's column, and only its 0/1 rows
  // are scored.
  const std::size_t c = data.trainingMatrix.empty() ? 0 : data.trainingMatrix.front().size();
  if (c <= T) throw quorvexexception("Not enough columns for number of targets");
  const std::size_t d = c - T;
  const std::size_t n = data.trainingMatrix.size();
  const double lr = learningRate;

  double lo = 0.0, hi = lr, bestAuc = 0.0, bestRate = 0.0;
  // Each pass narrows the range by a factor of 50; errorPrecision 6 gives 3 passes of 101 rates.
  const int maxPasses = (std::max(s.errorPrecision, 1) + 1) / 2;
  std::vector<std::pair<double, float>> pairs;
  pairs.reserve(n);
  for (int pass = 0; pass < maxPasses; ++pass) {
    for (int k = 0; k <= 100; ++k) {
      const double r = lo + k * (hi - lo) / 100.0;
      // trainingRaw holds lr times the output, so w = r / lr rescales it to rate r, rounded to
      // errorPrecision like a stage multiplier.
      const double w = lr != 0.0 ? roundDecimals(r / lr, s.errorPrecision) : 0.0;
      pairs.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const float label = data.trainingMatrix[i][d];
        if (label != 0.0f && label != 1.0f) continue;
        const double a = w * data.trainingRaw[i] + data.trainingBoost[i];
        double score;
        if (T == 1) {
          score = 1.0 / (1.0 + std::exp(-a));
        } else {
          const double b = w * data.trainingRaw[n + i] + data.trainingBoost[n + i];
          score = std::exp(a) / (std::exp(a) + std::exp(b));
        }
        pairs.emplace_back(score, label);
      }
      const double auc = rocArea(pairs);
      // A NaN AUC (one label absent) never passes >=, and >= lets the later, larger rate win ties,
      // including AUC 0 from all-equal scores.
      if (auc >= bestAuc) {
        bestAuc = auc;
        bestRate = r;
      }
    }
    const double step = (hi - lo) / 100.0;
    // For lr = 0.1 the first step is 0.001, and a best rate of 0.042 narrows the next pass to
    // [0.041, 0.043], clamped to [0, lr].
    hi = std::min(lr, bestRate + step);
    lo = std::max(0.0, bestRate - step);
    if (lo == hi) break;
  }
  if (log) log("Optimized Error: " + formatFixed(static_cast<float>(bestAuc), s.errorPrecision));
  // The rate itself is returned, not w; if every AUC was NaN, it is 0.
  return static_cast<float>(bestRate);
}

void foldBoost(BoostData& data, float multiplier) {
  // Only the common length of boost and raw is added, so an empty raw vector leaves its boost
  // untouched.
  const std::size_t nt = std::min(data.trainingBoost.size(), data.trainingRaw.size());
  for (std::size_t i = 0; i < nt; ++i) data.trainingBoost[i] += multiplier * data.trainingRaw[i];
  const std::size_t nh = std::min(data.holdoutBoost.size(), data.holdoutRaw.size());
  for (std::size_t i = 0; i < nh; ++i) data.holdoutBoost[i] += multiplier * data.holdoutRaw[i];
}

}  // namespace tessavar
