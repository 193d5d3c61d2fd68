#include "project/settings_ranges.h"

#include <gtest/gtest.h>

#include "functions/function_tables.h"

namespace tessavar {
namespace {

// The mask bits a project may set are exactly the cells of the Functions dialog that are not
// "reserved".
TEST(SettingsRanges, MaskBitsAreTheDialogsFunctionCells) {
  const std::pair<FunctionTab, std::uint32_t> masks[] = {
      {FunctionTab::Zeroth, kZerothFunctionBits},
      {FunctionTab::Unary, kUnaryFunctionBits},
      {FunctionTab::Binary, kBinaryFunctionBits},
  };
  for (const auto& [tab, allowed] : masks) {
    const auto labels = functionLabels(tab);
    for (int bit = 0; bit < 32; ++bit)
      EXPECT_EQ((allowed >> bit) & 1u, labels[bit] != kReservedLabel ? 1u : 0u)
          << static_cast<int>(tab) << " bit " << bit;
  }
}

// The defaults lie inside every range; each range names its own field.
TEST(SettingsRanges, DefaultsPassAndNamesMatchTheFields) {
  EXPECT_EQ(checkSettings(SettingsBlock{}), "");
  for (const IntSettingRange& range : kIntSettingRanges) {
    bool found = false;
    for (const SettingsField& field : kSettingsFields)
      if (field.member == SettingsMember(range.member)) {
        EXPECT_EQ(field.name, range.name);
        found = true;
      }
    EXPECT_TRUE(found) << range.name;
  }
  SettingsBlock block;
  block.crossover = 101;
  block.metric = 0;
  EXPECT_EQ(checkSettings(block), "crossover 101 is outside 0..100");  // the first in field order
}

}  // namespace
}  // namespace tessavar
