/*
 * Shows the dummy-values list as a modal pop-up over the shared DummyValuesModel, redrawn every
 * frame. The first frame the pop-up appears reloads the model, each row edits one value in place,
 * and the buttons add or remove rows as the model allows. The check mark compares the edited list
 * with the stored one before confirming, so the project is marked unsaved only on a real change.
 * The cross drops the edits. Either answer also clears the pending action.
 */
#include "ui/dummy_values_dialog.h"

#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/dummy_values.h"
#include "project/settings.h"
#include "ui/dialog_common.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// Bit for bit, so that a NaN typed twice counts as no change and -0 as one.
bool sameValues(const std::vector<float>& a, const std::vector<float>& b) {
  // Empty lists are equal without reading data(), which may be null for an empty vector.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// One row per value, read from the model on every frame, so rows added or removed take effect at
// the next draw.
void drawValueTable(DummyValuesModel& model) {
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings |
                                ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##table##dummies", 2, flags)) return;
  // Freezes the header row so it stays visible while the values scroll.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Position");
  ImGui::TableSetupColumn("Value");
  ImGui::TableHeadersRow();
  for (std::size_t row = 0; row < model.values().size(); ++row) {
    const int position = static_cast<int>(row);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Ids carry the position, so each row's selectable and field stay distinct even when values
    // repeat.
    const std::string label = "# " + std::to_string(position);
    const bool selected = row == model.selected();
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups))
      model.select(row);
    // Gives keyboard focus to the selected row when the pop-up takes focus.
    if (selected) ImGui::SetItemDefaultFocus();
    probeLastItem("Dummy Values/row:" + std::to_string(position));
    ImGui::TableNextColumn();
    float value = model.values()[row];
    const std::string field = "##Dummy##IF## " + std::to_string(position);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Zero steps hide the plus and minus buttons, and "%.3f" only formats the display. setValue
    // runs only on frames where the field reports an edit.
    if (ImGui::InputFloat(field.c_str(), &value, 0.0f, 0.0f, "%.3f")) model.setValue(row, value);
    probeLastItem("Dummy Values/value:" + std::to_string(position));
  }
  ImGui::EndTable();
}

}  // namespace

void drawDummyValuesDialog() {
  const char* title = "Dummy Values";
  DummyValuesModel& model = DummyValuesModel::instance();
  prepareDialogWindow(ImVec2(650, 600), ImVec2(800, 800));
  ImGui::OpenPopup(title);  // no effect while it is open
  // Returns when the pop-up is not shown this frame; nothing below may run without a matching
  // EndPopup.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoCollapse)) return;
  // True only on the pop-up's first frame, so the model reloads once per opening, not every frame.
  if (ImGui::IsWindowAppearing()) model.open();

  // A fixed 450-pixel child holds the table, keeping the buttons below in place however many rows
  // there are.
  ImGui::BeginChild("##dummies##child", ImVec2(0, 450), false, ImGuiWindowFlags_NoScrollbar);
  drawValueTable(model);
  ImGui::EndChild();

  ImGui::BeginDisabled(!model.canAdd());
  if (probedButton(kGlyphPlus, "Dummy Values/Add")) model.add();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!model.canRemove());
  if (probedButton(kGlyphTrash, "Dummy Values/Remove")) model.remove();
  ImGui::EndDisabled();

  switch (okCancelButtons(title)) {
    case DialogAnswer::Ok: {
      ImGui::CloseCurrentPopup();
      pendingAction() = NoAction;
      // The setter leaves the unsaved flag alone; a changed list is an unsaved change all the same.
      const bool changed = !sameValues(model.values(), Settings::instance().getDummyValues());
      model.confirm();
      if (changed) Settings::instance().setDirty(true);
      break;
    }
    case DialogAnswer::Cancel:
      ImGui::CloseCurrentPopup();
      pendingAction() = NoAction;
      model.cancel();
      break;
    case DialogAnswer::None:
      break;
  }
  ImGui::EndPopup();
}

}  // namespace tessavar
