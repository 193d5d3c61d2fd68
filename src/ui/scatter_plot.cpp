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
    IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255),  IM_COL32(85, 168, 104, 255),
    IM_COL32(196, 78, 82, 255),  IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255)};
constexpr ImU32 kIdentityColour = IM_COL32(200, 200, 200, 160);
ImU32 colourOf(const ScatterSeries& s, std::size_t k) {
  return s.colour != 0 ? s.colour : kPalette[k % kPalette.size()];
}

// The outline is centred on the marker's edge, so it adds half its width to the shape.
constexpr float kMarkerExtent = kMarkerSize + 0.5f * kMarkerWeight;
constexpr float kHollowExtent = kHollowMarkerSize + 0.5f * kMarkerWeight;
// Points per draw-list reservation: 8 vertices each stays below 16-bit index limits.
constexpr std::size_t kChunk = 4096;
constexpr float kZoomStep = 0.8f;  // range factor per wheel notch

std::unordered_map<std::string, PlotRecord>& records() {
  static std::unordered_map<std::string, PlotRecord> map;
  return map;
}

// What the user did to a plot, kept from frame to frame. Limits are in axis units (log10 of the
// value on a logarithmic axis).
struct PlotView {
  bool user = false;  // zoomed or panned: the limits below hold until a double click
  bool logY = false;  // the axis kind the limits were taken on
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  ImRect area;  // the plot area of the latest frame
};
std::unordered_map<std::string, PlotView>& views() {
  static std::unordered_map<std::string, PlotView> map;
  return map;
}

struct Mapping {
  ImRect area;
  double xMin, xMax, yMin, yMax;  // axis units
  bool logY;
  ImVec2 toScreen(double x, double axisY) const {
    const double fx = (x - xMin) / (xMax - xMin);
    const double fy = (axisY - yMin) / (yMax - yMin);
    return ImVec2(area.Min.x + static_cast<float>(fx) * area.GetWidth(),
                  area.Max.y - static_cast<float>(fy) * area.GetHeight());
  }
  // A value on the y axis in axis units; false when the axis cannot show it.
  bool axisY(float y, double& out) const {
    if (!std::isfinite(y) || (logY && y <= 0.0f)) return false;
    out = logY ? std::log10(static_cast<double>(y)) : static_cast<double>(y);
    return true;
  }
};

