// The presets: every one a project the workbench opens, with the settings it promises.
#include "model/presets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "project/metric.h"
#include "project/settings.h"
#include "project/settings_ranges.h"

namespace tessavar::model {
namespace {

TEST(Presets, EachIsAProjectTheWorkbenchOpensWithItsOwnSettings) {
  std::set<std::string> names;
  Settings& settings = Settings::instance();
  for (const Preset& preset : presets()) {
    // Each failure below names the preset it came from.
    SCOPED_TRACE(std::string(preset.name));
    EXPECT_TRUE(names.insert(std::string(preset.name)).second) << "names are distinct";
    EXPECT_FALSE(preset.purpose.empty());
    const SettingsBlock block = presetBlock(preset);
    // An empty string means the block lies within the allowed ranges.
    EXPECT_EQ(checkSettings(block), "");
    EXPECT_NE(block, SettingsBlock{}) << "differs from the defaults";
    EXPECT_GE(block.initialPopulation, block.standardPopulation);
    EXPECT_GT(block.holdout, 0) << "the formula is chosen on held-out rows";
    EXPECT_NE(block.binaryFunctions & (1u << 3), 0u) << "division";
    // The file a preset makes reads back whole, as the same settings.
    settings.resetToDefaults();
    settings.setBlock(block);
    const std::string bytes = settings.projectFileBytes();
    settings.resetToDefaults();
    ASSERT_EQ(settings.readProjectBytesChecked(bytes), ProjectReadResult::Complete);
    EXPECT_EQ(settings.copyBlock(), block);
    // The classification variants, and only they, score with a classification metric.
    const bool classification = preset.name.find("-classification") != std::string_view::npos;
    EXPECT_EQ(isLogMetric(block.metric), classification);
    // Each classification variant has a base preset named by the text before the first '-':
    // "quick-classification" leads to "quick".
    if (classification)
      EXPECT_NE(findPreset(preset.name.substr(0, preset.name.find('-'))), nullptr);
  }
  // Leaves the singleton at defaults for later tests.
  settings.resetToDefaults();
  for (const char* name : {"quick", "balanced", "thorough", "quick-classification",
                           "balanced-classification", "thorough-classification"})
    EXPECT_NE(findPreset(name), nullptr) << name;
  // Lookup is case sensitive, and an empty name finds nothing.
  EXPECT_EQ(findPreset("Balanced"), nullptr);
  EXPECT_EQ(findPreset(""), nullptr);
  // Longer searches as the names promise.
  const SettingsBlock quick = presetBlock(*findPreset("quick"));
  const SettingsBlock balanced = presetBlock(*findPreset("balanced"));
  const SettingsBlock thorough = presetBlock(*findPreset("thorough"));
  // Population times generations times boost rounds measures the search work, which must grow
  // strictly from quick to balanced to thorough.
  EXPECT_LT(quick.standardPopulation * quick.generations * quick.boostRounds,
            balanced.standardPopulation * balanced.generations * balanced.boostRounds);
  EXPECT_LT(balanced.standardPopulation * balanced.generations * balanced.boostRounds,
            thorough.standardPopulation * thorough.generations * thorough.boostRounds);
}

}  // namespace
}  // namespace tessavar::model
