/*
 * Draws the Model view of the latest run. Each frame it reads ModelState's snapshot and keeps the
 * index of the shown prefix in one function-local ViewState. It lays out a details pane (buttons,
 * a read-only formula box and the figures) beside or above a scatter plot of every prefix's size
 * against its selection error. synced resets the shown prefix to the report's chosen one whenever
 * the snapshot's serial changes, and both drawModelView and shownModelPrefix read through it.
 * Clicking a plot point changes the shown prefix; "Export Model..." captures the report, record
 * and prefix and sets the pending action, which drawModelExportFlow later serves with a folder
 * dialog.
 */
#include "ui/model_view.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>

#include "model/formula_text.h"
#include "model/model_choice.h"
#include "model/run_outputs.h"
#include "project/metric.h"
#include "project/output_language.h"
#include "project/project_data.h"
#include "ui/file_dialog.h"
#include "ui/model_state.h"
#include "ui/project_flows.h"
#include "ui/scatter_plot.h"
#include "ui/ui_state.h"
#include "ui/views.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// Sections: the view's state; texts; the front plot; the view; the export flow.

using model::ModelReport;
using model::PrefixModel;

// Size limits handed to the export folder dialog's display call; the maximum lets the dialog grow
// without bound.
const ImVec2 kFileDialogMin(800, 600);
const ImVec2 kFileDialogMax(FLT_MAX, FLT_MAX);
constexpr float kSideBySideWidth = 900.0f;  // below it the plot goes under the formula
constexpr float kMinPlotHeight = 140.0f;    // below it the pane scrolls
constexpr float kShownRing = 7.0f;          // radius of the ring around the shown model's point
// The faint colour is for every prefix, drawn first; the front, chosen and shown colours below
// mark the front series, the chosen point and the ring.
constexpr ImU32 kFaint = IM_COL32(170, 170, 170, 150);
constexpr ImU32 kFrontColour = IM_COL32(76, 114, 176, 255);
constexpr ImU32 kChosenColour = IM_COL32(221, 132, 82, 255);
constexpr ImU32 kShownColour = IM_COL32(250, 220, 90, 255);
// Id shared by scatterPlot and lastPlot, so that ringShown finds the record of the plot just
// drawn; the placeholder adds "##Dummy" to keep its record apart.
constexpr const char* kFrontPlot = "Accuracy vs Size";

// ---- The view's state ---------------------------------------------------------------------------

struct ViewState {
  // Starts at the largest value, so the first snapshot carrying any other serial makes synced set
  // the shown prefix.
  std::uint64_t serial = ~std::uint64_t{0};  // of the report the shown prefix belongs to
  // Index into report->prefixes of the model on screen, or -1 without one; set by synced, by a
  // click on the plot and by "Show Chosen".
  int shown = -1;
  // What "Export Model..." captured, for the flow that writes it.
  std::shared_ptr<const ModelReport> exportReport;
  // Shared ownership keeps the captured report and record alive while the dialog stays open over
  // several frames, even after ModelState holds a newer report.
  std::shared_ptr<const BoostRecord> exportRecord;
  // The prefix shown when the button was pressed; later clicks on the plot do not change what is
  // written.
  std::size_t exportPrefix = 0;
};
// One state for the whole program, built on first use; resetModelView overwrites it with a fresh
// ViewState.
ViewState& viewState() {
  static ViewState state;
  return state;
}

// Ready with an empty report counts as no model, so the placeholder shows its "ended before it
// folded a boosting stage" text.
bool hasModel(const ModelState::Snapshot& s) {
  return s.phase == ModelState::Phase::Ready && s.report && !s.report->empty();
}

// A new report shows its chosen prefix first.
ViewState& synced(const ModelState::Snapshot& s) {
  ViewState& v = viewState();
  // Only a new serial resets the prefix, so a prefix the user picked survives every frame until
  // another report arrives; without a model, shown becomes -1.
  if (v.serial != s.serial) {
    v.serial = s.serial;
    v.shown = hasModel(s) ? s.report->chosen : -1;
  }
  return v;
}

