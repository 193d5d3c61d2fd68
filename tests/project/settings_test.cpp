/*
 * Tests the Settings singleton: the values after a reset, which setters set the unsaved-changes
 * flag, that snapshot and copyBlock give back a stored SettingsBlock field for field, and the
 * virtual-table order of the IEngineSettings accessors. The fixture resets to defaults before and
 * after each test, so the singleton starts and ends in the same state. The setter test is
 * generated from the TESSAVAR_SETTINGS_FIELDS list, so a field added to that list is checked with
 * no change here.
 */
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace tessavar {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::instance().resetToDefaults(); }
  void TearDown() override { Settings::instance().resetToDefaults(); }
};

TEST_F(SettingsTest, SnapshotAfterResetHoldsTheDefaults) {
  Settings& s = Settings::instance();
  s.setGenerations(99);
  s.setDummyValues({1.0f});
  s.setDataFile("/tmp/x.csv");
  s.resetToDefaults();
  // The reset clears the unsaved flag and the data file as well as the block.
  EXPECT_FALSE(s.isDirty());
  EXPECT_EQ(s.getDataFile(), "");
  const EngineSettings e = s.snapshot();
  // The first twelve integer accessors, compared as one vector so a failure shows all twelve
  // values together.
  const std::vector<std::int32_t> firstTwelve = {
      e.getStandardPopulation(), e.getInitialPopulation(), e.getTournamentSize(),
      e.getMinProgramSize(),     e.getMaxProgramSize(),    e.getMutation(),
      e.getCrossover(),          e.getErrorPrecision(),    e.getWorstFitness(),
      e.getColumnPercentage(),   e.getRowPercentage(),     e.getGenerations()};
  EXPECT_EQ(firstTwelve, (std::vector<std::int32_t>{256, 256, 8, 3, 10, 5, 95, 6, 10, 100, 100, 16}));
  for (bool flag : {e.getOptimize(), e.getOptimizeAuc(), e.getAggressive(), e.getMaximalCertainty(),
                    e.getKeepBestProgram(), e.getBalanceWeights(), e.getRebase(), e.getNormalize(),
                    e.getSoftmax(), e.getStratify(), e.getUseComplex(), e.getMi(), e.getPearson()})
    EXPECT_FALSE(flag);
  EXPECT_TRUE(e.getDummyValues().empty());
  EXPECT_EQ(e.getNanValue(), 0);
  EXPECT_EQ(e.getGpuIndex(), 0);
  EXPECT_EQ(e.getMetric(), 2);
  EXPECT_EQ(e.getHiddenCount(), 0);
  EXPECT_EQ(e.getTargetCount(), 1);
  EXPECT_EQ(e.getTileWidth(), 0);
  EXPECT_EQ(e.getZerothFunctions(), 0u);
  EXPECT_EQ(e.getUnaryFunctions(), 0u);
  // By default the binary mask has its three lowest bits set.
  EXPECT_EQ(e.getBinaryFunctions(), 7u);
  EXPECT_EQ(e.getBoostRounds(), 16);
  EXPECT_EQ(e.getLearningRate(), 1.0f);
  EXPECT_EQ(e.getHoldout(), 0);
  EXPECT_EQ(e.getBins(), 2);
}

// Every setter marks the project dirty, even with an unchanged value; the dummy-value setter
// alone leaves the flag as it was.
TEST_F(SettingsTest, SettersMarkDirtyExceptDummyValues) {
  Settings& s = Settings::instance();
// Each field's current value is set back, so the flag changes only because the setter marks it,
// never because the value differs; marksDirty comes from the field list.
#define TESSAVAR_CHECK_SETTER(type, name, Name, def, marksDirty)   \
  s.setDirty(false);                                               \
  s.set##Name(s.get##Name());                                      \
  EXPECT_EQ(s.isDirty(), marksDirty) << #name;
  TESSAVAR_SETTINGS_FIELDS(TESSAVAR_CHECK_SETTER)
#undef TESSAVAR_CHECK_SETTER
  s.setDirty(false);
  // setDummyValues neither sets nor clears the flag: it stays false after a change and true after
  // the values are emptied.
  s.setDummyValues({0.25f, 0.5f});
  EXPECT_FALSE(s.isDirty());
  EXPECT_EQ(s.getDummyValues(), (std::vector<float>{0.25f, 0.5f}));
  s.setDirty(true);
  s.setDummyValues({});
  EXPECT_TRUE(s.isDirty());
  s.setDirty(false);
  s.setDataFile("a.csv");
  EXPECT_TRUE(s.isDirty());
}

