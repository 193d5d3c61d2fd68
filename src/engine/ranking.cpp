/*
 * Ranks one scored generation. Each fitness is classed good or bad, and the good ones give the
 * best, worst and average and the index of the best. The good ones are then sorted by ascending
 * fitness, with equal fitness ordered by descending index. One of two fillers then writes exactly
 * count indices into the mating pool: fillNormal accepts by drawing from the generator, and
 * fillAggressive copies indices by linear scaling.
 */
#include "engine/ranking.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/output_evolver.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

// A pass that accepts nothing is rare (each visit is accepted with probability above 0.36);
// after this many in a row the pool is completed in visiting order, so filling always ends.
constexpr int kMaxEmptyPasses = 64;

// When all eight exponent bits are set the value is an infinity or a NaN, so finite is false for
// both.
bool isGood(float v, float worstFitnessValue) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const bool finite = (bits & 0x7F800000u) != 0x7F800000u;
  return finite && !std::isnan(v) && v < worstFitnessValue;
}

using Ranked = std::vector<std::pair<float, std::uint32_t>>;

void fillNormal(const Ranked& ranked, std::uint32_t count, std::uint32_t* pool, Generator& g) {
  const std::uint32_t h = count / 2;
  // h is 0 when count is below 2; 1 is used then so d / hd never divides by zero.
  const double hd = h == 0 ? 1.0 : static_cast<double>(h);
  std::uint32_t filled = 0;
  int emptyPasses = 0;
  while (filled < count) {
    const std::uint32_t before = filled;
    for (const auto& [v, j] : ranked) {
      if (filled == count) break;
      const std::uint32_t d = h - j;  // wraps for j > h
      // Worked with h = 50: j = 50 gives d = 0 and accept = exp(-0.5) ≈ 0.61. j = 0 gives d = 50,
      // exp(-15) ≈ 0 and accept ≈ exp(-1) ≈ 0.37. j = 51 wraps d to about 4.3e9, which also gives
      // ≈ 0.37.
      const double accept = std::exp(-1.0 / (1.0 + std::exp(-15.0 * static_cast<double>(d) / hd)));
      if (emptyPasses >= kMaxEmptyPasses || accept >= uniform01(g)) pool[filled++] = j;
    }
    // Any pass that adds an index resets the run of consecutive empty passes.
    emptyPasses = filled == before ? emptyPasses + 1 : 0;
  }
}

void fillAggressive(const Ranked& ranked, std::uint32_t count, std::uint32_t* pool, float best,
                    float worst, float average) {
  const double a = average, w = worst, b = best;
  double slope = 1.0, offset = 0.0;
  // When the worst equals the average, slope 1 and offset 0 stay, so each share is v / a. With
  // every fitness 2, each visit adds 2 copies.
  if (w != a) {
    slope = a / (w - a);
    offset = a;
  }
  // If the scaling would send best below 0, slope and offset are recomputed so best maps to
  // exactly 0: b·a/(a−b) − b·a/(a−b).
  if (b * slope + offset < 0) {
    slope = a / (a - b);
    offset = -b * a / (a - b);
  }
  std::uint32_t filled = 0;
  while (filled < count) {
    for (const auto& [v, j] : ranked) {
      if (filled == count) break;
      // Worked with best 1, average 2, worst 4: slope 1 and offset 2. v = 1 gives share 1.5, so 2
      // copies; v = 4 gives share 3, so 4 copies.
      const double share = std::max(0.0, slope * v + offset) / a;
      // An average of 0 (or overflow) gives no extra copies instead of an undefined count.
      const double extra = std::isfinite(share) ? std::trunc(share) : 0.0;
      const double room = static_cast<double>(count - filled);
      // Room caps the last visit, so exactly count indices are written. Every visit adds at least
      // one, so the loops end.
      const auto copies = static_cast<std::uint32_t>(std::min(1.0 + extra, room));
      for (std::uint32_t k = 0; k < copies; ++k) pool[filled++] = j;
    }
  }
}

}  // namespace

std::uint32_t rankGeneration(std::span<const std::unique_ptr<OutputEvolver>> evolvers,
                             std::int32_t hiddenCount, std::int32_t targetCount,
                             float worstFitnessValue, bool aggressive, std::uint32_t count,
                             const std::uint32_t* population, const float* fitness, float& best,
                             float& worst, float& average, std::uint32_t* matingPool,
                             Generator& generator,
                             const std::function<void(const std::string&)>& log) {
  best = worst = worstFitnessValue;
  average = 0.0f;

  // Size bound: the target evolvers' best programs, averaged by unsigned division.
  std::uint32_t sizeBound = 0;
  std::size_t individualStride = 0;
  if (!evolvers.empty() && evolvers.front()) {
    // Each individual is outputs × slotStride words long, so population[j × stride] is the first
    // word of individual j.
    individualStride = static_cast<std::size_t>(evolvers.front()->outputs()) * evolvers.front()->slotStride();
    std::uint32_t sum = 0;
    for (std::size_t e = static_cast<std::size_t>(std::max(0, hiddenCount)); e < evolvers.size(); ++e)
      if (evolvers[e]) sum += evolvers[e]->bestProgram()[0];
    // With targetCount ≤ 0 the bound stays 0, and no unsigned size is below it, so ties never
    // change the result.
    if (targetCount > 0) sizeBound = sum / static_cast<std::uint32_t>(targetCount);
  }

  std::uint32_t result = 0, good = 0, bad = 0;
  double sum = 0.0;
  float maximum = 0.0f;
  Ranked ranked;
  ranked.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    const float v = fitness[j];
    if (!isGood(v, worstFitnessValue)) {
      ++bad;
      continue;
    }
    ++good;
    sum += v;
    maximum = std::max(maximum, v);
    if (v < best) {
      best = v;
      result = j;
    }
    // This also runs right after a new best is set, so that individual's size can lower the bound
    // at once. Example: bound 20, individual 5 sets best with size 12, so the bound becomes 12;
    // individual 9 ties with size 12, which is not smaller, so 5 stays.
    if (v == best && individualStride != 0) {
      const std::uint32_t size = population[j * individualStride];
      if (size < sizeBound) {
        result = j;
        sizeBound = size;
      }
    }
    ranked.emplace_back(v, j);
  }
  // Good programs include the running best, so this check also guarantees that result was set by a
  // real good program.
  if (good < 3)
    throw quorvexexception(
        "Too many bad values please increase the Worst Fitness in the population dialog or "
        "change the metric");

  // Maximum starts at 0, so worst is never below 0, even when every good fitness is negative.
  worst = maximum;
  average = static_cast<float>(sum / good);
  if (log) log("Good Progams: " + std::to_string(good) + " Bad Programs: " + std::to_string(bad));

  // Ascending fitness; equal fitness by descending population index.
  std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
    return x.first < y.first || (x.first == y.first && x.second > y.second);
  });
  if (aggressive)
    fillAggressive(ranked, count, matingPool, best, worst, average);
  else
    fillNormal(ranked, count, matingPool, generator);
  return result;
}

}  // namespace tessavar