// ---- Texts --------------------------------------------------------------------------------------

std::string number(double v) { return std::isfinite(v) ? fmt::format("{:.6g}", v) : "-"; }

// The holdout value only when the run kept holdout rows ("-" where it is not defined there).
std::string pair(const char* name, const PrefixModel& p, double training, double holdout) {
  std::string text = std::string(name) + ": training " + number(training);
  // The holdout part is gated on holdoutError alone, even for R^2, accuracy or AUC: a NaN
  // holdoutError gives "R^2: training 0.998", while a defined one with a NaN r2Holdout gives
  // "holdout -".
  if (!std::isnan(p.holdoutError)) text += ", holdout " + number(holdout);
  return text;
}

// Any link other than Identity counts as classification, the logistic link as well as the
// exponential one.
bool isClassification(const ModelReport& r) { return r.link != model::Link::Identity; }

// Looks the code up in kMetrics; an unknown code is labelled "Error".
std::string metricLabel(std::int32_t metric) {
  for (const auto& m : kMetrics)
    if (m.value == metric) return std::string(m.label);
  return "Error";
}

std::string targetName(const ModelReport& r, std::size_t t) {
  // Targets past the named ones take their position as name: target 2 with a single name becomes
  // "y2".
  return t < r.targetNames.size() ? r.targetNames[t] : std::string("y").append(std::to_string(t));
}

// A target's name written as the formula writes an input's name.
std::string writtenName(const ModelReport& r, std::size_t t, bool latex) {
  // A one-name list with input 0 makes the formula layer render the target name exactly as it
  // renders an input name, in plain or LaTeX notation.
  const std::vector<std::string> names{targetName(r, t)};
  const model::Expr name = model::Expr::input(0);
  return latex ? model::latexFormula(name, names) : model::plainFormula(name, names);
}

std::string linkNote(const ModelReport& r, std::size_t targets) {
  if (targets == 1)
    return "P is the probability that " + targetName(r, 0) + " is 1; s is the model's score.";
  return "P(t) is the probability of target t; s(t) is the model's score of t.";
}

// Classification: the probability P through the link of the scores s, as one line.
std::string linkLine(const ModelReport& r, std::size_t targets, bool latex) {
  const bool one = targets == 1;
  const std::string s = one ? "s" : "s(t)";
  std::string q;  // the link of one score
  // Logistic gives 1/(1 + exp(-s)); every other link reaching here is written as exp(s).
  if (r.link == model::Link::Logistic)
    q = latex ? "\\frac{1}{1 + e^{-" + s + "}}" : "1/(1 + exp(-" + s + "))";
  else
    q = latex ? "e^{" + s + "}" : "exp(" + s + ")";
  if (one) return "P(" + writtenName(r, 0, latex) + " = 1) = " + q;
  // Several targets without normalization: each probability is its own link value, read as P(t =
  // 1) under the logistic link.
  if (!r.normalize) return (r.link == model::Link::Logistic ? "P(t = 1) = " : "P(t) = ") + q;
  // With normalization each target's link value q(t) is divided by the sum of q over all targets.
  return latex ? "P(t) = \\frac{q(t)}{\\sum_j q(j)}, \\quad q(t) = " + q
               : "P(t) = q(t) / (sum of q over the targets), q(t) = " + q;
}

std::string shownLine(const ModelReport& r, std::size_t prefix) {
  const PrefixModel& p = r.prefixes[prefix];
  const bool chosen = static_cast<int>(prefix) == r.chosen;
  std::string text = fmt::format("{}: {} of {} stages, {} nodes", chosen ? "Chosen model" : "Shown",
                                 p.stages, r.prefixes.size(), p.size);
  // A prefix other than the chosen one names the chosen stage count for comparison, e.g. "Shown: 3
  // of 12 stages, 41 nodes (the chosen model has 7 stages)".
  if (!chosen) text += fmt::format(" (the chosen model has {} stages)", r.chosenModel().stages);
  return text;
}

