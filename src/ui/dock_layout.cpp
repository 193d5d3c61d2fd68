/*
 * Keeps a tree of split nodes and leaf nodes in a flat vector, draws it as resizable panes of
 * tabbed views, and saves it in ImGui's ini file. Index 0 is the root, and a split's two children
 * are always added next to each other, so the second child is first + 1. Drawing recurses from the
 * root, divides each rectangle by the node's ratio and leaves a grip strip between the halves;
 * dragging a grip or switching tabs marks the ini settings dirty. The settings handler collects
 * the lines of the layout entry while the file is read and rebuilds the tree only once reading
 * ends, keeping the current layout when those lines do not form a valid tree.
 */
#include "ui/dock_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// These are the view names accepted from the layout file; views the file leaves out are appended
// in this order.
constexpr std::array<const char*, 8> kViewNames = {"Data",  "Code",     "Last 5",     "Boost",
                                                   "Model", "Best Fit", "Statistics", "Status"};
constexpr const char* kHandlerName = "TessavarDock";
constexpr const char* kEntryName = "Layout";
// Ratios stay between 2 % and 98 % so neither half vanishes; clampRatio turns a non-finite ratio
// into 0.5.
constexpr float kMinRatio = 0.02f;
constexpr float kMaxRatio = 0.98f;

float clampRatio(float r) { return std::isfinite(r) ? std::clamp(r, kMinRatio, kMaxRatio) : 0.5f; }

// Layout-file lines of the entry being read; applied once the whole file is read.
std::vector<std::string>& readLines() {
  // The storage is static because the separate handler callbacks share it between the read and the
  // apply step.
  static std::vector<std::string> lines;
  return lines;
}

