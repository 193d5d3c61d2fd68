#pragma once
// The formula layer's entry point: from a finished run's BoostRecord to a ModelReport.
//
// Steps per prefix of stages k = 1..K: one expression per target (base score, every stage's
// program with hidden outputs inlined, multiplier and learning rate, the metric's stage form);
// simplification (kept only when it agrees with the engine's own predictions on the training
// rows, else the unsimplified form, logged in one line); size and errors. Then refinement of
// the numeric constants of the prefixes that can be chosen (kept only when it lowers the
// selection error), the tidying of the front's formulas, the front and the choice, and the
// summary line (logged last). Complex runs are inlined and folded only.
//
// Thread rules: pure function of its arguments; runs on whatever thread calls it (the command
// line's main thread, or a worker of the window after the engine thread has ended). The fits
// use the calling thread's task arena (all processor threads); the algebra library is held by
// algebraLock() (simplify.h), so builds on several threads take turns there.
#include <atomic>
#include <functional>
#include <string>

#include "engine/boost_record.h"
#include "model/model_report.h"

namespace tessavar::model {

struct BuildOptions {
  bool simplify = true;
  // Refinement of the constants, and the tidying of the front's formulas after it (terms and
  // constant digits that do not change the selection error beyond a tie).
  bool refine = true;
  // Work budget for simplification and refinement together, in the units of
  // BoostRecord::runWork (node slots times rows); past it the remaining prefixes keep the form
  // they have reached (logged once). Counted, not timed, so the same run gives the same
  // formulas on a busy machine too. <= 0: no limit.
  double workBudget = 0.0;
  // Set by another thread to end the work early, as if the budget had run out (the window's
  // worker, when its run is discarded or the program closes). May be null.
  const std::atomic<bool>* cancel = nullptr;
};

using ModelLog = std::function<void(const std::string&)>;

// The budget the command line and the window give the layer: about a tenth of the run's own
// time on the processor backend (a unit of the layer's work costs about three of the run's:
// doubles and trees against the kernels' floats), and at least kMinimumWork (about a second
// there), so that a quick run still gets its formula fitted in full.
inline constexpr double kWorkShare = 0.03;
inline constexpr double kMinimumWork = 1.5e9;
double workBudgetFor(const BoostRecord& record);

ModelReport buildModelReport(const BoostRecord& record, const BuildOptions& options,
                             const ModelLog& log);

}  // namespace tessavar::model
