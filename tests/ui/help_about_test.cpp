// Show Help starts the viewer without a shell and reports a failed start or exit in the log;
// the About window shows its credits, fits a small main window and closes with "Close" or
// Escape.
#include "ui/help_about.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialog_test_fixture.h"
#include "ui/dialog_common.h"
#include "ui/widget_probe.h"

namespace tessavar::testing {
namespace {
namespace fs = std::filesystem;

// Each test gets its own scratch folder, named after the process id and the test name.
class HelpTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    scratch = fs::temp_directory_path() /
              ("tessavar-help-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(scratch);
  }
  void TearDown() override {
    // Collects the started viewers so that none outlives the test. The tests call it too before
    // reading args.txt and the log, since the viewer must have exited first.
    collectHelpViewers(true);
    DialogTest::TearDown();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  // A stand-in viewer: writes its arguments, one per line, to args.txt and exits with `status`.
  std::string fakeViewer(const std::string& name, int status) {
    // A shell script that prints each argument on its own line into args.txt and exits with
    // status. owner_all makes it executable.
    const fs::path script = scratch / name;
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << (scratch / "args.txt").string() << "\"\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string recordedArguments() const {
    std::ifstream in(scratch / "args.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int problemLines() const {
    int count = 0;
    for (const std::string& line : ProjectData::instance().copyLog())
      if (line.rfind("Problem Opening Help Files:", 0) == 0) ++count;
    return count;
  }

  fs::path scratch;
};

TEST_F(HelpTest, TheDocumentIsOneArgumentAndNoShellReadsIt) {
  const std::string viewer = fakeViewer("viewer", 0);
  // The path holds spaces, $(), a semicolon and backticks. It must arrive unchanged as the only
  // argument, and no command inside it may run, so no "pwned" file appears.
  const std::string document = "/opt/odd name/$(touch pwned); rm -rf x`id`.pdf";
  ASSERT_TRUE(startHelpViewer(viewer, document));
  collectHelpViewers(true);
  EXPECT_EQ(recordedArguments(), document + "\n");
  EXPECT_EQ(problemLines(), 0);
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(HelpTest, AViewerThatFailsOrCannotStartIsReported) {
  const std::string failing = fakeViewer("failing", 4);
  ASSERT_TRUE(startHelpViewer(failing, "/doc/help.pdf"));
  collectHelpViewers(true);
  // A nonzero exit is logged with the viewer path and the quoted document.
  EXPECT_TRUE(logContains("Problem Opening Help Files:" + failing + " \"/doc/help.pdf\""));

  const std::string missing = (scratch / "no-such-viewer").string();
  // A viewer that cannot start makes the call return false and is logged too. With the failing
  // viewer above, that makes two lines.
  EXPECT_FALSE(startHelpViewer(missing, "/doc/help.pdf"));
  EXPECT_TRUE(logContains("Problem Opening Help Files:" + missing + " \"/doc/help.pdf\""));
  EXPECT_EQ(problemLines(), 2);
}

TEST_F(HelpTest, ShowHelpRunsXdgOpenOnTheManualAndIsServedAtOnce) {
  // A fake xdg-open that exits 3. PATH points only at the scratch folder during show, then is
  // restored at once.
  fakeViewer("xdg-open", 3);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", scratch.c_str(), 1);
  show(ShowHelpAction);
  setenv("PATH", oldPath.c_str(), 1);
  // Show Help does not stay pending: it is handled in the same call.
  EXPECT_EQ(pendingAction(), NoAction);
  collectHelpViewers(true);
  EXPECT_EQ(recordedArguments(), helpDocumentPath() + "\n");
  // The log names the viewer as it was looked up on PATH, not its full path.
  EXPECT_TRUE(logContains("Problem Opening Help Files:xdg-open \"" + helpDocumentPath() + "\""));
  EXPECT_EQ(fs::path(helpDocumentPath()).filename(), "help.pdf");
}

TEST_F(HelpTest, AboutShowsTheCreditsAndCloses) {
  show(AboutAction);
  // Opens both license headers so their text is drawn and captured.
  click("About/3rd Party MIT Licenses");
  click("About/3rd Party Other Licenses");
  const std::string text = ui.capturedText();
  for (const char* expected :
       {"About Tessavar", "Dear ImGui", "SDL2", "Vulkan", "JetBrains Mono", "Font Awesome", "fmt",
        "Threading Building Blocks", "CLI11", "nlohmann-json",
        "https://github.com/ocornut/imgui/blob/master/LICENSE.txt"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // About stays the pending action while its window is open.
  EXPECT_EQ(pendingAction(), AboutAction);
  click("About/Close");
  EXPECT_EQ(pendingAction(), NoAction);
}

// In a main window smaller than its minimum of 825 x 800 the About window fits inside, its
// texts scroll and "Close" stays on screen; Escape closes it too.
TEST_F(HelpTest, AboutFitsASmallWindowAndEscapeClosesIt) {
  // 700 pixels high, below the About window's minimum height of 800.
  const ImVec2 display(1000, 700);
  ImGui::GetIO().DisplaySize = display;
  show(AboutAction);
  // From the bottom up, so that each header is still in sight when it is clicked.
  for (const char* header : {"3rd Party Other Licenses", "3rd Party MIT Licenses", "License",
                             "Performance", "Introduction"})
    click(std::string("About/") + header);
  ui.step(2);
  const ImGuiWindow* about = ImGui::FindWindowByName("About Tessavar");
  ASSERT_NE(about, nullptr);
  EXPECT_GE(about->Pos.x, 0.0f);
  EXPECT_GE(about->Pos.y, 0.0f);
  EXPECT_LE(about->Pos.x + about->Size.x, display.x);
  EXPECT_LE(about->Pos.y + about->Size.y, display.y);
  // 825 pixels fit inside the 1000-pixel width, so the width is not reduced.
  EXPECT_GE(about->Size.x, 825.0f) << "as wide as it asks, where the window allows";
  ImVec2 min, max;
  ASSERT_TRUE(probedWidget("About/Close", min, max));
  EXPECT_LE(max.y, display.y);
  EXPECT_GE(min.y, about->Pos.y);
  click("About/Close");
  EXPECT_EQ(pendingAction(), NoAction);

  show(AboutAction);
  ui.pressKey(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(pendingAction(), NoAction);
  ui.step(2);
  // Two frames after Escape, the window is gone and Close is no longer drawn.
  EXPECT_FALSE(ui.widgetCentre("About/Close", min));
}

// With m twice kDialogMargin: a 1920x1200 display leaves the sizes as they are. At 1000x700 the
// minimum height 800 becomes 700 - m, the maximum width becomes 1000 - m, and the minimum width
// 825 still fits. At 600x400 both minimum and maximum become the display size less m.
TEST(DialogSizeTest, DialogsAreNeverLargerThanTheMainWindow) {
  struct Case {
    ImVec2 display, min, max, wantMin, wantMax;
  };
  const float m = 2 * kDialogMargin;
  for (const Case& c :
       {Case{{1920, 1200}, {825, 800}, {1000, 1000}, {825, 800}, {1000, 1000}},
        Case{{1000, 700}, {825, 800}, {1000, 1000}, {825, 700 - m}, {1000 - m, 700 - m}},
        Case{{600, 400}, {825, 800}, {1000, 1000}, {600 - m, 400 - m}, {600 - m, 400 - m}}}) {
    ImVec2 min = c.min, max = c.max;
    clampedDialogSize(c.display, min, max);
    EXPECT_EQ(min.x, c.wantMin.x);
    EXPECT_EQ(min.y, c.wantMin.y);
    EXPECT_EQ(max.x, c.wantMax.x);
    EXPECT_EQ(max.y, c.wantMax.y);
  }
}

}  // namespace
}  // namespace tessavar::testing
