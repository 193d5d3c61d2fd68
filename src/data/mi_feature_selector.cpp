/*
 * Selects inputs by growing one shallow decision tree per target over quantile-binned data. fit
 * bins every input column once and reuses those bins until the row count changes, and it bins each
 * target's residual afresh at every call. select grows the trees and turns the splits they chose
 * into the mask, names and cut values. Each node asks bestSplit about every enabled input in
 * parallel, picks one candidate and splits its rows. Without a prior fit, select finds no bins and
 * disables every input.
 */
#include "data/mi_feature_selector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <execution>
#include <mutex>
#include <numeric>
#include <set>

namespace tessavar {

namespace {

// Orders NaN after every number, so sorting data that holds NaN stays well defined.
bool lessWithNan(float a, float b) {
  // NaN is never less than anything and every number is less than NaN, so NaN sorts last and equal
  // NaNs stay adjacent.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

bool sameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// -p log2 p summed over the counts of one group of `total` values.
double groupEntropy(const std::vector<std::uint32_t>& counts, double total) {
  double h = 0.0;
  if (total <= 0.0) return h;
  for (std::uint32_t m : counts)
    if (m > 0) {
      const double p = m / total;
      h -= p * std::log2(p);
    }
  return h;
}

// Upper bound on the choice walks; a positive mean gain ends the first walk in practice.
constexpr int kMaxChoiceWalks = 1000;

}  // namespace

void binQuantiles(std::vector<float>& values, std::int32_t bins, float missingMarker) {
  if (values.empty() || bins < 1) return;
  // Counts changes between neighbours, so unsorted input can count more than its distinct values:
  // {1, 2, 1} gives 3.
  std::size_t distinct = 1;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (!sameValue(values[i], values[i - 1])) ++distinct;
  const auto k = static_cast<std::size_t>(bins);
  if (distinct <= k || (missingMarker != 0.0f && distinct <= k + 1)) return;

  std::vector<float> sample;
  sample.reserve(values.size());
  for (float v : values) {
    if (std::isnan(v)) continue;
    // Values beyond the marker set no edge, but they are still mapped below unless they equal the
    // marker.
    if (missingMarker < 0.0f && v <= missingMarker) continue;
    if (missingMarker > 0.0f && v >= missingMarker) continue;
    sample.push_back(v);
  }
  if (sample.empty()) return;
  std::sort(sample.begin(), sample.end());
  // Edges are every step-th sorted value plus the maximum: values 1..10 with four bins give step 2
  // and edges 3, 5, 7, 10. Fewer values than bins give step 0, so the inner edges all equal the
  // minimum and merge in the dedup.
  const std::size_t step = sample.size() / k;
  std::vector<float> cuts;
  for (std::size_t i = 1; i < k; ++i) cuts.push_back(sample[i * step]);
  cuts.push_back(sample.back());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  for (float& v : values) {
    if (v == missingMarker) continue;
    const auto it = std::lower_bound(cuts.begin(), cuts.end(), v);
    if (it == cuts.end()) continue;  // above every edge (or NaN): keeps its value
    const auto next = it + 1;
    // A value takes the midpoint of the first edge at or above it and the edge after that, or the
    // last edge itself: with edges 3, 5, 7, 10, 4 becomes 6, 1 becomes 4 and 9 becomes 10.
    v = next == cuts.end() ? *it : (*it + *next) / 2.0f;
  }
}

double entropy(const std::vector<float>& values) {
  if (values.empty()) return 0.0;
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end(), lessWithNan);
  const double n = static_cast<double>(sorted.size());
  double h = 0.0;
  // Sums -p log2 p over runs of equal values: {1, 1, 2, 3} gives 0.5 + 0.5 + 0.5 = 1.5 bits.
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sameValue(sorted[j], sorted[i])) ++j;
    const double p = static_cast<double>(j - i) / n;
    h -= p * std::log2(p);
    i = j;
  }
  return h;
}

