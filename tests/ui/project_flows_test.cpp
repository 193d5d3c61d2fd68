// Import, Open, Save and the "Recent" items, driven through the dispatcher and the file dialog
// as a user would, on files in a scratch profile folder.
#include "ui/project_flows.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dialog_test_fixture.h"
#include "model/presets.h"
#include "project/app_paths.h"
#include "ui/main_frame.h"
#include "ui/ui_state.h"

namespace tessavar::testing {
namespace {
namespace fs = std::filesystem;

class ProjectFlowsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    profile = fs::temp_directory_path() /
              ("tessavar-flows-" + std::to_string(::getpid()) + "-" +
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
    ui.step(2);  // a dialog that follows a question needs a frame more to take the keyboard
    ui.typeText(name);
    ui.pressKey(SDL_SCANCODE_RETURN);
  }

  // An import runs on its own thread; wait for its "Data Loaded - " line (or the line of a
  // data file it could not open) before looking.
  void waitForImports() {
    for (int i = 0; i < 500 && !loadedLine(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool logStartsWith(const std::string& start) const {
    for (const std::string& line : ProjectData::instance().copyLog())
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  bool loadedLine() const {
    for (const std::string& line : ProjectData::instance().copyLog())
      if (line.rfind("Data Loaded - ", 0) == 0 || line.rfind("Could not open data file: ", 0) == 0)
        return true;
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
  waitForImports();
  // The file becomes the project's data file once its rows are in.
  EXPECT_EQ(Settings::instance().getDataFile(), at("data.csv"));
  EXPECT_TRUE(Settings::instance().isDirty());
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
  EXPECT_FALSE(openProject(path));
  EXPECT_TRUE(logStartsWith("Could not open project: " + path));
  EXPECT_EQ(Settings::instance().getGenerations(), 77);
  EXPECT_TRUE(Settings::instance().isDirty());
  EXPECT_FALSE(ProjectData::instance().hasNoData()) << "the loaded data stay";
  EXPECT_TRUE(RecentFiles::instance().getSlot(0).empty());
}

// A file that is not a project, opened through the dialog or from "Recent", changes nothing:
// settings, data, results and the unsaved flag stay, and it does not go to "Recent".
TEST_F(ProjectFlowsTest, AFileThatIsNotAProjectIsRefusedAndChangesNothing) {
  std::ofstream(at("notes.tvp")) << "This is a note of fifty-two bytes and not a project.";
  ASSERT_EQ(fs::file_size(at("notes.tvp")), 52u);
  Settings::instance().setDataFile(at("data.csv"));
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("good.tvp")));
  RecentFiles::instance().addRecent(at("good.tvp"));

  auto expectUnchanged = [&](const char* how) {
    EXPECT_EQ(Settings::instance().getGenerations(), 99) << how;
    EXPECT_EQ(Settings::instance().getDataFile(), at("data.csv")) << how;
    EXPECT_TRUE(Settings::instance().isDirty()) << how;
    EXPECT_FALSE(ProjectData::instance().hasNoData()) << how;
    EXPECT_FALSE(ProjectData::instance().hasNoStatistics()) << how;
    EXPECT_TRUE(logStartsWith("Could not open project: " + at("notes.tvp"))) << how;
    EXPECT_EQ(RecentFiles::instance().getSlot(0), at("good.tvp")) << how;
    EXPECT_EQ(RecentFiles::instance().getSlot(1), "") << how;
    EXPECT_EQ(windowTitle(), std::string(kProductTitle) + " - good.tvp *") << how;
  };
  currentProjectPath() = at("good.tvp");
  Settings::instance().setGenerations(99);
  ProjectData::instance().setColumnNames({"a"});
  ProjectData::instance().setRows({{1}});
  ProjectData::instance().addStatistics(0.5f, -1.0f);

  show(OpenProjectAction);
  click("Open Dialog Warning/Cancel");  // go on without saving: nothing is reset yet
  chooseInFileDialog("notes.tvp");
  EXPECT_EQ(pendingAction(), NoAction);
  expectUnchanged("through the dialog");

  ProjectData::instance().addLog("a later line");
  RecentFiles::instance().addRecent(at("notes.tvp"));  // as a list from before could hold it
  ui.setDraw([] {
    ImGui::Begin("Menu host");
    drawRecentProjectItems();
    ImGui::End();
  });
  ui.step(2);
  click("Recent/" + at("notes.tvp"));
  EXPECT_EQ(RecentFiles::instance().getSlot(0), at("notes.tvp"))
      << "a refused entry is not promoted";
  RecentFiles::instance().clear();
  RecentFiles::instance().addRecent(at("good.tvp"));
  expectUnchanged("from Recent");
}

// A valid project cut short after its fixed fields still opens (with an empty data path),
// logs the line and goes to "Recent", as before.
TEST_F(ProjectFlowsTest, AShortProjectWithValidSettingsStillOpens) {
  Settings::instance().setGenerations(42);
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("full.tvp")));
  std::string bytes;
  {
    std::ifstream in(at("full.tvp"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(at("short.tvp"), std::ios::binary) << bytes.substr(0, 113);
  Settings::instance().resetToDefaults();
  EXPECT_TRUE(openProject(at("short.tvp")));
  importStarted = true;
  EXPECT_EQ(Settings::instance().getGenerations(), 42);
  EXPECT_TRUE(logStartsWith("Could not open project: " + at("short.tvp")));
  EXPECT_EQ(RecentFiles::instance().getSlot(0), at("short.tvp"));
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
  EXPECT_TRUE(Settings::instance().isDirty());
}

// The third answer, "Go Back" (or Escape), changes nothing; going on without saving resets the
// project only once a project file is chosen, so cancelling the file dialog keeps it too.
TEST_F(ProjectFlowsTest, TheWarningsCanGoBackAndOpenResetsOnlyForAChosenFile) {
  Settings::instance().setDataFile(at("data.csv"));
  Settings::instance().setGenerations(24);
  ASSERT_TRUE(Settings::instance().writeProjectFile(at("other.tvp")));
  Settings::instance().setGenerations(55);
  ProjectData::instance().setColumnNames({"a"});
  ProjectData::instance().setRows({{1}});
  auto unchanged = [] {
    return Settings::instance().getGenerations() == 55 && Settings::instance().isDirty() &&
           !ProjectData::instance().hasNoData() && pendingAction() == NoAction &&
           !FileDialog::instance().isOpen();
  };

  for (PendingAction action : {NewProjectAction, OpenProjectAction}) {
    const std::string scope =
        action == NewProjectAction ? "New Dialog Warning" : "Open Dialog Warning";
    show(action);
    click(scope + "/Back");
    EXPECT_TRUE(unchanged()) << scope;
    show(action);
    ui.pressKey(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(unchanged()) << scope << " and Escape";
    ui.step(2);
    ImVec2 centre;
    EXPECT_FALSE(ui.widgetCentre(scope + "/OK", centre)) << scope;
  }

  show(OpenProjectAction);
  click("Open Dialog Warning/Cancel");
  EXPECT_EQ(Settings::instance().getGenerations(), 55) << "no reset before a file is chosen";
  ui.step(2);
  click("FileDialog/Cancel");
  EXPECT_TRUE(unchanged()) << "the file dialog cancelled";

  show(OpenProjectAction);
  click("Open Dialog Warning/Cancel");
  chooseInFileDialog("other.tvp");
  importStarted = true;
  EXPECT_EQ(Settings::instance().getGenerations(), 24);
  EXPECT_FALSE(Settings::instance().isDirty());
}

// The title names the open project and marks unsaved changes; Save proposes the open file's
// name in its folder; Import and Open start in the folder used last.
TEST_F(ProjectFlowsTest, TheTitleSaveNameAndStartFolderFollowTheProject) {
  EXPECT_EQ(windowTitle(), "Tessavar 1.00");
  Settings::instance().setGenerations(31);
  EXPECT_EQ(windowTitle(), "Tessavar 1.00 *");
  fs::create_directories(profile / "work");
  show(SaveProjectAction);
  EXPECT_EQ(FileDialog::instance().currentFolder(), profile.string())
      << "the profile folder the first time";
  chooseInFileDialog("work/regression");
  EXPECT_EQ(windowTitle(), "Tessavar 1.00 - regression.tvp");

  Settings::instance().setGenerations(32);
  EXPECT_EQ(windowTitle(), "Tessavar 1.00 - regression.tvp *");
  show(SaveProjectAction);
  EXPECT_EQ(FileDialog::instance().currentFolder(), at("work"));
  ui.pressKey(SDL_SCANCODE_RETURN);  // the proposed name as it stands
  click("FileDialog/Replace/Yes");
  EXPECT_FALSE(Settings::instance().isDirty());
  Settings::instance().resetToDefaults();
  ASSERT_TRUE(Settings::instance().readProjectFile(at("work/regression.tvp")));
  EXPECT_EQ(Settings::instance().getGenerations(), 32);
  show(SaveProjectAction);
  chooseInFileDialog("renamed");  // a typed name replaces the proposed one
  EXPECT_TRUE(fs::exists(at("work/renamed.tvp")));
  EXPECT_EQ(windowTitle(), "Tessavar 1.00 - renamed.tvp");

  for (PendingAction action : {ImportDataAction, OpenProjectAction}) {
    show(action);
    EXPECT_EQ(FileDialog::instance().currentFolder(), at("work")) << "the folder used last";
    click("FileDialog/Cancel");
  }
  EXPECT_EQ(loadLastFolder(), at("work"));

  show(NewProjectAction);
  EXPECT_EQ(windowTitle(), "Tessavar 1.00");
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

// "New from preset" goes through New's unsaved-changes question and leaves a new project with
// the preset's settings; plain New afterwards gives the defaults again.
TEST_F(ProjectFlowsTest, NewFromPresetAsksFirstAndStartsFromThePreset) {
  ui.setDraw([] {
    drawMainMenuBar();
    dispatchPendingAction();
  });
  const auto choose = [&](const std::string& preset) {
    ui.step(2);
    click("menu/Project");
    ASSERT_TRUE(ui.hoverWidget("Project/New from preset", 3));
    click("New from preset/" + preset);
    ui.step(3);
  };
  Settings& settings = Settings::instance();
  settings.setGenerations(55);  // unsaved changes
  choose("thorough");
  click("New Dialog Warning/Back");
  EXPECT_EQ(settings.getGenerations(), 55);
  EXPECT_TRUE(newProjectPreset().empty());

  choose("thorough");
  click("New Dialog Warning/Cancel");  // go on without saving
  ui.step(2);
  EXPECT_EQ(pendingAction(), NoAction);
  EXPECT_EQ(settings.copyBlock(), model::presetBlock(*model::findPreset("thorough")));
  EXPECT_FALSE(settings.isDirty());

  ui.step(2);
  click("menu/Project");
  click("Project/New");
  ui.step(3);
  EXPECT_EQ(settings.copyBlock(), SettingsBlock{});
}

}  // namespace
}  // namespace tessavar::testing
