// The split-pane layout of the result views: the default arrangement, dragging a split, tab
// selection, and the round trip through Dear ImGui's layout file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "imgui_test_context.h"
#include "ui/dock_layout.h"
#include "ui/main_frame.h"

namespace tessavar {
namespace {

using testing::ImGuiTestContext;

// The display size; kArea spans the full width from kPanesTop down to the bottom, so every height
// share below is a share of kHeight minus kPanesTop.
constexpr float kWidth = 1600, kHeight = 1024;
const ImRect kArea(0, kPanesTop, kWidth, kHeight);

// Returns the first pane whose node's tab list holds view, or nullptr. The pointer points into
// panes, so it is only good while that vector is alive and not reassigned; that is why the drag
// test looks the pane up again after each new panes() call.
const DockLayout::Pane* paneWith(const std::vector<DockLayout::Pane>& panes, const DockLayout& layout,
                                 const std::string& view) {
  for (const DockLayout::Pane& p : panes) {
    // p.node is used as an index into allNodes(), so it must be a non-negative, in-range node
    // number.
    const auto& tabs = layout.allNodes()[static_cast<std::size_t>(p.node)].tabs;
    if (std::find(tabs.begin(), tabs.end(), view) != tabs.end()) return &p;
  }
  return nullptr;
}

// The expected shares add up to the whole area: 0.36 + 0.324 + 0.216 + 0.1 = 1.0 of h. They come
// from a 0.9 split whose upper part is split 0.4/0.6, and whose lower 0.6 is split again 0.6/0.4.
TEST(DockLayoutTest, DefaultLayoutHasAnEmptyBottomTenthAndThreeTabbedPanes) {
  DockLayout layout;
  layout.buildDefault();
  const auto panes = layout.panes(kArea);
  // Three panes with views plus the empty bottom pane.
  ASSERT_EQ(panes.size(), 4u);
  const float h = kArea.GetHeight();

  const auto* a = paneWith(panes, layout, "Data");
  const auto* c = paneWith(panes, layout, "Best Fit");
  const auto* d = paneWith(panes, layout, "Status");
  ASSERT_TRUE(a && c && d);
  EXPECT_EQ(layout.allNodes()[static_cast<std::size_t>(a->node)].tabs,
            (std::vector<std::string>{"Data", "Code", "Last 5", "Boost", "Model"}));
  EXPECT_EQ(layout.allNodes()[static_cast<std::size_t>(c->node)].tabs,
            (std::vector<std::string>{"Best Fit", "Statistics"}));
  EXPECT_EQ(layout.allNodes()[static_cast<std::size_t>(d->node)].tabs, (std::vector<std::string>{"Status"}));

  // Shares of the height (the 4-pixel gaps between panes aside).
  EXPECT_NEAR(a->rect.GetHeight() / h, 0.9 * 0.4, 0.01);
  EXPECT_NEAR(c->rect.GetHeight() / h, 0.9 * 0.6 * 0.6, 0.01);
  EXPECT_NEAR(d->rect.GetHeight() / h, 0.9 * 0.6 * 0.4, 0.01);
  EXPECT_NEAR(a->rect.Min.y, kArea.Min.y, 0.5);
  // Strictly less: the gaps between panes keep neighbouring rectangles from touching.
  EXPECT_LT(a->rect.Max.y, c->rect.Min.y);
  EXPECT_LT(c->rect.Max.y, d->rect.Min.y);
  // The lowest tenth is a pane without views, under the status bar.
  const auto& bottom = panes.back();
  EXPECT_TRUE(layout.allNodes()[static_cast<std::size_t>(bottom.node)].tabs.empty());
  EXPECT_NEAR(bottom.rect.GetHeight() / h, 0.1, 0.01);
  EXPECT_NEAR(bottom.rect.Max.y, kHeight, 0.5);
  // The default only stacks panes, so each one spans the full width.
  for (const auto& p : panes) {
    EXPECT_EQ(p.rect.Min.x, 0);
    EXPECT_EQ(p.rect.Max.x, kWidth);
  }
}

// Works on the shared DockLayout::main() that the drawn panes use. SetUp draws the view panes for
// three frames, so the default layout exists before each test body runs.
class LayoutInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.setDraw([] { drawViewPanes(); });
    ui.step(3);
  }
  DockLayout& layout = DockLayout::main();
  ImGuiTestContext ui;
};