SplitResult bestSplit(const std::vector<float>& x, const std::vector<float>& y,
                      const std::vector<std::uint32_t>& rows, float missingMarker) {
  SplitResult result;
  const std::size_t n = rows.size();
  if (n == 0) return result;

  // Residual labels as dense ids.
  std::vector<float> labels;
  labels.reserve(n);
  for (std::uint32_t r : rows) labels.push_back(y[r]);
  std::sort(labels.begin(), labels.end(), lessWithNan);
  labels.erase(std::unique(labels.begin(), labels.end(), sameValue), labels.end());
  const std::size_t u = labels.size();
  const double logU = std::log2(static_cast<double>(u));

  // (input value, label id), ordered by input value.
  std::vector<std::pair<float, std::uint32_t>> pairs;
  pairs.reserve(n);
  std::vector<std::uint32_t> totalCounts(u, 0);
  for (std::uint32_t r : rows) {
    const auto id = static_cast<std::uint32_t>(
        std::lower_bound(labels.begin(), labels.end(), y[r], lessWithNan) - labels.begin());
    pairs.emplace_back(x[r], id);
    ++totalCounts[id];
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return lessWithNan(a.first, b.first); });

  const double dn = static_cast<double>(n);
  const double hy = groupEntropy(totalCounts, dn);
  // Dividing by log2 u, the largest entropy u labels can have, puts gains on a 0 to 1 scale: four
  // equally common labels give hy 2, logU 2 and xs 1. A node with one distinct label gives logU 0
  // and xs 0/0, which the gate test rejects.
  const double xs = hy / logU;

  // Runs of equal input values.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && sameValue(pairs[j].first, pairs[i].first)) ++j;
    runs.emplace_back(i, j);
    i = j;
  }

  // hx is the entropy of the input values; conditional is the label entropy within each run of
  // equal input, weighted by run size.
  double hx = 0.0, conditional = 0.0;
  std::vector<std::uint32_t> runCounts(u, 0);
  for (const auto& [begin, end] : runs) {
    const double nx = static_cast<double>(end - begin);
    const double p = nx / dn;
    hx -= p * std::log2(p);
    std::fill(runCounts.begin(), runCounts.end(), 0u);
    for (std::size_t i = begin; i < end; ++i) ++runCounts[pairs[i].second];
    conditional += groupEntropy(runCounts, nx) * (nx / dn);
  }
  const double c = conditional / (logU * logU);
  const double gate = (xs - c) / hx;
  // A constant input gives hx 0 and therefore a non-finite gate; that case and a zero gate both
  // end the search without a split.
  if (gate == 0.0 || !std::isfinite(gate)) return result;

  double best = static_cast<double>(FLT_MIN);  // 2^-126
  std::vector<std::uint32_t> left(u, 0), right(u, 0);
  std::size_t leftCount = 0;
  // Each run boundary is tried as a threshold equal to that run's value, with that run and all
  // earlier runs on the left. At the last run the right side is empty and counts as 0 entropy, so
  // h equals xs and the gain is 0.
  for (const auto& [begin, end] : runs) {
    for (std::size_t i = begin; i < end; ++i) ++left[pairs[i].second];
    leftCount = end;
    const float theta = pairs[begin].first;
    for (std::size_t k = 0; k < u; ++k) right[k] = totalCounts[k] - left[k];
    const double nl = static_cast<double>(leftCount), nr = dn - nl;
    const double h =
        (groupEntropy(left, nl) * (nl / dn) + groupEntropy(right, nr) * (nr / dn)) / logU;
    const double gain = xs - h;
    // The strict comparisons keep the lowest threshold among equal gains, and a threshold equal to
    // a nonzero marker is never reported.
    if (gain > 0.0 && gain > best && (missingMarker == 0.0f || theta != missingMarker)) {
      best = gain;
      result = {true, gain, theta};
    }
  }
  return result;
}

