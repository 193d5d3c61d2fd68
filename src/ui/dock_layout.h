#pragma once
// DockLayout: the arrangement of the result views in the main window. A binary tree of split
// panes (each split divides its rectangle along one axis at a draggable ratio) whose leaves are
// tab bars holding views by name; a leaf with one view shows no tab bar, a leaf with none
// stays empty and lets the background show. Views are plain drawing functions, so a view
// draws into whichever pane hosts it.
//
// The layout lives in Dear ImGui's layout file under "[TessavarDock][Layout]" through a
// settings handler (installDockLayoutSettings), read at the first frame and written back by
// Dear ImGui with the rest of that file. UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavar {

struct DockView {
  const char* name;
  void (*draw)();
};

class DockLayout {
 public:
  enum class Axis { X, Y };  // X: side by side, Y: one above the other

  struct Node {
    int parent = -1;
    int first = -1, second = -1;  // children of a split; -1 for a leaf
    Axis axis = Axis::Y;
    float ratio = 0.5f;             // share of the first child
    std::vector<std::string> tabs;  // views of a leaf, in tab order
    std::string selected;           // the view in front
    std::string pendingSelection;   // brought to the front at the next draw
    bool isLeaf() const { return first < 0; }
  };

  // The one layout of the main window.
  static DockLayout& main();

  // The default arrangement: an empty lower tenth; above it "Data", "Code", "Last 5", "Boost",
  // "Model" in the upper 40 %, "Best Fit" and "Statistics" in the next 60 % of the rest, "Status"
  // below.
  void buildDefault();
  bool empty() const { return nodes.empty(); }
  void clear() { nodes.clear(); }

  // Draws the panes into `area` of the current window, calling the views shown in front.
  void draw(const ImRect& area, std::span<const DockView> views);

  // Brings the view's tab to the front at the next draw; false when no pane holds it.
  bool selectView(std::string_view name);
  // The view in front of the pane holding `name`, or empty.
  std::string frontView(std::string_view name) const;

  // Rectangles of the leaves for `area` (empty leaves included), in node order.
  struct Pane {
    int node;
    ImRect rect;
  };
  std::vector<Pane> panes(const ImRect& area) const;
  const std::vector<Node>& allNodes() const { return nodes; }
  Node& node(int index) { return nodes[static_cast<std::size_t>(index)]; }

  // Layout-file text: one "Node=" line per node. fromLines accepts only a complete tree that
  // names every one of `knownViews` exactly once (unknown names are dropped, missing views are
  // added to the first pane holding views); on anything else it returns false and keeps the
  // current layout.
  void writeLines(ImGuiTextBuffer& out) const;
  bool fromLines(const std::vector<std::string>& lines, std::span<const char* const> knownViews);

  // Gap between panes, which is also the grip of the split between them.
  static constexpr float kSplitterThickness = 4.0f;
  static constexpr float kMinPane = 32.0f;

 private:
  int addNode(int parent);
  int split(int node, Axis axis, float ratio);  // returns the first child; second is node+2
  void layoutNode(int index, const ImRect& rect, std::vector<Pane>& out) const;
  void drawNode(int index, const ImRect& rect, std::span<const DockView> views);
  void drawLeaf(int index, const ImRect& rect, std::span<const DockView> views);
  static void splitRect(const Node& n, const ImRect& rect, ImRect& a, ImRect& b, ImRect& grip);

  std::vector<Node> nodes;  // nodes[0] is the root
  float dragStartSize = 0;  // first child's size when the split being dragged was grabbed
};

// The views the main window hosts, in drawing order; the layout file may only name these.
std::span<const char* const> dockViewNames();

// Registers the layout's settings handler in the current Dear ImGui context. Call once per
// context, before its first frame.
void installDockLayoutSettings();

}  // namespace tessavar
