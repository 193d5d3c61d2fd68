#include "model/model_builder.h"

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>

#include "model/model_choice.h"
#include "model/model_metrics.h"
#include "model/record_evaluation.h"
#include "model/record_expression.h"
#include "model/refine.h"
#include "model/simplify.h"
#include "project/metric.h"

namespace tessavar::model {

namespace {

// Sections: agreement with the engine; vanishing terms; the steps (forms, refinement, scores);
// the summary; the entry point.

using Rows = std::vector<std::vector<float>>;

// Relative agreement a simplified model must keep with the engine's own values.
constexpr double kAgreement = 1e-5;
// A term whose values stay below this share of the sum's on every training row vanishes.
constexpr double kVanishing = 1e-8;
// Refinement: besides the front, the prefixes with the lowest errors; residual evaluations of
// one fit.
constexpr std::size_t kRefineBest = 3;
constexpr int kRefineEvaluations = 40;
// Work of the algebra per node of a prefix's sum, in node-row evaluations, besides the
// agreement check's evaluation on the training rows.
constexpr double kAlgebraWork = 2000.0;
// Formulas with more constants keep the engine's: their fit costs most (the square of the count
// per step) and is the least likely to pay off in a formula anyone reads.
constexpr std::size_t kRefineConstants = 40;
// Points of the stability check.
constexpr std::size_t kProbes = 512;
constexpr std::size_t kEdgeProbes = 32;  // per input and edge
constexpr std::size_t kCornerProbes = 256;
// Tidying may cost at most this share of a formula's error.
constexpr double kTidyTolerance = 0.001;

// Rows where the simplified scores and the engine's disagree (both finite, the engine's
// programs finite). The tolerance is relative to the larger value, and at least to the
// engine's mean magnitude, so that sums that cancel to nearly 0 are judged at their scale.
std::size_t disagreements(const std::vector<Expr>& scores, const RecordEvaluator& engine,
                          const Rows& rows, bool complex) {
  const std::vector<double> mine = scoreRows(scores, rows, complex);
  const std::vector<float>& theirs = engine.boost();
  const auto& dodgy = engine.dodgy();
  const std::size_t n = rows.size();
  std::size_t bad = 0;
  for (std::size_t t = 0; t < scores.size(); ++t) {
    double scale = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double e = theirs[t * n + r];
      if (!dodgy[r] && std::isfinite(e)) {
        scale += std::fabs(e);
        ++count;
      }
    }
    scale = count ? scale / static_cast<double>(count) : 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      const double e = theirs[t * n + r];
      const double m = mine[t * n + r];
      if (dodgy[r] || !std::isfinite(e) || !std::isfinite(m)) continue;
      const double tolerance = kAgreement * std::max({std::fabs(e), std::fabs(m), scale});
      if (std::fabs(e - m) > tolerance) ++bad;
    }
  }
  return bad;
}

// Drops the terms of a top-level sum that vanish on the training rows.
Expr dropVanishingTerms(const Expr& e, const Rows& rows) {
  if (e.fn != Fn::Add || rows.empty()) return e;
  std::vector<double> x;
  std::vector<double> termMax(e.args.size(), 0.0);
  double sumMax = 0;
  for (const auto& row : rows) {
    x.assign(row.begin(), row.end());
    double s = 0;
    for (std::size_t i = 0; i < e.args.size(); ++i) {
      const double v = evaluate(e.args[i], x.data());
      termMax[i] = std::max(termMax[i], std::isfinite(v) ? std::fabs(v) : INFINITY);
      s += v;
    }
    if (std::isfinite(s)) sumMax = std::max(sumMax, std::fabs(s));
  }
  Expr out = Expr::call(Fn::Add, {});
  for (std::size_t i = 0; i < e.args.size(); ++i)
    if (!(termMax[i] <= kVanishing * sumMax)) out.args.push_back(e.args[i]);
  if (out.args.size() == e.args.size()) return e;
  if (out.args.empty()) return Expr::constant(0.0);
  if (out.args.size() == 1) return out.args[0];
  return out;
}

int totalSize(const std::vector<Expr>& scores) {
  int n = 0;
  for (const Expr& s : scores) n += size(s);
  return n;
}

std::string joinStages(const std::vector<std::int32_t>& stages) {
  std::string s;
  for (std::size_t i = 0; i < stages.size(); ++i) s += (i ? ", " : "") + std::to_string(stages[i]);
  return s;
}

