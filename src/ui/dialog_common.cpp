/*
 * Shared dialog helpers built on Dear ImGui's immediate-mode calls. prepareDialogWindow only sets
 * constraints and a position for the next window, so it must run before the dialog's Begin call.
 * clampedDialogSize keeps those constraints inside the viewport, less the margin. The button
 * helpers record each button for the widget probe right after drawing it, and askToSave combines
 * them into a modal that returns None every frame until one answer is chosen.
 */
#include "ui/dialog_common.h"

#include <algorithm>

#include "ui/widget_probe.h"

namespace tessavar {

void clampedDialogSize(ImVec2 display, ImVec2& minSize, ImVec2& maxSize) {
  // The room never drops below 1, so a tiny window still gives positive bounds.
  const ImVec2 room(std::max(1.0f, display.x - 2 * kDialogMargin),
                    std::max(1.0f, display.y - 2 * kDialogMargin));
  minSize = ImVec2(std::min(minSize.x, room.x), std::min(minSize.y, room.y));
  // Example: a 300x200 display leaves room for 268x168, so min 400x200 becomes 268x168 and max
  // 800x400 also clamps to 268x168. Because minSize was already capped at the room, the lower
  // bound of each clamp never exceeds its upper bound.
  maxSize =
      ImVec2(std::clamp(maxSize.x, minSize.x, room.x), std::clamp(maxSize.y, minSize.y, room.y));
}

void prepareDialogWindow(ImVec2 minSize, ImVec2 maxSize) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  clampedDialogSize(viewport->Size, minSize, maxSize);
  // No size of our own: a dialog first fits its content, within the constraints.
  ImGui::SetNextWindowSizeConstraints(minSize, maxSize);
  // Centring happens only when the window appears, so the user can move it later; the 0.5 pivot
  // puts its middle on the viewport centre.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

bool escapePressed() {
  // Passing false ignores key repeat, so holding Escape answers only once.
  return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

bool probedButton(const char* label, const std::string& probeName) {
  bool pressed = ImGui::Button(label);
  // The probe records the last item, so this call must follow the button directly.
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

DialogAnswer askToSave(const char* title) {
  prepareDialogWindow(ImVec2(400, 200), ImVec2(800, 400));
  ImGui::OpenPopup(title);  // no effect while it is open
  // While the pop-up is not shown, this returns None without drawing anything.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoCollapse))
    return DialogAnswer::None;
  ImGui::TextUnformatted("Do you want to save current project?");
  ImGui::Separator();
  const std::string scope(title);
  DialogAnswer answer = DialogAnswer::None;
  if (probedButton(kGlyphOk, scope + "/OK")) answer = DialogAnswer::Ok;
  // The tooltip belongs to the button just drawn.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Save first");
  ImGui::SameLine();
  if (probedButton(kGlyphCancel, scope + "/Cancel")) answer = DialogAnswer::Cancel;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Don't save");
  ImGui::SameLine();
  if (probedButton("Go Back", scope + "/Back") || escapePressed()) answer = DialogAnswer::Back;
  // The pop-up closes in the same frame as the answer, before EndPopup.
  if (answer != DialogAnswer::None) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return answer;
}

}  // namespace tessavar
