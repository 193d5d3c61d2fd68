#include "ui/ui_state.h"

namespace tessavar {

PendingAction& pendingAction() {
  static PendingAction pending = NoAction;
  return pending;
}

}  // namespace tessavar
