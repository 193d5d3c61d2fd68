#include "ui/scatter_plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace tessavar {
namespace {

// Automatic series colours, in series order.
constexpr std::array<ImU32, 6> kPalette = {
    IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255), IM_COL32(85, 168, 104, 255),
    IM_COL32(196, 78, 82, 255),  IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255)};

// The outline is centred on the marker's edge, so it adds half its width to the shape.
constexpr float kMarkerExtent = kMarkerSize + 0.5f * kMarkerWeight;
// Points per draw-list reservation: 8 vertices each stays below 16-bit index limits.
constexpr std::size_t kChunk = 4096;

std::unordered_map<std::string, PlotRecord>& records() {
  static std::unordered_map<std::string, PlotRecord> map;
  return map;
}

struct Mapping {
  ImRect area;
  double xMin, xMax, yMin, yMax;
  ImVec2 toScreen(double x, double y) const {
    const double fx = (x - xMin) / (xMax - xMin);
    const double fy = (y - yMin) / (yMax - yMin);
    return ImVec2(area.Min.x + static_cast<float>(fx) * area.GetWidth(),
                  area.Max.y - static_cast<float>(fy) * area.GetHeight());
  }
};

// Marker shapes as offsets from the centre, drawn as a fan.
struct Shape {
  std::array<ImVec2, 8> points;
  int count;
};
const Shape& shapeOf(Marker marker) {
  static const Shape circle = [] {
    Shape s{};
    s.count = 8;
    for (int k = 0; k < 8; ++k) {
      const float a = static_cast<float>(k) * IM_PI / 4.0f;
      s.points[static_cast<std::size_t>(k)] = ImVec2(kMarkerExtent * std::cos(a), kMarkerExtent * std::sin(a));
    }
    return s;
  }();
  static const Shape square = [] {
    Shape s{};
    s.count = 4;
    const float h = kMarkerExtent;
    s.points[0] = ImVec2(-h, -h);
    s.points[1] = ImVec2(h, -h);
    s.points[2] = ImVec2(h, h);
    s.points[3] = ImVec2(-h, h);
    return s;
  }();
  return marker == Marker::Circle ? circle : square;
}

void drawMarkerAt(ImDrawList* dl, ImVec2 c, const Shape& shape, ImU32 colour, ImVec2 uv) {
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (int k = 0; k < shape.count; ++k) {
    const ImVec2& p = shape.points[static_cast<std::size_t>(k)];
    dl->PrimWriteVtx(ImVec2(c.x + p.x, c.y + p.y), uv, colour);
  }
  for (int k = 1; k + 1 < shape.count; ++k) {
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k + 1));
  }
}

// Draws the series' points that fall inside the plot area; returns how many.
std::size_t drawSeries(ImDrawList* dl, const Mapping& m, const ScatterSeries& s, ImU32 colour) {
  const Shape& shape = shapeOf(s.marker);
  const int vtxPer = shape.count;
  const int idxPer = (shape.count - 2) * 3;
  const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
  const ImRect bounds(m.area.Min - ImVec2(kMarkerExtent, kMarkerExtent), m.area.Max + ImVec2(kMarkerExtent, kMarkerExtent));
  std::size_t drawn = 0;
  for (std::size_t done = 0; done < s.count; done += kChunk) {
    const std::size_t n = std::min(kChunk, s.count - done);
    dl->PrimReserve(static_cast<int>(n) * idxPer, static_cast<int>(n) * vtxPer);
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = s.first + (done + k) * s.stride;
      const float x = s.x[i], y = s.y[i];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      const ImVec2 c = m.toScreen(x, y);
      if (!bounds.Contains(c)) continue;
      drawMarkerAt(dl, c, shape, colour, uv);
      ++used;
    }
    dl->PrimUnreserve(static_cast<int>(n - used) * idxPer, static_cast<int>(n - used) * vtxPer);
    drawn += used;
  }
  return drawn;
}

