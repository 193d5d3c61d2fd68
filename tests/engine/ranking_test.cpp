#include "engine/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_evolver.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

constexpr float kWorst = 1e10f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One target evolver; individual i's program has size sizes[i].
struct Ranking {
  explicit Ranking(const std::vector<std::uint32_t>& sizes, bool keepBest = true) {
    EvolverSettings s;
    s.minProgramSize = 1;
    s.maxProgramSize = 10;
    s.keepBestProgram = keepBest;
    evolvers.push_back(std::make_unique<OutputEvolver>(s));
    evolvers[0]->buildFunctionTable(-1, {}, {"x"}, {});
    population.assign(sizes.size() * evolvers[0]->slotStride(), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::uint32_t* p = population.data() + evolvers[0]->slotOffset(i);
      p[0] = sizes[i];
      evolvers[0]->growProgram(p + 1, static_cast<std::int32_t>(sizes[i]), generator);
    }
  }
  std::uint32_t rank(const std::vector<float>& fitness, bool aggressive = false) {
    pool.assign(fitness.size(), 9999);
    lines.clear();
    return rankGeneration(evolvers, 0, 1, kWorst, aggressive,
                          static_cast<std::uint32_t>(fitness.size()), population.data(),
                          fitness.data(), best, worst, average, pool.data(), generator,
                          [this](const std::string& l) { lines.push_back(l); });
  }
  std::vector<std::unique_ptr<OutputEvolver>> evolvers;
  std::vector<std::uint32_t> population;
  std::vector<std::uint32_t> pool;
  std::vector<std::string> lines;
  float best = 0, worst = 0, average = 0;
  Generator generator{12345};
};

TEST(RankGeneration, GoodAndBadPrograms) {
  struct Case {
    std::vector<float> fitness;
    bool throws;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, false, "Good Progams: 3 Bad Programs: 0"},
      {{1, kNaN, 2, kInf, 3, kWorst, -kInf, 2e10f}, false, "Good Progams: 3 Bad Programs: 5"},
      {{1, 2, kWorst, kNaN}, true, ""},
      {{1, std::numeric_limits<float>::max(), 2}, true, ""},
  };
  for (const Case& c : cases) {
    Ranking r(std::vector<std::uint32_t>(c.fitness.size(), 3));
    if (c.throws) {
      try {
        r.rank(c.fitness);
        ADD_FAILURE() << "ranked";
      } catch (const quorvexexception& e) {
        EXPECT_STREQ(e.what(),
                     "Too many bad values please increase the Worst Fitness in the population "
                     "dialog or change the metric");
      }
      continue;
    }
    r.rank(c.fitness);
    EXPECT_EQ(r.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(r.best, 1.0f);
    EXPECT_EQ(r.worst, 3.0f);
    EXPECT_EQ(r.average, 2.0f);
    for (std::uint32_t j : r.pool) EXPECT_TRUE(c.fitness[j] < kWorst && std::isfinite(c.fitness[j]));
  }
}

TEST(RankGeneration, EqualFitnessPrefersShorterThanBestBuffers) {
  // The target evolver's best program has 6 nodes: an equally good program of 4 nodes replaces
  // the first best, a later one of 5 does not (the bound has dropped to 4).
  Ranking r({7, 5, 4, 5, 9});
  std::vector<std::uint32_t> six(r.evolvers[0]->slotStride(), 0);
  six[0] = 6;
  r.evolvers[0]->growProgram(six.data() + 1, 6, r.generator);
  r.evolvers[0]->saveBest(six.data(), 1.0f);
  EXPECT_EQ(r.rank({1.0f, 2.0f, 1.0f, 1.0f, 0.5f}), 4u);   // strictly better always wins
  EXPECT_EQ(r.rank({1.0f, 2.0f, 1.0f, 1.0f, 3.0f}), 2u);
  EXPECT_EQ(r.rank({1.0f, 1.0f, 3.0f, 1.0f, 3.0f}), 1u);   // 5 < 6
  // Empty buffers (keepBest off): the bound is 0 and the first best stays.
  Ranking plain({7, 5, 4, 5, 9}, false);
  EXPECT_EQ(plain.rank({1.0f, 2.0f, 1.0f, 1.0f, 3.0f}), 0u);
}

TEST(RankGeneration, AggressivePoolVisitsAscendingFitnessThenDescendingIndex) {
  Ranking r({3, 3, 3, 3, 3, 3});
  // A = 2, W = 4, B = 1: g = 1, o = 2; copies = 1 + trunc((v + 2) / 2).
  r.rank({1.0f, kNaN, 4.0f, 1.0f, 2.0f, 2.0f}, true);
  // Visits: 3 (v=1, 2 copies), 0 (2 copies), 5 (v=2, 3 copies) ... the pool holds 6 entries.
  EXPECT_EQ(r.pool, (std::vector<std::uint32_t>{3, 3, 0, 0, 5, 5}));
  // All equal: W == A, g = 1, o = 0, 1 + trunc(v / A) = 2 copies each.
  Ranking eq({3, 3, 3, 3});
  eq.rank({2.0f, 2.0f, 2.0f, 2.0f}, true);
  EXPECT_EQ(eq.pool, (std::vector<std::uint32_t>{3, 3, 2, 2}));
  // Average 0 gives single copies instead of an undefined count.
  Ranking zero({3, 3, 3});
  zero.rank({0.0f, 0.0f, 0.0f}, true);
  EXPECT_EQ(zero.pool, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(RankGeneration, NormalPoolIsFullOfGoodProgramsAndFavoursTheMiddle) {
  const std::uint32_t count = 400;
  Ranking r(std::vector<std::uint32_t>(count, 3));
  std::vector<float> fitness(count);
  for (std::uint32_t j = 0; j < count; ++j) fitness[j] = j % 7 == 0 ? kNaN : static_cast<float>(j % 13);
  std::map<std::uint32_t, int> hits;
  for (int generation = 0; generation < 50; ++generation) {
    r.rank(fitness);
    ASSERT_EQ(r.pool.size(), count);
    for (std::uint32_t j : r.pool) {
      ASSERT_LT(j, count);
      ASSERT_FALSE(std::isnan(fitness[j]));
      ++hits[j];
    }
  }
  // Acceptance rises towards j = count / 2 (about 0.61 there) from about 0.37 at j = 0, and
  // falls back to about 0.37 right after it (the unsigned difference wraps).
  const auto around = [&](std::uint32_t from, std::uint32_t to) {
    int n = 0, k = 0;
    for (std::uint32_t j = from; j < to; ++j)
      if (!std::isnan(fitness[j])) n += hits[j], ++k;
    return static_cast<double>(n) / k;
  };
  EXPECT_GT(around(190, 201), 1.3 * around(0, 11));
  EXPECT_GT(around(190, 201), 1.3 * around(201, 212));
}

}  // namespace
}  // namespace tessavar
