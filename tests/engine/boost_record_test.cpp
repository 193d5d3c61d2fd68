// The run record of a real run: running its programs with the processor backend's own kernels
// and folding them with its multipliers gives back, bit for bit, the boost values the engine
// itself ended with, on the training and the holdout rows.
#include "engine/boost_record.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <ostream>

#include "gpu/processor_ops.h"
#include "project/metric.h"
#include "run_test_support.h"

namespace tessavar {
namespace {

using processor::kBatch;
using processor::OpKind;
using Column = std::vector<float>;

// Values of one recorded program on a batch of rows, with the engine's kernels.
Column runProgram(const RecordedProgram& program, const Rows& rows, std::size_t r0,
                  const std::vector<Column>& hidden) {
  // Kernels are looked up by the numeric value of the node's OpKind in the backend's own table, so
  // each replayed operation rounds exactly as the engine's evaluation does.
  const auto& ops = processor::realKernels().ops;
  std::vector<Column> stack;
  // The program is walked from its last node back to its first, so it is stored in prefix order:
  // every operand is computed and pushed before the operation that pops it.
  for (auto it = program.rbegin(); it != program.rend(); ++it) {
    const RecordedNode& node = *it;
    Column out(kBatch, 0.0f);
    if (node.kind == OpKind::Constant) {
      std::fill(out.begin(), out.end(), node.parameter);
    } else if (node.kind == OpKind::Variable) {
      // Only rows that exist are filled, so in a final partial batch the tail slots stay 0. With
      // no hidden columns the variable indexes the input row; otherwise it indexes a hidden output
      // column of this batch.
      for (std::size_t j = 0; j < kBatch && r0 + j < rows.size(); ++j)
        out[j] = hidden.empty() ? rows[r0 + j][static_cast<std::size_t>(node.input)]
                                : hidden[static_cast<std::size_t>(node.input)][j];
    } else if (node.kind == OpKind::PassThrough) {
      // A pass-through node pushes nothing, so its one operand stays on top of the stack and
      // serves as its value.
      continue;
    } else {
      // Operand slots beyond the node's arity point at a zero column, so a kernel that reads all
      // three inputs still reads valid memory.
      const Column zeros(kBatch, 0.0f);
      const float* in[3] = {zeros.data(), zeros.data(), zeros.data()};
      std::vector<Column> operands;
      // The first pop is the top of the stack, which is the first child of the prefix program, so
      // in[0] gets the first operand.
      for (int a = 0; a < node.arity; ++a) {
        operands.push_back(stack.back());
        stack.pop_back();
      }
      for (int a = 0; a < node.arity; ++a) in[a] = operands[static_cast<std::size_t>(a)].data();
      ops[static_cast<int>(node.kind)](out.data(), in[0], in[1], in[2], node.parameter);
    }
    stack.push_back(std::move(out));
  }
  // Once every node has been handled, the last column pushed is the root's value.
  return stack.back();
}

// The boost of every row and target, target-major, as the folds of the record compute it.
std::vector<float> replay(const BoostRecord& record, const Rows& rows) {
  // The control register is saved here and restored before returning, so the change to denormal
  // handling does not carry over into later tests in the process.
  const unsigned savedMode = _mm_getcsr();
  _mm_setcsr(savedMode | 0x8040);  // the backend flushes denormals
  const auto& kernels = processor::realKernels();
  const std::size_t n = rows.size();
  const auto T = static_cast<std::size_t>(record.targetCount);
  const auto H = static_cast<std::size_t>(record.hiddenCount);
  const bool tanhForm = isTanhForm(record.metric);
  // Boost is target-major: target t on row r sits at t * n + r, the layout of the record's
  // trainingBoost and holdoutBoost that the test compares against.
  std::vector<float> boost(T * n);
  for (std::size_t t = 0; t < T; ++t)
    std::fill(boost.begin() + static_cast<std::ptrdiff_t>(t * n),
              boost.begin() + static_cast<std::ptrdiff_t>((t + 1) * n), record.baseScores[t]);
  for (const RecordedStage& stage : record.stages) {
    for (std::size_t r0 = 0; r0 < n; r0 += kBatch) {
      std::vector<Column> hidden, values;
      // The H hidden programs come first and read the inputs; the T target programs after them
      // read the hidden columns already computed for this batch.
      for (std::size_t i = 0; i < H + T; ++i) {
        Column v = runProgram(stage.programs[i], rows, r0, i < H ? std::vector<Column>{} : hidden);
        values.push_back(v);
        if (i < H) {
          // values keeps its own copy of the program's column, so the kernel can read one while
          // writing the other; hidden receives v as it stands after the call.
          kernels.hiddenOutput(v.data(), values.back().data(), tanhForm);
          hidden.push_back(v);
        }
      }
      for (std::size_t j = 0; j < kBatch && r0 + j < n; ++j) {
        bool failed = false;
        // A row fails if any program of the stage, hidden or target, gave a non-finite value
        // there; each target of that row then takes failedRowValue in place of its term.
        for (const Column& v : values) failed = failed || !std::isfinite(v[j]);
        for (std::size_t t = 0; t < T; ++t) {
          // The single value is spread over a whole batch because the kernel always processes
          // kBatch floats; only term[0] is read afterwards.
          Column term(kBatch, values[H + t][j]);
          if (tanhForm)
            kernels.ops[static_cast<int>(OpKind::Tanh)](term.data(), term.data(), nullptr, nullptr,
                                                        0);
          // Either value is then scaled by the stage multiplier. E.g. learning rate 0.7, term 2
          // and multiplier 0.5 add 0.7 * 2 * 0.5 = 0.7 to the boost.
          const float raw = failed ? record.failedRowValue : record.learningRate * term[0];
          boost[t * n + r0 + j] += stage.multiplier * raw;
        }
      }
    }
  }
  _mm_setcsr(savedMode);
  return boost;
}

// One engine run configuration. The defaults give a least-squares run with no hidden outputs,
// every column, a holdout of 20 and every option off; the name also becomes the instantiated
// test's name.
struct RecordCase {
  const char* name;
  std::int32_t metric = LEAST_SQUARE_ERROR;
  std::int32_t hidden = 0;
  std::int32_t columns = 100;
  std::int32_t holdout = 20;
  bool optimize = false;
  bool rebase = false;
  bool pearson = false;
  std::int32_t nanValue = 0;
  bool fewFunctions = false;  // the ternary pairs then make up a good share of the table
  bool balance = false;
};

// Makes gtest print a case by its name, not by its raw bytes, in failure messages.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class BoostRecordOfARun : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BoostRecordOfARun, ReplaysToTheEnginesOwnBoostValues) {
  const RecordCase& c = GetParam();
  const bool classes = isLogMetric(c.metric);
  // 300 rows of four inputs drawn from [-2, 2] with one target. For log metrics the target is
  // thresholded to 0 or 1, which makes the run a classification.
  const Rows rows = testing::formulaRows(300, 4, -2.0f, 2.0f, [&](const std::vector<float>& x) {
    const float v = x[0] * x[1] + std::sin(x[2]) / (1.5f + x[3]);
    return std::vector<float>{classes ? (v > 0.0f ? 1.0f : 0.0f) : v};
  });
  testing::useTestProject(rows, testing::columnNamesFor(4, 1));
  // The run reads its options from this singleton, so every option the case varies must be set
  // before runToEnd.
  Settings& s = Settings::instance();
  s.setMetric(c.metric);
  s.setHiddenCount(c.hidden);
  s.setColumnPercentage(c.columns);
  s.setHoldout(c.holdout);
  s.setOptimize(c.optimize);
  s.setRebase(c.rebase);
  s.setPearson(c.pearson);
  s.setNanValue(c.nanValue);
  s.setBalanceWeights(c.balance);
  s.setBoostRounds(4);
  s.setGenerations(6);
  s.setLearningRate(0.7f);
  s.setMaxProgramSize(16);
  // Functions, named constants and dummy values of every kind the record resolves.
  s.setUnaryFunctions((1u << 0) | (1u << 1) | (1u << 4) | (1u << 8) | (1u << 11) | (1u << 14) |
                      (1u << 15) | (1u << 16) | (1u << 21) | (1u << 26) | (1u << 28));
  s.setBinaryFunctions(0b1111u | (1u << 4) | (1u << 7) | (1u << 14) | (1u << 16));
  s.setZerothFunctions((1u << 1) | (1u << 7) | (1u << 15));
  // fewFunctions clears the unary set and narrows the binary set. The zeroth functions and the
  // dummy values set here stay in place.
  if (c.fewFunctions) {
    s.setUnaryFunctions(0);
    s.setBinaryFunctions(0b101u);
  }
  s.setDummyValues({0.720803f, 0.7208031f});

  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  const BoostRecord record = lastRunRecord();
  // One stage per boost round set above.
  ASSERT_EQ(record.stages.size(), 4u);
  EXPECT_EQ(record.inputNames, (std::vector<std::string>{"x0", "x1", "x2", "x3"}));
  EXPECT_EQ(record.targetNames, std::vector<std::string>{"y0"});
  EXPECT_EQ(record.metric, c.metric);
  EXPECT_EQ(record.hiddenCount, c.hidden);
  EXPECT_FLOAT_EQ(record.learningRate, 0.7f);
  ASSERT_EQ(record.baseScores.size(), 1u);
  // Rebasing makes the base score depend on the data, so it is checked only when rebase is off.
  if (!c.rebase) {
    EXPECT_EQ(record.baseScores[0], 0.0f);
  }
  // The weights the kernels' table holds: the ratio of zeros to ones when balanced.
  ASSERT_EQ(record.errorWeights.size(), 1u);
  // The expected weight is the ratio of zeros to ones among the training rows: with m the mean of
  // the last column, the target, it is (1 - m) / m. E.g. 100 ones in 250 rows give m = 0.4 and
  // weight 1.5.
  if (c.balance) {
    double ones = 0;
    for (const auto& row : record.trainingRows) ones += row.back();
    const double m = ones / static_cast<double>(record.trainingRows.size());
    EXPECT_NEAR(record.errorWeights[0], (1.0 - m) / m, 1e-6);
  } else {
    EXPECT_EQ(record.errorWeights[0], 1.0f);
  }
  EXPECT_GT(record.runSeconds, 0.0);
  EXPECT_GT(record.runWork, 0.0);
  EXPECT_EQ(record.trainingRows.size() + record.holdoutRows.size(), rows.size());
  // A holdout of 0 must leave no holdout rows, and the holdout of 20 used by the other cases must
  // leave some.
  EXPECT_EQ(c.holdout == 0, record.holdoutRows.empty());
  for (const RecordedStage& stage : record.stages) {
    ASSERT_EQ(stage.programs.size(), static_cast<std::size_t>(c.hidden + 1));
    for (std::size_t i = 0; i < stage.programs.size(); ++i) {
      ASSERT_FALSE(stage.programs[i].empty());
      // Targets of a model with hidden outputs read hidden outputs; everything else inputs.
      const int limit = c.hidden > 0 && i == stage.programs.size() - 1 ? c.hidden : 4;
      for (const RecordedNode& node : stage.programs[i])
        if (node.kind == OpKind::Variable) EXPECT_LT(node.input, limit);
    }
  }

