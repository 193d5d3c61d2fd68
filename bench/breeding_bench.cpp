// Breeding throughput: children per second that one OutputEvolver writes with the default
// operator settings (95% crossover, 5% mutation, tournaments of 8), and the ranking that
// precedes it. Arguments: population, largest program size.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/output_evolver.h"
#include "engine/ranking.h"

namespace {

using namespace tessavar;

// Holds one evolver with a random first population whose fitness values are drawn at random rather
// than evaluated, so the timed loops measure only breeding or ranking.
struct Generation {
  Generation(std::uint32_t count, std::int32_t maxSize) : count(count) {
    EvolverSettings s;
    s.minProgramSize = 3;
    s.maxProgramSize = maxSize;
    s.unaryFunctions = 0x3F0FFu;  // a usual mix of unary operations
    s.binaryFunctions = 0xFu;
    evolvers.push_back(std::make_unique<OutputEvolver>(s));
    OutputEvolver& e = *evolvers[0];
    e.buildFunctionTable(-1, {}, {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"}, {});
    // Each program takes slotStride() words, so current holds count programs. Next has the same
    // size, so breed can write a full generation into it before the swap.
    current.resize(count * e.slotStride());
    next.resize(current.size());
    fitness.resize(count);
    pool.resize(count);
    e.initPopulation(current.data(), count, generator);
    for (auto& f : fitness) f = uniform01(generator) * 100.0f;
    // Ranks once before any breeding, so pool already holds the result of a ranking when breed
    // first reads it.
    rank();
  }
  void rank() {
    // These outputs are required by rankGeneration's signature, but the benchmark ignores them.
    float best, worst, average;
    rankGeneration(evolvers, 0, 1, 1e10f, false, count, current.data(), fitness.data(), best,
                   worst, average, pool.data(), generator, {});
  }
  std::uint32_t count;
  Generator generator{2024};
  std::vector<std::unique_ptr<OutputEvolver>> evolvers;
  std::vector<std::uint32_t> current, next, pool;
  std::vector<float> fitness;
};

void BM_Breed(benchmark::State& state) {
  Generation g(static_cast<std::uint32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
  for (auto _ : state) {
    // The same count is passed as both the parent and the child count, so the population size
    // never changes across iterations.
    g.evolvers[0]->breed(g.current.data(), g.next.data(), g.count, g.count, g.fitness.data(),
                         g.pool.data(), g.generator);
    // The children become the next iteration's parents, while fitness and pool stay as ranked at
    // construction.
    std::swap(g.current, g.next);
    benchmark::ClobberMemory();
  }
  // Each iteration breeds count children, so with population 256 the rate is 256 times the
  // iterations per second.
  state.counters["children_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * g.count, benchmark::Counter::kIsRate);
}

void BM_Rank(benchmark::State& state) {
  Generation g(static_cast<std::uint32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
  // Re-ranks the same fitness values every iteration.
  for (auto _ : state) g.rank();
  state.counters["programs_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * g.count, benchmark::Counter::kIsRate);
}

// Yields four cases: populations 256 and 12800, each with largest sizes 10 and 50.
BENCHMARK(BM_Breed)->ArgsProduct({{256, 12800}, {10, 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rank)->ArgsProduct({{256, 12800}, {10, 50}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
