// The "Dummy Values" dialog driven with clicks and keys over its list model.
#include <gtest/gtest.h>

#include <vector>

#include "dialog_test_fixture.h"
#include "project/random_source.h"

namespace tessavar::testing {
namespace {

using DummyValuesDialogTest = DialogTest;

// Seed 11 makes the values that Add generates repeatable.
TEST_F(DummyValuesDialogTest, AddEditRemoveAndConfirmMarksTheProjectUnsaved) {
  seedGenerator(11);
  show(DummyValuesAction);
  // With no rows, Remove does nothing, and there is no row 0 to find.
  click("Dummy Values/Remove");  // nothing to remove
  ImVec2 centre;
  EXPECT_FALSE(ui.widgetCentre("Dummy Values/row:0", centre));
  for (int i = 0; i < 4; ++i) click("Dummy Values/Add");
  ui.step();  // the rows are drawn above the buttons: the new one shows on the next frame
  ASSERT_TRUE(ui.widgetCentre("Dummy Values/row:3", centre));

  click("Dummy Values/value:0");
  ui.pressKey(SDL_SCANCODE_A, true);
  ui.typeText("2.5");
  ui.pressKey(SDL_SCANCODE_RETURN);
  click("Dummy Values/row:2");
  click("Dummy Values/Remove");  // the third value goes, the fourth moves up
  EXPECT_TRUE(Settings::instance().getDummyValues().empty()) << "nothing stored before OK";
  click("Dummy Values/OK");

  const std::vector<float> stored = Settings::instance().getDummyValues();
  // Four added, one removed: three left.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_FLOAT_EQ(stored[0], 2.5f);
  // The rows that were not edited keep their generated values, which lie in [0, 1).
  for (std::size_t i = 1; i < stored.size(); ++i) {
    EXPECT_GE(stored[i], 0.0f);
    EXPECT_LT(stored[i], 1.0f);
  }
  EXPECT_TRUE(Settings::instance().isDirty()) << "a changed list is an unsaved change";
  // OK closes the dialog and clears the pending action.
  EXPECT_EQ(pendingAction(), NoAction);
}

TEST_F(DummyValuesDialogTest, CancelKeepsTheStoredListAndReopeningShowsIt) {
  Settings::instance().setDummyValues({0.5f, 0.75f});
  show(DummyValuesAction);
  click("Dummy Values/Add");
  click("Dummy Values/row:0");
  click("Dummy Values/Remove");
  click("Dummy Values/Cancel");
  // Cancel throws away both the added row and the removal.
  EXPECT_EQ(Settings::instance().getDummyValues(), (std::vector<float>{0.5f, 0.75f}));

  show(DummyValuesAction);
  ImVec2 centre;
  // The reopened dialog shows exactly the two stored values, as rows 0 and 1.
  EXPECT_TRUE(ui.widgetCentre("Dummy Values/row:1", centre));
  EXPECT_FALSE(ui.widgetCentre("Dummy Values/row:2", centre));
  click("Dummy Values/OK");
  EXPECT_EQ(Settings::instance().getDummyValues(), (std::vector<float>{0.5f, 0.75f}));
  EXPECT_FALSE(Settings::instance().isDirty()) << "OK on an unchanged list changes nothing";
}

TEST_F(DummyValuesDialogTest, TheListStopsGrowingAtThirtyOneValues) {
  // Starting from 30 values, the first Add reaches the limit of 31, and the second has no effect.
  Settings::instance().setDummyValues(std::vector<float>(30, 0.125f));
  show(DummyValuesAction);
  click("Dummy Values/Add");
  click("Dummy Values/Add");  // greyed out at 31
  click("Dummy Values/OK");
  EXPECT_EQ(Settings::instance().getDummyValues().size(), 31u);
}

}  // namespace
}  // namespace tessavar::testing
