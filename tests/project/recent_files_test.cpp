/*
 * Tests the four-slot recent-projects list: how addRecent reorders and fills the slots, how
 * relative paths become absolute, and the binary state file that loadState and loadStateBytes read
 * and saveState writes. Each slot is stored as an 8-byte length, lowest byte first, followed by
 * that many bytes, with the four records in slot order. setSlots builds such bytes so a test can
 * place any slot contents, even duplicates, without going through addRecent. Every test works on
 * the RecentFiles singleton in sequence. The AppPaths tests check where the profile, layout and
 * state files land for given environment variables, and that start-up and saveAppState carry the
 * list across a restart.
 */
#include "project/recent_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "project/app_paths.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using Slots = std::array<std::string, 4>;

// Reads the four slots in order so a whole list is compared with one EXPECT_EQ.
Slots slotsOf(const RecentFiles& r) { return {r.getSlot1(), r.getSlot2(), r.getSlot3(), r.getSlot4()}; }

// Encodes v as the state file's length record: for example 3 gives the byte 3 followed by seven
// zero bytes.
std::string u64(std::uint64_t v) {
  std::string out(8, '\0');
  // The cast keeps only the low 8 bits of each shift, so byte i holds bits 8i to 8i+7.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// The slots exactly as given, through the state-file reader.
void setSlots(RecentFiles& r, const Slots& s) {
  std::string bytes;
  // Each slot becomes its length record plus its bytes, so an empty slot is eight zero bytes.
  for (const auto& slot : s) bytes += u64(slot.size()) + slot;
  // An ASSERT in a void helper only returns from the helper, so callers check the slots again
  // where it matters.
  ASSERT_TRUE(r.loadStateBytes(bytes));
}

class RecentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel test processes from sharing one folder.
    dir = fs::temp_directory_path() / ("tessavar_recent_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The singleton outlives each test; clearing it here keeps one test's slots out of the next.
    RecentFiles::instance().clear();
  }
  void TearDown() override {
    fs::remove_all(dir);
    RecentFiles::instance().clear();
  }
  void write(const std::string& bytes) {
    // Binary mode writes the zero bytes and length records unchanged.
    std::ofstream out(file(), std::ios::binary);
    out << bytes;
  }
  // Every state-file test uses this one path, and each write call overwrites it.
  std::string file() const { return (dir / "tessavar.tvs").string(); }
  fs::path dir;
};

TEST_F(RecentFilesTest, AddRecentMovesToTheFront) {
  struct Case {
    Slots before;
    std::string added;
    Slots after;
  };
  // Each row traces addRecent: an entry already present moves to slot 1 and the ones before it
  // shift down (/C from slot 3 gives /C,/A,/B,/D); a new entry pushes slot 4 out; an empty list
  // just fills slot 1. The last row starts from two copies of /A, both are dropped before /A goes
  // to the front, and slot 4 is left empty.
  const Case cases[] = {
      {{"/A", "/B", "/C", "/D"}, "/C", {"/C", "/A", "/B", "/D"}},
      {{"/A", "/B", "/C", "/D"}, "/E", {"/E", "/A", "/B", "/C"}},
      {{"/A", "", "", ""}, "/B", {"/B", "/A", "", ""}},
      {{"/A", "", "", ""}, "/A", {"/A", "", "", ""}},
      {{"", "", "", ""}, "/a", {"/a", "", "", ""}},
      {{"/A", "/B", "/C", "/D"}, "/a", {"/a", "/A", "/B", "/C"}},  // case-sensitive
      {{"/A", "/A", "/C", "/D"}, "/A", {"/A", "/C", "/D", ""}},    // a damaged list
  };
  RecentFiles& r = RecentFiles::instance();
  for (const Case& c : cases) {
    setSlots(r, c.before);
    // Confirms the list, even the damaged one with a duplicate, was loaded as written before
    // addRecent runs.
    ASSERT_EQ(slotsOf(r), c.before);
    r.addRecent(c.added);
    // The added path is printed on failure to tell the cases apart.
    EXPECT_EQ(slotsOf(r), c.after) << c.added;
  }
}

