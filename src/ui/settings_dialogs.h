#pragma once
// The seven dialogs that edit the run settings: Population, Optimize, Functions, Hardware,
// Metrics, Boosting and Features.
//
// Each is a modal pop-up drawn every frame while its code is pending. Its edit values are
// reloaded from Settings in the frame the pop-up opens; OK writes every edit value back through
// its Settings setter in the dialog's fixed order (so OK always marks the project dirty) and
// clears the pending action; Cancel discards the edits and clears it, leaving every setting and
// the unsaved flag as they were. Hardware names, beside each choice, the device a run with it
// would use (the name of the run's "Device: " log line, "Processor (N threads)" without a
// GPU). UI thread only.
#include <string_view>
#include <vector>

#include "project/pending_action.h"

namespace tessavar {

void drawPopulationDialog();
void drawOptimizeDialog();
void drawFunctionsDialog();
void drawHardwareDialog();
void drawMetricsDialog();
void drawBoostingDialog();
void drawFeaturesDialog();

// The setting names a dialog writes on OK, in the order it writes them; empty for other codes.
std::vector<std::string_view> settingsWrittenBy(PendingAction dialog);

}  // namespace tessavar