std::string number(double v) {
  if (std::isnan(v)) return "-";
  return fmt::format("{:.6g}", v);
}

class Builder {
 public:
  Builder(const BoostRecord& record, const BuildOptions& options, const ModelLog& log)
      : record_(record), options_(options), log_(log) {
    facts_.metric = record.metric;
    facts_.link = recordLink(record);
    facts_.normalize = record.normalize;
    facts_.targets = static_cast<std::size_t>(std::max(record.targetCount, 1));
    facts_.inputs = record.inputNames.size();
    for (float w : record.errorWeights) facts_.weights.push_back(w);
    makeProbes();
  }

  ModelReport build() {
    ModelReport report;
    report.inputNames = record_.inputNames;
    report.targetNames = record_.targetNames;
    report.metric = record_.metric;
    report.link = facts_.link;
    report.normalize = record_.normalize;
    report.useComplex = record_.useComplex;
    report.errorPrecision = record_.errorPrecision;
    if (record_.stages.empty()) {
      report.summary = "Chosen Model: none (no boosting stage was folded)";
      say(report.summary);
      return report;
    }
    formPrefixes(report);
    scoreAll(report);
    report.baselineError = baselineError();
    if (options_.refine && !record_.useComplex) refineAll(report);
    if (options_.refine && !record_.useComplex) tidyFront(report);
    chooseModel(report);
    report.summary = summary(report);
    report.work = spent_;
    say(report.summary);
    return report;
  }

 private:
  bool cancelled() const { return options_.cancel && options_.cancel->load(); }
  bool pastBudget() const {
    return cancelled() || (options_.workBudget > 0 && spent_ >= options_.workBudget);
  }
  void say(const std::string& line) const {
    if (log_) log_(line);
  }

  // The formula of every prefix: simplified where that agrees with the engine, else the
  // unsimplified inlined form.
  void formPrefixes(ModelReport& report) {
    const std::size_t K = record_.stages.size();
    const std::size_t T = facts_.targets;
    const Rows& rows = record_.trainingRows;
    const bool complex = record_.useComplex;
    RecordEvaluator engine(record_, rows);
    std::vector<Expr> raw = recordScores(record_, 0);
    for (Expr& s : raw) s = Expr::call(Fn::Add, {s});

    const bool algebra = options_.simplify && !complex;
    std::unique_lock<std::mutex> lock(algebraLock(), std::defer_lock);
    std::vector<std::unique_ptr<SumSimplifier>> sums;
    if (algebra) {
      lock.lock();
      for (std::size_t t = 0; t < T; ++t) {
        sums.push_back(std::make_unique<SumSimplifier>(record_.inputNames.size()));
        sums.back()->add(raw[t].args[0]);
      }
    }
    std::vector<std::int32_t> disagreed;
    std::int32_t budgetStop = 0;
    for (std::size_t k = 0; k < K; ++k) {
      engine.addStage();
      const std::vector<Expr> terms = stageTerms(record_, k);
      for (std::size_t t = 0; t < T; ++t) raw[t].args.push_back(terms[t]);
      PrefixModel prefix;
      prefix.stages = static_cast<std::int32_t>(k + 1);
      prefix.scores = raw;
      if (algebra && budgetStop == 0 && pastBudget()) budgetStop = prefix.stages;
      if (algebra && budgetStop == 0) {
        double nodes = 0.0;
        for (const Expr& s : raw) nodes += size(s);
        spent_ += nodes * (kAlgebraWork + static_cast<double>(rows.size()));
        std::vector<Expr> simplified;
        for (std::size_t t = 0; t < T; ++t) {
          std::optional<Expr> s = sums[t]->add(terms[t]) ? sums[t]->simplest() : std::nullopt;
          if (!s) break;
          simplified.push_back(foldConstants(dropVanishingTerms(*s, rows)));
        }
        if (simplified.size() == T && disagreements(simplified, engine, rows, false) == 0) {
          prefix.scores = std::move(simplified);
          prefix.simplified = true;
        } else {
          disagreed.push_back(prefix.stages);
        }
      } else if (complex && options_.simplify) {
        // Complex runs: inlined and folded; kept when the folding agrees with the engine.
        std::vector<Expr> folded;
        for (const Expr& s : raw) folded.push_back(foldConstants(s, true));
        if (disagreements(folded, engine, rows, true) == 0) {
          prefix.scores = std::move(folded);
          prefix.simplified = true;
        } else {
          disagreed.push_back(prefix.stages);
        }
      }
      report.prefixes.push_back(std::move(prefix));
    }
    if (!disagreed.empty())
      say(
          fmt::format("Model: the simplified formula disagreed with the engine's predictions after "
                      "{} stages; kept the unsimplified form",
                      joinStages(disagreed)));
    if (budgetStop > 0)
      say(fmt::format("Model: work budget reached; formulas from {} stages on are not simplified",
                      budgetStop));
  }