TEST_F(LayoutInWindowTest, FirstFrameBuildsTheDefaultWithDataAndBestFitInFront) {
  ui.setDraw([] { drawMainFrame(); });
  ui.step(3);
  // frontView(name) gives the selected tab of the pane that holds name. After the first frames,
  // the first tab of each pane is in front.
  EXPECT_EQ(layout.frontView("Data"), "Data");
  EXPECT_EQ(layout.frontView("Best Fit"), "Best Fit");
  EXPECT_EQ(layout.frontView("Status"), "Status");
}

TEST_F(LayoutInWindowTest, DraggingASplitMovesItAndStopsShortOfTheEdge) {
  auto panes = layout.panes(kArea);
  const auto* a = paneWith(panes, layout, "Data");
  const float before = a->rect.GetHeight();
  // A point halfway across the 1600-pixel width, inside the splitter just below the Data pane: its
  // bottom edge plus half the splitter thickness.
  const ImVec2 grip(800, a->rect.Max.y + DockLayout::kSplitterThickness / 2);

  // Moving the splitter up by 100 pixels shrinks the Data pane by the same amount. The 2-pixel
  // tolerance allows for rounding.
  ui.drag(grip, grip + ImVec2(0, -100));
  panes = layout.panes(kArea);
  EXPECT_NEAR(paneWith(panes, layout, "Data")->rect.GetHeight(), before - 100, 2.0);

  // Far beyond the top: the pane keeps its minimum height.
  const ImVec2 grip2(800, paneWith(panes, layout, "Data")->rect.Max.y + 2);
  // The drag ends 500 pixels above the window top. The split is limited so that the Data pane
  // keeps kMinPane.
  ui.drag(grip2, ImVec2(800, -500));
  panes = layout.panes(kArea);
  EXPECT_NEAR(paneWith(panes, layout, "Data")->rect.GetHeight(), DockLayout::kMinPane, 2.0);
}

TEST_F(LayoutInWindowTest, ClickingATabBringsItsViewToTheFront) {
  // Precondition: the pane opens with "Best Fit" in front, as the default sets it.
  ASSERT_EQ(layout.frontView("Statistics"), "Best Fit");
  const auto panes = layout.panes(kArea);
  const auto* c = paneWith(panes, layout, "Statistics");
  // The tabs sit at the top of the pane; "Statistics" follows "Best Fit".
  const float tabY = c->rect.Min.y + ImGui::GetFrameHeight() * 0.5f;
  // Estimated tab centre: the "Best Fit" label, two paddings around it, the inner spacing, the
  // left padding of the next tab, then half the "Statistics" label.
  const float statisticsX = c->rect.Min.x + ImGui::CalcTextSize("Best Fit").x + ImGui::CalcTextSize("Statistics").x * 0.5f +
                            3 * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemInnerSpacing.x;
  ui.click(ImVec2(statisticsX, tabY));
  ui.step(2);
  EXPECT_EQ(layout.frontView("Best Fit"), "Statistics");
  // selectView accepts a known view and returns true. The change shows on later frames, hence the
  // two steps before the check.
  EXPECT_TRUE(layout.selectView("Best Fit"));
  ui.step(2);
  EXPECT_EQ(layout.frontView("Statistics"), "Best Fit");
}

TEST_F(LayoutInWindowTest, LayoutFileRoundTripRestoresSplitsAndFrontTabs) {
  // 0.25 is not among the default ratios, so after the reload it can only have come from the saved
  // text.
  layout.node(1).ratio = 0.25f;
  ASSERT_TRUE(layout.selectView("Code"));
  ui.step(3);
  ASSERT_EQ(layout.frontView("Data"), "Code");
  const std::string saved = ImGui::SaveIniSettingsToMemory();
  // The layout is saved in its own section of Dear ImGui's settings text, under this header.
  EXPECT_NE(saved.find("[TessavarDock][Layout]"), std::string::npos);

  // Reset to the default first, so the ratio and front tab checked below must come from loading.
  layout.buildDefault();
  ImGui::LoadIniSettingsFromMemory(saved.c_str());
  ASSERT_FALSE(layout.empty());
  EXPECT_FLOAT_EQ(layout.node(1).ratio, 0.25f);
  ui.step(3);
  EXPECT_EQ(layout.frontView("Data"), "Code");
}