// ---- The front plot -----------------------------------------------------------------------------

struct FrontSeries {
  std::vector<float> size, error;            // every prefix
  std::vector<float> frontSize, frontError;  // the front, by size
  std::vector<std::size_t> frontPrefix;      // prefix of each front point
  // One-element arrays, so the chosen point can be handed to the plot as a series of length one.
  float chosenSize[1] = {0}, chosenError[1] = {0};
};

FrontSeries frontSeries(const ModelReport& r) {
  FrontSeries f;
  // x is the prefix's node count and y its selection error, both narrowed to float for the plot.
  for (const PrefixModel& p : r.prefixes) {
    f.size.push_back(static_cast<float>(p.size));
    f.error.push_back(static_cast<float>(model::selectionError(p)));
  }
  // Front entries are indices into prefixes; those out of range are skipped, and frontPrefix keeps
  // each kept point's prefix so a hover on the front series maps back.
  for (std::int32_t i : r.front) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= r.prefixes.size()) continue;
    f.frontSize.push_back(f.size[at]);
    f.frontError.push_back(f.error[at]);
    f.frontPrefix.push_back(at);
  }
  const auto chosen = static_cast<std::size_t>(r.chosen);
  f.chosenSize[0] = f.size[chosen];
  f.chosenError[0] = f.error[chosen];
  return f;
}

void prefixTooltip(const ModelReport& r, std::size_t prefix, bool clickable) {
  const PrefixModel& p = r.prefixes[prefix];
  ImGui::BeginTooltip();
  ImGui::Text("%d stages, %d nodes%s", p.stages, p.size,
              static_cast<int>(prefix) == r.chosen ? " (chosen)" : "");
  ImGui::TextUnformatted(
      pair(metricLabel(r.metric).c_str(), p, p.trainingError, p.holdoutError).c_str());
  ImGui::TextUnformatted(modelQualityText(r, prefix).c_str());
  // The hint appears only when the caller says a click would change the shown model.
  if (clickable) ImGui::TextDisabled("Click to show this model");
  ImGui::EndTooltip();
}

// Rings the shown model's point, in the plot the latest scatterPlot call drew.
void ringShown(const PlotRecord& plot, float x, float y) {
  // A non-finite value, or a value at or below zero on a log axis where log10 is undefined, gets
  // no ring.
  if (!std::isfinite(x) || !std::isfinite(y) || (plot.logY && y <= 0.0f)) return;
  const ImRect area(plot.areaMin, plot.areaMax);
  // An area under a pixel wide or high has no room to place the ring.
  if (area.GetWidth() < 1.0f || area.GetHeight() < 1.0f) return;
  auto axis = [&](double v) { return plot.logY ? std::log10(v) : v; };
  const double fx = (x - plot.xMin) / (plot.xMax - plot.xMin);
  // Each coordinate becomes its fraction of the axis range, log10 on a log y axis; e.g. x = 50 on
  // [0, 100] over a 200-pixel-wide area lands 100 pixels right of the left edge.
  const double fy = (axis(y) - axis(plot.yMin)) / (axis(plot.yMax) - axis(plot.yMin));
  const ImVec2 at(area.Min.x + static_cast<float>(fx) * area.GetWidth(),
                  area.Max.y - static_cast<float>(fy) * area.GetHeight());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Clipping keeps a ring near the edge from spilling outside the plot area.
  dl->PushClipRect(area.Min, area.Max, true);
  dl->AddCircle(at, kShownRing, kShownColour, 16, 2.0f);
  dl->PopClipRect();
}

