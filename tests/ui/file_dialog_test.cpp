// The file dialog: what a folder listing shows, how paths are joined, and the dialog driven
// with simulated clicks and keys (navigation, typed names, the replace question).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui_test_context.h"
#include "ui/file_dialog.h"
#include "ui/folder_listing.h"

namespace tessavar::testing {
namespace {
namespace fs = std::filesystem;

// A scratch folder with a few files and folders, removed afterwards.
class ScratchFolder {
 public:
  // The name uses the process id and a per-process counter, so parallel test runs and several
  // scratch folders in one test get separate folders.
  ScratchFolder() {
    path = fs::temp_directory_path() / ("tessavar-filedialog-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++));
    fs::create_directories(path);
  }
  // Errors during removal go into the error_code, so the destructor never throws.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // Returns the full path. name may include a subfolder, which must already exist (as with
  // "inner/deep.csv").
  std::string file(const std::string& name, const std::string& content = "1,2\n") const {
    std::ofstream(path / name) << content;
    return (path / name).string();
  }
  std::string folder(const std::string& name) const {
    fs::create_directories(path / name);
    return (path / name).string();
  }
  std::string str() const { return path.string(); }

 private:
  static inline int counter = 0;
  fs::path path;
};

// Folders are wrapped in brackets so the expected lists can tell them apart from files.
std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const FolderEntry& e : entries) out.push_back((e.isFolder ? "[" : "") + e.name + (e.isFolder ? "]" : ""));
  return out;
}

// Hidden entries such as ".hidden.csv" and ".config" are left out. The extension match ignores
// case (A.CSV). "csv" has no dot, so ".csv" does not match it. An empty filter keeps every file, a
// comma-separated filter accepts any of its extensions, and a missing folder lists nothing.
TEST(FolderListing, FoldersFirstThenFilteredFilesEachSortedWithoutCase) {
  ScratchFolder scratch;
  scratch.file("b.csv");
  scratch.file("A.CSV");
  scratch.file("c.txt");
  scratch.file(".hidden.csv");
  scratch.file("csv");  // no extension at all
  scratch.folder("zeta");
  scratch.folder("Alpha");
  scratch.folder(".config");

  EXPECT_EQ(names(listFolder(scratch.str(), ".csv")),
            (std::vector<std::string>{"[Alpha]", "[zeta]", "A.CSV", "b.csv"}));
  EXPECT_EQ(names(listFolder(scratch.str(), "")),
            (std::vector<std::string>{"[Alpha]", "[zeta]", "A.CSV", "b.csv", "c.txt", "csv"}));
  EXPECT_EQ(names(listFolder(scratch.str(), ".txt,.csv")),
            (std::vector<std::string>{"[Alpha]", "[zeta]", "A.CSV", "b.csv", "c.txt"}));
  EXPECT_TRUE(listFolder(scratch.str() + "/missing", ".csv").empty());
}

TEST(FolderListing, PathsAreJoinedWithSlashes) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // A trailing slash on the folder is not doubled.
  for (const Case& c : {Case{"/", "x.csv", "/x.csv"}, Case{"/a/b", "x.csv", "/a/b/x.csv"},
                        Case{"/a/b/", "x.csv", "/a/b/x.csv"}}) {
    EXPECT_EQ(joinPath(c.folder, c.name), c.joined);
  }
  // A trailing slash is dropped before going up, and the root is its own parent.
  EXPECT_EQ(parentFolder("/a/b"), "/a");
  EXPECT_EQ(parentFolder("/a/b/"), "/a");
  EXPECT_EQ(parentFolder("/a"), "/");
  EXPECT_EQ(parentFolder("/"), "/");
  // The first extension is the text before the first comma, or all of it when there is none.
  EXPECT_EQ(firstExtension(".tvp"), ".tvp");
  EXPECT_EQ(firstExtension(".csv,.txt"), ".csv");
  EXPECT_EQ(firstExtension(""), "");

  ScratchFolder scratch;
  // The trailing slash is removed, and a missing path is walked up to its nearest existing
  // ancestor.
  EXPECT_EQ(usableFolder(scratch.str() + "/"), scratch.str());
  EXPECT_EQ(usableFolder(scratch.str() + "/missing/deeper"), scratch.str());
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shows the dialog each frame. On the frame it reports finished, the result is recorded and
    // the dialog closed.
    ui.setDraw([this] {
      FileDialog& dialog = FileDialog::instance();
      if (dialog.display("Key", ImGuiWindowFlags_NoCollapse, ImVec2(800, 600), ImVec2(850, 650))) {
        done = true;
        ok = dialog.isOk();
        path = dialog.filePathName();
        dialog.close();
      }
    });
  }
  // The dialog is a single shared instance, so closing it here keeps each test from starting with
  // it already open.
  void TearDown() override { FileDialog::instance().close(); }

  void open(const std::string& filter, int flags) {
    // Opens in the scratch folder, with a trailing slash. Three frames let the listing be drawn
    // before any clicks.
    FileDialog::instance().open("Key", "Choose", filter, scratch.str() + "/", flags);
    ui.step(3);
  }
  void click(const std::string& widget) { ASSERT_TRUE(ui.clickWidget(widget)) << widget; }
  // Dear ImGui pairs a click with the one before it when that was recent, so let the previous
  // click grow old first.
  void doubleClick(const std::string& widget) {
    ui.step(30);
    click(widget);
    click(widget);
  }
  bool shown(const std::string& widget) const {
    ImVec2 centre;
    return ui.widgetCentre(widget, centre);
  }
  void typeName(const char* text) {
    ui.step();          // the name field takes the keyboard focus on the frame after a request
    ui.typeText(text);
    ui.pressKey(SDL_SCANCODE_RETURN);
  }

  ScratchFolder scratch;
  ImGuiTestContext ui;
  bool done = false, ok = false;
  std::string path;
};