// Text turned a quarter turn anticlockwise, centred on `centre`. The glyphs are laid out
// upright around `layoutCentre` (inside the clip rectangle, so none is culled) and then moved.
void addVerticalText(ImDrawList* dl, ImVec2 centre, ImVec2 layoutCentre, const char* text, ImU32 colour) {
  const ImVec2 size = ImGui::CalcTextSize(text);
  const int start = dl->VtxBuffer.Size;
  dl->AddText(ImVec2(layoutCentre.x - size.x * 0.5f, layoutCentre.y - size.y * 0.5f), colour, text);
  for (int i = start; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    const float dx = v.pos.x - layoutCentre.x, dy = v.pos.y - layoutCentre.y;
    v.pos = ImVec2(centre.x + dy, centre.y - dx);
  }
}

// Label every k-th tick so that labelled ticks lie at least `room` pixels apart.
template <class ToPixel>
std::size_t labelStride(const std::vector<double>& ticks, float room, ToPixel toPixel) {
  if (ticks.size() < 2) return 1;
  const float spacing = std::abs(toPixel(ticks[1]) - toPixel(ticks[0]));
  if (spacing <= 0.0f) return ticks.size();
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(room / spacing)));
}

std::string titleOf(const char* id) {
  const char* end = std::strstr(id, "##");
  return end ? std::string(id, end) : std::string(id);
}

}  // namespace

void fitRange(double& lo, double& hi) {
  if (!(lo <= hi)) {
    lo = 0;
    hi = 1;
    return;
  }
  const double span = hi - lo;
  const double magnitude = std::max(std::abs(lo), std::abs(hi));
  if (span <= magnitude * 1e-6 || span < 1e-30) {
    const double widen = magnitude > 0 ? magnitude * 0.1 : 0.5;
    lo -= widen;
    hi += widen;
    return;
  }
  lo -= span * 0.05;
  hi += span * 0.05;
}

namespace {

std::vector<double> ticksFor(double lo, double hi, int target) {
  std::vector<double> ticks;
  const double raw = (hi - lo) / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
  const double first = std::ceil(lo / step - 1e-9);
  for (int k = 0; k < 200; ++k) {
    const double v = (first + k) * step;
    if (v > hi + step * 1e-9) break;
    ticks.push_back(v);
  }
  return ticks;
}

}  // namespace

std::vector<double> niceTicks(double lo, double hi, int target) {
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return {};
  // A round step can leave a single tick inside the range: ask for finer ones until two fit.
  std::vector<double> ticks;
  for (int t = std::max(target, 2); t < std::max(target, 2) + 8; ++t) {
    ticks = ticksFor(lo, hi, t);
    if (ticks.size() >= 2) break;
  }
  return ticks;
}