void drawFrontPlot(const ModelReport& r, ViewState& v, ImVec2 size) {
  const FrontSeries f = frontSeries(r);
  const std::size_t n = f.size.size();
  // hover.series indexes this array: 0 is every prefix, 1 the front, 2 the chosen point.
  const ScatterSeries series[] = {
      {"Prefixes", f.size.data(), f.error.data(), 0, n, 1, Marker::Circle, false, false, kFaint},
      {"Front", f.frontSize.data(), f.frontError.data(), 0, f.frontSize.size(), 1, Marker::Circle,
       false, true, kFrontColour},
      {"Chosen", f.chosenSize, f.chosenError, 0, 1, 1, Marker::Square, true, false, kChosenColour},
  };
  // The axis says "Holdout" when the first prefix has a holdout error that is not NaN.
  const bool holdout = !r.prefixes.empty() && !std::isnan(r.prefixes.front().holdoutError);
  const std::string yLabel =
      std::string(holdout ? "Holdout " : "Training ") + metricLabel(r.metric);
  PlotAxes axes{"Size (nodes)", yLabel.c_str()};
  axes.logY = spansMoreThanTwoDecades(f.error.data(), SeriesWindow{0, n, 1});
  const PlotHover hover = scatterPlot(kFrontPlot, size, axes, series);
  // A click (a release without a drag) on a point shows that prefix; a drag pans the plot.
  const bool clicked = ImGui::IsItemDeactivated() &&
                       ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] <
                           ImGui::GetIO().MouseDragThreshold * ImGui::GetIO().MouseDragThreshold;
  // Drawn after the plot so the ring sits on top of its points.
  if (const PlotRecord* plot = lastPlot(kFrontPlot); plot && v.shown >= 0)
    ringShown(*plot, f.size[static_cast<std::size_t>(v.shown)],
              f.error[static_cast<std::size_t>(v.shown)]);
  if (hover.series < 0) return;
  std::size_t prefix = hover.index;
  // A hover on the prefix series already gives the prefix; the front maps through frontPrefix, and
  // the chosen series has its single point.
  if (hover.series == 1) prefix = f.frontPrefix[hover.index];
  if (hover.series == 2) prefix = static_cast<std::size_t>(r.chosen);
  if (prefix >= n) return;
  prefixTooltip(r, prefix, static_cast<int>(prefix) != v.shown);
  // A release counts only while a point is hovered; a click on empty space changes nothing.
  if (clicked) v.shown = static_cast<int>(prefix);
}

void placeholderPlot(ImVec2 size) {
  static const float origin = 0.0f;
  // A single point at the origin per series lets the placeholder draw a plot frame where the real
  // plot will appear.
  const ScatterSeries series[] = {{"Prefixes", &origin, &origin, 0, 1, 1, Marker::Circle},
                                  {"Front", &origin, &origin, 0, 1, 1, Marker::Circle}};
  PlotAxes axes{"Size (nodes)", "Error", false, 0.0, 100.0, 0.0, 1.0};
  scatterPlot("Accuracy vs Size##Dummy", size, axes, series);
}

// ---- The view -----------------------------------------------------------------------------------

void drawPlaceholder(const ModelState::Snapshot& s) {
  switch (s.phase) {
    case ModelState::Phase::Building:
      ImGui::TextUnformatted(
          "Building the formula of the last run: simplifying it and refining its constants...");
      break;
    case ModelState::Phase::Waiting:
      ImGui::TextUnformatted("No Model");
      ImGui::TextDisabled("The formula of this run follows once the run has ended.");
      break;
    case ModelState::Phase::Ready:
      ImGui::TextUnformatted("No Model");
      ImGui::TextDisabled("The run ended before it folded a boosting stage.");
      break;
    case ModelState::Phase::None:
      ImGui::TextUnformatted("No Model");
      ImGui::TextDisabled("The formula of a run appears here once the run has ended.");
      break;
  }
  // The plot takes the rest of the pane, never less than kMinPlotHeight.
  placeholderPlot(ImVec2(-1.0f, std::max(ImGui::GetContentRegionAvail().y, kMinPlotHeight)));
}

