// Import, Open, Save and the "Recent" items, driven through the dispatcher and the file dialog
// as a user would, on files in a scratch profile folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dialog_test_fixture.h"
#include "ui/project_flows.h"

namespace tessavar::testing {
namespace {
namespace fs = std::filesystem;

class ProjectFlowsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    profile = fs::temp_directory_path() / ("tessavar-flows-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(profile);
    setenv("USERPROFILE", profile.c_str(), 1);  // the file dialogs start here
    std::ofstream(profile / "data.csv") << "x,y\n1,2\n3,4\n5,6\n";
  }
  void TearDown() override {
    waitForImports();
    DialogTest::TearDown();
    unsetenv("USERPROFILE");
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }

  std::string at(const std::string& name) const { return (profile / name).string(); }

  void chooseInFileDialog(const char* name) {
    ui.step();
    ui.typeText(name);
    ui.pressKey(SDL_SCANCODE_RETURN);
  }

  // An import runs on its own thread; wait for its "Data Loaded - " line before looking.
  void waitForImports() {
    for (int i = 0; i < 500 && !loadedLine(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool loadedLine() const {
    for (const std::string& line : ProjectData::instance().copyLog())
      if (line.rfind("Data Loaded - ", 0) == 0) return true;
    return !importStarted;
  }

  fs::path profile;
  bool importStarted = false;
};

TEST_F(ProjectFlowsTest, ImportDataStoresThePathAndLoadsTheFile) {
  show(ImportDataAction);
  chooseInFileDialog("data");  // the ".csv" is added
  importStarted = true;
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(Settings::instance().getDataFile(), at("data.csv"));
  EXPECT_TRUE(Settings::instance().isDirty());
  waitForImports();
  EXPECT_EQ(ProjectData::instance().copyColumnNames(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ProjectData::instance().copyRows().size(), 3u);
}

TEST_F(ProjectFlowsTest, SaveWritesTheProjectAndOpenBringsItBack) {
  Settings::instance().setDataFile(at("data.csv"));
  Settings::instance().setGenerations(123);
  Settings::instance().setDummyValues({0.25f, 0.5f});
  show(SaveProjectAction);
  chooseInFileDialog("first");
  EXPECT_EQ(pendingAction(), NoAction);
  ASSERT_TRUE(fs::exists(at("first.tvp")));
  EXPECT_FALSE(Settings::instance().isDirty());
  EXPECT_EQ(RecentFiles::instance().getSlot(0), at("first.tvp"));

  Settings::instance().resetToDefaults();
  show(OpenProjectAction);
  chooseInFileDialog("first.tvp");
  importStarted = true;
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(Settings::instance().getGenerations(), 123);
  EXPECT_EQ(Settings::instance().getDummyValues(), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(Settings::instance().getDataFile(), at("data.csv"));
  EXPECT_FALSE(Settings::instance().isDirty());
  waitForImports();
  EXPECT_EQ(ProjectData::instance().copyRows().size(), 3u);
}

TEST_F(ProjectFlowsTest, ARelativeDataPathIsTheFileBesideTheProject) {
  fs::create_directories(profile / "example");
  fs::copy_file(profile / "data.csv", profile / "example" / "example.csv");
  Settings::instance().setDataFile("example.csv");
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("example/example.tvp")));
  Settings::instance().resetToDefaults();

  openProject(at("example/example.tvp"));  // the working folder is elsewhere
  importStarted = true;
  EXPECT_EQ(Settings::instance().getDataFile(), at("example/example.csv"));
  EXPECT_FALSE(Settings::instance().isDirty());
  waitForImports();
  EXPECT_EQ(ProjectData::instance().copyRows().size(), 3u);
}

TEST_F(ProjectFlowsTest, SavingOverAnExistingProjectAsksFirst) {
  std::ofstream(at("kept.tvp")) << "old";
  Settings::instance().setGenerations(99);
  show(SaveProjectAction);
  chooseInFileDialog("kept");
  click("FileDialog/Replace/No");
  EXPECT_EQ(fs::file_size(at("kept.tvp")), 3u);
  click("FileDialog/Cancel");
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_TRUE(Settings::instance().isDirty());

  show(SaveProjectAction);
  chooseInFileDialog("kept");
  click("FileDialog/Replace/Yes");
  EXPECT_GT(fs::file_size(at("kept.tvp")), 100u);
  EXPECT_FALSE(Settings::instance().isDirty());
}

TEST_F(ProjectFlowsTest, AProjectThatCannotBeWrittenIsReportedAndStaysDirty) {
  Settings::instance().setGenerations(77);
  const std::string path = at("missing-folder/p.tvp");
  saveProjectAs(path);
  EXPECT_TRUE(logContains("Could not save project: " + path));
  EXPECT_TRUE(Settings::instance().isDirty());
}

TEST_F(ProjectFlowsTest, AProjectThatCannotBeReadChangesNothingAndIsReported) {
  Settings::instance().setGenerations(77);
  ProjectData::instance().setColumnNames({"a"});
  ProjectData::instance().setRows({{1}});
  const std::string path = at("nowhere.tvp");
  openProject(path);
  EXPECT_TRUE(logContains("Could not open project: " + path));
  EXPECT_EQ(Settings::instance().getGenerations(), 77);
  EXPECT_TRUE(Settings::instance().isDirty());
  EXPECT_FALSE(ProjectData::instance().hasNoData()) << "the loaded data stay";
}

TEST_F(ProjectFlowsTest, OpenOnADirtyProjectAsksFirst) {
  Settings::instance().setGenerations(55);
  show(OpenProjectAction);
  ImVec2 centre;
  EXPECT_FALSE(ui.widgetCentre("FileDialog/OK", centre)) << "the question comes first";
  click("Open Dialog Warning/OK");  // save first: Open is dropped for Save
  EXPECT_EQ(pendingAction(), SaveProjectAction);
  EXPECT_EQ(Settings::instance().getGenerations(), 55);
  ui.step(2);
  click("FileDialog/Cancel");

  show(OpenProjectAction);
  click("Open Dialog Warning/Cancel");  // discard: the settings go back to the defaults
  EXPECT_EQ(Settings::instance().getGenerations(), 16);
  EXPECT_EQ(pendingAction(), OpenProjectAction);
  ui.step(2);
  EXPECT_TRUE(ui.widgetCentre("FileDialog/OK", centre));
  click("FileDialog/Cancel");
  EXPECT_EQ(pendingAction(), NoAction);
}

TEST_F(ProjectFlowsTest, RecentItemsOpenTheirProjectWithoutAsking) {
  Settings::instance().setDataFile(at("data.csv"));
  Settings::instance().setTournamentSize(3);
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("older.tvp")));
  Settings::instance().setTournamentSize(11);
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("newer.tvp")));
  RecentFiles::instance().addRecent(at("older.tvp"));
  RecentFiles::instance().addRecent(at("newer.tvp"));
  Settings::instance().setGenerations(40);  // unsaved changes: no question for Recent

  ui.setDraw([] {
    ImGui::Begin("Menu host");
    drawRecentProjectItems();
    ImGui::End();
  });
  ui.step(2);
  click("Recent/" + at("older.tvp"));
  importStarted = true;
  EXPECT_EQ(Settings::instance().getTournamentSize(), 3);
  EXPECT_EQ(Settings::instance().getGenerations(), 16);
  EXPECT_FALSE(Settings::instance().isDirty());
  EXPECT_EQ(RecentFiles::instance().getSlot(0), at("older.tvp"));
  EXPECT_EQ(RecentFiles::instance().getSlot(1), at("newer.tvp"));
}

}  // namespace
}  // namespace tessavar::testing
