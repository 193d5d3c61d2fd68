#pragma once
// State of the interface that lives between frames; touched only on the interface thread.
#include "project/pending_action.h"

namespace tessavar {

// The one pending action code (0 = none). Menus, tool bar and shortcuts set it; whoever
// finishes serving it clears it.
PendingAction& pendingAction();

}  // namespace tessavar
