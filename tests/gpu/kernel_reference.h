#pragma once
// A plain row-by-row reference of the three kernels for the tests: each of the 1024 threads of a
// block in turn, with the kernel texts' own row evaluation and metric macros compiled for the
// host and the function tables' device texts as the operations. Slow and obvious on purpose.
#include <cstdint>
#include <vector>

#include "functions/operation.h"

namespace tessavar::testing {

struct ReferenceSetup {
  std::int32_t metric = 1;  // a Metric value, or 2048 for the unselected log least-square form
  int numHidden = 0;
  int numClasses = 1;
  int maxTreeSize = 10;
  float learningRate = 1.0f;
  bool softmax = false;        // as the SOFTMAX line says
  bool normalizeRows = false;  // as the NORMALIZEROWS line says
  bool complex = false;
  std::int32_t nanValue = 0;  // complex mode: the MISSING marker (0 = none)
  std::vector<float> weights;
  std::vector<Operation> table;  // the function table behind the interpreter core
  bool passThrough = false;      // the core has case 126
};

struct ReferenceData {
  std::uint32_t numPoints = 0;
  std::uint32_t xDim = 0;
  std::vector<float> x;      // x[row * xDim + column]
  std::vector<float> y;      // y[target * numPoints + row]
  std::vector<float> boost;  // as y
};

// E of quorvexerror for popSize individuals.
std::vector<float> referenceError(const ReferenceSetup& setup, const ReferenceData& data,
                                  const std::vector<std::uint32_t>& population,
                                  std::uint32_t popSize);
// E of quorvexoptimize for popSize learning-rate steps of one individual.
std::vector<float> referenceOptimize(const ReferenceSetup& setup, const ReferenceData& data,
                                     const std::vector<std::uint32_t>& individual,
                                     std::uint32_t popSize);
// E and V of quorvexdelta.
void referenceDelta(const ReferenceSetup& setup, const ReferenceData& data,
                    const std::vector<std::uint32_t>& individual, std::vector<float>& e,
                    std::vector<float>& v);

}  // namespace tessavar::testing
