#pragma once

namespace tessavar {

// Serves the pending action once per frame: keyboard shortcuts when nothing is pending, then
// the dialog, file dialog or action of the pending code. Called by the main frame after the views.
void dispatchPendingAction();

}  // namespace tessavar
