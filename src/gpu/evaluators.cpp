/*
 * Copies one data set into host arrays laid out for the device when constructed, then on each
 * evaluate call uploads settings, population, inputs, targets, boost values and result arrays,
 * launches one kernel, waits and copies the results back. DeviceCall owns each call's buffers: it
 * records every successful allocation, release frees them in a fixed order, and its destructor
 * frees whatever a thrown step left behind. CCudaError and CCudaOptimizer share scoreBlocks and
 * differ only in kernel and in how many individuals they upload; CCudaDelta has its own sequence
 * with two result arrays and a grid sized by rows.
 */
#include "gpu/evaluators.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "project/quorvex_exception.h"

namespace tessavar {

namespace {

// The device buffers of one evaluate call. Each step throws its message on failure; whatever is
// still allocated then is freed on the way out, so a failed call leaves nothing on the device.
class DeviceCall {
 public:
  // A null device is refused before anything is allocated, with the same message as a failed
  // settings allocation.
  explicit DeviceCall(IDeviceApi* device) : device_(device) {
    if (device_ == nullptr) throw quorvexexception("Settings Allocation Failed");
  }
  // Buffers are left here only when a step threw; their free statuses are ignored because a
  // destructor must not throw.
  ~DeviceCall() {
    for (DevicePtr p : live_) device_->memFree(p);
  }
  DeviceCall(const DeviceCall&) = delete;
  DeviceCall& operator=(const DeviceCall&) = delete;

  // A pointer is recorded only after memAlloc succeeds, so a failed allocation is never freed.
  DevicePtr alloc(std::size_t bytes, const char* message) {
    DevicePtr p = 0;
    if (device_->memAlloc(&p, bytes) != 0) throw quorvexexception(message);
    live_.push_back(p);
    return p;
  }
  void toDevice(DevicePtr destination, const void* source, std::size_t bytes,
                const char* message) {
    if (device_->memcpyHtoD(destination, source, bytes) != 0) throw quorvexexception(message);
  }
  void toHost(void* destination, DevicePtr source, std::size_t bytes, const char* message) {
    if (device_->memcpyDtoH(destination, source, bytes) != 0) throw quorvexexception(message);
  }
  // Launches grid x 1 x 1 blocks of 1024 threads, with no shared memory, on the default stream,
  // then waits on the context so results can be copied back. Each params entry is the address of
  // the caller's DevicePtr variable, so the arguments must be listed in the kernel's parameter
  // order.
  void launch(DeviceFunction function, unsigned grid, std::vector<DevicePtr*> arguments) {
    std::vector<void*> params(arguments.begin(), arguments.end());
    if (device_->launchKernel(function, grid, 1, 1, 1024, 1, 1, 0, nullptr, params.data(),
                              nullptr) != 0)
      throw quorvexexception("cuLaunchKernel");
    if (device_->ctxSynchronize() != 0) throw quorvexexception("cuCtxSynchronize");
  }
  // Frees the buffers in the given order. A failed free does not stop the others from being
  // freed; the first failure's message is thrown afterwards.
  void release(std::initializer_list<std::pair<DevicePtr, const char*>> buffers) {
    const char* firstFailure = nullptr;
    for (const auto& [pointer, message] : buffers) {
      // Removed from live_ before the free, so a free that fails is not retried by the destructor
      // and no pointer is freed twice.
      std::erase(live_, pointer);
      if (device_->memFree(pointer) != 0 && firstFailure == nullptr) firstFailure = message;
    }
    if (firstFailure != nullptr) throw quorvexexception(firstFailure);
  }