MIFeatureSelector::MIFeatureSelector(std::int32_t targetCount, std::int32_t rowCount,
                                     std::int32_t inputCount, std::vector<std::string> columnNames,
                                     float missingMarker, std::int32_t bins,
                                     std::int32_t maxFeatures, Generator& generator)
    : columnNames(std::move(columnNames)),
      targetCount(std::max(targetCount, 0)),
      inputCount(std::max(inputCount, 0)),
      rowCount(std::max(rowCount, 0)),
      bins(bins),
      missingMarker(missingMarker),
      maxFeatures(maxFeatures),
      generator(generator),
      rowIndices(static_cast<std::size_t>(this->rowCount)) {
  // rowIndices is declared after rowCount, so it is sized from the clamped count; it holds
  // 0..rowCount-1, the root rows of each tree.
  std::iota(rowIndices.begin(), rowIndices.end(), 0u);
}

std::int32_t MIFeatureSelector::maxDepth() const {
  // maxFeatures 7 gives 3, 8 gives 4, and 0 gives 0, in which case no tree grows.
  return static_cast<std::int32_t>(std::ceil(std::log2(static_cast<double>(maxFeatures) + 1.0)));
}

void MIFeatureSelector::fit(const std::vector<std::vector<float>>& rows,
                            const std::vector<float>& predictions) {
  // The caches and the predictions are laid out for the rows of this run.
  if (rows.size() != rowIndices.size()) {
    rowCount = static_cast<std::int32_t>(rows.size());
    rowIndices.resize(rows.size());
    std::iota(rowIndices.begin(), rowIndices.end(), 0u);
    std::unique_lock guard(lock);
    binnedInputs.clear();
  }
  const std::size_t n = rows.size();
  auto valueAt = [&](std::size_t r, std::size_t column) {
    return column < rows[r].size() ? rows[r][column] : 0.0f;
  };

  bool empty;
  {
    std::shared_lock guard(lock);
    empty = binnedInputs.empty();
  }
  if (empty) {
    std::vector<std::int32_t> inputs(static_cast<std::size_t>(inputCount));
    std::iota(inputs.begin(), inputs.end(), 0);
    std::for_each(kPerInputPolicy, inputs.begin(), inputs.end(), [&](std::int32_t j) {
      std::vector<float> column(n);
      for (std::size_t r = 0; r < n; ++r) column[r] = valueAt(r, static_cast<std::size_t>(j));
      binQuantiles(column, bins, missingMarker);
      // Binning runs outside the lock, which is held exclusively only for the map insertion that
      // concurrent workers must not overlap.
      std::unique_lock guard(lock);
      binnedInputs[j] = std::move(column);
    });
  }

  binnedResiduals.clear();
  // Residuals change with every stage's predictions, so they are rebuilt at each call.
  for (std::int32_t t = 0; t < targetCount; ++t) {
    std::vector<float> residual(n);
    const std::size_t column = static_cast<std::size_t>(inputCount + t);
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t k = static_cast<std::size_t>(t) * n + r;
      residual[r] = valueAt(r, column) - (k < predictions.size() ? predictions[k] : 0.0f);
    }
    binQuantiles(residual, bins, missingMarker);
    binnedResiduals[t] = std::move(residual);
  }
}