  // Points spread over the box of the training inputs, and the range their predictions may
  // take: the targets' training range widened by its span on both sides.
  void makeProbes() {
    const Rows& rows = record_.trainingRows;
    if (rows.empty() || isClassification(facts_)) return;
    const std::size_t inputs = facts_.inputs;
    std::vector<double> low(inputs, INFINITY), high(inputs, -INFINITY);
    lowTarget_.assign(facts_.targets, INFINITY);
    highTarget_.assign(facts_.targets, -INFINITY);
    for (const auto& row : rows) {
      for (std::size_t j = 0; j < inputs && j < row.size(); ++j) {
        low[j] = std::min(low[j], double{row[j]});
        high[j] = std::max(high[j], double{row[j]});
      }
      for (std::size_t t = 0; t < facts_.targets && inputs + t < row.size(); ++t) {
        lowTarget_[t] = std::min(lowTarget_[t], double{row[inputs + t]});
        highTarget_[t] = std::max(highTarget_[t], double{row[inputs + t]});
      }
    }
    for (std::size_t t = 0; t < facts_.targets; ++t) {
      const double span = highTarget_[t] - lowTarget_[t];
      lowTarget_[t] -= span;
      highTarget_[t] += span;
    }
    std::mt19937 g(20261216);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    probes_.assign(kProbes, std::vector<float>(inputs));
    for (auto& probe : probes_)
      for (std::size_t j = 0; j < inputs; ++j)
        probe[j] = static_cast<float>(low[j] + u(g) * (high[j] - low[j]));
    // Poles often sit just past an input's edge (a division by an input that comes close to 0
    // there): every input also takes values a little beyond its smallest and largest (5 % of
    // its span, or half way to 0 where that would change its sign), the others spread as above.
    for (std::size_t j = 0; j < inputs; ++j) {
      const double margin = 0.05 * (high[j] - low[j]);
      double below = low[j] - margin, above = high[j] + margin;
      if (low[j] >= 0 && below < 0) below = low[j] / 2;
      if (high[j] <= 0 && above > 0) above = high[j] / 2;
      for (std::size_t k = 0; k < 2 * kEdgeProbes; ++k) {
        std::vector<float> probe(inputs);
        for (std::size_t i = 0; i < inputs; ++i)
          probe[i] = static_cast<float>(low[i] + u(g) * (high[i] - low[i]));
        probe[j] = static_cast<float>(k < kEdgeProbes ? below : above);
        probes_.push_back(std::move(probe));
      }
    }
    // High powers and products of several inputs peak in the corners of the box.
    std::bernoulli_distribution side(0.5);
    for (std::size_t k = 0; k < kCornerProbes; ++k) {
      std::vector<float> probe(inputs);
      for (std::size_t i = 0; i < inputs; ++i)
        probe[i] = static_cast<float>(side(g) ? high[i] : low[i]);
      probes_.push_back(std::move(probe));
    }
  }

  bool stable(const std::vector<Expr>& scores) const {
    if (probes_.empty()) return true;
    std::vector<double> v = scoreRows(scores, probes_, record_.useComplex);
    applyLink(facts_, v, probes_.size());
    for (std::size_t t = 0; t < facts_.targets; ++t)
      for (std::size_t r = 0; r < probes_.size(); ++r) {
        const double p = v[t * probes_.size() + r];
        if (!(p >= lowTarget_[t] && p <= highTarget_[t])) return false;
      }
    return true;
  }