// A project opened by a relative path is found again from any other folder: the list holds
// the absolute, lexically normal path, and the same project by another relative spelling is
// one entry.
TEST_F(RecentFilesTest, RelativePathsAreStoredAbsolute) {
  // Puts the working folder back on exit even when an assertion fails, because later tests resolve
  // relative paths against it.
  struct CurrentFolder {
    fs::path saved = fs::current_path();
    ~CurrentFolder() { fs::current_path(saved); }
  } restore;
  fs::create_directories(dir / "examples");
  // The file must exist so the last check can open the stored path from another folder.
  std::ofstream(dir / "examples" / "regression.tvp") << "p";
  fs::current_path(dir);
  RecentFiles& r = RecentFiles::instance();
  r.addRecent("examples/regression.tvp");
  // The working folder the system reports is the resolved one, so the expected path is built from
  // canonical(dir) rather than dir.
  const std::string expected = (fs::canonical(dir) / "examples" / "regression.tvp").string();
  EXPECT_EQ(r.getSlot1(), expected);
  fs::current_path(dir / "examples");
  // From the examples folder this spelling normalises to the same absolute path, so it moves the
  // existing entry instead of adding a second one.
  r.addRecent("./../examples//regression.tvp");
  r.addRecent("/elsewhere/../other.tvp");  // absolute paths are kept as given
  // Two entries only: the relative spelling matched slot 1, and the absolute path then went in
  // front of it.
  EXPECT_EQ(slotsOf(r), (Slots{"/elsewhere/../other.tvp", expected, "", ""}));
  fs::current_path("/");
  // Slot 2 still opens from the root folder, so the stored path does not depend on where the
  // program runs.
  EXPECT_TRUE(std::ifstream(r.getSlot2()).is_open());
}

TEST_F(RecentFilesTest, StateFileRecordsAndRoundTrip) {
  RecentFiles& r = RecentFiles::instance();
  setSlots(r, {"/A", "", "", ""});
  r.addRecent("/CC");
  r.addRecent("/A");  // /A, /CC, "", ""
  // saveState writes all four slots, the empty ones as zero-length records.
  ASSERT_TRUE(r.saveState(file()));
  std::ifstream in(file(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Two records with text and two zero lengths: 8+2 + 8+3 + 8 + 8 = 37 bytes.
  EXPECT_EQ(bytes, u64(2) + "/A" + u64(3) + "/CC" + u64(0) + u64(0));
  // Clearing first shows that the restored slots come from the file, not from what was left in
  // memory.
  r.clear();
  ASSERT_TRUE(r.loadState(file()));
  EXPECT_EQ(slotsOf(r), (Slots{"/A", "/CC", "", ""}));

  // Slots with gaps survive as they are.
  write(u64(1) + "A" + u64(0) + u64(1) + "C" + u64(0));
  ASSERT_TRUE(r.loadState(file()));
  EXPECT_EQ(slotsOf(r), (Slots{"A", "", "C", ""}));
}

// Untrusted state files: the reader never reads beyond the file; a bad record ends the read and
// the slots not yet read keep their contents.
TEST_F(RecentFilesTest, DamagedStateFiles) {
  // ok is what loadState must return; after is the list expected once the read has stopped.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    Slots after;
  };
  // A length of 3 over "a\0b" stores only "a", and the 24 zero bytes after it are three empty
  // records, so that read succeeds. A length of 4096 fails even though the bytes are present, and
  // a length of all ones fails on the first record, leaving every slot. When the bytes end before
  // the length or before the fourth record, the read fails after slot 1.
  const Case cases[] = {
      {"32 zero bytes", std::string(32, '\0'), true, {"", "", "", ""}},
      {"zero byte cuts", u64(3) + std::string("a\0b", 3) + std::string(24, '\0'), true, {"a", "", "", ""}},
      {"count 4096", u64(1) + "N" + u64(4096) + std::string(4096, 'x'), false, {"N", "o2", "o3", "o4"}},
      {"count beyond file", u64(1) + "N" + u64(50) + "short", false, {"N", "o2", "o3", "o4"}},
      {"huge count", u64(~0ull) + "x", false, {"o1", "o2", "o3", "o4"}},
      {"ends early", u64(1) + "N", false, {"N", "o2", "o3", "o4"}},
      {"empty file", "", false, {"o1", "o2", "o3", "o4"}},
  };
  RecentFiles& r = RecentFiles::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four non-empty slots make any slot the read did not reach visible afterwards.
    setSlots(r, {"o1", "o2", "o3", "o4"});
    write(c.bytes);
    EXPECT_EQ(r.loadState(file()), c.ok);
    EXPECT_EQ(slotsOf(r), c.after);
  }
  setSlots(r, {"o1", "", "", ""});
  // A missing file fails and leaves the slots as they were.
  EXPECT_FALSE(r.loadState((dir / "missing.tvs").string()));
  EXPECT_EQ(r.getSlot1(), "o1");
  // Saving into a folder that does not exist reports failure.
  EXPECT_FALSE(r.saveState((dir / "no" / "folder.tvs").string()));
}