// Marker shapes as offsets from the centre, drawn as a fan or an outline.
struct Shape {
  std::array<ImVec2, 8> points;
  int count;
};
Shape makeShape(Marker marker, float extent) {
  Shape s{};
  if (marker == Marker::Circle) {
    s.count = 8;
    for (int k = 0; k < 8; ++k) {
      const float a = static_cast<float>(k) * IM_PI / 4.0f;
      s.points[static_cast<std::size_t>(k)] = ImVec2(extent * std::cos(a), extent * std::sin(a));
    }
  } else {
    s.count = 4;
    s.points[0] = ImVec2(-extent, -extent);
    s.points[1] = ImVec2(extent, -extent);
    s.points[2] = ImVec2(extent, extent);
    s.points[3] = ImVec2(-extent, extent);
  }
  return s;
}
const Shape& shapeOf(Marker marker, bool hollow) {
  static const Shape shapes[2][2] = {
      {makeShape(Marker::Circle, kMarkerExtent),
       makeShape(Marker::Circle, kHollowExtent - 0.5f * kMarkerWeight)},
      {makeShape(Marker::Square, kMarkerExtent),
       makeShape(Marker::Square, kHollowExtent - 0.5f * kMarkerWeight)}};
  return shapes[marker == Marker::Circle ? 0 : 1][hollow ? 1 : 0];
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

void drawOutlineAt(ImDrawList* dl, ImVec2 c, const Shape& shape, ImU32 colour) {
  ImVec2 points[8];
  for (int k = 0; k < shape.count; ++k) points[k] = c + shape.points[static_cast<std::size_t>(k)];
  dl->AddPolyline(points, shape.count, colour, ImDrawFlags_Closed, kMarkerWeight);
}

// The point nearest the pointer among those drawn.
struct Nearest {
  ImVec2 mouse;
  bool active = false;
  float best = kHoverRadius * kHoverRadius;
  PlotHover hover;
  ImVec2 at;
  void offer(ImVec2 c, int series, std::size_t index) {
    if (!active) return;
    const float d = ImLengthSqr(c - mouse);
    if (d > best) return;
    best = d;
    hover = {series, index};
    at = c;
  }
};

// Draws the series' points that fall inside the plot area; returns how many.
std::size_t drawSeries(ImDrawList* dl, const Mapping& m, const ScatterSeries& s, int seriesIndex,
                       ImU32 colour, Nearest& nearest) {
  const ImRect bounds(m.area.Min - ImVec2(kHollowExtent, kHollowExtent),
                      m.area.Max + ImVec2(kHollowExtent, kHollowExtent));
  if (s.line) {
    // Joined in order; a point the axes cannot show breaks the line.
    for (std::size_t k = 0; k < s.count; ++k) {
      const std::size_t i = s.first + k * s.stride;
      double y = 0;
      if (!std::isfinite(s.x[i]) || !m.axisY(s.y[i], y)) {
        dl->PathStroke(colour, 0, 1.5f);
        continue;
      }
      dl->PathLineTo(m.toScreen(s.x[i], y));
    }
    dl->PathStroke(colour, 0, 1.5f);
  }
  const Shape& shape = shapeOf(s.marker, s.hollow);
  const int vtxPer = shape.count;
  const int idxPer = (shape.count - 2) * 3;
  const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
  std::size_t drawn = 0;
  for (std::size_t done = 0; done < s.count; done += kChunk) {
    const std::size_t n = std::min(kChunk, s.count - done);
    if (!s.hollow) dl->PrimReserve(static_cast<int>(n) * idxPer, static_cast<int>(n) * vtxPer);
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = s.first + (done + k) * s.stride;
      double y = 0;
      if (!std::isfinite(s.x[i]) || !m.axisY(s.y[i], y)) continue;
      const ImVec2 c = m.toScreen(s.x[i], y);
      if (!bounds.Contains(c)) continue;
      if (s.hollow)
        drawOutlineAt(dl, c, shape, colour);
      else
        drawMarkerAt(dl, c, shape, colour, uv);
      nearest.offer(c, seriesIndex, i);
      ++used;
    }
    if (!s.hollow)
      dl->PrimUnreserve(static_cast<int>(n - used) * idxPer, static_cast<int>(n - used) * vtxPer);
    drawn += used;
  }
  return drawn;
}

// Text turned a quarter turn anticlockwise, centred on `centre`. The glyphs are laid out
// upright around `layoutCentre` (inside the clip rectangle, so none is culled) and then moved.
void addVerticalText(ImDrawList* dl, ImVec2 centre, ImVec2 layoutCentre, const char* text,
                     ImU32 colour) {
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

// The limits auto-fit gives the series, in axis units.
void fitToSeries(std::span<const ScatterSeries> series, bool logY, double& xMin, double& xMax,
                 double& yMin, double& yMax) {
  const Mapping probe{ImRect(), 0, 1, 0, 1, logY};
  xMin = yMin = std::numeric_limits<double>::infinity();
  xMax = yMax = -std::numeric_limits<double>::infinity();
  for (const ScatterSeries& s : series) {
    for (std::size_t k = 0; k < s.count; ++k) {
      const std::size_t i = s.first + k * s.stride;
      double y = 0;
      if (!std::isfinite(s.x[i]) || !probe.axisY(s.y[i], y)) continue;
      xMin = std::min<double>(xMin, s.x[i]);
      xMax = std::max<double>(xMax, s.x[i]);
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
    }
  }
  fitRange(xMin, xMax);
  fitRange(yMin, yMax);
}

// Mouse wheel: zoom about the pointer; drag: pan; double click: back to following the data.
void handleInput(PlotView& view, bool hovered, bool held, const ImRect& area) {
  const ImGuiIO& io = ImGui::GetIO();
  if (area.GetWidth() < 1.0f || area.GetHeight() < 1.0f) return;
  const double xSpan = view.xMax - view.xMin, ySpan = view.yMax - view.yMin;
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    view.user = false;
    return;
  }
  // Past the drag threshold only, so that a click does not nudge the plot off its fit.
  if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
      (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) && ImGui::IsMousePosValid()) {
    const double dx = -io.MouseDelta.x / area.GetWidth() * xSpan;
    const double dy = io.MouseDelta.y / area.GetHeight() * ySpan;
    view.xMin += dx;
    view.xMax += dx;
    view.yMin += dy;
    view.yMax += dy;
    view.user = true;
  }
  if (hovered && io.MouseWheel != 0.0f && area.Contains(io.MousePos)) {
    const double scale = std::pow(kZoomStep, static_cast<double>(io.MouseWheel));
    const double mx = view.xMin + (io.MousePos.x - area.Min.x) / area.GetWidth() * xSpan;
    const double my = view.yMin + (area.Max.y - io.MousePos.y) / area.GetHeight() * ySpan;
    const double nxMin = mx - (mx - view.xMin) * scale, nxMax = mx + (view.xMax - mx) * scale;
    const double nyMin = my - (my - view.yMin) * scale, nyMax = my + (view.yMax - my) * scale;
    // Not beyond what a double can tell apart, nor wider than any data could need.
    if (nxMax - nxMin > 1e-12 * std::max(1.0, std::abs(mx)) &&
        nyMax - nyMin > 1e-12 * std::max(1.0, std::abs(my)) && nxMax - nxMin < 1e30 &&
        nyMax - nyMin < 1e30) {
      view.xMin = nxMin;
      view.xMax = nxMax;
      view.yMin = nyMin;
      view.yMax = nyMax;
      view.user = true;
    }
  }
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

