#pragma once
// The evaluators: one data set in host arrays laid out for the device, and per call the upload of
// a population (or one individual), one kernel launch, the wait and the copy of the results into a
// caller-owned array. Every call is self-contained: it allocates all device buffers, copies, runs,
// copies back and frees; nothing stays on the device between calls.
//
// Thread rules: an evaluator is used by one thread at a time (the run's worker thread), with the
// device of its KernelSet current there. The result arrays belong to the caller and must outlive
// the evaluator's use.
#include <cstdint>
#include <vector>

#include "gpu/kernel_set.h"

namespace tessavar {

class IBaseEvaluator {
 public:
  virtual ~IBaseEvaluator() = default;
  // Runs the evaluator's kernel on the population words (the packed layout of individuals);
  // throws quorvexexception naming the failed step.
  virtual void evaluate(const std::uint32_t* population) = 0;
  void evaluate(const std::vector<std::uint32_t>& population) { evaluate(population.data()); }
};

class CCudabase : public IBaseEvaluator {
 public:
  // `rows`: input values followed by numClasses targets per row, all as long as the first row.
  // `boost`: base values, boost[target * rows + row], at least numClasses * rows of them.
  CCudabase(KernelSet& kernels, const std::vector<std::vector<float>>& rows,
            const std::vector<float>& boost, std::uint32_t numHidden, std::uint32_t numClasses,
            std::uint32_t popSize, std::uint32_t slotStride, float* errors);
  ~CCudabase() override = default;
  CCudabase(const CCudabase&) = delete;
  CCudabase& operator=(const CCudabase&) = delete;

  std::uint32_t numClasses;
  std::uint32_t numHidden;
  std::uint32_t numPoints = 0;
  std::uint32_t xDim = 0;
  std::uint32_t popSize;
  std::uint32_t slotStride;
  std::vector<float> hostX;      // X[row * xDim + column]
  std::vector<float> hostY;      // Y[target * numPoints + row]
  std::vector<float> hostBoost;  // same layout as hostY
  float* errors;                 // caller's result array E
  KernelSet& kernels;

 protected:
  // Words of one individual in the packed layout.
  std::size_t individualWords() const {
    return static_cast<std::size_t>(numHidden + numClasses) * slotStride;
  }
  // The step sequence shared by the error and optimiser kernels: `individuals` programs
  // uploaded, popSize blocks launched, popSize errors copied back.
  void scoreBlocks(DeviceFunction kernel, const std::uint32_t* population,
                   std::size_t individuals);
};

// Mean error of every individual of a population (`quorvexerror`, one block per individual).
class CCudaError : public CCudabase {
 public:
  CCudaError(KernelSet& kernels, const std::vector<std::vector<float>>& rows,
             const std::vector<float>& boost, std::uint32_t numHidden, std::uint32_t numClasses,
             std::uint32_t popSize, std::uint32_t slotStride, float* errors);
  using IBaseEvaluator::evaluate;
  void evaluate(const std::uint32_t* population) override;
};

// Per row and target of one individual: residual (errors) and raw stage output (values),
// both [row + numPoints * target] (`quorvexdelta`, one thread per row).
class CCudaDelta : public CCudabase {
 public:
  CCudaDelta(KernelSet& kernels, const std::vector<std::vector<float>>& rows,
             const std::vector<float>& boost, std::uint32_t numHidden, std::uint32_t numClasses,
             std::uint32_t slotStride, float* errors, float* values);
  using IBaseEvaluator::evaluate;
  void evaluate(const std::uint32_t* population) override;

  float* values;  // caller's result array V
};

// Mean error of one individual for each of popSize learning-rate steps (`quorvexoptimize`).
class CCudaOptimizer : public CCudabase {
 public:
  CCudaOptimizer(KernelSet& kernels, const std::vector<std::vector<float>>& rows,
                 const std::vector<float>& boost, std::uint32_t numHidden,
                 std::uint32_t numClasses, std::uint32_t popSize, std::uint32_t slotStride,
                 float* errors);
  using IBaseEvaluator::evaluate;
  void evaluate(const std::uint32_t* population) override;
};

}  // namespace tessavar