void drawButtons(const ModelState::Snapshot& s, ViewState& v,
                 const std::vector<std::string>& lines) {
  // Reached only from drawDetails, after drawModelView has checked that a model exists.
  const ModelReport& r = *s.report;
  if (ImGui::Button("Export Model...")) {
    v.exportReport = s.report;
    v.exportRecord = s.record;
    v.exportPrefix = static_cast<std::size_t>(v.shown);
    // The export runs later, when drawModelExportFlow serves this pending action.
    pendingAction() = ExportModelAction;
  }
  probeLastItem("Model/Export");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Writes the shown model's formula files and the full boosted model");
  ImGui::SameLine();
  // Disabled while the chosen prefix is already on screen.
  ImGui::BeginDisabled(v.shown == r.chosen);
  if (ImGui::Button("Show Chosen")) v.shown = r.chosen;
  probeLastItem("Model/Show Chosen");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Copy Formula")) {
    std::string text;
    // Copies the unwrapped lines, each ending in a newline, so the clipboard holds the formula
    // without the box's wrapping.
    for (const std::string& line : lines) text += line + "\n";
    ImGui::SetClipboardText(text.c_str());
  }
  probeLastItem("Model/Copy Formula");
}

std::string formTooltip(const PrefixModel& p) {
  if (p.simplified && p.refined) return "Simplified, with refined constants";
  if (p.simplified) return "Simplified";
  if (p.refined) return "Not simplified (it disagreed with the engine), with refined constants";
  return "Not simplified (it disagreed with the engine)";
}

// Buttons, then the formula, then its figures: in a low pane the formula box gives up height
// first, down to one line, and the rest scrolls.
void drawDetails(const ModelState::Snapshot& s, ViewState& v, float height) {
  const ModelReport& r = *s.report;
  // In range here: drawModelView has checked it against the report's prefix count.
  const auto prefix = static_cast<std::size_t>(v.shown);
  const PrefixModel& p = r.prefixes[prefix];
  // Read every frame, so switching the tool bar's language re-renders the formula at once.
  const bool latex = ProjectData::instance().getSelectedLanguage() == OutputLanguage::Latex;
  const std::vector<std::string> lines = modelFormulaLines(r, prefix, latex);
  const ImGuiStyle& style = ImGui::GetStyle();

  drawButtons(s, v, lines);

  // Read-only, so that it can be selected and copied; broken to the box's width for reading.
  const float wrapWidth =
      ImGui::GetContentRegionAvail().x - 2 * style.FramePadding.x - style.ScrollbarSize;
  std::string text;
  int rows = 0;
  for (const std::string& line : lines)
    for (const std::string& part : wrapFormula(line, wrapWidth)) {
      text += (text.empty() ? "" : "\n") + part;
      // rows counts wrapped rows, which sets the height the whole formula would need.
      ++rows;
    }
  const std::string shown = shownLine(r, prefix);
  const std::string quality = modelQualityText(r, prefix);
  const std::string error = pair(metricLabel(r.metric).c_str(), p, p.trainingError, p.holdoutError);
  const std::string note = isClassification(r) ? linkNote(r, p.scores.size()) : std::string();
  const float width = ImGui::GetContentRegionAvail().x;
  float figures = 0;
  for (const std::string* t : {&shown, &quality, &error, &note})
    if (!t->empty())
      figures += ImGui::CalcTextSize(t->c_str(), nullptr, false, width).y + style.ItemSpacing.y;
  const float lineHeight = ImGui::GetTextLineHeight();
  const float frame = 2 * style.FramePadding.y + 2;
  // Height the buttons already took in this pane.
  const float used = ImGui::GetCursorPosY() - ImGui::GetCursorStartPos().y;
  const float needed = static_cast<float>(std::max(rows, 1)) * lineHeight + frame;
  const float room = height - used - figures - style.ItemSpacing.y;
  // Whole lines, so that none shows cut in half.
  const float fits = std::floor((std::min(needed, room) - frame) / lineHeight);
  // At least one line shows even when there is no room, and the pane then scrolls.
  const float boxHeight = std::max(fits, 1.0f) * lineHeight + frame;
  // The capacity counts the terminating byte; read-only, so the widget never writes into the
  // string.
  ImGui::InputTextMultiline("##model##formula", text.data(), text.size() + 1,
                            ImVec2(-1.0f, boxHeight), ImGuiInputTextFlags_ReadOnly);
  probeLastItem("Model/Formula");

  ImGui::TextWrapped("%s", shown.c_str());
  // Hovering the stage line tells whether the formula was simplified and its constants refined.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", formTooltip(p).c_str());
  ImGui::TextWrapped("%s", quality.c_str());
  ImGui::TextWrapped("%s", error.c_str());
  if (!note.empty()) ImGui::TextWrapped("%s", note.c_str());
}

}  // namespace

