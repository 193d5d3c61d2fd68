/*
 * Keeps the pending action and open project path in function-local statics.
 */
#include "ui/ui_state.h"

namespace tessavar {

PendingAction& pendingAction() {
  static PendingAction pending = NoAction;
  return pending;
}

std::string& currentProjectPath() {
  static std::string path;
  return path;
}

}  // namespace tessavar