  const std::vector<float> training = replay(record, record.trainingRows);
  ASSERT_EQ(training.size(), record.trainingBoost.size());
  // memcmp compares bit patterns, so the replay must match exactly: a -0 against a 0, or two
  // different NaN payloads, count as mismatches here, though == would treat them otherwise.
  for (std::size_t i = 0; i < training.size(); ++i) {
    ASSERT_EQ(std::memcmp(&training[i], &record.trainingBoost[i], sizeof(float)), 0)
        << "training row " << i << ": " << training[i] << " vs " << record.trainingBoost[i];
  }
  const std::vector<float> holdout = replay(record, record.holdoutRows);
  ASSERT_EQ(holdout.size(), record.holdoutBoost.size());
  for (std::size_t i = 0; i < holdout.size(); ++i) {
    ASSERT_EQ(std::memcmp(&holdout[i], &record.holdoutBoost[i], sizeof(float)), 0)
        << "holdout row " << i << ": " << holdout[i] << " vs " << record.holdoutBoost[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BoostRecordOfARun,
    ::testing::Values(
        RecordCase{.name = "plain"},
        RecordCase{.name = "sampled_columns_optimized", .columns = 50, .optimize = true},
        RecordCase{.name = "hidden_outputs_tanh", .metric = LEAST_SQUARE_ERROR_TANH, .hidden = 2},
        RecordCase{.name = "log_loss_rebased", .metric = LOG_ERROR, .holdout = 0, .rebase = true},
        RecordCase{.name = "log_loss_balanced", .metric = LOG_ERROR, .balance = true},
        RecordCase{.name = "cut_values", .pearson = true, .fewFunctions = true},
        RecordCase{.name = "conditional_pair", .nanValue = 999, .fewFunctions = true}),
    [](const auto& info) { return std::string(info.param.name); });

// With zero boost rounds no stage is folded, yet the record still holds the input names and one
// boost value per training row, since there is one target.
TEST(BoostRecordOfARun, IsEmptyBeforeAnyStageIsFolded) {
  const Rows rows = testing::formulaRows(40, 2, 0.0f, 1.0f, [](const std::vector<float>& x) {
    return std::vector<float>{x[0] + x[1]};
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings::instance().setBoostRounds(0);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  const BoostRecord record = lastRunRecord();
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(record.inputNames.size(), 2u);
  EXPECT_EQ(record.trainingBoost.size(), record.trainingRows.size());
}

}  // namespace
}  // namespace tessavar