// ---- Texts (public) -----------------------------------------------------------------------------

std::vector<std::string> modelFormulaLines(const ModelReport& report, std::size_t prefix,
                                           bool latex) {
  std::vector<std::string> lines;
  // An out-of-range prefix gives no lines.
  if (prefix >= report.prefixes.size()) return lines;
  const PrefixModel& p = report.prefixes[prefix];
  const bool classification = isClassification(report);
  // One score expression per target.
  const std::size_t targets = p.scores.size();
  // One target: the link and the score on one line; several: the link, then each score.
  if (classification && targets > 1) lines.push_back(linkLine(report, targets, latex));
  for (std::size_t t = 0; t < targets; ++t) {
    const std::string formula = latex ? model::latexFormula(p.scores[t], report.inputNames)
                                      : model::plainFormula(p.scores[t], report.inputNames);
    std::string left = writtenName(report, t, latex);
    if (classification && targets == 1)
      left = linkLine(report, targets, latex) + (latex ? ", \\quad s" : ", s");
    else if (classification)
      left = "s(" + left + ")";
    lines.push_back(left + " = " + formula);
  }
  return lines;
}

std::vector<std::string> wrapFormula(const std::string& line, float width) {
  // Pieces: the text up to each top-level " + " or " - " (outside every bracket), the operator
  // starting the next piece.
  std::vector<std::string> pieces;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // All bracket kinds count alike; text that closes more than it opens goes below zero and
    // splits nothing until it is back at zero.
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    // i > start avoids an empty piece and i + 2 < size keeps the operator in range; e.g. "y = a +
    // (b - c) - d" gives "y = a", "+ (b - c)" and "- d".
    if (depth == 0 && i > start && i + 2 < line.size() && line[i] == ' ' &&
        (line[i + 1] == '+' || line[i + 1] == '-') && line[i + 2] == ' ') {
      pieces.push_back(line.substr(start, i - start));
      // The next piece starts at the operator, dropping the space, which the join below puts back.
      start = i + 1;
    }
  }
  pieces.push_back(line.substr(start));
  std::vector<std::string> out;
  const std::string indent = "    ";
  for (const std::string& piece : pieces) {
    // The first piece always opens the first row, however wide.
    if (out.empty()) {
      out.push_back(piece);
      continue;
    }
    const std::string joined = out.back() + " " + piece;
    // A piece joins the current row while the row still fits; otherwise it opens an indented row,
    // whole even when wider than the box.
    if (ImGui::CalcTextSize(joined.c_str()).x <= width)
      out.back() = joined;
    else
      out.push_back(indent + piece);
  }
  return out;
}

std::string modelQualityText(const ModelReport& report, std::size_t prefix) {
  if (prefix >= report.prefixes.size()) return {};
  const PrefixModel& p = report.prefixes[prefix];
  // Regression shows R^2; classification shows accuracy and AUC joined by "; ".
  if (!isClassification(report)) return pair("R^2", p, p.r2Training, p.r2Holdout);
  return pair("Accuracy", p, p.accuracyTraining, p.accuracyHoldout) + "; " +
         pair("AUC", p, p.aucTraining, p.aucHoldout);
}