  void scorePrefix(PrefixModel& p) const {
    const bool complex = record_.useComplex;
    p.size = totalSize(p.scores);
    p.stable = stable(p.scores);
    auto predictions = [&](const Rows& rows) {
      std::vector<double> v = scoreRows(p.scores, rows, complex);
      applyLink(facts_, v, rows.size());
      return v;
    };
    const std::vector<double> training = predictions(record_.trainingRows);
    p.trainingError = metricError(facts_, training, record_.trainingRows);
    std::vector<double> holdout;
    if (!record_.holdoutRows.empty()) {
      holdout = predictions(record_.holdoutRows);
      p.holdoutError = metricError(facts_, holdout, record_.holdoutRows);
    }
    if (isClassification(facts_)) {
      p.accuracyTraining = accuracy(facts_, training, record_.trainingRows);
      p.aucTraining = areaUnderCurve(facts_, training, record_.trainingRows);
      if (!holdout.empty()) {
        p.accuracyHoldout = accuracy(facts_, holdout, record_.holdoutRows);
        p.aucHoldout = areaUnderCurve(facts_, holdout, record_.holdoutRows);
      }
    } else {
      p.r2Training = rSquared(facts_, training, record_.trainingRows);
      if (!holdout.empty()) p.r2Holdout = rSquared(facts_, holdout, record_.holdoutRows);
    }
  }

  void scoreAll(ModelReport& report) const {
    for (PrefixModel& p : report.prefixes) scorePrefix(p);
  }

  // The selection error of the constant model: each target's training mean through the link.
  double baselineError() const {
    const Rows& fit = record_.trainingRows;
    const Rows& chosenOn = record_.holdoutRows.empty() ? fit : record_.holdoutRows;
    if (fit.empty() || chosenOn.empty()) return kNoValue;
    std::vector<Expr> constants;
    for (std::size_t t = 0; t < facts_.targets; ++t) {
      double mean = 0;
      for (const auto& row : fit)
        mean += facts_.inputs + t < row.size() ? row[facts_.inputs + t] : 0.0;
      mean /= static_cast<double>(fit.size());
      if (facts_.link == Link::Logistic) {
        const double p = std::clamp(mean, 1e-9, 1.0 - 1e-9);
        mean = std::log(p / (1.0 - p));
      } else if (facts_.link == Link::Softmax) {
        mean = std::log(std::max(mean, 1e-12));
      }
      constants.push_back(Expr::constant(mean));
    }
    std::vector<double> p = scoreRows(constants, chosenOn, false);
    applyLink(facts_, p, chosenOn.size());
    return metricError(facts_, p, chosenOn);
  }

  // Refined constants can make terms alike (two factors with the same refined constant): the
  // algebra merges them when that gives a shorter formula with the same values.
  std::vector<Expr> resimplified(std::vector<Expr> scores) const {
    if (!options_.simplify) return scores;
    const Rows& rows = record_.trainingRows;
    std::lock_guard<std::mutex> lock(algebraLock());
    for (Expr& s : scores) {
      std::optional<Expr> shorter = simplify(s, record_.inputNames.size());
      if (!shorter || size(*shorter) >= size(s)) continue;
      const std::vector<double> a = scoreRows({s}, rows, false),
                                b = scoreRows({*shorter}, rows, false);
      bool same = true;
      for (std::size_t r = 0; r < a.size() && same; ++r)
        same =
            (!std::isfinite(a[r]) && !std::isfinite(b[r])) ||
            std::fabs(a[r] - b[r]) <= 1e-9 * std::max({std::fabs(a[r]), std::fabs(b[r]), 1e-300});
      if (same) s = std::move(*shorter);
    }
    return scores;
  }

