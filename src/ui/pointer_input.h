#pragma once
// PointerInput: hands the window's pointer events to Dear ImGui one step per frame, the way
// later Dear ImGui versions trickle their input queue. A press that arrives together with a
// jump of the pointer (synthetic input, touch, a slow frame) waits one frame, so the widget
// under the new position is hovered before it is pressed; a press and release within one frame
// become two frames. Positions and buttons come from the events alone, which stay current on X
// servers whose global pointer state does not. UI thread only.
#include <imgui.h>

#include <array>
#include <deque>

namespace tessavar {

class PointerInput {
 public:
  void moved(float x, float y);
  void button(int imguiButton, bool down);  // 0 left, 1 right, 2 middle
  void left();  // the pointer left the window: Dear ImGui gets no position from here until it is back

  // Sets io.MousePos (unless the pointer is outside) and io.MouseDown[0..2] for this frame.
  void apply(ImGuiIO& io);

 private:
  struct Step {
    bool isMove;
    ImVec2 pos;
    int button;
    bool down;
  };
  std::deque<Step> steps;
  ImVec2 pos;
  bool inside = false;
  std::array<bool, 3> down{};
};

}  // namespace tessavar
