/*
 * Combines what every island sent, in island order, into the answers all islands must share: the
 * agreed result of a generation, the winner of a stage, and the order that picks migrants and the
 * places immigrants fill. Each function reads only its arguments, so equal inputs on every island
 * give equal answers.
 */
#include "engine/island_exchange.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessavar {

namespace {
// The engine's order of fitness: lower is better, and a NaN is never better than a number.
bool better(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }
}  // namespace

GenerationAgreement combineReports(const std::vector<GenerationReport>& reports) {
  GenerationAgreement agreed;
  if (reports.empty()) return agreed;
  // Starting from the first report instead of 0 lets a number replace a leading NaN; bests NaN, 3,
  // 2 give 2.
  agreed.best = reports.front().best;
  for (const GenerationReport& r : reports) {
    if (better(r.best, agreed.best)) agreed.best = r.best;
    agreed.failed = agreed.failed || r.failed;
    agreed.stop = agreed.stop || r.stopRequested;
  }
  if (agreed.failed) agreed.best = 0.0f;  // as a failed evaluation ends one island's stage
  return agreed;
}

std::size_t stageWinner(const std::vector<IslandOffer>& offers) {
  std::size_t winner = 0;
  for (std::size_t i = 1; i < offers.size(); ++i)
    if (better(offers[i].best, offers[winner].best)) winner = i;
  return winner;
}

std::vector<std::size_t> migrationOrder(const float* fitness, std::size_t count,
                                        float worstFitnessValue) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto usable = [&](std::size_t i) {
    return std::isfinite(fitness[i]) && fitness[i] < worstFitnessValue;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool ua = usable(a), ub = usable(b);
    // Usable positions come before unusable ones, and two unusable positions compare equal, so
    // stable_sort keeps their index order; fitness 5, NaN, 2 with worst 10 give 2, 0, 1.
    if (ua != ub) return ua;
    return ua && fitness[a] < fitness[b];
  });
  return order;
}

}  // namespace tessavar
