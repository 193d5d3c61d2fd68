#include "ui/settings_dialogs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/run_device.h"
#include "functions/function_tables.h"
#include "project/metric.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/dialog_common.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// ---- Edit values and their write-back ---------------------------------------------------------

// One setting a dialog edits: how to load its edit value and how to write it back.
struct EditedField {
  std::string_view name;
  void (*load)(SettingsBlock&);
  void (*store)(const SettingsBlock&);
};

#define TESSAVAR_EDITED(name, Name)                                                  \
  EditedField {                                                                      \
#name, [](SettingsBlock& e) { e.name = Settings::instance().get##Name(); },        \
        [](const SettingsBlock& e) { Settings::instance().set##Name(e.name); } \
  }

struct DialogDefinition {
  const char* title;
  PendingAction code;
  ImVec2 minSize, maxSize;
  std::vector<EditedField> fields;  // in write-back order
};

const std::vector<DialogDefinition>& dialogDefinitions() {
  static const std::vector<DialogDefinition> definitions = {
      {"Population",
       PopulationAction,
       {800, 500},
       {800, 800},
       {TESSAVAR_EDITED(standardPopulation, StandardPopulation),
        TESSAVAR_EDITED(initialPopulation, InitialPopulation),
        TESSAVAR_EDITED(tournamentSize, TournamentSize),
        TESSAVAR_EDITED(minProgramSize, MinProgramSize),
        TESSAVAR_EDITED(maxProgramSize, MaxProgramSize), TESSAVAR_EDITED(mutation, Mutation),
        TESSAVAR_EDITED(crossover, Crossover), TESSAVAR_EDITED(errorPrecision, ErrorPrecision),
        TESSAVAR_EDITED(worstFitness, WorstFitness),
        TESSAVAR_EDITED(columnPercentage, ColumnPercentage),
        TESSAVAR_EDITED(rowPercentage, RowPercentage), TESSAVAR_EDITED(generations, Generations)}},
      {"Optimize",
       OptimizeAction,
       {400, 400},
       {800, 800},
       {TESSAVAR_EDITED(optimize, Optimize), TESSAVAR_EDITED(optimizeAuc, OptimizeAuc),
        TESSAVAR_EDITED(aggressive, Aggressive),
        TESSAVAR_EDITED(maximalCertainty, MaximalCertainty),
        TESSAVAR_EDITED(keepBestProgram, KeepBestProgram),
        TESSAVAR_EDITED(balanceWeights, BalanceWeights), TESSAVAR_EDITED(rebase, Rebase),
        TESSAVAR_EDITED(normalize, Normalize), TESSAVAR_EDITED(softmax, Softmax),
        TESSAVAR_EDITED(stratify, Stratify)}},
      {"Functions",
       FunctionsAction,
       {600, 450},
       {800, 700},
       {TESSAVAR_EDITED(zerothFunctions, ZerothFunctions),
        TESSAVAR_EDITED(unaryFunctions, UnaryFunctions),
        TESSAVAR_EDITED(binaryFunctions, BinaryFunctions), TESSAVAR_EDITED(useComplex, UseComplex),
        TESSAVAR_EDITED(nanValue, NanValue)}},
      {"Hardware", HardwareAction, {400, 200}, {800, 400}, {TESSAVAR_EDITED(gpuIndex, GpuIndex)}},
      {"Metrics",
       MetricsAction,
       {600, 600},
       {800, 800},
       {TESSAVAR_EDITED(metric, Metric), TESSAVAR_EDITED(tileWidth, TileWidth),
        TESSAVAR_EDITED(targetCount, TargetCount), TESSAVAR_EDITED(hiddenCount, HiddenCount)}},
      {"Boosting",
       BoostingAction,
       {500, 200},
       {1000, 400},
       {TESSAVAR_EDITED(boostRounds, BoostRounds), TESSAVAR_EDITED(learningRate, LearningRate),
        TESSAVAR_EDITED(holdout, Holdout)}},
      {"Features",
       FeaturesAction,
       {300, 200},
       {600, 400},
       {TESSAVAR_EDITED(pearson, Pearson), TESSAVAR_EDITED(mi, Mi), TESSAVAR_EDITED(bins, Bins)}},
  };
  return definitions;
}
#undef TESSAVAR_EDITED

const DialogDefinition& definitionOf(PendingAction code) {
  for (const DialogDefinition& definition : dialogDefinitions())
    if (definition.code == code) return definition;
  return dialogDefinitions().front();
}

void loadEdits(const DialogDefinition& definition, SettingsBlock& edits) {
  for (const EditedField& field : definition.fields) field.load(edits);
}

void storeEdits(const DialogDefinition& definition, const SettingsBlock& edits) {
  for (const EditedField& field : definition.fields) field.store(edits);
}

// The common frame of every settings dialog. `body` draws the widgets bound to the edit values;
// `reloadOnCancel` lets a dialog reload less than all its fields on Cancel.
template <class Body>
void runDialog(PendingAction code, SettingsBlock& edits, Body&& body,
               void (*reloadOnCancel)(SettingsBlock&) = nullptr) {
  const DialogDefinition& definition = definitionOf(code);
  prepareDialogWindow(definition.minSize, definition.maxSize);
  ImGui::OpenPopup(definition.title);  // no effect while it is open
  if (!ImGui::BeginPopupModal(definition.title, nullptr, ImGuiWindowFlags_NoCollapse)) return;
  if (ImGui::IsWindowAppearing()) loadEdits(definition, edits);
  body(edits);
  switch (okCancelButtons(definition.title)) {
    case DialogAnswer::Ok:
      ImGui::CloseCurrentPopup();
      pendingAction() = NoAction;
      storeEdits(definition, edits);
      break;
    case DialogAnswer::Cancel:
      ImGui::CloseCurrentPopup();
      pendingAction() = NoAction;
      if (reloadOnCancel)
        reloadOnCancel(edits);
      else
        loadEdits(definition, edits);
      break;
    case DialogAnswer::None:
      break;
  }
  ImGui::EndPopup();
}

// ---- Widgets as data --------------------------------------------------------------------------

using IntMember = std::int32_t SettingsBlock::*;
using BoolMember = bool SettingsBlock::*;

// A value typed with Ctrl+click stays inside the slider's range too: a project file holding a
// value outside it would be refused when opened again.
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;

// An integer slider. When `atLeast` is set the slider's value is kept at or above that other
// edit value: raised to it before the slider is drawn, and the other lowered after it.
struct IntSlider {
  const char* label;
  IntMember member;
  int min, max;
  bool logarithmic;
  IntMember atLeast;
};

struct CheckBox {
  const char* label;
  BoolMember member;
  BoolMember disabledWhile;  // greyed out while this edit value is true
};

void drawIntSlider(const IntSlider& slider, SettingsBlock& e) {
  if (slider.atLeast && e.*slider.member < e.*slider.atLeast) e.*slider.member = e.*slider.atLeast;
  ImGui::SliderInt(
      slider.label, &(e.*slider.member), slider.min, slider.max, "%d",
      kClamp | (slider.logarithmic ? ImGuiSliderFlags_Logarithmic : ImGuiSliderFlags_None));
  probeLastItem(slider.label);
  // While a value is typed (Ctrl+click), every keystroke stores a partial number ("1" on the
  // way to "150"); lowering the other value to it would keep that stray number. The rule
  // applies once the typing ends.
  const bool typing = ImGui::TempInputIsActive(ImGui::GetItemID());
  if (slider.atLeast && !typing && e.*slider.member < e.*slider.atLeast)
    e.*slider.atLeast = e.*slider.member;
}

void drawCheckBox(const CheckBox& box, SettingsBlock& e) {
  ImGui::BeginDisabled(box.disabledWhile && e.*box.disabledWhile);
  ImGui::Checkbox(box.label, &(e.*box.member));
  probeLastItem(box.label);
  ImGui::EndDisabled();
}

const IntSlider kPopulationSliders[] = {
    {"Initial Population", &SettingsBlock::initialPopulation, 128, 12800, true,
     &SettingsBlock::standardPopulation},
    {"Standard Population", &SettingsBlock::standardPopulation, 128, 12800, true, nullptr},
    {"Tournament Size", &SettingsBlock::tournamentSize, 2, 16, false, nullptr},
    {"Max Program Size", &SettingsBlock::maxProgramSize, 3, 50, false,
     &SettingsBlock::minProgramSize},
    {"Min Program Size", &SettingsBlock::minProgramSize, 3, 50, false, nullptr},
    {"Mutation", &SettingsBlock::mutation, 0, 100, false, nullptr},
    {"Crossover", &SettingsBlock::crossover, 0, 100, false, nullptr},
    {"Error Precision", &SettingsBlock::errorPrecision, 1, 15, false, nullptr},
    {"Worst Fitness", &SettingsBlock::worstFitness, 1, 15, false, nullptr},
    {"Column Percentage", &SettingsBlock::columnPercentage, 1, 100, false, nullptr},
    {"Row Percentage", &SettingsBlock::rowPercentage, 1, 100, false, nullptr},
    {"Generations", &SettingsBlock::generations, 8, 4096, true, nullptr},
};

const CheckBox kOptimizeBoxes[] = {
    {"Optimize", &SettingsBlock::optimize, &SettingsBlock::maximalCertainty},
    {"Optimize AUC", &SettingsBlock::optimizeAuc, nullptr},
    {"Aggressive", &SettingsBlock::aggressive, nullptr},
    {"Maximal Certainty", &SettingsBlock::maximalCertainty, &SettingsBlock::optimize},
    {"Keep Best Program", &SettingsBlock::keepBestProgram, nullptr},
    {"Balance Weights", &SettingsBlock::balanceWeights, nullptr},
    {"Rebase", &SettingsBlock::rebase, nullptr},
    {"Normalize", &SettingsBlock::normalize, nullptr},
    {"Softmax", &SettingsBlock::softmax, nullptr},
    {"Stratify", &SettingsBlock::stratify, nullptr},
};

const IntSlider kMetricsSliders[] = {
    {"Tile Width", &SettingsBlock::tileWidth, 0, 9, false, nullptr},
    {"No Of Targets", &SettingsBlock::targetCount, 1, 64, false, nullptr},
    {"No Of Hidden", &SettingsBlock::hiddenCount, 0, 128, false, nullptr},
};

// A tab of the Functions dialog: its mask and the highest bit that keeps a complex form.
struct FunctionTabEntry {
  const char* tab;
  const char* table;
  FunctionTab kind;
  std::uint32_t SettingsBlock::*mask;
  int lastComplexBit;  // cells above it are greyed out while "Use Complex" is ticked
};

const FunctionTabEntry kFunctionTabs[] = {
    {"Zeroth", "ZerothTable", FunctionTab::Zeroth, &SettingsBlock::zerothFunctions, 31},
    {"Unary", "UnaryTable", FunctionTab::Unary, &SettingsBlock::unaryFunctions, 25},
    {"Binary", "BinaryTable", FunctionTab::Binary, &SettingsBlock::binaryFunctions, 15},
};

void drawFunctionTab(const FunctionTabEntry& definition, SettingsBlock& e) {
  const auto labels = functionLabels(definition.kind);
  // Every column as wide as the longest label, so no label is cut ("pi squared"); narrow cell
  // padding keeps the four columns within the dialog's 800 pixels.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(1.0f, ImGui::GetStyle().CellPadding.y));
  const bool open = ImGui::BeginTable(definition.table, 4, ImGuiTableFlags_SizingFixedSame);
  ImGui::PopStyleVar();
  if (!open) return;
  for (int bit = 0; bit < 32; ++bit) {
    ImGui::TableNextColumn();
    const std::string label(labels[static_cast<std::size_t>(bit)]);
    const bool reserved = labels[static_cast<std::size_t>(bit)] == kReservedLabel;
    ImGui::PushID(bit);
    ImGui::BeginDisabled(reserved || (e.useComplex && bit > definition.lastComplexBit));
    bool on = (e.*definition.mask >> bit) & 1u;
    if (ImGui::Checkbox(label.c_str(), &on)) e.*definition.mask ^= (1u << bit);
    probeLastItem(std::string(definition.tab) + "/" + std::to_string(bit));
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Hardware keeps, beside its edit values, the name of the device a run would use for each
// choice (the name its "Device: " log line gives), taken when the dialog opens.
std::vector<std::string> hardwareNames;

}  // namespace

// ---- The dialogs ------------------------------------------------------------------------------

void drawPopulationDialog() {
  static SettingsBlock edits;
  runDialog(PopulationAction, edits, [](SettingsBlock& e) {
    for (const IntSlider& slider : kPopulationSliders) drawIntSlider(slider, e);
  });
}

void drawOptimizeDialog() {
  static SettingsBlock edits;
  runDialog(OptimizeAction, edits, [](SettingsBlock& e) {
    for (const CheckBox& box : kOptimizeBoxes) drawCheckBox(box, e);
  });
}

void drawFunctionsDialog() {
  static SettingsBlock edits;
  runDialog(FunctionsAction, edits, [](SettingsBlock& e) {
    if (ImGui::BeginTabBar("MyTabBar")) {
      for (const FunctionTabEntry& tab : kFunctionTabs) {
        if (ImGui::BeginTabItem(tab.tab)) {
          drawFunctionTab(tab, e);
          ImGui::EndTabItem();
        }
        probeLastItem(std::string("tab:") + tab.tab);
      }
      ImGui::EndTabBar();
    }
    ImGui::Separator();
    ImGui::Checkbox("Use Complex", &e.useComplex);
    probeLastItem("Use Complex");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    ImGui::InputInt("NaN", &e.nanValue, 0, 0);
    probeLastItem("NaN");
  });
}

void drawHardwareDialog() {
  static SettingsBlock edits;
  runDialog(
      HardwareAction, edits,
      [](SettingsBlock& e) {
        if (ImGui::IsWindowAppearing()) {
          // One choice per listed device, at least one, at most four.
          const std::size_t listed = ProjectData::instance().copyGpuNames().size();
          hardwareNames.clear();
          for (int device = 0; device < static_cast<int>(std::clamp<std::size_t>(listed, 1, 4));
               ++device)
            hardwareNames.push_back(runDeviceName(device));
        }
        // Only the edit value: the setting changes on OK alone, so Cancel leaves the project as it
        // was.
        if (e.gpuIndex < 0 || static_cast<std::size_t>(e.gpuIndex) >= hardwareNames.size())
          e.gpuIndex = 0;
        for (int device = 0; device < static_cast<int>(hardwareNames.size()); ++device) {
          const std::string label = "GPU #" + std::to_string(device + 1);
          if (ImGui::RadioButton(label.c_str(), e.gpuIndex == device)) e.gpuIndex = device;
          probeLastItem(label);
          ImGui::SameLine();
          ImGui::TextUnformatted(hardwareNames[static_cast<std::size_t>(device)].c_str());
        }
      },
      [](SettingsBlock& e) { e.gpuIndex = Settings::instance().getGpuIndex(); });
}

void drawMetricsDialog() {
  static SettingsBlock edits;
  runDialog(MetricsAction, edits, [](SettingsBlock& e) {
    for (const MetricInfo& metric : kMetrics) {
      const std::string label(metric.label);
      if (ImGui::RadioButton(label.c_str(), e.metric == metric.value)) e.metric = metric.value;
      probeLastItem(label);
    }
    for (const IntSlider& slider : kMetricsSliders) drawIntSlider(slider, e);
  });
}

void drawBoostingDialog() {
  static SettingsBlock edits;
  runDialog(BoostingAction, edits, [](SettingsBlock& e) {
    ImGui::SliderInt("Boost", &e.boostRounds, 1, 5000, "%d", kClamp);
    probeLastItem("Boost");
    ImGui::SliderFloat("Learning Rate", &e.learningRate, 0.001f, 1.0f, "%.3f",
                       kClamp | ImGuiSliderFlags_Logarithmic);
    probeLastItem("Learning Rate");
    ImGui::SliderInt("Holdout", &e.holdout, 0, 50, "%d", kClamp);
    probeLastItem("Holdout");
  });
}

void drawFeaturesDialog() {
  static SettingsBlock edits;
  runDialog(FeaturesAction, edits, [](SettingsBlock& e) {
    drawCheckBox({"Pearson", &SettingsBlock::pearson, &SettingsBlock::mi}, e);
    ImGui::BeginDisabled(e.pearson);
    ImGui::Checkbox("MI", &e.mi);
    probeLastItem("MI");
    ImGui::SliderInt("Bins", &e.bins, 2, 256, "%d", kClamp | ImGuiSliderFlags_Logarithmic);
    probeLastItem("Bins");
    ImGui::EndDisabled();
  });
}

std::vector<std::string_view> settingsWrittenBy(PendingAction dialog) {
  std::vector<std::string_view> names;
  for (const DialogDefinition& definition : dialogDefinitions())
    if (definition.code == dialog)
      for (const EditedField& field : definition.fields) names.push_back(field.name);
  return names;
}

}  // namespace tessavar
