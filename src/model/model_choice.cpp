/*
 * Builds the accuracy-versus-size front and picks the chosen prefix from a report's prefixes.
 * chooseModel clears the previous front and choice and keeps only prefixes whose selection error
 * is finite. It sorts them to build the front, then chooses among the stable ones (or all when
 * none is stable) the smallest of those tying with the lowest error, with errorsTie deciding what
 * counts as a tie.
 */
#include "model/model_choice.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessavar::model {

double selectionError(const PrefixModel& p) {
  // A NaN holdout error marks a run without holdout rows, so the training error stands in.
  return std::isnan(p.holdoutError) ? p.trainingError : p.holdoutError;
}

bool errorsTie(double a, double b, std::int32_t errorPrecision, double baselineError) {
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  const double scale = std::isfinite(baselineError) && baselineError > 0 ? baselineError : 1.0;
  // The precision is clamped to 0..15 digits and scaled by the baseline. Example: precision 3 and
  // baseline 2.0 give 0.002; with a=1.0 and b=1.004 the relative bound 0.005 is larger, so the
  // 0.004 gap ties.
  const double precision = std::pow(10.0, -std::clamp(errorPrecision, 0, 15)) * scale;
  return std::fabs(a - b) <=
         std::max(kTieTolerance * std::min(std::fabs(a), std::fabs(b)), precision);
}

void chooseModel(ModelReport& report) {
  report.front.clear();
  report.chosen = -1;
  const auto& p = report.prefixes;
  if (p.empty()) return;
  std::vector<std::int32_t> finite;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (std::isfinite(selectionError(p[i]))) finite.push_back(static_cast<std::int32_t>(i));
  if (finite.empty()) {
    // With no finite error the front stays empty and the last prefix is chosen.
    report.chosen = static_cast<std::int32_t>(p.size() - 1);
    return;
  }
  auto at = [&](std::int32_t i) -> const PrefixModel& { return p[static_cast<std::size_t>(i)]; };
  // Front: by size, then error, then stages; each kept point lowers the error of all before it.
  std::vector<std::int32_t> order = finite;
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const double ea = selectionError(at(a)), eb = selectionError(at(b));
    if (at(a).size != at(b).size) return at(a).size < at(b).size;
    if (ea != eb) return ea < eb;
    return a < b;
  });
  double bestSoFar = INFINITY;
  for (std::int32_t i : order) {
    if (selectionError(at(i)) < bestSoFar) {
      report.front.push_back(i);
      bestSoFar = selectionError(at(i));
    }
  }
  // Choice: among the ties of the lowest error, the smallest, then the fewest stages; stable
  // formulas first.
  std::vector<std::int32_t> candidates;
  for (std::int32_t i : finite)
    if (at(i).stable) candidates.push_back(i);
  if (candidates.empty()) candidates = finite;
  double lowest = INFINITY;
  for (std::int32_t i : candidates) lowest = std::min(lowest, selectionError(at(i)));
  for (std::int32_t i : candidates) {
    const double e = selectionError(at(i));
    if (e != lowest && !errorsTie(e, lowest, report.errorPrecision, report.baselineError)) continue;
    // Only a strictly smaller size replaces the current choice, so among equal sizes the earliest
    // index in finite order is kept.
    if (report.chosen < 0 || at(i).size < at(report.chosen).size) report.chosen = i;
  }
}

}  // namespace tessavar::model