TEST_F(FileDialogTest, ClickingAFileAndOkGivesItsFullPath) {
  scratch.file("data.csv");
  scratch.file("notes.txt");
  open(".csv", kFileDialogModal);
  EXPECT_FALSE(shown("FileDialog/file:notes.txt")) << "filtered out";
  click("FileDialog/file:data.csv");
  // A single click on a file only selects it; OK is what confirms.
  EXPECT_FALSE(done);
  click("FileDialog/OK");
  EXPECT_TRUE(done);
  EXPECT_TRUE(ok);
  EXPECT_EQ(path, scratch.str() + "/data.csv");
}

TEST_F(FileDialogTest, DoubleClickEntersFoldersAndUpLeavesThem) {
  const std::string inner = scratch.folder("inner");
  scratch.file("inner/deep.csv");
  open(".csv", kFileDialogModal);
  doubleClick("FileDialog/folder:inner");
  // The current folder is reported without a trailing slash.
  EXPECT_EQ(FileDialog::instance().currentFolder(), inner);
  EXPECT_TRUE(shown("FileDialog/file:deep.csv"));
  click("FileDialog/Up");
  EXPECT_EQ(FileDialog::instance().currentFolder(), scratch.str());
  doubleClick("FileDialog/folder:inner");
  doubleClick("FileDialog/file:deep.csv");  // a double click on a file chooses it
  EXPECT_TRUE(done);
  EXPECT_EQ(path, inner + "/deep.csv");
}

TEST_F(FileDialogTest, TypedNamesGetTheFilterExtensionAndFoldersAreEntered) {
  scratch.folder("sub");
  open(".tvp", kFileDialogModal);
  typeName("sub");  // a folder name navigates instead of choosing
  EXPECT_FALSE(done);
  EXPECT_EQ(FileDialog::instance().currentFolder(), scratch.str() + "/sub");
  // No extension was typed, so the filter's ".tvp" is appended, in the current subfolder.
  typeName("model");
  EXPECT_TRUE(done);
  EXPECT_EQ(path, scratch.str() + "/sub/model.tvp");
}

TEST_F(FileDialogTest, AFullPathTypedIsTakenAsItIs) {
  const std::string elsewhere = scratch.file("elsewhere.csv");
  // Starts in "/", so a typed absolute path visibly is not joined to the current folder.
  FileDialog::instance().open("Key", "Choose", ".csv", "/", kFileDialogModal);
  ui.step(3);
  typeName(elsewhere.c_str());
  EXPECT_TRUE(done);
  EXPECT_EQ(path, elsewhere);
}

TEST_F(FileDialogTest, ReplacingAnExistingFileIsAskedFirst) {
  const std::string existing = scratch.file("project.tvp", "old");
  open(".tvp", kFileDialogModal | kFileDialogConfirmOverwrite);
  // "project" becomes project.tvp, which already exists, so the replace question comes up instead
  // of finishing.
  typeName("project");
  EXPECT_FALSE(done);
  ASSERT_TRUE(shown("FileDialog/Replace/No"));
  click("FileDialog/Replace/No");
  EXPECT_FALSE(done);
  EXPECT_TRUE(FileDialog::instance().isOpen());
  click("FileDialog/OK");  // the name is still there
  click("FileDialog/Replace/Yes");
  EXPECT_TRUE(done);
  EXPECT_TRUE(ok);
  EXPECT_EQ(path, existing);
}

TEST_F(FileDialogTest, CancelAndEscapeCloseWithoutAPath) {
  open(".csv", kFileDialogModal);
  click("FileDialog/Cancel");
  EXPECT_TRUE(done);
  EXPECT_FALSE(ok);
  EXPECT_EQ(path, "");

  done = false;
  open(".csv", kFileDialogModal);
  // Escape finishes the dialog the same way Cancel does: done, but not ok.
  ui.pressKey(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(done);
  EXPECT_FALSE(ok);
}

TEST_F(FileDialogTest, OpeningAnOpenDialogChangesNothing) {
  scratch.folder("first");
  open(".csv", kFileDialogModal);
  doubleClick("FileDialog/folder:first");
  // A second open call while the dialog is open is ignored: the folder entered earlier stays.
  FileDialog::instance().open("Key", "Other", ".tvp", "/", kFileDialogModal);
  ui.step();
  EXPECT_EQ(FileDialog::instance().currentFolder(), scratch.str() + "/first");
}

}  // namespace
}  // namespace tessavar::testing