// Restores the environment variables it changes.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // An unset variable is kept as nullopt, apart from an empty value, so the destructor unsets
      // it instead of setting it empty.
      saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  ~EnvironmentGuard() {
    // Names are kept as the pointers passed in, so they must outlive the guard; here they are
    // string literals.
    for (const auto& [n, v] : saved) v ? ::setenv(n, v->c_str(), 1) : ::unsetenv(n);
  }
  // A null value unsets the variable, so a case can describe a variable that is absent.
  static void set(const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(AppPaths, FoldersFollowTheEnvironment) {
  EnvironmentGuard guard({"USERPROFILE", "HOME", "APPDATA", "XDG_CONFIG_HOME"});
  struct Case {
    const char *userProfile, *home, *appData, *xdg;
    const char *profile, *layout, *state;
  };
  // Rows trace the precedence: with only HOME the folder is HOME/.config; XDG_CONFIG_HOME replaces
  // that; APPDATA wins over both. With USERPROFILE set, the profile is that folder and the state
  // file goes straight into it. An empty XDG_CONFIG_HOME counts as unset, so the layout falls back
  // to HOME/.config.
  const Case cases[] = {
      {nullptr, "/h", nullptr, nullptr, "/h/", "/h/.config/Brennimor/Tessavar/tessavar.ini",
       "/h/.config/Brennimor/Tessavar/tessavar.tvs"},
      {nullptr, "/h", nullptr, "/x", "/h/", "/x/Brennimor/Tessavar/tessavar.ini",
       "/x/Brennimor/Tessavar/tessavar.tvs"},
      {nullptr, "/h", "/a", "/x", "/h/", "/a/Brennimor/Tessavar/tessavar.ini",
       "/a/Brennimor/Tessavar/tessavar.tvs"},
      {"/u", "/h", nullptr, "", "/u/", "/h/.config/Brennimor/Tessavar/tessavar.ini", "/u/tessavar.tvs"},
  };
  for (const Case& c : cases) {
    EnvironmentGuard::set("USERPROFILE", c.userProfile);
    EnvironmentGuard::set("HOME", c.home);
    EnvironmentGuard::set("APPDATA", c.appData);
    EnvironmentGuard::set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(profileFolder(), c.profile);
    EXPECT_EQ(layoutFile(), c.layout);
    EXPECT_EQ(stateFile(), c.state);
  }
}

// On a fresh system the state folder does not exist; start-up creates it, so the recent projects
// written at shutdown are there at the next start.
TEST(AppPaths, StartUpCreatesTheFolderAndRecentFilesSurvive) {
  EnvironmentGuard guard({"USERPROFILE", "APPDATA", "XDG_CONFIG_HOME"});
  const fs::path root = fs::temp_directory_path() / ("tessavar_fresh_" + std::to_string(::getpid()));
  // Removing the root makes the state folder absent, as on a fresh system.
  fs::remove_all(root);
  ::unsetenv("USERPROFILE");
  ::unsetenv("APPDATA");
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  std::string layoutSeen;
  RecentFiles::instance().clear();
  // startUpAppState hands the layout path to the callback and also returns it; the two must match.
  const std::string layout = startUpAppState([&](const std::string& p) { layoutSeen = p; });
  EXPECT_EQ(layoutSeen, layout);
  EXPECT_TRUE(fs::is_directory(root / "Brennimor" / "Tessavar"));
  RecentFiles::instance().addRecent("/projects/one.tvp");
  // saveAppState writes the list to the state file; after clearing, a second start-up with an
  // empty callback reads it back into slot 1.
  saveAppState();
  RecentFiles::instance().clear();
  startUpAppState({});
  EXPECT_EQ(RecentFiles::instance().getSlot1(), "/projects/one.tvp");
  RecentFiles::instance().clear();
  // The temporary root is removed so a later run starts fresh again.
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessavar
