#include "model/simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/formula_text.h"
#include "model/model_builder.h"
#include "model/model_metrics.h"
#include "model/record_evaluation.h"
#include "model/record_expression.h"
#include "model_test_support.h"

namespace tessavar::model {
namespace {

using testing::num;
using testing::op;
using testing::var;

struct Built {
  ModelReport report;
  std::vector<std::string> log;
};

Built buildUnrefined(const BoostRecord& record) {
  Built b;
  BuildOptions options;
  options.refine = false;
  b.report =
      buildModelReport(record, options, [&](const std::string& line) { b.log.push_back(line); });
  return b;
}

// Rows where the prefix's scores and the engine's differ by more than 1e-5 relative (both
// finite, the engine's programs finite there), at the scale of the engine's mean magnitude.
std::size_t rowsApart(const BoostRecord& record, const PrefixModel& prefix) {
  const auto& rows = record.trainingRows;
  RecordEvaluator engine(record, rows);
  for (int k = 0; k < prefix.stages; ++k) engine.addStage();
  const std::vector<double> mine = scoreRows(prefix.scores, rows, false);
  std::size_t apart = 0;
  const std::size_t n = rows.size();
  double scale = 0;
  for (std::size_t r = 0; r < n; ++r)
    if (!engine.dodgy()[r] && std::isfinite(engine.boost()[r]))
      scale += std::fabs(engine.boost()[r]);
  scale /= static_cast<double>(n);
  for (std::size_t r = 0; r < n; ++r) {
    const double e = engine.boost()[r], m = mine[r];
    if (engine.dodgy()[r] || !std::isfinite(e) || !std::isfinite(m)) continue;
    if (std::fabs(e - m) > 1e-5 * std::max({std::fabs(e), std::fabs(m), scale})) ++apart;
  }
  return apart;
}

TEST(Simplification, KeepsThePredictionsOfRandomProgramsOverEveryOperation) {
  std::mt19937 g(20261216);
  std::size_t prefixes = 0, simplified = 0;
  for (const testing::OpSpec& spec : testing::realOperations()) {
    for (int trial = 0; trial < 3; ++trial) {
      BoostRecord record = testing::emptyRecord(3);
      record.baseScores = {0.25f};
      record.learningRate = 0.5f;
      record.trainingRows = testing::uniformRows(200, 3, -3.0f, 3.0f, 100 + trial);
      for (int s = 0; s < 2; ++s) {
        RecordedProgram program;
        testing::randomProgram(g, 3, 3, program, s == 0 ? &spec : nullptr);
        record.stages.push_back(testing::stage({program}, s == 0 ? 1.0f : 0.5f));
      }
      const Built b = buildUnrefined(record);
      for (const PrefixModel& p : b.report.prefixes) {
        ++prefixes;
        if (!p.simplified) continue;
        ++simplified;
        EXPECT_EQ(rowsApart(record, p), 0u)
            << "operation " << static_cast<int>(spec.kind) << " trial " << trial << " after "
            << p.stages << " stages";
      }
    }
  }
  // The check is not vacuous: nearly every formula takes its simplified form.
  EXPECT_GE(static_cast<double>(simplified), 0.9 * static_cast<double>(prefixes));
}

TEST(Simplification, FoldsConstantsAndDropsStagesThatAddNothing) {
  BoostRecord record = testing::emptyRecord(2);
  record.trainingRows = testing::uniformRows(50, 2, 0.0f, 2.0f, 7);
  using K = processor::OpKind;
  record.stages.push_back(testing::stage({{op(K::Sub, 2), num(0), num(0)}}));
  record.stages.push_back(testing::stage({{op(K::Mul, 2), var(1), num(0)}}));
  record.stages.push_back(
      testing::stage({{op(K::Add, 2), var(0), op(K::Pow2, 1), num(0.578922f)}}));
  const Built b = buildUnrefined(record);
  const PrefixModel& last = b.report.prefixes.back();
  ASSERT_TRUE(last.simplified);
  EXPECT_EQ(last.size, 3);  // x0 + c
  const double x[] = {1.5, 7.0};
  EXPECT_NEAR(evaluate(last.scores[0], x), 1.5 + std::pow(double{0.578922f}, 2.0), 1e-12);
  EXPECT_EQ(b.report.prefixes[0].size, 1);  // the constant 0
}

TEST(Simplification, KeepsTheUnsimplifiedFormWhereTheEngineRoundsDifferently) {
  // In single precision (x0 + 2^24) - 2^24 rounds x0 to an integer; the algebra says x0.
  BoostRecord record = testing::emptyRecord(1);
  record.trainingRows = testing::uniformRows(100, 1, 0.0f, 1.0f, 3);
  using K = processor::OpKind;
  record.stages.push_back(
      testing::stage({{op(K::Sub, 2), op(K::Add, 2), var(0), num(16777216.0f), num(16777216.0f)}}));
  const Built b = buildUnrefined(record);
  const PrefixModel& p = b.report.prefixes[0];
  EXPECT_FALSE(p.simplified);
  EXPECT_EQ(size(p.scores[0]), size(recordScores(record, 1)[0]));
  int said = 0;
  for (const std::string& line : b.log)
    if (line.find("disagreed with the engine") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(b.log.back().rfind("Chosen Model: 1 of 1 stages", 0), 0u) << b.log.back();
}

// The library orders terms by hashes of its symbols, so every build must use the same symbols:
// a process that fits again (the Python package does) gets the forms of its first fit.
TEST(Simplification, TheSameRunBuiltAgainInOneProcessTakesTheSameForms) {
  using K = testing::OpKind;
  const auto add = op(K::Add, 2), sub = op(K::Sub, 2), mul = op(K::Mul, 2), div = op(K::Div, 2);
  BoostRecord record = testing::emptyRecord(8);
  record.trainingRows = testing::uniformRows(100, 8, 0.5f, 3.0f, 9);
  // 9 / (2 x5 - 2 x4 - x3), x0 / (x7 - x6), (x1 - 1.5 x2) / (x3 + x4), x5 x6 - x7 x1
  const std::vector<RecordedProgram> programs = {
      {div, num(9), sub, sub, mul, num(2), var(5), mul, num(2), var(4), var(3)},
      {div, var(0), sub, var(7), var(6)},
      {div, sub, var(1), mul, num(1.5f), var(2), add, var(3), var(4)},
      {sub, mul, var(5), var(6), mul, var(7), var(1)},
  };
  for (const RecordedProgram& p : programs) record.stages.push_back(testing::stage({p}));
  const auto forms = [&] {
    std::vector<std::string> texts;
    for (const PrefixModel& p : buildUnrefined(record).report.prefixes)
      texts.push_back(plainFormula(p.scores[0], record.inputNames));
    return texts;
  };
  const std::vector<std::string> first = forms();
  for (int again = 0; again < 3; ++again) EXPECT_EQ(forms(), first) << "build " << again + 2;
}

TEST(Simplification, EngineFunctionsFoldOnConstantsWithTheEngineDefinitions) {
  const Expr e = Expr::call(
      Fn::Add, {Expr::call(Fn::Round, {Expr::constant(-2.5)}),
                Expr::call(Fn::Remainder, {Expr::constant(5.0), Expr::constant(2.0)}),
                Expr::call(Fn::IfLessEqual,
                           {Expr::input(0), Expr::constant(1.0), Expr::input(1), Expr::input(1)})});
  const auto s = simplify(e, 2);
  ASSERT_TRUE(s.has_value());
  // round(-2.5) = -3 (halves away from zero), remainder(5, 2) = 1 (ties to even), equal
  // branches: x1.
  const double x[] = {0.3, 4.0};
  EXPECT_DOUBLE_EQ(evaluate(*s, x), -3.0 + 1.0 + 4.0);
  EXPECT_EQ(size(*s), 3);
}

}  // namespace
}  // namespace tessavar::model

namespace tessavar::model {
namespace {

// Complex runs: hidden outputs inlined, constants folded, and the result computes the engine's
// values (missing markers entering as the imaginary unit included).
TEST(Simplification, ComplexRunsAreInlinedAndFoldedAndAgreeWithTheEngine) {
  using K = processor::OpKind;
  BoostRecord record = testing::emptyRecord(2, LEAST_SQUARE_ERROR_TANH);
  record.useComplex = true;
  record.hiddenCount = 1;
  record.missingMarker = 9.0f;
  record.learningRate = 0.5f;
  record.trainingRows = testing::uniformRows(100, 2, -2.0f, 2.0f, 8);
  record.trainingRows[3][1] = 9.0f;  // a missing value
  // hidden: sqrt(x0 - 1) (imaginary for x0 < 1); target: swap(h0) * conj(h0) + pow2(2 + 1)
  record.stages.push_back(
      testing::stage({{op(K::Sqrt, 1), op(K::Sub, 2), var(0), num(1.0f)},
                      {op(K::Add, 2), op(K::Mul, 2), op(K::Swap, 1), var(0), op(K::Conjugate, 1),
                       var(0), op(K::Pow2, 1), op(K::Add, 2), num(2.0f), num(1.0f)}}));
  record.stages.push_back(
      testing::stage({{op(K::Mul, 2), var(1), num(0.5f)},
                      {op(K::Min, 2), var(0), op(K::Atan2, 2), var(0), num(2.0f)}},
                     0.75f));
  const Built b = buildUnrefined(record);
  const std::vector<Expr> raw = recordScores(record, 2);
  for (const PrefixModel& p : b.report.prefixes) {
    EXPECT_TRUE(p.simplified) << p.stages;
    RecordEvaluator engine(record, record.trainingRows);
    for (int k = 0; k < p.stages; ++k) engine.addStage();
    const std::vector<double> mine = scoreRows(p.scores, record.trainingRows, true);
    std::size_t compared = 0;
    for (std::size_t r = 0; r < record.trainingRows.size(); ++r) {
      if (engine.dodgy()[r] || !std::isfinite(mine[r])) continue;
      ++compared;
      EXPECT_NEAR(mine[r], engine.boost()[r], 1e-5 * std::max(1.0, std::fabs(mine[r]))) << r;
    }
    EXPECT_GT(compared, 90u);
  }
  // pow2(2 + 1) folded to 9
  EXPECT_LT(b.report.prefixes.back().size, size(raw[0]));
}

}  // namespace
}  // namespace tessavar::model
