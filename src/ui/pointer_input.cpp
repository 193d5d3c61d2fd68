#include "ui/pointer_input.h"

#include <cfloat>

namespace tessavar {

void PointerInput::moved(float x, float y) {
  // The latest position known, queued or applied: a step to the same place is no move.
  ImVec2 latest = pos;
  bool known = inside;
  for (const Step& s : steps)
    if (s.isMove) latest = s.pos, known = true;
  if (known && latest.x == x && latest.y == y) return;
  steps.push_back({true, ImVec2(x, y), 0, false});
}

void PointerInput::button(int imguiButton, bool isDown) {
  if (imguiButton < 0 || imguiButton >= static_cast<int>(down.size())) return;
  steps.push_back({false, ImVec2(), imguiButton, isDown});
}

void PointerInput::left() {
  // Button changes still to come are kept: a release outside the window must arrive.
  std::deque<Step> buttons;
  for (const Step& s : steps)
    if (!s.isMove) buttons.push_back(s);
  steps.swap(buttons);
  inside = false;
}

void PointerInput::apply(ImGuiIO& io) {
  bool movedNow = false;
  while (!steps.empty() && steps.front().isMove) {
    pos = steps.front().pos;
    inside = movedNow = true;
    steps.pop_front();
  }
  // At most one button change per frame, and not in the frame the pointer arrived.
  if (!steps.empty() && !movedNow) {
    down[static_cast<std::size_t>(steps.front().button)] = steps.front().down;
    steps.pop_front();
  }
  if (inside) io.MousePos = pos;
  for (std::size_t b = 0; b < down.size(); ++b) io.MouseDown[b] = down[b];
}

}  // namespace tessavar
