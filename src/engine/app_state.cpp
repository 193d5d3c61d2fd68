/*
 * Saves the per-user state, then stops any running evolution.
 */
#include "engine/app_state.h"

#include "engine/run_context.h"

namespace tessavar {

void shutDownAppState() {
  saveAppState();
  RunContext::instance().stopRun();
}

}  // namespace tessavar
