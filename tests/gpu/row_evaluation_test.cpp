// The per-row evaluation shared by the three kernels, compiled by the host compiler: operand
// order, hidden outputs feeding targets, non-finite results, the pass-through node and, in
// complex mode, the missing-value marker entering as the imaginary unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <math.h>
#include <vector>

#include "functions/packed_node.h"

#define __expf expf
static float __int_as_float(int bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

#include "gpu/kernels/device_prelude.cuh"
#include "gpu/kernels/complex_number.cuh"

// What the generated defines block provides (sizes as run-time values here).
static int numHidden = 0;
static int numClasses = 1;
#define NUM_HIDDEN numHidden
#define NUM_CLASSES numClasses
#define MAX_TREE_SIZE 10
#define LEARNINGRATE 0.5f
#define STACK_SIZE 8
#define NORMALIZEROWS false
#define SOFTMAX false
#define POP       ( stack[stack_top--] )
#define PUSH_1( exp ) stack[stack_top] = (exp);
#define PUSH_2( exp ) stack[stack_top - 1] = (exp); --stack_top;
#define ARG(n) (stack[stack_top - n])
#define NODE program[op]
#define ABSOLUTE_ERROR

// Table: 0 ephemeral, 1 class, 2 sub, 3 sqrt, 4 mul; 126 the pass-through node.
#define GUARD1 (!isfinite(ARG(0)))?__int_as_float(0x7fffffff):
#define GUARD2 (!isfinite(ARG(0))||!isfinite(ARG(1)))?__int_as_float(0x7fffffff):

#define INTERPRETER_CORE case 126: PUSH_1(ARG(0)) break; case 0: PUSH_0(AS_FLOAT( NODE )) break; \
  case 1: PUSH_0(AS_INT( NODE )) break; case 2: PUSH_2(GUARD2(ARG(0) - ARG(1))) break;           \
  case 3: PUSH_1(GUARD1 sqrtf(ARG(0))) break; case 4: PUSH_2(GUARD2(ARG(0) * ARG(1))) break;
namespace real {
#include "gpu/kernels/real_values.cuh"
#include "gpu/kernels/metrics.cuh"
#include "gpu/kernels/row_evaluation.cuh"
}  // namespace real
#undef PUSH_0
#undef CREATE_STACK
#undef VALUE_TYPE
#undef VALUE_TANH
#undef REAL_PART
#undef INPUT_VALUE
#undef INTERPRETER_CORE

#define INTERPRETER_CORE case 126: PUSH_1(ARG(0)) break; case 0: PUSH_0(AS_FLOAT( NODE )) break; \
  case 1: PUSH_0(AS_INT( NODE )) break; case 2: PUSH_2(GUARD2(ARG(0) - ARG(1))) break;           \
  case 3: PUSH_1(GUARD1 sqrt(ARG(0))) break; case 4: PUSH_2(GUARD2(ARG(0) * ARG(1))) break;
#define MISSING(expr) (expr > 998.500000f)
namespace complexmode {
#include "gpu/kernels/complex_values.cuh"
#include "gpu/kernels/row_evaluation.cuh"
}  // namespace complexmode

namespace tessavar {
namespace {

constexpr Node kSub = makeNode(2, 2), kSqrt = makeNode(1, 3), kMul = makeNode(2, 4);
Node integer(std::uint32_t v) { return makeNode(0, 1, v); }

// An individual of count-prefixed slots of MAX_TREE_SIZE + 1 words.
std::vector<unsigned> individual(const std::vector<std::vector<Node>>& programs) {
  std::vector<unsigned> words;
  for (const auto& p : programs) {
    std::vector<unsigned> slot(11, 0u);
    slot[0] = static_cast<unsigned>(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) slot[i + 1] = p[i];
    words.insert(words.end(), slot.begin(), slot.end());
  }
  return words;
}

struct Row {
  bool dodgy;
  std::vector<float> vl, raw;
  float sum;
};

template <typename Value, typename Evaluate>
Row evaluate(Evaluate evaluateRow, const std::vector<std::vector<Node>>& programs,
             const std::vector<float>& x, const std::vector<float>& boost, int hidden, int targets,
             float lr = 1.0f) {
  numHidden = hidden;
  numClasses = targets;
  const auto prog = individual(programs);
  std::vector<Value> hl(static_cast<std::size_t>(hidden) + 1);
  Row row{false, std::vector<float>(targets + 1, -7.0f), std::vector<float>(targets + 1, -7.0f), 0};
  row.dodgy = evaluateRow(prog.data(), x.data(), boost.data(), 0u, 1u,
                          static_cast<unsigned>(x.size()), lr, hl.data(), row.vl.data(),
                          row.raw.data(), &row.sum);
  return row;
}

TEST(RowEvaluation, FirstOperandIsTheFirstSubtreeAndTargetsAreBoosted) {
  // sub x0 x1 on x = (5, 2), boost 10, lr 2: 10 + 2 * (5 - 2); raw output 0.5 * 3.
  const Row r = evaluate<float>(real::evaluateRow, {{kSub, variableNode(0), variableNode(1)}},
                                {5, 2}, {10}, 0, 1, 2.0f);
  EXPECT_FALSE(r.dodgy);
  EXPECT_FLOAT_EQ(r.vl[0], 16.0f);
  EXPECT_FLOAT_EQ(r.raw[0], 1.5f);
  EXPECT_FLOAT_EQ(r.sum, 16.0f);
}

TEST(RowEvaluation, TargetsOfAModelWithHiddenOutputsReadTheHiddenOutputs) {
  // Hidden 0: x0 - x1 = 3; hidden 1: sqrt(x2) = 4. Target 0: h1 - h0 = 1; target 1: h0 * 2.
  const Row r = evaluate<float>(
      real::evaluateRow,
      {{kSub, variableNode(0), variableNode(1)}, {kSqrt, variableNode(2)},
       {kSub, variableNode(1), variableNode(0)}, {kMul, variableNode(0), integer(2)}},
      {5, 2, 16}, {0, 100}, 2, 2);
  EXPECT_FALSE(r.dodgy);
  EXPECT_FLOAT_EQ(r.vl[0], 1.0f);
  EXPECT_FLOAT_EQ(r.vl[1], 106.0f);
  EXPECT_FLOAT_EQ(r.sum, 107.0f);
}

TEST(RowEvaluation, NonFiniteResultMarksTheRowDodgy) {
  const std::vector<std::vector<Node>> cases[] = {
      {{kSqrt, variableNode(0)}},                             // sqrt(-1)
      {{kMul, variableNode(1), variableNode(1)}},             // overflow to infinity
      {{kSqrt, variableNode(0)}, {kSub, variableNode(0), integer(1)}},  // via a hidden output
  };
  for (const auto& programs : cases) {
    const int hidden = static_cast<int>(programs.size()) - 1;
    EXPECT_TRUE(evaluate<float>(real::evaluateRow, programs, {-1, 3e38f}, {0}, hidden, 1).dodgy);
  }
}

TEST(RowEvaluation, PassThroughNodeReturnsItsOperand) {
  const Row r = evaluate<float>(real::evaluateRow,
                                {{kPassThroughNode, kPassThroughNode, variableNode(1)}}, {1, 9},
                                {0}, 0, 1);
  EXPECT_FLOAT_EQ(r.vl[0], 9.0f);
}

TEST(RowEvaluation, ComplexModeTakesTheRealPartAndTurnsTheMarkerIntoTheImaginaryUnit) {
  // x0 * x0 with x0 = 999 (the marker): i * i = -1. With x0 = 3: 9.
  Row r = evaluate<complexNum>(complexmode::evaluateRow, {{kMul, variableNode(0), variableNode(0)}},
                               {999}, {0.5f}, 0, 1);
  EXPECT_FALSE(r.dodgy);
  EXPECT_FLOAT_EQ(r.vl[0], -0.5f);
  r = evaluate<complexNum>(complexmode::evaluateRow, {{kMul, variableNode(0), variableNode(0)}},
                           {3}, {0}, 0, 1);
  EXPECT_FLOAT_EQ(r.vl[0], 9.0f);
  // sqrt(-4) = 2i passes through a hidden output unchanged and squares to -4 in the target.
  r = evaluate<complexNum>(complexmode::evaluateRow,
                           {{kSqrt, variableNode(0)}, {kMul, variableNode(0), variableNode(0)}},
                           {-4}, {0}, 1, 1);
  EXPECT_FALSE(r.dodgy);
  EXPECT_NEAR(r.vl[0], -4.0f, 1e-5);
}

}  // namespace
}  // namespace tessavar