// Splits "Key=value,Key=value" (values may hold spaces; none holds a comma).
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // Using <= makes the part after the last comma count too. Example:
  // "Node=3,Parent=1,Split=Y,Ratio=0.4000" yields four keys. Parts without '=' are skipped, and a
  // repeated key keeps its last value.
  while (start <= line.size()) {
    std::size_t end = line.find(',', start);
    if (end == std::string::npos) end = line.size();
    const std::string part = line.substr(start, end - start);
    const std::size_t eq = part.find('=');
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

bool parseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number from -1 to 1000; -1 is the root's parent. Trailing characters
  // or overflow make the parse fail.
  if (*end != '\0' || v < -1 || v > 1000) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

DockLayout& DockLayout::main() {
  static DockLayout layout;
  return layout;
}

std::span<const char* const> dockViewNames() { return kViewNames; }

// push_back may reallocate, so a Node reference taken before this call is no longer valid; split
// looks its node up again afterwards for that reason.
int DockLayout::addNode(int parent) {
  Node n;
  n.parent = parent;
  nodes.push_back(std::move(n));
  return static_cast<int>(nodes.size()) - 1;
}

// Returns the first child's index; the second child is that index + 1.
int DockLayout::split(int index, Axis axis, float ratio) {
  const int a = addNode(index);
  const int b = addNode(index);
  Node& n = node(index);
  n.axis = axis;
  n.ratio = ratio;
  n.first = a;
  n.second = b;
  return a;
}

// Traced: root 0 splits into 1 (upper 90 %) and 2 (empty). Node 1 splits into 3 (top 40 %) and 4,
// and node 4 splits into 5 and 6. The views go into leaves 3, 5 and 6.
void DockLayout::buildDefault() {
  nodes.clear();
  const int root = addNode(-1);
  // Upper 90 % for the views, the lower 10 % stays empty (the status bar lies over it).
  const int upper = split(root, Axis::Y, 0.9f);
  const int top = split(upper, Axis::Y, 0.4f);  // node A above, the rest below
  const int rest = top + 1;
  const int middle = split(rest, Axis::Y, 0.6f);  // node C above node D
  node(top).tabs = {"Data", "Code", "Last 5", "Boost", "Model"};
  node(middle).tabs = {"Best Fit", "Statistics"};
  node(middle + 1).tabs = {"Status"};
  for (Node& n : nodes) {
    // Setting pendingSelection as well makes the first draw open that tab.
    if (n.isLeaf() && !n.tabs.empty()) n.selected = n.pendingSelection = n.tabs.front();
  }
}

// Only records a request, which drawLeaf applies on its next draw; returns false when no pane
// holds the view.
bool DockLayout::selectView(std::string_view name) {
  for (Node& n : nodes) {
    if (std::find(n.tabs.begin(), n.tabs.end(), name) != n.tabs.end()) {
      n.pendingSelection = std::string(name);
      return true;
    }
  }
  return false;
}

// Returns the tab in front of the pane that holds `name`, or empty when no pane holds it.
std::string DockLayout::frontView(std::string_view name) const {
  for (const Node& n : nodes)
    if (std::find(n.tabs.begin(), n.tabs.end(), name) != n.tabs.end()) return n.selected;
  return {};
}

void DockLayout::splitRect(const Node& n, const ImRect& rect, ImRect& a, ImRect& b, ImRect& grip) {
  const int axis = n.axis == Axis::X ? 0 : 1;
  const float extent = rect.Max[axis] - rect.Min[axis];
  // The first half gets floor(ratio × usable), the grip follows, and the second half takes the
  // rest. When the extent is smaller than the grip, the first half is empty and the grip is cut at
  // the rectangle's end.
  const float usable = std::max(0.0f, extent - kSplitterThickness);
  const float firstSize = std::floor(usable * n.ratio);
  a = b = grip = rect;
  a.Max[axis] = rect.Min[axis] + firstSize;
  grip.Min[axis] = a.Max[axis];
  grip.Max[axis] = std::min(rect.Max[axis], grip.Min[axis] + kSplitterThickness);
  b.Min[axis] = grip.Max[axis];
}

// Leaves are added depth first, the first child before the second.
void DockLayout::layoutNode(int index, const ImRect& rect, std::vector<Pane>& out) const {
  const Node& n = nodes[static_cast<std::size_t>(index)];
  if (n.isLeaf()) {
    out.push_back({index, rect});
    return;
  }
  ImRect a, b, grip;
  splitRect(n, rect, a, b, grip);
  layoutNode(n.first, a, out);
  layoutNode(n.second, b, out);
}

std::vector<DockLayout::Pane> DockLayout::panes(const ImRect& area) const {
  std::vector<Pane> out;
  if (!nodes.empty()) layoutNode(0, area, out);
  return out;
}

void DockLayout::draw(const ImRect& area, std::span<const DockView> views) {
  if (!nodes.empty()) drawNode(0, area, views);
}

void DockLayout::drawNode(int index, const ImRect& rect, std::span<const DockView> views) {
  if (node(index).isLeaf()) {
    drawLeaf(index, rect, views);
    return;
  }
  ImRect a, b, grip;
  splitRect(node(index), rect, a, b, grip);
  const int first = node(index).first, second = node(index).second;
  drawNode(first, a, views);
  drawNode(second, b, views);

  // The gap between the two halves is the grip that moves the split.
  const int axis = node(index).axis == Axis::X ? 0 : 1;
  const ImVec2 gripSize = grip.GetSize();
  // No grip is drawn for a squeezed split, so a zero-sized button is never submitted.
  if (gripSize.x < 1.0f || gripSize.y < 1.0f) return;
  ImGui::SetCursorScreenPos(grip.Min);
  // The node index keeps the "##split" IDs of different grips apart.
  ImGui::PushID(index);
  ImGui::InvisibleButton("##split", gripSize);
  ImGui::PopID();
  const bool active = ImGui::IsItemActive();
  if (ImGui::IsItemHovered() || active)
    ImGui::SetMouseCursor(axis == 0 ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  const float extent = rect.Max[axis] - rect.Min[axis] - kSplitterThickness;
  // Records the first half's size when the drag starts; each later frame adds the total drag delta
  // to it.
  if (ImGui::IsItemActivated()) dragStartSize = extent * node(index).ratio;
  // Measured from where the drag began, so a frame without a fresh mouse position loses
  // nothing; the release frame counts too (some X servers report no motion while dragging).
  if ((active || ImGui::IsItemDeactivated()) && extent > 2 * kMinPane && ImGui::IsMousePosValid()) {
    const float firstSize = dragStartSize + ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f)[axis];
    const float ratio = clampRatio(std::clamp(firstSize, kMinPane, extent - kMinPane) / extent);
    // Marks the settings dirty only on a real change, so the ini file is not rewritten every frame
    // of a drag that stays still.
    if (ratio != node(index).ratio) {
      node(index).ratio = ratio;
      ImGui::MarkIniSettingsDirty();
    }
  }
  const ImU32 colour = ImGui::GetColorU32(active                   ? ImGuiCol_SeparatorActive
                                          : ImGui::IsItemHovered() ? ImGuiCol_SeparatorHovered
                                                                   : ImGuiCol_Separator);
  // The grip is painted only while it is hovered or dragged; otherwise the gap shows the
  // background.
  if (active || ImGui::IsItemHovered()) ImGui::GetWindowDrawList()->AddRectFilled(grip.Min, grip.Max, colour);
}

void DockLayout::drawLeaf(int index, const ImRect& rect, std::span<const DockView> views) {
  Node& n = node(index);
  const ImVec2 size = rect.GetSize();
  // A zero size would mean "fill the rest" to BeginChild: skip panes squeezed to nothing.
  if (n.tabs.empty() || size.x < 1.0f || size.y < 1.0f) return;

  // A name with no matching view still gets an empty child window.
  auto findView = [&](const std::string& name) -> const DockView* {
    for (const DockView& v : views)
      if (name == v.name) return &v;
    return nullptr;
  };
  auto drawView = [&](const std::string& name) {
    const DockView* view = findView(name);
    // AlwaysUseWindowPadding gives the view the normal window padding inside the child.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().WindowPadding);
    ImGui::BeginChild(name.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    if (view) view->draw();
    ImGui::EndChild();
  };

  ImGui::SetCursorScreenPos(rect.Min);
  // The pane uses the window background colour; the colour is popped once BeginChild has read it.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
  ImGui::PushID(index);
  ImGui::BeginChild("##pane", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  // A pane with one view has no tab bar, and that view is always its selection.
  if (n.tabs.size() == 1) {
    n.selected = n.tabs.front();
    n.pendingSelection.clear();
    drawView(n.selected);
  } else if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
    std::string front;
    for (const std::string& tab : n.tabs) {
      // SetSelected is forced on every frame while a selection is pending.
      const ImGuiTabItemFlags flags = tab == n.pendingSelection ? ImGuiTabItemFlags_SetSelected : 0;
      const bool open = ImGui::BeginTabItem(tab.c_str(), nullptr, flags);
      // The probe name is "tab/<view>", for example "tab/Data".
      probeLastItem("tab/" + tab);
      if (open) {
        front = tab;
        drawView(tab);
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
    if (!front.empty()) {
      // While a request is pending, the old front tab is not taken as the selection. Once the
      // requested tab shows, the request is cleared, and later user clicks update `selected`.
      if (front == n.pendingSelection) n.pendingSelection.clear();
      if (front != n.selected && n.pendingSelection.empty()) {
        n.selected = front;
        ImGui::MarkIniSettingsDirty();
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
}

// Example lines: "Node=0,Parent=-1,Split=Y,Ratio=0.9000" and "Node=3,Parent=1,Tabs=Data|Code|Last
// 5|Boost|Model,Selected=Data".
void DockLayout::writeLines(ImGuiTextBuffer& out) const {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!n.isLeaf()) {
      out.appendf("Node=%d,Parent=%d,Split=%c,Ratio=%.4f\n", static_cast<int>(i), n.parent,
                  n.axis == Axis::X ? 'X' : 'Y', n.ratio);
      continue;
    }
    std::string tabs;
    for (const std::string& t : n.tabs) tabs += (tabs.empty() ? "" : "|") + t;
    out.appendf("Node=%d,Parent=%d,Tabs=%s,Selected=%s\n", static_cast<int>(i), n.parent,
                tabs.c_str(), n.selected.c_str());
  }
}

// Builds into a separate layout and replaces nodes only at the end, so any failure leaves the
// current layout as it was.
bool DockLayout::fromLines(const std::vector<std::string>& lines, std::span<const char* const> knownViews) {
  struct Parsed {
    int parent = -1;
    bool isSplit = false;
    Axis axis = Axis::Y;
    float ratio = 0.5f;
    std::vector<std::string> tabs;
    std::string selected;
    std::vector<int> children;
  };
  std::map<int, Parsed> parsed;
  int root = -1;
  for (const std::string& line : lines) {
    auto f = fields(line);
    int id = 0, parent = 0;
    // A line is rejected when its Node or Parent is missing or not a number, when its id is
    // negative, or when its id has already appeared.
    if (!parseInt(f["Node"], id) || id < 0 || !parseInt(f["Parent"], parent) || parsed.count(id)) return false;
    Parsed p;
    p.parent = parent;
    // A line with Split is a split node; any other line is a leaf, even when it has no Tabs.
    if (f.count("Split")) {
      const std::string& axis = f["Split"];
      if (axis != "X" && axis != "Y") return false;
      p.isSplit = true;
      p.axis = axis == "X" ? Axis::X : Axis::Y;
      char* end = nullptr;
      p.ratio = std::strtof(f["Ratio"].c_str(), &end);
      if (f["Ratio"].empty() || *end != '\0' || !std::isfinite(p.ratio)) return false;
      p.ratio = clampRatio(p.ratio);
    } else {
      const std::string& tabs = f["Tabs"];
      std::size_t start = 0;
      // Empty names between pipes are dropped.
      while (start < tabs.size()) {
        std::size_t end = tabs.find('|', start);
        if (end == std::string::npos) end = tabs.size();
        if (end > start) p.tabs.push_back(tabs.substr(start, end - start));
        start = end + 1;
      }
      p.selected = f["Selected"];
    }
    // Exactly one line may have a negative parent.
    if (parent < 0) {
      if (root >= 0) return false;
      root = id;
    }
    parsed[id] = std::move(p);
  }
  if (root < 0) return false;
  for (const auto& [id, p] : parsed) {
    if (p.parent < 0) continue;
    auto it = parsed.find(p.parent);
    // Every parent must exist and be a split node.
    if (it == parsed.end() || !it->second.isSplit) return false;
    it->second.children.push_back(id);  // map order: ids ascending, the first child first
  }

  // Rebuild from the root; every node is reached at most once, so cycles cannot loop.
  DockLayout built;
  // A view named twice keeps only its first place, and unknown names are dropped.
  std::vector<std::string> seen;
  bool ok = true;
  // A split must have exactly two children, taken in ascending id order. Nodes not reachable from
  // the root are simply left out.
  std::function<void(int, int)> copy = [&](int id, int into) {
    Parsed& p = parsed[id];
    if (p.isSplit) {
      if (p.children.size() != 2) {
        ok = false;
        return;
      }
      const int a = built.split(into, p.axis, p.ratio);
      copy(p.children[0], a);
      if (ok) copy(p.children[1], a + 1);
      return;
    }
    Node& leaf = built.node(into);
    for (const std::string& t : p.tabs) {
      const bool known = std::find_if(knownViews.begin(), knownViews.end(),
                                      [&](const char* k) { return t == k; }) != knownViews.end();
      if (known && std::find(seen.begin(), seen.end(), t) == seen.end()) {
        leaf.tabs.push_back(t);
        seen.push_back(t);
      }
    }
    // The saved selection is kept only when that tab survived in this leaf.
    if (std::find(leaf.tabs.begin(), leaf.tabs.end(), p.selected) != leaf.tabs.end()) leaf.selected = p.selected;
  };
  built.addNode(-1);
  copy(root, 0);
  // The load fails when no known view was placed anywhere.
  if (!ok || seen.empty()) return false;

  // Views the file does not name join the first pane that holds views.
  auto firstFilled = std::find_if(built.nodes.begin(), built.nodes.end(),
                                  [](const Node& n) { return n.isLeaf() && !n.tabs.empty(); });
  // Because seen is not empty, some leaf holds tabs, so firstFilled points at a real node.
  for (const char* v : knownViews)
    if (std::find(seen.begin(), seen.end(), v) == seen.end()) firstFilled->tabs.push_back(v);
  for (Node& n : built.nodes) {
    if (!n.isLeaf() || n.tabs.empty()) continue;
    if (n.selected.empty()) n.selected = n.tabs.front();
    // A pending selection makes the first draw bring the saved tab to the front.
    n.pendingSelection = n.selected;
  }
  // Only the nodes are replaced; the drag state stays as it was.
  nodes = std::move(built.nodes);
  return true;
}

void installDockLayoutSettings() {
  ImGuiSettingsHandler handler;
  handler.TypeName = kHandlerName;
  handler.TypeHash = ImHashStr(kHandlerName);
  // The collected lines are cleared at the start of every ini read.
  handler.ReadInitFn = [](ImGuiContext*, ImGuiSettingsHandler*) { readLines().clear(); };
  handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char* name) -> void* {
    // Entries of this type with another name return null, so ImGui skips their lines.
    if (std::strcmp(name, kEntryName) != 0) return nullptr;
    readLines().clear();
    return &readLines();
  };
  handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line) {
    // Blank lines are dropped.
    if (line[0] != '\0') readLines().emplace_back(line);
  };
  handler.ApplyAllFn = [](ImGuiContext*, ImGuiSettingsHandler*) {
    // The result is ignored: an invalid entry leaves the current layout in place.
    if (!readLines().empty()) DockLayout::main().fromLines(readLines(), dockViewNames());
    readLines().clear();
  };
  handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer* out) {
    const DockLayout& layout = DockLayout::main();
    // An empty layout writes no entry at all.
    if (layout.empty()) return;
    out->appendf("[%s][%s]\n", kHandlerName, kEntryName);
    layout.writeLines(*out);
    out->append("\n");
  };
  // The handler only receives entries read after it is registered.
  ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
}

}  // namespace tessavar
