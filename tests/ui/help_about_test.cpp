// Show Help starts the viewer without a shell and reports a failed start or exit in the log;
// the About window shows its credits and closes with "Close".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialog_test_fixture.h"
#include "ui/help_about.h"

namespace tessavar::testing {
namespace {
namespace fs = std::filesystem;

class HelpTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    scratch = fs::temp_directory_path() / ("tessavar-help-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(scratch);
  }
  void TearDown() override {
    collectHelpViewers(true);
    DialogTest::TearDown();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  // A stand-in viewer: writes its arguments, one per line, to args.txt and exits with `status`.
  std::string fakeViewer(const std::string& name, int status) {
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
  EXPECT_TRUE(logContains("Problem Opening Help Files:" + failing + " \"/doc/help.pdf\""));

  const std::string missing = (scratch / "no-such-viewer").string();
  EXPECT_FALSE(startHelpViewer(missing, "/doc/help.pdf"));
  EXPECT_TRUE(logContains("Problem Opening Help Files:" + missing + " \"/doc/help.pdf\""));
  EXPECT_EQ(problemLines(), 2);
}

TEST_F(HelpTest, ShowHelpRunsXdgOpenOnTheManualAndIsServedAtOnce) {
  fakeViewer("xdg-open", 3);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", scratch.c_str(), 1);
  show(ShowHelpAction);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(pendingAction(), NoAction);
  collectHelpViewers(true);
  EXPECT_EQ(recordedArguments(), helpDocumentPath() + "\n");
  EXPECT_TRUE(logContains("Problem Opening Help Files:xdg-open \"" + helpDocumentPath() + "\""));
  EXPECT_EQ(fs::path(helpDocumentPath()).filename(), "help.pdf");
}

TEST_F(HelpTest, AboutShowsTheCreditsAndCloses) {
  show(AboutAction);
  click("About/3rd Party MIT Licenses");
  click("About/3rd Party Other Licenses");
  const std::string text = ui.capturedText();
  for (const char* expected : {"About Tessavar", "Dear ImGui", "SDL2", "Vulkan", "JetBrains Mono", "Font Awesome",
                               "fmt", "Threading Building Blocks", "CLI11", "nlohmann-json",
                               "https://github.com/ocornut/imgui/blob/master/LICENSE.txt"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(pendingAction(), AboutAction);
  click("About/Close");
  EXPECT_EQ(pendingAction(), NoAction);
}

}  // namespace
}  // namespace tessavar::testing
