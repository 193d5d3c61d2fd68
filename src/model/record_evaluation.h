#pragma once
// RecordEvaluator: the engine's own numbers for a run record on any rows. It runs the processor
// backend's column kernels (the same functions the run used on the processor, denormals
// flushed as there) over the recorded programs, hidden outputs through HIDDENOUTPUT, then the
// metric stage's RAWOUTPUT, and folds b += M * raw in single precision in the engine's order.
// On the rows of a processor run it reproduces the run's boost vectors.
//
// Usage: construct over rows (inputs in the record's input order; extra values such as the
// targets are ignored), then addStage() once per stage; boost() holds the values after the
// stages added so far.
//
// Thread rules: one object per thread; the record and the rows must outlive it.
#include <cstdint>
#include <vector>

#include "engine/boost_record.h"

namespace tessavar::model {

class RecordEvaluator {
 public:
  RecordEvaluator(const BoostRecord& record, const std::vector<std::vector<float>>& rows);

  // Folds the next recorded stage. Requires stages() < record.stages.size().
  void addStage();
  std::size_t stages() const { return stages_; }

  // The boost values (scores before the link), target-major: t * rows + r.
  const std::vector<float>& boost() const { return boost_; }
  // Per row: 1 when a stage so far had a non-finite program value there (the engine then
  // folded MAX_FLOAT instead of the stage's output).
  const std::vector<std::uint8_t>& dodgy() const { return dodgy_; }
  // The kernels' predictions from the current boost values (the clamped output link and the row
  // normalisation), target-major.
  std::vector<float> predictions() const;

 private:
  const BoostRecord& record_;
  const std::vector<std::vector<float>>& rows_;
  std::size_t stages_ = 0;
  std::vector<float> boost_;
  std::vector<std::uint8_t> dodgy_;
};

// The engine's boost values after the first `stages` stages (target-major).
std::vector<float> recordBoost(const BoostRecord& record, std::size_t stages,
                               const std::vector<std::vector<float>>& rows);

}  // namespace tessavar::model
