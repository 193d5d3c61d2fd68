#include "ui/dialog_common.h"

#include "ui/widget_probe.h"

namespace tessavar {

void prepareDialogWindow(ImVec2 minSize, ImVec2 maxSize) {
  // No size of our own: a dialog first fits its content, within the constraints.
  ImGui::SetNextWindowSizeConstraints(minSize, maxSize);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

bool probedButton(const char* label, const std::string& probeName) {
  bool pressed = ImGui::Button(label);
  probeLastItem(probeName);
  return pressed;
}

DialogAnswer okCancelButtons(const std::string& scope) {
  ImGui::Separator();
  DialogAnswer answer = DialogAnswer::None;
  if (probedButton(kGlyphOk, scope + "/OK")) answer = DialogAnswer::Ok;
  ImGui::SameLine();
  if (probedButton(kGlyphCancel, scope + "/Cancel")) answer = DialogAnswer::Cancel;
  return answer;
}

}  // namespace tessavar