TEST(DockLayoutTest, BrokenOrIncompleteLayoutTextIsRejectedOrRepaired) {
  const std::vector<std::string> good = {
      "Node=0,Parent=-1,Split=X,Ratio=0.5000",
      "Node=1,Parent=0,Tabs=Data|Code|Bogus,Selected=Code",
      "Node=2,Parent=0,Tabs=Best Fit,Selected=Best Fit",
  };
  DockLayout layout;
  // The text names only three nodes, and one of its view names is unknown; it is still accepted.
  ASSERT_TRUE(layout.fromLines(good, dockViewNames()));
  // Unknown names are dropped; views the text does not name join the first pane.
  const auto& tabs = layout.allNodes()[1].tabs;
  EXPECT_EQ(tabs, (std::vector<std::string>{"Data", "Code", "Last 5", "Boost", "Model",
                                            "Statistics", "Status"}));
  EXPECT_EQ(layout.frontView("Data"), "Code");

  // Each entry must be refused: empty text, a split letter other than X or Y, a NaN ratio, a split
  // whose second child hangs off a leaf, and the cases marked.
  const std::vector<std::vector<std::string>> broken = {
      {},
      {"Node=0,Parent=-1,Split=Y,Ratio=0.5"},                                           // split without children
      {"Node=0,Parent=-1,Split=Q,Ratio=0.5", "Node=1,Parent=0,Tabs=Data", "Node=2,Parent=0,Tabs=Code"},
      {"Node=0,Parent=-1,Tabs=Data", "Node=1,Parent=-1,Tabs=Code"},                     // two roots
      {"Node=0,Parent=-1,Split=Y,Ratio=nan", "Node=1,Parent=0,Tabs=Data", "Node=2,Parent=0,Tabs=Code"},
      {"Node=0,Parent=5,Tabs=Data"},                                                    // no root
      {"Node=0,Parent=-1,Split=Y,Ratio=0.5", "Node=1,Parent=0,Tabs=Data", "Node=2,Parent=1,Tabs=Code"},
      {"Node=0,Parent=-1,Tabs=Bogus"},                                                  // no known view
      {"garbage", "Node=x"},
  };
  for (const auto& lines : broken) {
    DockLayout kept;
    kept.buildDefault();
    // When fromLines fails it returns false and leaves the layout it was called on untouched.
    EXPECT_FALSE(kept.fromLines(lines, dockViewNames())) << (lines.empty() ? "" : lines.front());
    // The default has 7 nodes: 4 leaf panes joined by 3 splits.
    EXPECT_EQ(kept.allNodes().size(), 7u);  // unchanged
  }

  // A ratio outside 0..1 is pulled back in.
  DockLayout clamped;
  // An out-of-range ratio does not make the text invalid; it is clamped instead.
  ASSERT_TRUE(clamped.fromLines({"Node=0,Parent=-1,Split=Y,Ratio=7", "Node=1,Parent=0,Tabs=Data",
                                 "Node=2,Parent=0,Tabs=Code"},
                                dockViewNames()));
  EXPECT_LT(clamped.node(0).ratio, 1.0f);
}

// With a layout file the saved layout is used as it is; without one, or when the file holds no
// usable layout, the default is built.
TEST(MainFrameLayoutTest, DefaultIsBuiltOnlyWithoutAUsableLayoutFile) {
  // A fixed folder under the temp directory, removed after all cases.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessavar_layout_test";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "tessavar.ini").string();
  struct Case {
    const char* content;  // nullptr: no file
    std::size_t nodes;    // after the first frame
  };
  // The cases are: no file, which gives the default; a valid three-node layout, kept as it is; a
  // file with only another section, which gives the default; and a layout section whose only node
  // is a split without children, rejected so the default is built.
  const Case cases[] = {
      {nullptr, 7},
      {"[TessavarDock][Layout]\nNode=0,Parent=-1,Split=X,Ratio=0.3\nNode=1,Parent=0,Tabs=Data|Code|Last 5|Boost\n"
       "Node=2,Parent=0,Tabs=Best Fit|Statistics|Status\n",
       3},
      {"[Window][DockSpace]\nPos=0,80\n", 7},
      {"[TessavarDock][Layout]\nNode=0,Parent=-1,Split=Y\n", 7},
  };
  for (const Case& c : cases) {
    // Clear the file left by the previous case.
    std::filesystem::remove(file);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the first frame reads it.
    if (c.content) std::ofstream(file) << c.content;
    ImGuiTestContext ui;
    // Dear ImGui reads the ini file on the first frame after IniFilename is set, so this must
    // happen before stepping.
    ImGui::GetIO().IniFilename = file.c_str();
    ui.setDraw([] { drawMainFrame(); });
    ui.step(2);
    EXPECT_EQ(DockLayout::main().allNodes().size(), c.nodes) << (c.content ? c.content : "no file");
    // Cleared before ui is destroyed, so that shutting down the context does not write settings
    // back into the file.
    ImGui::GetIO().IniFilename = nullptr;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessavar
