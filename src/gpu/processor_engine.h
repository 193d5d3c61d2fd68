#pragma once
// Runs the three kernels of a parsed module on the processor, with the results the device
// kernels give: the same per-row evaluation, the same assignment of rows to the 1024 partial
// sums of a block (row r to sum r mod 1024, each sum taking its rows in order) and the same tree
// reduction, so a score does not depend on the device.
//
// Rows are evaluated in batches of kBatch: each program node runs over a whole batch into a
// column that stays in the L1 cache; each node's operation is resolved once per program.
// Individuals (or, when there are few, groups of rows) are spread over the arena's threads; the
// workers run with denormals flushed to zero.
#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>

#include "gpu/processor_module.h"
#include "gpu/processor_ops.h"

namespace tessavar::processor {

enum class KernelKind { Error, Delta, Optimize };

// The launch arguments as host buffers with their sizes in elements.
struct LaunchBuffers {
  const std::uint32_t* settings = nullptr;
  std::size_t settingsCount = 0;
  const std::uint32_t* pop = nullptr;
  std::size_t popCount = 0;
  const float* x = nullptr;
  std::size_t xCount = 0;
  const float* y = nullptr;
  std::size_t yCount = 0;
  const float* boost = nullptr;
  std::size_t boostCount = 0;
  float* e = nullptr;
  std::size_t eCount = 0;
  float* v = nullptr;  // quorvexdelta only
  std::size_t vCount = 0;
};

// The metric stage's view of the batch at row r0, for both ways of running programs: the layout's
// settings, and each target's and base value's column from the launch's column-major copies
// (`padded` rows per target), written to `yColumns` and `boostColumns` (numClasses each). The
// caller adds its program values, row checks, scratch and partial sums.
struct MetricColumns {
  const float* y = nullptr;
  const float* boost = nullptr;
  std::size_t padded = 0;
  std::size_t numPoints = 0;
  bool boostZero = false;
};
MetricBatch metricBatchAt(const ModuleLayout& layout, const MetricColumns& columns, std::size_t r0,
                          float lr, const float** yColumns, const float** boostColumns);

// Whether every value is +0 (its bits all zero): boosting has not started, and the error sums
// leave the base values out.
bool everyBitZero(const float* values, std::size_t count);

// Runs `kind` over `grid` blocks. Returns false (and touches nothing) when the buffers are too
// small for the sizes in settings, where the device would read or write out of bounds.
bool runKernel(const ModuleLayout& layout, KernelKind kind, unsigned grid,
               const LaunchBuffers& buffers, tbb::task_arena& arena);

}  // namespace tessavar::processor