 private:
  IDeviceApi* device_;
  std::vector<DevicePtr> live_;
};

// Three 32-bit words, 12 bytes, the size each call allocates and copies: popSize, numPoints, xDim.
struct Settings3 {
  std::uint32_t words[3];
};

}  // namespace

CCudabase::CCudabase(KernelSet& kernels_, const std::vector<std::vector<float>>& rows,
                     const std::vector<float>& boost, std::uint32_t numHidden_,
                     std::uint32_t numClasses_, std::uint32_t popSize_,
                     std::uint32_t slotStride_, float* errors_)
    : numClasses(numClasses_),
      numHidden(numHidden_),
      popSize(popSize_),
      slotStride(slotStride_),
      errors(errors_),
      kernels(kernels_) {
  numPoints = static_cast<std::uint32_t>(rows.size());
  // Zero rows and an empty boost vector are refused before rows[0] or boost is indexed.
  if (numPoints == 0) throw quorvexexception("CudeBase:No Data");
  if (boost.empty()) throw quorvexexception("CudaBase:No Boost Data");
  // A first row with no more columns than targets leaves no inputs; fewer is reported the same.
  if (rows[0].size() <= numClasses)
    throw quorvexexception("OpenCLCPU:Not enough columns for number of targets");
  // Inputs per row come from the first row: 7 columns with 2 targets give xDim 5.
  xDim = static_cast<std::uint32_t>(rows[0].size() - numClasses);

  const std::size_t n = numPoints;
  hostX.resize(n * xDim);
  hostY.resize(n * numClasses);
  hostBoost.resize(n * numClasses);
  // X keeps row order, while Y is stored target-major: with 3 rows, row 1's second target goes to
  // hostY[1 * 3 + 1] = 4. Columns past xDim + numClasses in a longer row are ignored.
  for (std::size_t i = 0; i < n; ++i) {
    // Rows must be as long as the first; a shorter one is refused rather than read past its end.
    if (rows[i].size() < static_cast<std::size_t>(xDim) + numClasses)
      throw std::out_of_range("invalid vector subscript");
    for (std::size_t k = 0; k < xDim; ++k) hostX[i * xDim + k] = rows[i][k];
    for (std::size_t t = 0; t < numClasses; ++t) hostY[t * n + i] = rows[i][xDim + t];
  }
  // Only the first n * numClasses boost values are used; any extra are ignored.
  if (boost.size() < n * numClasses) throw std::out_of_range("invalid vector subscript");
  for (std::size_t j = 0; j < n * numClasses; ++j) hostBoost[j] = boost[j];
}

CCudaError::CCudaError(KernelSet& kernels_, const std::vector<std::vector<float>>& rows,
                       const std::vector<float>& boost, std::uint32_t numHidden_,
                       std::uint32_t numClasses_, std::uint32_t popSize_,
                       std::uint32_t slotStride_, float* errors_)
    : CCudabase(kernels_, rows, boost, numHidden_, numClasses_, popSize_, slotStride_, errors_) {}

// The kernel gets popSize blocks whatever `individuals` is. E is uploaded before the launch and
// read back after it, so the kernel starts from the caller's current errors array.
void CCudabase::scoreBlocks(DeviceFunction kernel, const std::uint32_t* population,
                            std::size_t individuals) {
  DeviceCall call(kernels.device);
  const Settings3 settings{{popSize, numPoints, xDim}};
  // Sizes are size_t products with a 64-bit factor, so they do not wrap in 32-bit arithmetic. With
  // numHidden 3, numClasses 2 and slotStride 8, an individual is 40 words and 100 individuals take
  // 16000 bytes.
  const std::size_t popBytes = 4 * individualWords() * individuals;
  const std::size_t xBytes = 4ull * numPoints * xDim;
  const std::size_t yBytes = 4ull * numPoints * numClasses;
  const std::size_t eBytes = 4ull * popSize;

  DevicePtr dSettings = call.alloc(12, "Settings Allocation Failed");
  call.toDevice(dSettings, &settings, 12, "Setting Copy Failed");
  DevicePtr dPop = call.alloc(popBytes, "POP Allocation Failed");
  call.toDevice(dPop, population, popBytes, "POP Copy Failed");
  DevicePtr dX = call.alloc(xBytes, "X Allocation Failed");
  DevicePtr dY = call.alloc(yBytes, "Y Allocation Failed");
  DevicePtr dBoost = call.alloc(yBytes, "Boost Allocation Failed");
  call.toDevice(dX, hostX.data(), xBytes, "X Copy Failed");
  call.toDevice(dY, hostY.data(), yBytes, "Y Copy Failed");
  call.toDevice(dBoost, hostBoost.data(), yBytes, "Boost  Copy Failed");
  DevicePtr dE = call.alloc(eBytes, "E Allocation Failed");
  call.toDevice(dE, errors, eBytes, "E Copy Failed");
  // The order settings, population, X, Y, boost, E must match the kernel's parameters.
  call.launch(kernel, popSize, {&dSettings, &dPop, &dX, &dY, &dBoost, &dE});
  call.toHost(errors, dE, eBytes, "E Copy Failed");
  // Freed explicitly so that a failed free is reported; the destructor then finds nothing left.
  call.release({{dPop, "POP Free Failed"},
                {dX, "X Free Failed"},
                {dY, "Y Free Failed"},
                {dBoost, "Boost Free Failed"},
                {dE, "E Free Failed"},
                {dSettings, "Settings Free Failed"}});
}

void CCudaError::evaluate(const std::uint32_t* population) {
  scoreBlocks(kernels.quorvexerror, population, popSize);
}

// popSize is fixed at 1, so the settings word for the population size says 1.
CCudaDelta::CCudaDelta(KernelSet& kernels_, const std::vector<std::vector<float>>& rows,
                       const std::vector<float>& boost, std::uint32_t numHidden_,
                       std::uint32_t numClasses_, std::uint32_t slotStride_, float* errors_,
                       float* values_)
    : CCudabase(kernels_, rows, boost, numHidden_, numClasses_, 1, slotStride_, errors_),
      values(values_) {}

// Unlike scoreBlocks, E and V hold one value per row and target, numPoints * numClasses floats
// each, and both go up before the launch and come back after it.
void CCudaDelta::evaluate(const std::uint32_t* population) {
  DeviceCall call(kernels.device);
  const Settings3 settings{{popSize, numPoints, xDim}};
  const std::size_t popBytes = 4 * individualWords();
  const std::size_t xBytes = 4ull * numPoints * xDim;
  const std::size_t yBytes = 4ull * numPoints * numClasses;

  DevicePtr dSettings = call.alloc(12, "Settings Allocation Failed");
  call.toDevice(dSettings, &settings, 12, "Setting Copy Failed");
  DevicePtr dPop = call.alloc(popBytes, "POP Allocation Failed");
  call.toDevice(dPop, population, popBytes, "POP Copy Failed");
  DevicePtr dX = call.alloc(xBytes, "X Allocation Failed");
  call.toDevice(dX, hostX.data(), xBytes, "X Copy Failed");
  DevicePtr dY = call.alloc(yBytes, "Y Allocation Failed");
  call.toDevice(dY, hostY.data(), yBytes, "Y Copy Failed");
  DevicePtr dBoost = call.alloc(yBytes, "Boost Allocation Failed");
  call.toDevice(dBoost, hostBoost.data(), yBytes, "Boost  Copy Failed");
  DevicePtr dE = call.alloc(yBytes, "E Allocation Failed");
  call.toDevice(dE, errors, yBytes, "E Copy Failed");
  DevicePtr dV = call.alloc(yBytes, "V Allocation Failed");
  call.toDevice(dV, values, yBytes, "V Copy Failed");
  // One 1024-thread block per started 1024 rows (0x1p-10 is 1/1024): 2500 rows give ceil(2.44) = 3
  // blocks, 3072 threads. Because the constructor refuses zero rows, the grid is at least 1.
  const auto grid = static_cast<unsigned>(std::ceil(static_cast<double>(numPoints) * 0x1p-10));
  call.launch(kernels.quorvexdelta, grid, {&dSettings, &dPop, &dX, &dY, &dBoost, &dE, &dV});
  call.toHost(errors, dE, yBytes, "E Copy Failed");
  call.toHost(values, dV, yBytes, "V Copy Failed");
  call.release({{dPop, "POP Free Failed"},
                {dX, "X Free Failed"},
                {dY, "Y Free Failed"},
                {dBoost, "Boost Free Failed"},
                {dE, "E Free Failed"},
                {dV, "V Free Failed"},
                {dSettings, "Settings Free Failed"}});
}

CCudaOptimizer::CCudaOptimizer(KernelSet& kernels_, const std::vector<std::vector<float>>& rows,
                               const std::vector<float>& boost, std::uint32_t numHidden_,
                               std::uint32_t numClasses_, std::uint32_t popSize_,
                               std::uint32_t slotStride_, float* errors_)
    : CCudabase(kernels_, rows, boost, numHidden_, numClasses_, popSize_, slotStride_, errors_) {}

void CCudaOptimizer::evaluate(const std::uint32_t* population) {
  // One individual, popSize learning-rate steps.
  scoreBlocks(kernels.quorvexoptimize, population, 1);
}

}  // namespace tessavar