std::string tickLabel(double value, double step) {
  if (std::abs(value) < step * 1e-6) value = 0;  // no "-0.00" from rounding
  char text[48];
  if (std::abs(value) >= 1e6 || step < 1e-5) {
    std::snprintf(text, sizeof text, "%.6g", value);
  } else {
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  return text;
}

const PlotRecord* lastPlot(const std::string& id) {
  auto it = records().find(id);
  return it == records().end() ? nullptr : &it->second;
}

void scatterPlot(const char* id, ImVec2 size, const PlotAxes& axes, std::span<const ScatterSeries> series) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  PlotRecord& record = records()[id];
  record = PlotRecord{};
  record.frame = ImGui::GetFrameCount();
  for (const ScatterSeries& s : series) record.series.push_back({s.label, s.count, 0});
  if (window->SkipItems) return;

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect frame(pos, pos + ImGui::CalcItemSize(size, 320.0f, 240.0f));
  ImGui::ItemSize(frame);
  if (!ImGui::ItemAdd(frame, window->GetID(id))) return;

  // Axis ranges.
  double xMin = axes.xMin, xMax = axes.xMax, yMin = axes.yMin, yMax = axes.yMax;
  if (axes.autoFit) {
    xMin = yMin = std::numeric_limits<double>::infinity();
    xMax = yMax = -std::numeric_limits<double>::infinity();
    for (const ScatterSeries& s : series) {
      for (std::size_t k = 0; k < s.count; ++k) {
        const std::size_t i = s.first + k * s.stride;
        const float x = s.x[i], y = s.y[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        xMin = std::min<double>(xMin, x);
        xMax = std::max<double>(xMax, x);
        yMin = std::min<double>(yMin, y);
        yMax = std::max<double>(yMax, y);
      }
    }
    fitRange(xMin, xMax);
    fitRange(yMin, yMax);
  }
  record.xMin = xMin;
  record.xMax = xMax;
  record.yMin = yMin;
  record.yMax = yMax;

  // Layout: title above, legend to the east, tick labels and axis labels below and to the west.
  const float font = ImGui::GetFontSize();
  const float pad = style.ItemSpacing.x;
  const std::string title = titleOf(id);
  const float top = frame.Min.y + (title.empty() ? pad : font + pad);
  const float bottom = frame.Max.y - (font + 4.0f + font + 4.0f);
  float legendWidth = 0;
  for (const ScatterSeries& s : series) legendWidth = std::max(legendWidth, ImGui::CalcTextSize(s.label).x);
  legendWidth = series.empty() ? 0 : legendWidth + font + 3 * pad;

  const int yTarget = std::max(2, static_cast<int>((bottom - top) / (font * 2.5f)));
  const std::vector<double> yTicks = niceTicks(yMin, yMax, yTarget);
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : yMax - yMin;
  std::vector<std::string> yLabels;
  float yLabelWidth = 0;
  for (double t : yTicks) {
    yLabels.push_back(tickLabel(t, yStep));
    yLabelWidth = std::max(yLabelWidth, ImGui::CalcTextSize(yLabels.back().c_str()).x);
  }
  const float left = frame.Min.x + 4.0f + font + 4.0f + yLabelWidth + 6.0f;
  // Room for half of the last x label between the plot and the legend.
  const float right = frame.Max.x - legendWidth - (series.empty() ? pad : pad + font);
  const Mapping map{ImRect(left, top, right, bottom), xMin, xMax, yMin, yMax};
  ImDrawList* dl = window->DrawList;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  if (!title.empty())
    dl->AddText(ImVec2(0.5f * (frame.Min.x + frame.Max.x - ImGui::CalcTextSize(title.c_str()).x), frame.Min.y), text, title.c_str());
  if (map.area.GetWidth() < 8 || map.area.GetHeight() < 8) return;

  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Text, 0.12f);
  dl->AddRectFilled(map.area.Min, map.area.Max, ImGui::GetColorU32(ImGuiCol_FrameBg, 0.6f));

  // Y axis: grid, ticks, labels right-aligned against the plot; in a low plot only every
  // k-th tick is labelled, so labels never overlap.
  const std::size_t yEvery = labelStride(yTicks, font * 1.1f, [&](double t) { return map.toScreen(xMin, t).y; });
  for (std::size_t k = 0; k < yTicks.size(); ++k) {
    const float y = std::round(map.toScreen(xMin, yTicks[k]).y);
    dl->AddLine(ImVec2(map.area.Min.x, y), ImVec2(map.area.Max.x, y), grid);
    dl->AddLine(ImVec2(map.area.Min.x - 4, y), ImVec2(map.area.Min.x, y), text);
    if (k % yEvery != 0) continue;
    const ImVec2 ts = ImGui::CalcTextSize(yLabels[k].c_str());
    dl->AddText(ImVec2(map.area.Min.x - 6 - ts.x, y - ts.y * 0.5f), text, yLabels[k].c_str());
  }
  // X axis: about one label per 7 characters of room.
  const int xTarget = std::max(2, static_cast<int>(map.area.GetWidth() / (font * 5.0f)));
  const std::vector<double> xTicks = niceTicks(xMin, xMax, xTarget);
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : xMax - xMin;
  float xLabelWidth = 0;
  for (double t : xTicks) xLabelWidth = std::max(xLabelWidth, ImGui::CalcTextSize(tickLabel(t, xStep).c_str()).x);
  const std::size_t xEvery = labelStride(xTicks, xLabelWidth + font * 0.5f, [&](double t) { return map.toScreen(t, yMin).x; });
  for (std::size_t k = 0; k < xTicks.size(); ++k) {
    const double t = xTicks[k];
    const float x = std::round(map.toScreen(t, yMin).x);
    dl->AddLine(ImVec2(x, map.area.Min.y), ImVec2(x, map.area.Max.y), grid);
    dl->AddLine(ImVec2(x, map.area.Max.y), ImVec2(x, map.area.Max.y + 4), text);
    if (k % xEvery != 0) continue;
    const std::string label = tickLabel(t, xStep);
    const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
    dl->AddText(ImVec2(x - ts.x * 0.5f, map.area.Max.y + 4), text, label.c_str());
  }
  // Axis titles.
  const ImVec2 xs = ImGui::CalcTextSize(axes.xLabel);
  dl->AddText(ImVec2(0.5f * (map.area.Min.x + map.area.Max.x - xs.x), map.area.Max.y + 4 + font + 4), text, axes.xLabel);
  addVerticalText(dl, ImVec2(frame.Min.x + 4 + font * 0.5f, 0.5f * (map.area.Min.y + map.area.Max.y)),
                  map.area.GetCenter(), axes.yLabel, text);

  // Points, clipped to the plot area.
  dl->PushClipRect(map.area.Min, map.area.Max, true);
  for (std::size_t k = 0; k < series.size(); ++k)
    record.series[k].drawn = drawSeries(dl, map, series[k], kPalette[k % kPalette.size()]);
  dl->PopClipRect();
  dl->AddRect(map.area.Min, map.area.Max, ImGui::GetColorU32(ImGuiCol_Border));

  // Legend, outside the plot on the east side.
  if (!series.empty()) {
    const ImVec2 lMin(frame.Max.x - legendWidth + pad, map.area.Min.y);
    const ImVec2 lMax(frame.Max.x, lMin.y + pad + static_cast<float>(series.size()) * (font + 4.0f) + pad - 4.0f);
    dl->AddRectFilled(lMin, lMax, ImGui::GetColorU32(ImGuiCol_PopupBg));
    dl->AddRect(lMin, lMax, ImGui::GetColorU32(ImGuiCol_Border));
    const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const float y = lMin.y + pad + static_cast<float>(k) * (font + 4.0f);
      const ImVec2 centre(lMin.x + pad + font * 0.5f, y + font * 0.5f);
      const Shape& shape = shapeOf(series[k].marker);
      dl->PrimReserve((shape.count - 2) * 3, shape.count);
      drawMarkerAt(dl, centre, shape, kPalette[k % kPalette.size()], uv);
      dl->AddText(ImVec2(lMin.x + 2 * pad + font, y), text, series[k].label);
    }
  }

  // Where the mouse points, in data units.
  if (ImGui::IsItemHovered() && map.area.Contains(ImGui::GetIO().MousePos)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const double mx = xMin + (mouse.x - map.area.Min.x) / map.area.GetWidth() * (xMax - xMin);
    const double my = yMin + (map.area.Max.y - mouse.y) / map.area.GetHeight() * (yMax - yMin);
    const std::string where = tickLabel(mx, xStep / 100) + ", " + tickLabel(my, yStep / 100);
    const ImVec2 ws = ImGui::CalcTextSize(where.c_str());
    dl->AddText(ImVec2(map.area.Max.x - ws.x - 4, map.area.Min.y + 2), text, where.c_str());
  }
}

}  // namespace tessavar
