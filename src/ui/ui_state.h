#pragma once
// State of the interface that lives between frames; touched only on the interface thread.
#include <string>

#include "project/pending_action.h"

namespace tessavar {

// The one pending action code (0 = none). Menus, tool bar and shortcuts set it; whoever
// finishes serving it clears it.
PendingAction& pendingAction();

// The project file the window has open: set when a project is opened or saved under a name,
// cleared by New. Empty while the project has no file.
std::string& currentProjectPath();

}  // namespace tessavar
