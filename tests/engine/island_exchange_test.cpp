// The rules every island applies to what all islands sent: they decide which program all
// islands fold and which programs migrate, so they must pick the same one on every island.
#include "engine/island_exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessavar {
namespace {

const float kNan = std::nanf("");
const float kInf = std::numeric_limits<float>::infinity();

TEST(IslandRules, StageWinnerIsTheLowestBestWithTiesToTheLowestIsland) {
  struct Case {
    std::vector<float> bests;
    std::size_t winner;
  };
  const std::vector<Case> cases = {
      {{0.5f}, 0},
      {{0.5f, 0.25f, 0.75f}, 1},
      {{0.25f, 0.5f, 0.25f}, 0},    // tie: the lowest island
      {{0.5f, 0.125f, 0.125f}, 1},  // tie after the first
      {{kNan, 0.5f, kNan}, 1},      // a number beats a NaN
      {{kNan, kNan}, 0},
      {{kInf, 1e30f}, 1},
  };
  for (const Case& c : cases) {
    std::vector<IslandOffer> offers;
    for (float b : c.bests) offers.push_back({b, 0.0f});
    EXPECT_EQ(stageWinner(offers), c.winner) << ::testing::PrintToString(c.bests);
  }
}

TEST(IslandRules, GenerationAgreementTakesTheLowestBestAndAnyFailureOrStop) {
  GenerationReport a{0.5f, 1.0f, 10, false, false}, b{0.25f, 2.0f, 10, false, false};
  GenerationAgreement agreed = combineReports({a, b});
  EXPECT_EQ(agreed.best, 0.25f);
  EXPECT_FALSE(agreed.failed);
  EXPECT_FALSE(agreed.stop);

  b.stopRequested = true;
  EXPECT_TRUE(combineReports({a, b}).stop);

  // A failed evaluation ends every island's stage, as it ends its own: best 0.
  a.failed = true;
  agreed = combineReports({a, b});
  EXPECT_TRUE(agreed.failed);
  EXPECT_EQ(agreed.best, 0.0f);
}

TEST(IslandRules, MigrationOrderRunsFromBestToWorstWithUnusableValuesLast) {
  const float worst = 100.0f;
  const std::vector<float> fitness = {3.0f, kNan, 1.0f, 150.0f, 1.0f, kInf, 2.0f};
  const std::vector<std::size_t> expected = {2, 4, 6, 0, 1, 3, 5};
  EXPECT_EQ(migrationOrder(fitness.data(), fitness.size(), worst), expected);
  EXPECT_TRUE(migrationOrder(fitness.data(), 0, worst).empty());
}

}  // namespace
}  // namespace tessavar