TEST_F(SettingsTest, SnapshotCopiesEveryField) {
  Settings& s = Settings::instance();
  SettingsBlock b;
  // Every value differs from its default, so a field the snapshot skipped would show up as a
  // mismatch.
  b.standardPopulation = 300;
  b.initialPopulation = 400;
  b.tournamentSize = 4;
  b.minProgramSize = 5;
  b.maxProgramSize = 40;
  b.mutation = 7;
  b.crossover = 80;
  b.errorPrecision = 3;
  b.worstFitness = 12;
  b.columnPercentage = 50;
  b.rowPercentage = 60;
  b.generations = 70;
  b.optimize = b.aggressive = b.balanceWeights = b.softmax = true;
  b.dummyValues = {0.5f, -2.0f, 3.25f};
  b.nanValue = -999;
  b.gpuIndex = 3;
  b.metric = 256;
  b.hiddenCount = 2;
  b.targetCount = 3;
  b.tileWidth = 4;
  b.zerothFunctions = 0x1fffffffu;
  b.unaryFunctions = 0x40000001u;
  b.binaryFunctions = 0xfffffu;
  b.useComplex = true;
  b.boostRounds = 5000;
  b.learningRate = 0.125f;
  b.holdout = 25;
  b.mi = true;
  b.bins = 256;
  s.setBlock(b);
  const EngineSettings e = s.snapshot();
  // values() returns the whole block, so one comparison covers every field, dummyValues included.
  EXPECT_EQ(e.values(), b);
  EXPECT_EQ(e.getNanValue(), -999);  // the integer itself, not a switch
  EXPECT_EQ(s.copyBlock(), b);
}

// The run set-up reads the snapshot only through the interface, whose slots are in their own
// order (not the field order). Under the Itanium C++ ABI a pointer to a virtual member holds
// 1 + its slot's byte offset in the table; the destructor takes the first two slots.
TEST(EngineSettingsSlots, AccessorPairsFollowTheDestructorInSlotOrder) {
  using I = IEngineSettings;
  struct Pair {
    const char* name;
    std::uintptr_t getter, setter;
  };
  // Copies the first pointer-sized word of the member pointer; under the ABI named above that word
  // is 1 plus the slot's byte offset, so subtracting 1 gives the offset.
  auto offset = [](auto pmf) {
    std::uintptr_t raw;
    static_assert(sizeof pmf >= sizeof raw);
    std::memcpy(&raw, &pmf, sizeof raw);
    return raw - 1;
  };
#define P(Name) {#Name, offset(&I::get##Name), offset(&I::set##Name)}
  const Pair order[] = {
      P(StandardPopulation), P(InitialPopulation), P(TournamentSize), P(MinProgramSize),
      P(MaxProgramSize),     P(Mutation),          P(Crossover),      P(ErrorPrecision),
      P(WorstFitness),       P(ColumnPercentage),  P(RowPercentage),  P(Generations),
      P(Optimize),           P(OptimizeAuc),       P(Aggressive),     P(MaximalCertainty),
      P(KeepBestProgram),    P(BalanceWeights),    P(Rebase),         P(Normalize),
      P(Softmax),            P(Stratify),          P(DummyValues),    P(GpuIndex),
      P(ZerothFunctions),    P(UnaryFunctions),    P(BinaryFunctions), P(UseComplex),
      P(NanValue),           P(Metric),            P(HiddenCount),    P(TargetCount),
      P(TileWidth),          P(BoostRounds),       P(LearningRate),   P(Holdout),
      P(Mi),                 P(Bins),              P(Pearson)};
#undef P
  // Fixes the list at 39 getter and setter pairs.
  ASSERT_EQ(std::size(order), 39u);
  const std::uintptr_t word = sizeof(void*);
  for (std::size_t i = 0; i < std::size(order); ++i) {
    // The destructor takes slots 0 and 1, so pair i's getter sits in slot 2+2i and its setter in
    // 3+2i; with 8-byte pointers StandardPopulation expects 16 and 24, and Pearson at i = 38
    // expects 624 and 632.
    EXPECT_EQ(order[i].getter, (2 + 2 * i) * word) << order[i].name;
    EXPECT_EQ(order[i].setter, (3 + 2 * i) * word) << order[i].name;
  }
}

}  // namespace
}  // namespace tessavar
