#pragma once
// Where named widgets were drawn in the latest frame. The headless tests aim their simulated
// clicks with it; it records nothing until a test switches it on. UI thread only.
#include <imgui.h>

#include <functional>
#include <string>

namespace tessavar {

void setWidgetProbe(bool on);

// Records the rectangle of ImGui's last submitted item under `name` (later calls in the same
// frame win).
void probeLastItem(const std::string& name);

// The rectangle recorded under `name` in the current or the previous frame; false when the
// widget was not drawn then.
bool probedWidget(const std::string& name, ImVec2& min, ImVec2& max);

// Calls `visit` for every widget recorded in the current or the previous frame.
void forEachProbedWidget(const std::function<void(const std::string&, ImVec2, ImVec2)>& visit);

}  // namespace tessavar
