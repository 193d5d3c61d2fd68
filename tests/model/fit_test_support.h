#pragma once
// Helpers of the fit tests: a small table and tiny settings over the quick preset.
#include <random>

#include "model/fit.h"

namespace tessavar::model {

// y = x0 * x1 + x0 on 200 rows.
inline FitData table() {
  FitData data;
  data.columns = {"x0", "x1", "y"};
  data.rowCount = 200;
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (std::size_t r = 0; r < data.rowCount; ++r) {
    const float a = u(g), b = u(g);
    data.values.insert(data.values.end(), {a, b, a * b + a});
  }
  return data;
}

inline FitOptions tiny() {
  FitOptions options;
  options.preset = "quick";
  options.set = {"standardPopulation=128", "initialPopulation=128", "generations=8",
                 "boostRounds=2"};
  options.seed = 5;
  options.threads = 1;
  return options;
}

}  // namespace tessavar::model
