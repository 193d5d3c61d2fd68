// Pointer events reach Dear ImGui one step per frame, so a press that comes with a jump of the
// pointer lands on the widget under the new position.
#include <gtest/gtest.h>

#include "imgui_test_context.h"
#include "ui/pointer_input.h"

namespace tessavar {
namespace {

struct Frame {
  ImVec2 pos;
  bool down;
};

std::vector<Frame> frames(PointerInput& input, int n) {
  std::vector<Frame> out;
  ImGuiIO io;
  for (int i = 0; i < n; ++i) {
    input.apply(io);
    out.push_back({io.MousePos, io.MouseDown[0]});
  }
  return out;
}

TEST(PointerInputTest, JumpPressAndReleaseInOneBatchBecomeThreeFrames) {
  PointerInput input;
  input.moved(10, 10);
  frames(input, 1);
  input.moved(300, 200);  // all of it between two frames
  input.button(0, true);
  input.button(0, false);
  const auto f = frames(input, 4);
  EXPECT_EQ(f[0].pos.x, 300);
  EXPECT_FALSE(f[0].down);  // hovered first
  EXPECT_TRUE(f[1].down);
  EXPECT_FALSE(f[2].down);
  EXPECT_FALSE(f[3].down);
}

TEST(PointerInputTest, PressInPlaceActsAtOnceAndButtonsOutliveLeavingTheWindow) {
  PointerInput input;
  input.moved(5, 5);
  frames(input, 1);
  input.moved(5, 5);  // the press event repeats the position
  input.button(0, true);
  EXPECT_TRUE(frames(input, 1)[0].down);
  input.left();  // dragging out of the window
  ImGuiIO io;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  input.apply(io);
  EXPECT_EQ(io.MousePos.x, -FLT_MAX);  // no position while outside
  EXPECT_TRUE(io.MouseDown[0]);
  input.button(0, false);
  input.apply(io);
  EXPECT_FALSE(io.MouseDown[0]);
}

// In a real frame: a tab pressed right after the pointer jumped onto it is selected.
TEST(PointerInputTest, TabPressedRightAfterAJumpIsSelected) {
  testing::ImGuiTestContext ui;
  int front = -1;
  ui.setDraw([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("tabs");
    if (ImGui::BeginTabBar("##bar")) {
      for (int i = 0; i < 3; ++i) {
        char label[8] = {'T', 'a', 'b', static_cast<char>('0' + i), 0};
        if (ImGui::BeginTabItem(label)) {
          front = i;
          ImGui::EndTabItem();
        }
        if (i == 0) probeLastItem("Tab0");
        if (i == 2) probeLastItem("Tab2");
      }
      ImGui::EndTabBar();
    }
    ImGui::End();
  });
  ui.step(3);
  ImVec2 tab0, tab2;
  ASSERT_TRUE(ui.widgetCentre("Tab0", tab0));
  ASSERT_TRUE(ui.widgetCentre("Tab2", tab2));
  PointerInput input;
  auto frame = [&] {
    input.apply(ImGui::GetIO());
    ui.step();
  };
  input.moved(tab0.x, tab0.y);
  frame();
  frame();
  input.moved(tab2.x, tab2.y);
  input.button(0, true);
  input.button(0, false);
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(front, 2);
}

}  // namespace
}  // namespace tessavar
