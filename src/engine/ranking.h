#pragma once
// Ranking of a scored generation: good and bad programs, the best individual with its size
// tie-break, the statistics and the mating pool that tournaments draw their first contestant from.
//
// Runs on the engine thread only (the run wraps it); draws from the generator it is given.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "project/random_source.h"

namespace tessavar {

class OutputEvolver;

// Ranks individuals 0..count-1 of `population` by `fitness` (lower is better) and returns the
// index of the best. A program is good when its fitness is finite and below worstFitnessValue.
// Sets best, worst (largest good fitness, at least 0) and average of the good programs, logs
// "Good Progams: N Bad Programs: M" and fills matingPool with exactly `count` indices of good
// programs. Throws quorvexexception "Too many bad values please increase the Worst Fitness in
// the population dialog or change the metric" when fewer than three programs are good.
//
// Equal best fitness: a later individual wins when its first program is shorter than the
// running size bound, which starts at the average size of the target evolvers' best programs
// (evolvers hiddenCount..; 0 when their buffers are empty).
//
// aggressive off: repeated passes over the good programs (ascending fitness, equal fitness by
// descending index) accept program j with probability exp(-1 / (1 + exp(-15 d / h))),
// h = count / 2, d = h - j as an unsigned 32-bit difference. aggressive on: linear scaling, each
// visit adds the index 1 + trunc(max(0, g v + o) / average) times while the pool has room.
std::uint32_t rankGeneration(std::span<const std::unique_ptr<OutputEvolver>> evolvers,
                             std::int32_t hiddenCount, std::int32_t targetCount,
                             float worstFitnessValue, bool aggressive, std::uint32_t count,
                             const std::uint32_t* population, const float* fitness, float& best,
                             float& worst, float& average, std::uint32_t* matingPool,
                             Generator& generator,
                             const std::function<void(const std::string&)>& log);

}  // namespace tessavar
