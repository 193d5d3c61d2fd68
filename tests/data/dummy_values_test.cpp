/*
 * Tests DummyValuesModel, an editing copy of the dummy values in Settings. open loads the copy,
 * and add, remove, setValue and select change only the copy. confirm writes the copy to Settings,
 * and cancel brings back what Settings holds.
 */
#include "data/dummy_values.h"

#include <gtest/gtest.h>

#include <vector>

#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

class DummyValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::instance().resetToDefaults();
    model.open();
  }
  void TearDown() override { Settings::instance().resetToDefaults(); }
  DummyValuesModel model;
};

TEST_F(DummyValuesTest, AddsDrawsFromTheProcessGeneratorUpToThirtyOneValues) {
  EXPECT_TRUE(model.values().empty());
  EXPECT_FALSE(model.canRemove());
  EXPECT_FALSE(model.remove());
  seedGenerator(77);
  std::vector<float> expected;
  // Each expected value is a draw shifted right by 8 and divided by 16777216, giving [0, 1).
  // Reseeding with 77 makes add replay the same draws.
  for (int i = 0; i < 31; ++i) expected.push_back(static_cast<float>(processGenerator()() >> 8) / 16777216.0f);
  seedGenerator(77);
  while (model.canAdd()) ASSERT_TRUE(model.add());
  EXPECT_EQ(model.values(), expected);
  for (float v : model.values()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  EXPECT_FALSE(model.add());
  model.select(0);
  ASSERT_TRUE(model.remove());
  EXPECT_TRUE(model.canAdd());
}

TEST_F(DummyValuesTest, RemoveAtSelectionConfirmAndCancel) {
  Settings& s = Settings::instance();
  s.setDummyValues({0.0f, 1.0f, 2.0f, 3.0f, 4.0f});
  model.open();
  model.select(3);
  model.select(99);  // not a row: the selection stays
  EXPECT_EQ(model.selected(), 3u);
  ASSERT_TRUE(model.remove());
  EXPECT_EQ(model.values(), (std::vector<float>{0, 1, 2, 4}));
  // A removal resets the selection to row 0.
  EXPECT_EQ(model.selected(), 0u);

  // Edits stay in the working copy until confirmed; confirming leaves Save disabled.
  model.setValue(1, 9.5f);
  EXPECT_EQ(s.getDummyValues(), (std::vector<float>{0, 1, 2, 3, 4}));
  model.confirm();
  EXPECT_EQ(s.getDummyValues(), (std::vector<float>{0, 9.5f, 2, 4}));
  // Confirming changes the values but does not mark the project unsaved.
  EXPECT_FALSE(s.isDirty());

  model.setValue(0, -1.0f);
  model.select(2);
  model.cancel();
  EXPECT_EQ(model.values(), (std::vector<float>{0, 9.5f, 2, 4}));
  // Cancel resets the selection as well as the values.
  EXPECT_EQ(model.selected(), 0u);
  EXPECT_EQ(s.getDummyValues(), (std::vector<float>{0, 9.5f, 2, 4}));
}

}  // namespace
}  // namespace tessavar