std::vector<double> logTicks(double lo, double hi, int target) {
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || hi - lo > 600) return {};
  std::vector<double> ticks;
  const int first = static_cast<int>(std::ceil(lo - 1e-9)),
            last = static_cast<int>(std::floor(hi + 1e-9));
  if (last - first >= 1) {
    // Every k-th decade, so that about `target` of them show.
    const int every = std::max(1, (last - first + 1 + target - 1) / std::max(target, 1));
    for (int k = first; k <= last; ++k)
      if ((k - first) % every == 0) ticks.push_back(std::pow(10.0, k));
    return ticks;
  }
  for (double v : niceTicks(std::pow(10.0, lo), std::pow(10.0, hi), target))
    if (v > 0) ticks.push_back(v);
  return ticks;
}

std::string logTickLabel(double value) {
  char text[32];
  const double exponent = std::log10(value);
  if (std::abs(exponent - std::round(exponent)) < 1e-9 && (exponent < -3.5 || exponent > 4.5))
    std::snprintf(text, sizeof text, "1e%d", static_cast<int>(std::round(exponent)));
  else
    std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

const PlotRecord* lastPlot(const std::string& id) {
  auto it = records().find(id);
  return it == records().end() ? nullptr : &it->second;
}

void resetPlotViews() { views().clear(); }

PlotHover scatterPlot(const char* id, ImVec2 size, const PlotAxes& axes,
                      std::span<const ScatterSeries> series) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  PlotRecord& record = records()[id];
  record = PlotRecord{};
  record.frame = ImGui::GetFrameCount();
  record.logY = axes.logY;
  record.identityLine = axes.identityLine;
  for (const ScatterSeries& s : series)
    record.series.push_back({s.label, s.count, 0, s.hollow, s.line});
  if (window->SkipItems) return {};

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect frame(pos, pos + ImGui::CalcItemSize(size, 320.0f, 240.0f));
  ImGui::ItemSize(frame);
  const ImGuiID itemId = window->GetID(id);
  if (!ImGui::ItemAdd(frame, itemId)) return {};
  bool hovered = false, held = false;
  ImGui::ButtonBehavior(frame, itemId, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  if (hovered) ImGui::SetItemUsingMouseWheel();

  // Axis ranges: the user's zoom and pan (taken on last frame's plot area), else the data or
  // the given limits. A switch between linear and logarithmic y starts afresh.
  PlotView& view = views()[id];
  if (view.logY != axes.logY) view = PlotView{false, axes.logY};
  handleInput(view, hovered, held, view.area);
  double xMin = axes.xMin, xMax = axes.xMax, yMin = axes.yMin, yMax = axes.yMax;
  if (axes.logY && !axes.autoFit) {
    yMin = std::log10(std::max(yMin, 1e-30));
    yMax = std::log10(std::max(yMax, 1e-29));
  }
  if (view.user) {
    xMin = view.xMin, xMax = view.xMax, yMin = view.yMin, yMax = view.yMax;
  } else if (axes.autoFit) {
    fitToSeries(series, axes.logY, xMin, xMax, yMin, yMax);
  }
  view.xMin = xMin, view.xMax = xMax, view.yMin = yMin, view.yMax = yMax;
  record.fitted = !view.user;
  record.xMin = xMin;
  record.xMax = xMax;
  record.yMin = axes.logY ? std::pow(10.0, yMin) : yMin;
  record.yMax = axes.logY ? std::pow(10.0, yMax) : yMax;

  // Layout: title above, legend to the east, tick labels and axis labels below and to the west.
  const float font = ImGui::GetFontSize();
  const float pad = style.ItemSpacing.x;
  // A low plot gives its title (the pane's tab names it too) and then the x axis title to the
  // points.
  const std::string title = frame.GetHeight() >= 12 * font ? titleOf(id) : std::string();
  const bool xTitle = frame.GetHeight() >= 8 * font;
  const float top = frame.Min.y + (title.empty() ? pad : font + pad);
  const float bottom = frame.Max.y - (font + 4.0f) - (xTitle ? font + 4.0f : 0.0f);
  const std::size_t legendRows = series.size() + (axes.identityLine ? 1 : 0);
  float legendWidth = axes.identityLine ? ImGui::CalcTextSize("y = x").x : 0.0f;
  for (const ScatterSeries& s : series)
    legendWidth = std::max(legendWidth, ImGui::CalcTextSize(s.label).x);
  legendWidth = legendRows == 0 ? 0 : legendWidth + font + 3 * pad;

  const int yTarget = std::max(2, static_cast<int>((bottom - top) / (font * 2.5f)));
  const std::vector<double> yTicks =
      axes.logY ? logTicks(yMin, yMax, yTarget) : niceTicks(yMin, yMax, yTarget);
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : yMax - yMin;
  std::vector<std::string> yLabels;
  float yLabelWidth = 0;
  for (double t : yTicks) {
    yLabels.push_back(axes.logY ? logTickLabel(t) : tickLabel(t, yStep));
    yLabelWidth = std::max(yLabelWidth, ImGui::CalcTextSize(yLabels.back().c_str()).x);
  }
  const float left = frame.Min.x + 4.0f + font + 4.0f + yLabelWidth + 6.0f;
  // Room for half of the last x label between the plot and the legend.
  const float right = frame.Max.x - legendWidth - (legendRows == 0 ? pad : pad + font);
  const Mapping map{ImRect(left, top, right, bottom), xMin, xMax, yMin, yMax, axes.logY};
  view.area = map.area;
  record.areaMin = map.area.Min;
  record.areaMax = map.area.Max;
  ImDrawList* dl = window->DrawList;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  if (!title.empty())
    dl->AddText(ImVec2(0.5f * (frame.Min.x + frame.Max.x - ImGui::CalcTextSize(title.c_str()).x),
                       frame.Min.y),
                text, title.c_str());
  if (map.area.GetWidth() < 8 || map.area.GetHeight() < 8) return {};

  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Text, 0.12f);
  dl->AddRectFilled(map.area.Min, map.area.Max, ImGui::GetColorU32(ImGuiCol_FrameBg, 0.6f));

  // Y axis: grid, ticks, labels right-aligned against the plot; in a low plot only every
  // k-th tick is labelled, so labels never overlap.
  auto yPixel = [&](double t) { return map.toScreen(xMin, axes.logY ? std::log10(t) : t).y; };
  const std::size_t yEvery = labelStride(yTicks, font * 1.1f, yPixel);
  for (std::size_t k = 0; k < yTicks.size(); ++k) {
    const float y = std::round(yPixel(yTicks[k]));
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
  for (double t : xTicks)
    xLabelWidth = std::max(xLabelWidth, ImGui::CalcTextSize(tickLabel(t, xStep).c_str()).x);
  const std::size_t xEvery = labelStride(xTicks, xLabelWidth + font * 0.5f,
                                         [&](double t) { return map.toScreen(t, yMin).x; });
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
  if (xTitle)
    dl->AddText(
        ImVec2(0.5f * (map.area.Min.x + map.area.Max.x - xs.x), map.area.Max.y + 4 + font + 4),
        text, axes.xLabel);
  addVerticalText(dl,
                  ImVec2(frame.Min.x + 4 + font * 0.5f, 0.5f * (map.area.Min.y + map.area.Max.y)),
                  map.area.GetCenter(), axes.yLabel, text);

  // Points, clipped to the plot area; the identity line under them.
  Nearest nearest;
  nearest.mouse = ImGui::GetIO().MousePos;
  nearest.active = hovered && map.area.Contains(nearest.mouse);
  dl->PushClipRect(map.area.Min, map.area.Max, true);
  if (axes.identityLine && !axes.logY) {
    const double lo = std::min(xMin, yMin), hi = std::max(xMax, yMax);
    dl->AddLine(map.toScreen(lo, lo), map.toScreen(hi, hi), kIdentityColour, 1.5f);
  }
  for (std::size_t k = 0; k < series.size(); ++k)
    record.series[k].drawn =
        drawSeries(dl, map, series[k], static_cast<int>(k), colourOf(series[k], k), nearest);
  if (nearest.hover.series >= 0) dl->AddCircle(nearest.at, kHoverRadius, text, 12, 1.5f);
  dl->PopClipRect();
  dl->AddRect(map.area.Min, map.area.Max, ImGui::GetColorU32(ImGuiCol_Border));
  record.hover = nearest.hover;

  // Legend, outside the plot on the east side.
  if (legendRows > 0) {
    const ImVec2 lMin(frame.Max.x - legendWidth + pad, map.area.Min.y);
    const ImVec2 lMax(frame.Max.x,
                      lMin.y + pad + static_cast<float>(legendRows) * (font + 4.0f) + pad - 4.0f);
    dl->AddRectFilled(lMin, lMax, ImGui::GetColorU32(ImGuiCol_PopupBg));
    dl->AddRect(lMin, lMax, ImGui::GetColorU32(ImGuiCol_Border));
    const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
    for (std::size_t k = 0; k < legendRows; ++k) {
      const float y = lMin.y + pad + static_cast<float>(k) * (font + 4.0f);
      const ImVec2 centre(lMin.x + pad + font * 0.5f, y + font * 0.5f);
      if (k == series.size()) {  // the identity line
        dl->AddLine(centre - ImVec2(font * 0.4f, -font * 0.4f),
                    centre + ImVec2(font * 0.4f, -font * 0.4f), kIdentityColour, 1.5f);
        dl->AddText(ImVec2(lMin.x + 2 * pad + font, y), text, "y = x");
        continue;
      }
      const ImU32 colour = colourOf(series[k], k);
      if (series[k].line)
        dl->AddLine(centre - ImVec2(font * 0.45f, 0), centre + ImVec2(font * 0.45f, 0), colour,
                    1.5f);
      const Shape& shape = shapeOf(series[k].marker, series[k].hollow);
      if (series[k].hollow) {
        drawOutlineAt(dl, centre, shape, colour);
      } else {
        dl->PrimReserve((shape.count - 2) * 3, shape.count);
        drawMarkerAt(dl, centre, shape, colour, uv);
      }
      dl->AddText(ImVec2(lMin.x + 2 * pad + font, y), text, series[k].label);
    }
  }

  // Where the mouse points, in data units.
  if (hovered && map.area.Contains(ImGui::GetIO().MousePos)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const double mx = xMin + (mouse.x - map.area.Min.x) / map.area.GetWidth() * (xMax - xMin);
    const double my = yMin + (map.area.Max.y - mouse.y) / map.area.GetHeight() * (yMax - yMin);
    const std::string where =
        tickLabel(mx, xStep / 100) + ", " +
        (axes.logY ? logTickLabel(std::pow(10.0, my)) : tickLabel(my, yStep / 100));
    const ImVec2 ws = ImGui::CalcTextSize(where.c_str());
    dl->AddText(ImVec2(map.area.Max.x - ws.x - 4, map.area.Min.y + 2), text, where.c_str());
  }
  return nearest.hover;
}

}  // namespace tessavar
