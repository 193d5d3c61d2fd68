#pragma once
// Helpers of the formula-layer tests: run records built by hand (nodes, programs, stages, rows)
// and random programs over every real operation.
#include <cmath>
#include <random>
#include <vector>

#include "engine/boost_record.h"
#include "project/metric.h"

namespace tessavar::testing {

using processor::OpKind;

inline RecordedNode var(int input) { return {OpKind::Variable, 0, 0.0f, input}; }
inline RecordedNode num(float v) { return {OpKind::Constant, 0, v, -1}; }
inline RecordedNode op(OpKind kind, int arity, float parameter = 0.0f) {
  return {kind, arity, parameter, -1};
}

struct OpSpec {
  OpKind kind;
  int arity;
};

// Every operation of the real function tables with its arity.
inline const std::vector<OpSpec>& realOperations() {
  static const std::vector<OpSpec> ops = [] {
    std::vector<OpSpec> v;
    for (int k = static_cast<int>(OpKind::Pow2); k <= static_cast<int>(OpKind::Acosh); ++k)
      v.push_back({static_cast<OpKind>(k), 1});
    for (int k = static_cast<int>(OpKind::Add); k <= static_cast<int>(OpKind::Atanh); ++k)
      v.push_back({static_cast<OpKind>(k), 2});
    for (int k = static_cast<int>(OpKind::CondLessEqual); k <= static_cast<int>(OpKind::CutGreater);
         ++k)
      v.push_back({static_cast<OpKind>(k), 3});
    return v;
  }();
  return ops;
}

// The parameter the engine gives an operation (gauss divisor, conditional threshold).
inline float parameterOf(OpKind kind) {
  if (kind == OpKind::Gauss) return std::sqrt(6.283185f);
  if (kind == OpKind::CondLessEqual || kind == OpKind::CondGreater) return 0.0f;
  return 0.0f;
}

// A random program in prefix order: operations down to `depth`, then leaves (inputs 0..inputs-1
// or constants with three decimals). `first` forces the root operation.
inline void randomProgram(std::mt19937& g, int depth, int inputs, RecordedProgram& out,
                          const OpSpec* first = nullptr) {
  std::uniform_int_distribution<int> coin(0, 2);
  if (first == nullptr && (depth == 0 || coin(g) == 0)) {
    if (coin(g) == 0) {
      std::uniform_real_distribution<float> c(-2.0f, 2.0f);
      out.push_back(num(std::round(c(g) * 1000.0f) / 1000.0f));
    } else {
      out.push_back(var(std::uniform_int_distribution<int>(0, inputs - 1)(g)));
    }
    return;
  }
  const auto& ops = realOperations();
  const OpSpec spec =
      first ? *first : ops[std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(g)];
  out.push_back(op(spec.kind, spec.arity, parameterOf(spec.kind)));
  for (int i = 0; i < spec.arity; ++i) randomProgram(g, depth - 1, inputs, out);
}

// Rows of `inputs` uniform values in [low, high] (three decimals) and `targets` zero targets.
inline std::vector<std::vector<float>> uniformRows(std::size_t count, int inputs, float low,
                                                   float high, std::uint32_t seed,
                                                   int targets = 1) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(low, high);
  std::vector<std::vector<float>> rows(count);
  for (auto& row : rows) {
    for (int j = 0; j < inputs; ++j) row.push_back(std::round(u(g) * 1000.0f) / 1000.0f);
    for (int t = 0; t < targets; ++t) row.push_back(0.0f);
  }
  return rows;
}

// A record over `inputs` inputs x0.. and one target y with the given metric.
inline BoostRecord emptyRecord(int inputs, std::int32_t metric = LEAST_SQUARE_ERROR,
                               int targets = 1) {
  BoostRecord r;
  r.metric = metric;
  r.targetCount = targets;
  r.learningRate = 1.0f;
  for (int j = 0; j < inputs; ++j) r.inputNames.push_back("x" + std::to_string(j));
  for (int t = 0; t < targets; ++t) r.targetNames.push_back("y" + std::to_string(t));
  r.baseScores.assign(static_cast<std::size_t>(targets), 0.0f);
  return r;
}

inline RecordedStage stage(std::vector<RecordedProgram> programs, float multiplier = 1.0f,
                           float rate = 1.0f) {
  RecordedStage s;
  s.rate = rate;
  s.multiplier = multiplier;
  s.programs = std::move(programs);
  return s;
}

}  // namespace tessavar::testing
