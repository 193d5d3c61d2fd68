/*
 * Records the screen rectangle of each named widget in a function-local static map, but only while
 * probing is on, and stamps each with ImGui's frame count. The readers accept a stamp from the
 * current or the previous frame. Switching probing off empties the map.
 */
#include "ui/widget_probe.h"

#include <unordered_map>

namespace tessavar {
namespace {

struct ProbedRect {
  ImVec2 min, max;
  int frame = -1;
};

bool probing = false;
std::unordered_map<std::string, ProbedRect>& probedRects() {
  static std::unordered_map<std::string, ProbedRect> rects;
  return rects;
}

}  // namespace

void setWidgetProbe(bool on) {
  probing = on;
  if (!on) probedRects().clear();
}

void probeLastItem(const std::string& name) {
  if (!probing) return;
  probedRects()[name] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetFrameCount()};
}

bool probedWidget(const std::string& name, ImVec2& min, ImVec2& max) {
  auto it = probedRects().find(name);
  // At frame 10, a stamp of 9 passes and a stamp of 8 is treated as not drawn.
  if (it == probedRects().end() || it->second.frame < ImGui::GetFrameCount() - 1) return false;
  min = it->second.min;
  max = it->second.max;
  return true;
}

void forEachProbedWidget(const std::function<void(const std::string&, ImVec2, ImVec2)>& visit) {
  for (const auto& [name, rect] : probedRects())
    if (rect.frame >= ImGui::GetFrameCount() - 1) visit(name, rect.min, rect.max);
}

}  // namespace tessavar
