#pragma once
// Feature selection at the start of a boosting stage: compares every input column with the
// current residual of each target (target minus boosted prediction) and narrows the stage's
// inputs to the informative ones.
//
// Data passed in: rows hold all data columns, the inputs first, then the targets;
// predictions are target-major (element t * rows + r); the mask has one flag per data column.
// Thread rules: fit and select run on the engine thread; implementations may spread their
// per-input work over the standard parallel algorithms inside one call.
#include <execution>
#include <string>
#include <vector>

namespace tessavar {

// Per-input work runs on the standard parallel algorithms. The thread-sanitizer build runs it
// in order instead: the TBB runtime behind them is not instrumented, so the sanitizer cannot
// see its synchronisation and would report every hand-over between its workers.
#if defined(__SANITIZE_THREAD__)
inline constexpr auto kPerInputPolicy = std::execution::seq;
#else
inline constexpr auto kPerInputPolicy = std::execution::par;
#endif

class IFeatureSelector {
 public:
  virtual ~IFeatureSelector() = default;

  // Called once per stage, before select, with the run's training rows and the current
  // predictions.
  virtual void fit(const std::vector<std::vector<float>>& rows,
                   const std::vector<float>& predictions) = 0;

  // Narrows `mask` (never enables a disabled input) and rewrites the enabled input names and
  // the cut values in place.
  virtual void select(std::vector<bool>& mask, std::vector<std::string>& names,
                      std::vector<float>& cutValues) = 0;
};

}  // namespace tessavar
