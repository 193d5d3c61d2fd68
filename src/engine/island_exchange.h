#pragma once
// IslandExchange: how a run spread over several processes (islands) keeps its islands in step.
// The engine calls these hooks at fixed points of every run, all islands at the same points in
// the same order; each island evolves its own population in between. The base class is one
// island alone and does nothing, so a run on one process takes exactly the paths it takes
// without islands. The MPI implementation lives in cluster/.
//
// Thread rules: shareSplit runs on the thread that sets the run up, everything else on the
// engine thread; one thread at a time. An implementation reports a lost or silent island by
// throwing quorvexexception with a line naming it; the engine then ends the run on that line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/boosting.h"

namespace tessavar {

// One island's scored generation.
struct GenerationReport {
  float best = 0.0f;
  float average = 0.0f;
  std::uint64_t evaluations = 0;  // programs scored in this generation
  bool failed = false;            // the evaluation failed (its message is logged)
  bool stopRequested = false;
};

// What every island goes on with after a generation.
struct GenerationAgreement {
  float best = 0.0f;  // drives the error-threshold test: the lowest best, 0 when one failed
  bool failed = false;
  bool stop = false;
};

// An island's offer at a stage end.
struct IslandOffer {
  float best = 0.0f;
  float average = 0.0f;
};

class IslandExchange {
 public:
  virtual ~IslandExchange() = default;

  virtual int islandCount() const { return 1; }

  // Set-up, after the split: every island takes the first island's training and holdout rows.
  virtual void shareSplit(BoostData&) {}
  // Stage preparation, once columns, pruning and tiles are drawn: every island takes the first
  // island's columns, cut values and tiles, so that all islands build the same function tables.
  virtual void shareColumns(BoostData&) {}
  // Stage preparation: true when any island fell back to all rows and columns.
  virtual bool anyFellBack(bool local) { return local; }
  // After every generation's evaluation.
  virtual GenerationAgreement agreeOnGeneration(const GenerationReport& report) {
    return {report.best, report.failed, report.stopRequested};
  }
  // The engine's stop checks: whether to stop now, given the local Stop request.
  virtual bool stopAgreed(bool localRequest) { return localRequest; }
  // After generation `generation` of a stage has been scored and before the next is bred: may
  // replace programs of `population` (count individuals of individualWords words each) and
  // their fitness values.
  virtual void migrate(std::int32_t /*generation*/, std::int32_t /*generations*/,
                       std::uint32_t* /*population*/, float* /*fitness*/, std::size_t /*count*/,
                       std::size_t /*individualWords*/, float /*worstFitnessValue*/) {}
  // Stage end, before the stage's final evaluation: every island offers its best individual
  // (the outputs' best programs, slot after slot) with its fitness; all take the same winner,
  // the lowest fitness with ties to the lowest island. Returns every island's offer in island
  // order (empty for one island) and leaves the winner in `best` and `individual`.
  virtual std::vector<IslandOffer> chooseStageBest(float& /*best*/, float /*average*/,
                                                   std::vector<std::uint32_t>& /*individual*/) {
    return {};
  }

  // Called on the engine thread after each folded stage, when set (the first island writes what
  // the finished stages give, so that a run cut short leaves them on disk).
  std::function<void()> stageFolded;
};

}  // namespace tessavar

namespace tessavar {

// The rules every island applies alike to what all islands sent, in island order.

// The lowest best (ties to the lowest island; a NaN never beats a number), or 0 when any island
// failed; Stop when any island asked for it.
GenerationAgreement combineReports(const std::vector<GenerationReport>& reports);

// The island whose best program all fold: the lowest best, ties to the lowest island.
std::size_t stageWinner(const std::vector<IslandOffer>& offers);

// Positions 0..count-1 from best to worst: usable values (finite, below worstFitnessValue) first
// by ascending fitness, then the rest; equal values keep their order. Migrants are the first k,
// and the immigrants replace the last k.
std::vector<std::size_t> migrationOrder(const float* fitness, std::size_t count,
                                        float worstFitnessValue);

}  // namespace tessavar