void MIFeatureSelector::growTree(const std::vector<float>& residual, const std::vector<bool>& mask,
                                 std::vector<std::uint32_t> nodeRows, std::int32_t depth,
                                 SelectionMap& selection) {
  if (depth >= maxDepth()) return;

  std::vector<std::int32_t> inputs;
  for (std::int32_t j = 0; j < inputCount; ++j)
    if (static_cast<std::size_t>(j) < mask.size() && mask[static_cast<std::size_t>(j)])
      inputs.push_back(j);
  std::vector<SplitResult> splits(inputs.size());
  std::vector<std::size_t> slots(inputs.size());
  std::iota(slots.begin(), slots.end(), std::size_t{0});
  std::for_each(kPerInputPolicy, slots.begin(), slots.end(), [&](std::size_t s) {
    const std::vector<float>* column;
    {
      std::shared_lock guard(lock);
      // Only the map lookup takes the lock; the columns are not modified while trees grow.
      column = &binnedInputs.at(inputs[s]);
    }
    splits[s] = bestSplit(*column, residual, nodeRows, missingMarker);
  });

  // Candidates ordered by gain; equal gains keep input order.
  std::multimap<double, std::pair<std::int32_t, float>> candidates;
  double totalGain = 0.0;
  for (std::size_t s = 0; s < splits.size(); ++s)
    if (splits[s].found && splits[s].gain > 0.0) {
      candidates.emplace(splits[s].gain, std::make_pair(inputs[s], splits[s].threshold));
      totalGain += splits[s].gain;
    }
  if (candidates.empty()) return;

  const double meanGain = totalGain / static_cast<double>(candidates.size());
  const std::pair<std::int32_t, float>* choice = nullptr;
  // Each walk draws once per candidate. Every candidate whose gain exceeds the draw times the mean
  // gain replaces the earlier choice, so a walk ends on the last passing candidate in rising-gain
  // order.
  for (int walk = 0; walk < kMaxChoiceWalks && choice == nullptr; ++walk)
    for (const auto& [gain, candidate] : candidates)
      if (gain > static_cast<double>(uniform01(generator)) * meanGain) choice = &candidate;
  // Fallback after every walk has failed: the highest gain, which is the multimap's last entry.
  if (choice == nullptr) choice = &std::prev(candidates.end())->second;

  const auto [input, threshold] = *choice;
  selection[depth].emplace_back(input, threshold);

  const std::vector<float>& column = binnedInputs.at(input);
  std::vector<std::uint32_t> leftRows, rightRows;
  // Same rule as bestSplit, value <= threshold to the left; a NaN value compares false and goes
  // right.
  for (std::uint32_t r : nodeRows) (column[r] <= threshold ? leftRows : rightRows).push_back(r);
  // This call's copy of the rows is not needed after the split, so it is emptied and shrunk before
  // the recursion.
  nodeRows.clear();
  nodeRows.shrink_to_fit();
  if (depth + 1 < maxDepth()) {
    if (leftRows.size() >= 3) growTree(residual, mask, std::move(leftRows), depth + 1, selection);
    if (rightRows.size() >= 3) growTree(residual, mask, std::move(rightRows), depth + 1, selection);
  }
}

void MIFeatureSelector::select(std::vector<bool>& mask, std::vector<std::string>& names,
                               std::vector<float>& cutValues) {
  SelectionMap selection;
  if (!binnedInputs.empty())
    for (std::int32_t t = 0; t < targetCount; ++t) {
      const auto it = binnedResiduals.find(t);
      if (it != binnedResiduals.end()) growTree(it->second, mask, rowIndices, 0, selection);
    }

  names.clear();
  cutValues.clear();
  std::set<std::int32_t> chosen;
  // Depths come in rising order across all targets, so shallow splits claim the maxFeatures places
  // first. With maxFeatures 2, depth 0 pairs (3, 0.5) and (1, 0.5) and depth 1 pair (4, 1.0) keep
  // inputs 3 and 1 and cut values 0.5, 0.5, which the dedup below makes 0.5.
  for (const auto& [depth, pairs] : selection)
    for (const auto& [input, threshold] : pairs) {
      if (!chosen.count(input) && static_cast<std::int32_t>(chosen.size()) < maxFeatures)
        chosen.insert(input);
      if (static_cast<std::int32_t>(cutValues.size()) < maxFeatures) cutValues.push_back(threshold);
    }

  // Every input not chosen is disabled; names list, in input order, only the chosen inputs that
  // were already enabled.
  for (std::int32_t j = 0; j < inputCount && static_cast<std::size_t>(j) < mask.size(); ++j) {
    const auto k = static_cast<std::size_t>(j);
    if (!chosen.count(j))
      mask[k] = false;
    else if (mask[k])
      names.push_back(k < columnNames.size() ? columnNames[k] : std::string());
  }

  std::vector<float> unique;
  for (float v : cutValues)
    if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
  cutValues = std::move(unique);
}

}  // namespace tessavar
