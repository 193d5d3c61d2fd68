// The settings dialogs and the New flow, driven through the dispatcher with simulated clicks
// and keys in a headless interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "dialog_test_fixture.h"
#include "engine/run_device.h"
#include "project/metric.h"
#include "project/settings.h"
#include "ui/settings_dialogs.h"
#include "ui/widget_probe.h"

namespace tessavar::testing {
namespace {

using DialogsTest = DialogTest;

// Typed values stay in the dialog's own copy until OK; Standard Population is not edited and keeps
// its default of 256.
TEST_F(DialogsTest, PopulationOkWritesTheEditsAndMarksTheProjectDirty) {
  show(PopulationAction);
  typeInto("Tournament Size", "12");
  typeInto("Generations", "100");
  typeInto("Error Precision", "3");
  EXPECT_EQ(Settings::instance().getTournamentSize(), 8) << "nothing is stored before OK";
  EXPECT_FALSE(Settings::instance().isDirty());
  // OK copies the edits into Settings, sets the unsaved flag and clears the pending action, which
  // closes the pop-up.
  click("Population/OK");

  Settings& settings = Settings::instance();
  EXPECT_EQ(settings.getTournamentSize(), 12);
  EXPECT_EQ(settings.getGenerations(), 100);
  EXPECT_EQ(settings.getErrorPrecision(), 3);
  EXPECT_EQ(settings.getStandardPopulation(), 256);
  EXPECT_TRUE(settings.isDirty());
  EXPECT_EQ(pendingAction(), NoAction);
}

TEST_F(DialogsTest, OkWithoutChangesStillMarksDirtyAndCancelDiscards) {
  struct Case {
    PendingAction action;
    const char* scope;
  };
  // For every settings dialog, Cancel closes with the flag still clear, and OK with no edits still
  // marks the project dirty yet writes back the same block.
  for (const Case& c : {Case{PopulationAction, "Population"}, Case{OptimizeAction, "Optimize"},
                        Case{FunctionsAction, "Functions"}, Case{MetricsAction, "Metrics"},
                        Case{BoostingAction, "Boosting"}, Case{FeaturesAction, "Features"}}) {
    SCOPED_TRACE(c.scope);
    // Reset inside the loop, since OK in the previous case left the flag set.
    Settings::instance().resetToDefaults();
    const SettingsBlock before = Settings::instance().copyBlock();
    show(c.action);
    click(std::string(c.scope) + "/Cancel");
    EXPECT_EQ(pendingAction(), NoAction);
    EXPECT_FALSE(Settings::instance().isDirty());
    show(c.action);
    click(std::string(c.scope) + "/OK");
    EXPECT_EQ(pendingAction(), NoAction);
    EXPECT_TRUE(Settings::instance().isDirty());
    EXPECT_EQ(Settings::instance().copyBlock(), before);
  }
}

TEST_F(DialogsTest, CancelDiscardsEditsAndReopeningShowsTheStoredValues) {
  // A non-default value with a clear flag lets the test see that Cancel neither writes nor marks
  // dirty.
  Settings::instance().setTournamentSize(5);
  Settings::instance().setDirty(false);
  show(PopulationAction);
  typeInto("Tournament Size", "14");
  typeInto("Mutation", "40");
  click("Population/Cancel");
  EXPECT_EQ(Settings::instance().getTournamentSize(), 5);
  // 5 is the Mutation default, so the typed 40 was dropped.
  EXPECT_EQ(Settings::instance().getMutation(), 5);
  EXPECT_FALSE(Settings::instance().isDirty());

  show(PopulationAction);  // the edits are gone: OK stores the stored values again
  click("Population/OK");
  EXPECT_EQ(Settings::instance().getTournamentSize(), 5);
  EXPECT_EQ(Settings::instance().getMutation(), 5);
}

// Initial Population is kept at or above Standard Population, and Max Program Size at or above Min
// Program Size.
TEST_F(DialogsTest, PopulationKeepsInitialAboveStandardAndMaxAboveMin) {
  show(PopulationAction);
  // Standard above initial: initial follows on the next frame.
  typeInto("Standard Population", "1000");
  // The extra frame lets the dialog apply the follow rule before the next field is edited.
  ui.step();
  // Max below min: min follows at once.
  typeInto("Min Program Size", "20");
  ui.step();
  click("Population/OK");
  EXPECT_EQ(Settings::instance().getStandardPopulation(), 1000);
  EXPECT_EQ(Settings::instance().getInitialPopulation(), 1000);
  EXPECT_EQ(Settings::instance().getMinProgramSize(), 20);
  EXPECT_EQ(Settings::instance().getMaxProgramSize(), 20);

  show(PopulationAction);
  typeInto("Initial Population", "300");  // below standard: standard is lowered with it
  typeInto("Max Program Size", "7");      // below min: min is lowered with it
  click("Population/OK");
  EXPECT_EQ(Settings::instance().getInitialPopulation(), 300);
  EXPECT_EQ(Settings::instance().getStandardPopulation(), 300);
  EXPECT_EQ(Settings::instance().getMaxProgramSize(), 7);
  EXPECT_EQ(Settings::instance().getMinProgramSize(), 7);
}

// A typed value beyond a slider's range is kept at its end, so every saved project opens again.
TEST_F(DialogsTest, TypedValuesStayInsideTheSliderRanges) {
  show(PopulationAction);
  typeInto("Tournament Size", "1000");
  typeInto("Mutation", "-5");
  click("Population/OK");
  // Each typed value ends at its slider's limit: 1000 becomes 16, -5 becomes 0, and later 90
  // becomes 50.
  EXPECT_EQ(Settings::instance().getTournamentSize(), 16);
  EXPECT_EQ(Settings::instance().getMutation(), 0);
  show(BoostingAction);
  typeInto("Holdout", "90");
  click("Boosting/OK");
  EXPECT_EQ(Settings::instance().getHoldout(), 50);
  const std::string path = ::testing::TempDir() + "tessavar_clamped.tvp";
  ASSERT_TRUE(Settings::instance().writeProjectFile(path));
  // The project saved with these values reads back as Complete.
  EXPECT_EQ(Settings::instance().readProjectFileChecked(path), ProjectReadResult::Complete);
  std::remove(path.c_str());
}

// Typed key by key, the field holds 1, then 15, then 150; a partial 1 below 128 would have pulled
// Standard Population down, so the test shows the partner follows only the final value.
TEST_F(DialogsTest, TypingAValueKeyByKeyDoesNotLowerThePartnerToAPartialNumber) {
  show(PopulationAction);
  typeInto("Standard Population", "128");
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  ASSERT_TRUE(ui.clickWidget("Initial Population"));
  io.KeyCtrl = false;
  ui.pressKey(SDL_SCANCODE_A, true);
  for (const char* key : {"1", "5", "0"}) ui.typeText(key);  // one frame per keystroke
  ui.pressKey(SDL_SCANCODE_RETURN);
  // One more frame after Return lets the dialog apply the follow rule to the final value.
  ui.step();
  click("Population/OK");
  EXPECT_EQ(Settings::instance().getInitialPopulation(), 150);
  EXPECT_EQ(Settings::instance().getStandardPopulation(), 128);

  show(PopulationAction);
  typeInto("Min Program Size", "5");
  io.KeyCtrl = true;
  ASSERT_TRUE(ui.clickWidget("Max Program Size"));
  io.KeyCtrl = false;
  ui.pressKey(SDL_SCANCODE_A, true);
  for (const char* key : {"1", "2"}) ui.typeText(key);
  ui.pressKey(SDL_SCANCODE_RETURN);
  ui.step();
  click("Population/OK");
  EXPECT_EQ(Settings::instance().getMaxProgramSize(), 12);
  EXPECT_EQ(Settings::instance().getMinProgramSize(), 5);
}

// Ticking one box greys out the other, so a click on the greyed box has no effect and its value
// stays.
TEST_F(DialogsTest, OptimizeAndMaximalCertaintyExcludeEachOther) {
  show(OptimizeAction);
  click("Optimize");
  click("Maximal Certainty");  // greyed out while Optimize is ticked
  click("Stratify");
  click("Optimize/OK");
  EXPECT_TRUE(Settings::instance().getOptimize());
  EXPECT_FALSE(Settings::instance().getMaximalCertainty());
  EXPECT_TRUE(Settings::instance().getStratify());

  show(OptimizeAction);
  click("Optimize");           // off again
  click("Maximal Certainty");  // now available
  click("Optimize");           // greyed out in turn
  click("Optimize/OK");
  EXPECT_FALSE(Settings::instance().getOptimize());
  EXPECT_TRUE(Settings::instance().getMaximalCertainty());
}

TEST_F(DialogsTest, FeaturesPearsonAndMiExcludeEachOther) {
  show(FeaturesAction);
  click("Pearson");
  click("MI");  // greyed out while Pearson is ticked, and so is Bins
  typeInto("Bins", "64");
  click("Features/OK");
  EXPECT_TRUE(Settings::instance().getPearson());
  EXPECT_FALSE(Settings::instance().getMi());
  // Bins stays at its default 2 because its field was greyed out while Pearson was ticked, so the
  // typed 64 never reached it.
  EXPECT_EQ(Settings::instance().getBins(), 2);

  show(FeaturesAction);
  // Pearson off and MI on frees Bins, so 64 is taken this time.
  click("Pearson");
  click("MI");
  typeInto("Bins", "64");
  click("Pearson");  // greyed out while MI is ticked
  click("Features/OK");
  EXPECT_FALSE(Settings::instance().getPearson());
  EXPECT_TRUE(Settings::instance().getMi());
  EXPECT_EQ(Settings::instance().getBins(), 64);
}

TEST_F(DialogsTest, UseComplexGreysOutTheOperationsWithoutComplexForm) {
  // Bit 27 is set before Use Complex is ticked; once ticked it cannot be clicked, yet it survives
  // OK.
  Settings::instance().setUnaryFunctions(1u << 27);  // "round" set before complex is chosen
  show(FunctionsAction);
  click("Use Complex");
  click("tab:Unary");
  ui.step();
  click("Unary/26");  // step: greyed out
  click("Unary/30");  // not: greyed out
  click("Unary/25");  // acosh: still available
  click("Unary/31");  // reserved: never available
  click("tab:Binary");
  ui.step();
  click("Binary/16");  // remainder: greyed out
  click("Binary/19");  // xor: greyed out
  click("Binary/15");  // max: still available
  click("Binary/20");  // reserved
  click("tab:Zeroth");
  ui.step();
  click("Zeroth/28");  // constants keep their complex form
  click("Zeroth/29");  // reserved
  click("Functions/OK");

  Settings& settings = Settings::instance();
  EXPECT_TRUE(settings.getUseComplex());
  EXPECT_EQ(settings.getUnaryFunctions(), (1u << 27) | (1u << 25))
      << "greyed bits keep their state";
  // The default 7 gains only bit 15; bits 16 and 19 were greyed and bit 20 is reserved.
  EXPECT_EQ(settings.getBinaryFunctions(), 7u | (1u << 15));
  // Only bit 28 is set; bit 29 is reserved.
  EXPECT_EQ(settings.getZerothFunctions(), 1u << 28);
}

TEST_F(DialogsTest, FunctionsWithoutComplexToggleEveryNamedBitAndTakeTheNanMarker) {
  show(FunctionsAction);
  click("tab:Unary");
  ui.step();
  click("Unary/26");
  click("Unary/30");
  click("tab:Binary");
  ui.step();
  click("Binary/0");  // "+" off
  click("Binary/19");
  // The NaN field is a text input: select all and typing replace its content.
  click("NaN");
  ui.pressKey(SDL_SCANCODE_A, true);
  ui.typeText("-999");
  ui.pressKey(SDL_SCANCODE_RETURN);
  click("Functions/OK");
  EXPECT_EQ(Settings::instance().getUnaryFunctions(), (1u << 26) | (1u << 30));
  // The default 7 with bit 0 cleared gives 6, plus bit 19.
  EXPECT_EQ(Settings::instance().getBinaryFunctions(), 6u | (1u << 19));
  EXPECT_EQ(Settings::instance().getNanValue(), -999);
}

// An index beyond the devices shows as the first choice, but only OK stores that: Cancel leaves
// the setting and the unsaved flag as they were.
TEST_F(DialogsTest, HardwareWithoutDevicesOffersTheFirstAndOnlyOkStoresIt) {
  Settings::instance().setGpuIndex(2);
  Settings::instance().setDirty(false);
  show(HardwareAction);
  EXPECT_EQ(Settings::instance().getGpuIndex(), 2);
  EXPECT_FALSE(Settings::instance().isDirty());
  // The fixture sets no devices, so GPU #1 is the only choice offered.
  ImVec2 centre;
  EXPECT_TRUE(ui.widgetCentre("GPU #1", centre));
  EXPECT_FALSE(ui.widgetCentre("GPU #2", centre));
  click("Hardware/Cancel");
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(Settings::instance().getGpuIndex(), 2);
  EXPECT_FALSE(Settings::instance().isDirty());

  show(HardwareAction);
  click("Hardware/OK");
  // OK stores the shown first choice, index 0, and marks the project dirty.
  EXPECT_EQ(Settings::instance().getGpuIndex(), 0);
  EXPECT_TRUE(Settings::instance().isDirty());
}

// Each choice names the device a run with it would use, in the words of the run's log line:
// "Processor (N threads)" where there is no GPU.
TEST_F(DialogsTest, HardwareNamesTheDeviceARunWouldUse) {
  const char* const devices[4] = {"Device A", "Device B", nullptr, nullptr};
  ProjectData::instance().setGpuNames(devices);
  show(HardwareAction);
  ImVec2 centre;
  EXPECT_TRUE(ui.widgetCentre("GPU #2", centre));
  EXPECT_FALSE(ui.widgetCentre("GPU #3", centre));
  const std::string text = ui.capturedText();
  for (int device : {0, 1}) {
    const std::string name = runDeviceName(device);
    EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(chooseRunDevice(device).logLine, "Device: " + name);
  }
  // Where a run would fall back to the processor, the dialog must show that name instead of the
  // listed GPU's.
  if (runDeviceName(0).rfind("Processor (", 0) == 0)
    EXPECT_EQ(text.find("Device A"), std::string::npos);
  click("GPU #2");
  click("Hardware/Cancel");
  // Cancel after picking GPU #2 leaves the default index 0.
  EXPECT_EQ(Settings::instance().getGpuIndex(), 0);
  EXPECT_FALSE(Settings::instance().isDirty());

  show(HardwareAction);
  click("GPU #2");
  click("Hardware/OK");
  EXPECT_EQ(Settings::instance().getGpuIndex(), 1);
  EXPECT_TRUE(Settings::instance().isDirty());
}

// No label is cut: in every tab each check box (box and label) ends before the next one in its
// row begins.
TEST_F(DialogsTest, FunctionLabelsAreNotClipped) {
  show(FunctionsAction);
  for (const char* tab : {"Zeroth", "Unary", "Binary"}) {
    click(std::string("tab:") + tab);
    ui.step(2);
    for (int bit = 0; bit < 32; ++bit) {
      // Rows hold four cells (0 to 3, 4 to 7, and so on), so the last cell of a row has no
      // right-hand neighbour to compare with.
      if (bit % 4 == 3) continue;
      ImVec2 min, max, nextMin, nextMax;
      ASSERT_TRUE(probedWidget(std::string(tab) + "/" + std::to_string(bit), min, max))
          << tab << bit;
      ASSERT_TRUE(probedWidget(std::string(tab) + "/" + std::to_string(bit + 1), nextMin, nextMax))
          << tab << bit;
      EXPECT_LE(max.x, nextMin.x) << tab << " bit " << bit;
    }
    // The last column ends inside the dialog ("pi squared" is Zeroth bit 19).
    const ImGuiWindow* dialog = ImGui::FindWindowByName("Functions");
    ASSERT_NE(dialog, nullptr);
    ImVec2 min, max;
    ASSERT_TRUE(probedWidget(std::string(tab) + "/19", min, max));
    // InnerClipRect is the dialog's visible area; a right edge past it would be cut off.
    EXPECT_LE(max.x, dialog->InnerClipRect.Max.x) << tab;
  }
  click("Functions/Cancel");
}

TEST_F(DialogsTest, MetricsAndBoostingStoreWhatWasChosen) {
  show(MetricsAction);
  click("Logistic Regression (MAE)");
  typeInto("No Of Targets", "3");
  typeInto("No Of Hidden", "2");
  typeInto("Tile Width", "4");
  click("Metrics/OK");
  // Clicking the entry's label stores its metric constant.
  EXPECT_EQ(Settings::instance().getMetric(), LOG_REG_ERROR_MAE);
  EXPECT_EQ(Settings::instance().getTargetCount(), 3);
  EXPECT_EQ(Settings::instance().getHiddenCount(), 2);
  EXPECT_EQ(Settings::instance().getTileWidth(), 4);

  show(BoostingAction);
  typeInto("Boost", "40");
  typeInto("Learning Rate", "0.05");
  typeInto("Holdout", "20");
  click("Boosting/OK");
  EXPECT_EQ(Settings::instance().getBoostRounds(), 40);
  EXPECT_FLOAT_EQ(Settings::instance().getLearningRate(), 0.05f);
  EXPECT_EQ(Settings::instance().getHoldout(), 20);
}

TEST_F(DialogsTest, OkWritesTheSettingsInTheListedOrder) {
  using Names = std::vector<std::string_view>;
  // The expected order is the listed one, not the interface order: Metrics writes tileWidth before
  // targetCount and hiddenCount.
  EXPECT_EQ(settingsWrittenBy(PopulationAction),
            (Names{"standardPopulation", "initialPopulation", "tournamentSize", "minProgramSize",
                   "maxProgramSize", "mutation", "crossover", "errorPrecision", "worstFitness",
                   "columnPercentage", "rowPercentage", "generations"}));
  EXPECT_EQ(settingsWrittenBy(OptimizeAction),
            (Names{"optimize", "optimizeAuc", "aggressive", "maximalCertainty", "keepBestProgram",
                   "balanceWeights", "rebase", "normalize", "softmax", "stratify"}));
  EXPECT_EQ(
      settingsWrittenBy(FunctionsAction),
      (Names{"zerothFunctions", "unaryFunctions", "binaryFunctions", "useComplex", "nanValue"}));
  EXPECT_EQ(settingsWrittenBy(HardwareAction), (Names{"gpuIndex"}));
  EXPECT_EQ(settingsWrittenBy(MetricsAction),
            (Names{"metric", "tileWidth", "targetCount", "hiddenCount"}));
  EXPECT_EQ(settingsWrittenBy(BoostingAction), (Names{"boostRounds", "learningRate", "holdout"}));
  EXPECT_EQ(settingsWrittenBy(FeaturesAction), (Names{"pearson", "mi", "bins"}));
}

// On a clean project New asks nothing: settings and data are reset within the frames show runs.
TEST_F(DialogsTest, NewOnACleanProjectResetsAtOnce) {
  Settings::instance().setGenerations(64);
  Settings::instance().setDirty(false);
  ProjectData::instance().setColumnNames({"x", "y"});
  ProjectData::instance().setRows({{1, 2}});
  show(NewProjectAction);
  EXPECT_EQ(pendingAction(), NoAction);
  // 16 is the default generation count.
  EXPECT_EQ(Settings::instance().getGenerations(), 16);
  EXPECT_TRUE(ProjectData::instance().hasNoData());
}

TEST_F(DialogsTest, NewOnADirtyProjectAnsweredNoResetsOnTheNextFrame) {
  Settings::instance().setGenerations(64);
  show(NewProjectAction);
  const std::string text = ui.capturedText();
  EXPECT_NE(text.find("Do you want to save current project?"), std::string::npos);
  EXPECT_EQ(Settings::instance().getGenerations(), 64) << "nothing happens before the answer";
  // Cancel in the warning means the project is not saved; the reset follows one frame later.
  click("New Dialog Warning/Cancel");
  ui.step();
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(Settings::instance().getGenerations(), 16);
  EXPECT_FALSE(Settings::instance().isDirty());
}

TEST_F(DialogsTest, NewOnADirtyProjectAnsweredYesTurnsIntoSave) {
  Settings::instance().setGenerations(64);
  show(NewProjectAction);
  click("New Dialog Warning/OK");
  // OK swaps the pending action to Save and keeps the edits; two frames later the save's file
  // dialog is open.
  EXPECT_EQ(pendingAction(), SaveProjectAction);
  EXPECT_EQ(Settings::instance().getGenerations(), 64);
  ui.step(2);
  EXPECT_TRUE(FileDialog::instance().isOpen());
}

TEST_F(DialogsTest, ShortcutsFollowTheirOrderAndConditions) {
  ui.pressKey(SDL_SCANCODE_S, true);  // clean project: Save is not offered
  EXPECT_EQ(pendingAction(), NoAction);

  ProjectData::instance().setRunning(true);
  // While a run is going, Ctrl+N, Ctrl+O and Ctrl+M leave no action pending.
  for (SDL_Scancode key : {SDL_SCANCODE_N, SDL_SCANCODE_O, SDL_SCANCODE_M}) {
    ui.pressKey(key, true);
    EXPECT_EQ(pendingAction(), NoAction) << "unavailable while running: " << key;
  }
  Settings::instance().setGenerations(20);
  ui.pressKey(SDL_SCANCODE_S, true);  // still works while running when dirty
  EXPECT_EQ(pendingAction(), SaveProjectAction);
  EXPECT_TRUE(FileDialog::instance().isOpen());
  // Cancelling the file dialog ends the save action.
  click("FileDialog/Cancel");
  EXPECT_EQ(pendingAction(), NoAction);

  ProjectData::instance().setRunning(false);
  ui.pressKey(SDL_SCANCODE_M, true);
  EXPECT_EQ(pendingAction(), ImportDataAction);
  ui.pressKey(SDL_SCANCODE_N, true);  // ignored while an action is pending
  EXPECT_EQ(pendingAction(), ImportDataAction);
  ui.pressKey(SDL_SCANCODE_M);  // a letter without Ctrl is no shortcut
  click("FileDialog/Cancel");
  EXPECT_EQ(pendingAction(), NoAction);

  // Plain N without Ctrl still sets nothing once no action is pending.
  ui.pressKey(SDL_SCANCODE_N);
  EXPECT_EQ(pendingAction(), NoAction);
}

}  // namespace
}  // namespace tessavar::testing
