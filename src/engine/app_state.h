#pragma once
// Start-up and shutdown of the per-user state, for the application shell.
#include <functional>
#include <string>

#include "project/recent_files.h"

namespace tessavar {

// Saves the recent projects, then stops a running evolution and waits for its clean-up.
void shutDownAppState();

}  // namespace tessavar