  // Refines the prefixes, the most promising first, while the budget lasts; a refined formula
  // replaces the prefix's when it lowers the selection error.
  void refineAll(ModelReport& report) const {
    // Only what can be chosen is worth the time, the likeliest first: the prefix chosen before
    // refinement, the front from the smallest formula up (cheap to fit, and where a fit can
    // change the choice most), then the few with the lowest errors.
    ModelReport before = report;
    chooseModel(before);
    std::vector<std::size_t> byError(report.prefixes.size());
    std::iota(byError.begin(), byError.end(), std::size_t{0});
    auto key = [&](std::size_t i) {
      const double e = selectionError(report.prefixes[i]);
      return std::isfinite(e) ? e : INFINITY;
    };
    std::stable_sort(byError.begin(), byError.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::vector<std::size_t> order;
    auto want = [&](std::size_t i) {
      if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    };
    if (before.chosen >= 0) want(static_cast<std::size_t>(before.chosen));
    for (std::int32_t i : before.front) want(static_cast<std::size_t>(i));
    for (std::size_t i = 0; i < byError.size() && i < kRefineBest; ++i) want(byError[i]);
    RefineOptions refineOptions;
    refineOptions.cancel = options_.cancel;
    refineOptions.maxEvaluations = kRefineEvaluations;
    // Stages that added nothing repeat a formula: each distinct formula is fitted once.
    std::vector<std::size_t> distinct;
    std::vector<std::size_t> sameAs(report.prefixes.size(), report.prefixes.size());
    for (std::size_t i : order) {
      if (!std::isfinite(key(i)) ||
          refinableConstants(report.prefixes[i].scores) > kRefineConstants)
        continue;
      const auto twin = std::find_if(distinct.begin(), distinct.end(), [&](std::size_t j) {
        return report.prefixes[j].scores == report.prefixes[i].scores;
      });
      sameAs[i] = twin == distinct.end() ? i : *twin;
      if (twin == distinct.end()) distinct.push_back(i);
    }
    // What is fitted is settled here, in order of priority, from each fit's most work: the
    // threads below then change only how soon, not what.
    std::int32_t unrefined = 0;
    for (std::size_t u = 0; u < distinct.size(); ++u) {
      if (pastBudget()) {
        unrefined = static_cast<std::int32_t>(distinct.size() - u);
        distinct.resize(u);
        break;
      }
      spent_ += refineWork(report.prefixes[distinct[u]].scores, record_.trainingRows.size(),
                           facts_, refineOptions);
    }

    // The fits are independent: the processor's threads take them in order of priority.
    std::vector<std::optional<std::vector<Expr>>> fits(distinct.size());
    std::atomic<std::size_t> next{0};
    tbb::task_group workers;
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    for (int w = 0; w < threads; ++w)
      workers.run([&] {
        for (std::size_t u = next++; u < distinct.size(); u = next++) {
          if (cancelled()) continue;
          fits[u] = refineConstants(report.prefixes[distinct[u]].scores, record_.trainingRows,
                                    facts_, refineOptions);
        }
      });
    workers.wait();
    for (std::size_t u = 0; u < distinct.size(); ++u) {
      if (!fits[u]) continue;
      PrefixModel& p = report.prefixes[distinct[u]];
      PrefixModel candidate = p;
      candidate.scores = resimplified(std::move(*fits[u]));
      scorePrefix(candidate);
      if (selectionError(candidate) < selectionError(p) && (candidate.stable || !p.stable)) {
        candidate.refined = true;
        p = std::move(candidate);
      }
    }
    for (std::size_t i = 0; i < report.prefixes.size(); ++i) {
      const std::size_t j = sameAs[i];
      if (j == i || j >= report.prefixes.size() || !report.prefixes[j].refined) continue;
      const std::int32_t stages = report.prefixes[i].stages;
      report.prefixes[i] = report.prefixes[j];
      report.prefixes[i].stages = stages;
    }
    if (unrefined > 0)
      say(fmt::format("Model: work budget reached; {} candidate formulas were left unrefined",
                      unrefined));
  }

  // Selection error of trees on the selection rows alone (the tidying's measure).
  double selectionErrorOf(const std::vector<Expr>& scores) const {
    const Rows& rows = record_.holdoutRows.empty() ? record_.trainingRows : record_.holdoutRows;
    std::vector<double> v = scoreRows(scores, rows, false);
    applyLink(facts_, v, rows.size());
    return metricError(facts_, v, rows);
  }

  double trainingErrorOf(const std::vector<Expr>& scores) const {
    const Rows& rows = record_.trainingRows;
    std::vector<double> v = scoreRows(scores, rows, false);
    applyLink(facts_, v, rows.size());
    return metricError(facts_, v, rows);
  }

  // Every constant leaf of a tree, in walk order.
  static void constantLeaves(Expr& e, std::vector<Expr*>& out) {
    if (e.fn == Fn::Constant) out.push_back(&e);
    for (Expr& a : e.args) constantLeaves(a, out);
  }

  // Tidies the formulas on the front: a top-level term whose removal leaves the selection error
  // tied with the formula's own goes (terms that vanish at the run's precision), and so does
  // excess precision in a constant (the nearest integer, else the fewest significant digits)
  // where the error stays tied. Each step is judged against the formula as it came, so the
  // steps together stay within one tie.
  void tidyFront(ModelReport& report) const {
    ModelReport before = report;
    chooseModel(before);
    for (std::int32_t i : before.front) {
      PrefixModel& p = report.prefixes[static_cast<std::size_t>(i)];
      const double reference = selectionErrorOf(p.scores);
      if (!std::isfinite(reference)) continue;
      // Judged on the training rows too, and on the probes, so that the holdout rows alone
      // do not decide what a shorter constant does between them.
      const double trainingReference = trainingErrorOf(p.scores);
      auto keeps = [&](const std::vector<Expr>& scores) {
        // A hundredth of the choice's tie: a tidied constant keeps the digits that matter
        // (8.314, not 8.31, where the data know it).
        auto tied = [&](double e, double ref) {
          const double scale = std::isfinite(report.baselineError) && report.baselineError > 0
                                   ? report.baselineError
                                   : 1.0;
          const double precision = std::pow(10.0, -std::clamp(report.errorPrecision, 0, 15) - 2);
          return e <= ref ||
                 std::fabs(e - ref) <= std::max(kTidyTolerance * std::fabs(ref), precision * scale);
        };
        return tied(selectionErrorOf(scores), reference) &&
               tied(trainingErrorOf(scores), trainingReference) && (!p.stable || stable(scores));
      };
      std::vector<Expr> scores = p.scores;
      bool changed = false;
      for (std::size_t t = 0; t < scores.size(); ++t) {
        // Terms, the largest first (the most to gain).
        for (bool dropped = true;
             dropped && scores[t].fn == Fn::Add && scores[t].args.size() > 1;) {
          dropped = false;
          std::vector<std::size_t> terms(scores[t].args.size());
          std::iota(terms.begin(), terms.end(), std::size_t{0});
          std::vector<int> sizes;
          for (const Expr& a : scores[t].args) sizes.push_back(size(a));
          std::stable_sort(terms.begin(), terms.end(),
                           [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
          for (std::size_t k : terms) {
            std::vector<Expr> trial = scores;
            trial[t].args.erase(trial[t].args.begin() + static_cast<std::ptrdiff_t>(k));
            trial[t] = foldConstants(trial[t]);
            if (keeps(trial)) {
              scores = std::move(trial);
              changed = dropped = true;
              break;
            }
          }
        }
        // Constants, each to the shortest value that keeps the error tied.
        std::vector<Expr*> leaves;
        constantLeaves(scores[t], leaves);
        for (Expr* leaf : leaves) {
          const double v = leaf->value;
          if (!std::isfinite(v) || v == std::nearbyint(v)) continue;
          for (int digits = 0; digits <= 6; ++digits) {
            double shorter = std::nearbyint(v);
            if (digits > 0) shorter = std::stod(fmt::format("{:.{}g}", v, digits));
            if (shorter == v) break;
            leaf->value = shorter;
            if (keeps(scores)) {
              changed = true;
              break;
            }
            leaf->value = v;
          }
        }
        if (changed) scores[t] = foldConstants(scores[t]);
      }
      if (!changed) continue;
      const bool refined = p.refined, simplified = p.simplified;
      PrefixModel tidy = p;
      tidy.scores = resimplified(std::move(scores));
      scorePrefix(tidy);
      tidy.refined = refined;
      tidy.simplified = simplified;
      p = std::move(tidy);
    }
  }

  std::string summary(const ModelReport& report) const {
    const PrefixModel& c = report.chosenModel();
    std::string line =
        fmt::format("Chosen Model: {} of {} stages, {} nodes, training error {}", c.stages,
                    report.prefixes.size(), c.size, number(c.trainingError));
    if (!std::isnan(c.holdoutError)) line += ", holdout error " + number(c.holdoutError);
    if (isClassification(facts_)) {
      line += ", accuracy " + number(c.accuracyTraining);
      if (!std::isnan(c.accuracyHoldout)) line += " (holdout " + number(c.accuracyHoldout) + ")";
    } else {
      line += ", R^2 " + number(c.r2Training);
      if (!std::isnan(c.r2Holdout)) line += " (holdout " + number(c.r2Holdout) + ")";
    }
    return line;
  }

  const BoostRecord& record_;
  const BuildOptions& options_;
  const ModelLog& log_;
  mutable double spent_ = 0.0;  // work counted against options_.workBudget
  ScoringFacts facts_;
  Rows probes_;
  std::vector<double> lowTarget_, highTarget_;
};

}  // namespace

double workBudgetFor(const BoostRecord& record) {
  return std::max(kWorkShare * record.runWork, kMinimumWork);
}

ModelReport buildModelReport(const BoostRecord& record, const BuildOptions& options,
                             const ModelLog& log) {
  return Builder(record, options, log).build();
}

}  // namespace tessavar::model