// Goes through synced, so a caller sees the reset to a new report's chosen prefix even before the
// view draws.
int shownModelPrefix() { return synced(ModelState::instance().snapshot()).shown; }

void resetModelView() { viewState() = ViewState{}; }

void drawModelView() {
  const ModelState::Snapshot s = ModelState::instance().snapshot();
  ViewState& v = synced(s);
  // The placeholder also covers a shown index outside the report's prefixes.
  if (!hasModel(s) || v.shown < 0 ||
      static_cast<std::size_t>(v.shown) >= s.report->prefixes.size()) {
    drawPlaceholder(s);
    return;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Wide pane: details on the left, the plot on the right, both of the same height.
  if (avail.x >= kSideBySideWidth) {
    const float height = std::max(avail.y, kMinPlotHeight);
    // E.g. 1000 pixels wide with 8 spacing gives floor(992 * 0.55) = 545 for the details.
    const float detailsWidth = std::floor((avail.x - style.ItemSpacing.x) * 0.55f);
    ImGui::BeginChild("##model##details", ImVec2(detailsWidth, height), false);
    drawDetails(s, v, ImGui::GetContentRegionAvail().y);
    ImGui::EndChild();
    ImGui::SameLine();
    drawFrontPlot(*s.report, v, ImVec2(-1.0f, height));
  } else {
    // Narrow pane: e.g. 600 high with 8 spacing gives a plot of 270 and details of 322; the
    // details get at least five text lines, so together they may exceed the pane, which then
    // scrolls.
    const float plotHeight = std::max(kMinPlotHeight, std::floor(avail.y * 0.45f));
    const float detailsHeight = std::max(avail.y - plotHeight - style.ItemSpacing.y,
                                         5 * ImGui::GetTextLineHeightWithSpacing());
    ImGui::BeginChild("##model##details", ImVec2(-1.0f, detailsHeight), false);
    drawDetails(s, v, ImGui::GetContentRegionAvail().y);
    ImGui::EndChild();
    drawFrontPlot(*s.report, v, ImVec2(-1.0f, plotHeight));
  }
}

// ---- The export flow ----------------------------------------------------------------------------

void drawModelExportFlow() {
  ViewState& v = viewState();
  // Nothing captured to write: the action is dropped at once.
  if (!v.exportReport || v.exportReport->empty()) {
    pendingAction() = NoAction;
    return;
  }
  FileDialog& dialog = FileDialog::instance();
  dialog.open(kFileDialogKey, "Export Model", "", fileDialogStartFolder(),
              kFileDialogModal | kFileDialogChooseFolder);
  // Until display returns true the dialog is still up, and the flow is called again on the next
  // frame.
  if (!dialog.display(kFileDialogKey, ImGuiWindowFlags_NoCollapse, kFileDialogMin, kFileDialogMax))
    return;
  if (dialog.isOk()) {
    const std::string folder = dialog.filePathName();
    const std::deque<std::string> newestFirst = ProjectData::instance().copyLog();
    // The window keeps its log newest first; reversing it writes the log oldest first.
    const std::vector<std::string> log(newestFirst.rbegin(), newestFirst.rend());
    std::string error;
    // Without a captured record a default BoostRecord is written.
    if (model::writeRunOutputs(folder, log, *v.exportReport, v.exportPrefix,
                               v.exportRecord ? *v.exportRecord : BoostRecord{}, error))
      ProjectData::instance().addLog("Model Exported - " + folder);
    else
      ProjectData::instance().addLog("Could not export model: " + error);
  }
  // Closing, dropping the captures and clearing the action happen on OK and cancel alike, which
  // ends the flow.
  dialog.close();
  v.exportReport.reset();
  v.exportRecord.reset();
  pendingAction() = NoAction;
}

}  // namespace tessavar
