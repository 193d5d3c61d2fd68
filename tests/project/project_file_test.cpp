/*
 * Checks the binary project format that the Settings singleton writes and reads: a fixed 113-byte
 * block of little-endian settings fields, then an 8-byte dummy-value count followed by 4-byte
 * floats, then an 8-byte path length and the data-file path. Tests fill Settings with distinct
 * values and write a file into a per-process temporary folder. They then inspect its bytes
 * directly, or patch, truncate or replace them before reading back. Reads go through
 * readProjectFileChecked, whose result and reason text say whether the file was complete, short
 * after the fixed fields, or refused with nothing changed. Because Settings is shared state, every
 * test starts and ends from its defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, zero bytes included; a file that cannot be opened gives an
// empty string.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents with exactly these bytes; trunc keeps a shorter write from leaving
// the tail of an earlier, longer file, which the truncation cases rely on.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Assembles an unsigned value from width bytes starting at offset, lowest byte first. Each byte
// passes through unsigned char so 0xff widens to 255 instead of sign-extending. at() throws if the
// range passes the end, so a too-short file fails the test instead of being read past. Example:
// bytes 19 fc ff ff at width 4 give 0xfffffc19.
std::uint64_t littleEndian(const std::string& bytes, std::size_t offset, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  return v;
}

// Distinct values in every field, so a field written at the wrong offset shows.
SettingsBlock distinctBlock() {
  SettingsBlock b;
  b.initialPopulation = 1001;
  b.standardPopulation = 1002;
  b.generations = 1003;
  b.rowPercentage = 1004;
  b.columnPercentage = 1005;
  b.tournamentSize = 1006;
  b.minProgramSize = 1007;
  b.maxProgramSize = 1008;
  b.crossover = 1009;
  b.mutation = 1010;
  b.errorPrecision = 1011;
  b.worstFitness = 1012;
  b.keepBestProgram = true;
  b.aggressive = false;
  b.optimize = true;
  b.optimizeAuc = false;
  b.balanceWeights = true;
  b.rebase = true;
  b.stratify = false;
  b.softmax = true;
  b.normalize = false;
  b.maximalCertainty = true;
  b.mi = false;
  b.pearson = true;
  b.bins = 1013;
  b.boostRounds = 1014;
  b.holdout = 1015;
  b.learningRate = 0.375f;
  b.zerothFunctions = 0x11223344u;
  b.unaryFunctions = 0x55667788u;
  b.binaryFunctions = 0x99aabbccu;
  // -999 is stored as the 32-bit two's-complement pattern 0xfffffc19, which the offset table
  // expects at offset 88.
  b.nanValue = -999;
  b.useComplex = true;
  // Every byte of 0x01020304 differs, so bytes written in the wrong order at offset 93 give a
  // different value.
  b.gpuIndex = 0x01020304;
  b.tileWidth = 1016;
  b.targetCount = 1017;
  b.hiddenCount = 1018;
  b.metric = 512;
  return b;
}

// Distinct values that all lie in the dialogs' ranges, for files that are read back.
SettingsBlock validDistinctBlock() {
  // Starts from distinctBlock and moves only the fields whose distinct values would be refused on
  // reading into the ranges checked by SettingsOutsideTheDialogsRangesRefuseTheFile; the other
  // fields keep their distinct values.
  SettingsBlock b = distinctBlock();
  b.rowPercentage = 44;
  b.columnPercentage = 45;
  b.tournamentSize = 6;
  b.minProgramSize = 7;
  b.maxProgramSize = 28;
  b.crossover = 29;
  b.mutation = 30;
  b.errorPrecision = 11;
  b.worstFitness = 12;
  b.bins = 13;
  b.holdout = 15;
  // Bits 20 and up of binaryFunctions have no function and refuse the file, so only the low 20
  // bits of the distinct mask are kept.
  b.binaryFunctions = 0x000abbccu;
  // 3 and 4 lie inside gpuIndex 0..3 and tileWidth 0..9, where 0x01020304 and 1016 would not.
  b.gpuIndex = 3;
  b.tileWidth = 4;
  b.targetCount = 17;
  b.hiddenCount = 18;
  return b;
}

// Encodes v as eight little-endian bytes, the layout of the file's counts; its first four bytes
// also serve as a 32-bit field. Example: u64(5) is 05 followed by seven zero bytes.
std::string u64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing files.
    dir = fs::temp_directory_path() / ("tessavar_project_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Settings::instance().resetToDefaults();
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are restored first, since a test may leave the folder read-only and
    // remove_all could not delete its entries then. Errors are ignored so cleanup never fails a
    // test.
    fs::permissions(dir, fs::perms::owner_all, ignored);
    fs::remove_all(dir, ignored);
    Settings::instance().resetToDefaults();
  }
  fs::path dir;
};

TEST_F(ProjectFileTest, WritesEveryFieldAtItsOffsetLittleEndian) {
  Settings& s = Settings::instance();
  s.setBlock(distinctBlock());
  s.setDummyValues({1.5f, -2.0f, 0.1f});
  s.setDataFile("C:\\d.csv");
  const fs::path file = dir / "p.tvp";
  // A successful write marks the project saved, which the dirty check below relies on.
  ASSERT_TRUE(s.writeProjectFile(file.string()));
  EXPECT_FALSE(s.isDirty());
  const std::string bytes = readBytes(file);
  ASSERT_EQ(bytes.size(), 149u);  // 129 + 3 * 4 + 8

  struct Field {
    std::size_t offset;
    int width;
    std::uint64_t value;
  };
  auto bitsOf = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return static_cast<std::uint64_t>(u);
  };
  // Twelve 4-byte integers sit at 0..47 and twelve flag bytes at 48..59, then the 4-byte fields
  // from bins on. useComplex is one byte at 92, which puts gpuIndex and the later fields at odd
  // offsets. The count at 113 is 3, the dummy floats follow at 121, 125 and 129, and the path
  // length 8 sits at 133.
  const Field fields[] = {
      {0, 4, 1001},   {4, 4, 1002},   {8, 4, 1003},   {12, 4, 1004},  {16, 4, 1005},
      {20, 4, 1006},  {24, 4, 1007},  {28, 4, 1008},  {32, 4, 1009},  {36, 4, 1010},
      {40, 4, 1011},  {44, 4, 1012},  {48, 1, 1},     {49, 1, 0},     {50, 1, 1},
      {51, 1, 0},     {52, 1, 1},     {53, 1, 1},     {54, 1, 0},     {55, 1, 1},
      {56, 1, 0},     {57, 1, 1},     {58, 1, 0},     {59, 1, 1},     {60, 4, 1013},
      {64, 4, 1014},  {68, 4, 1015},  {72, 4, bitsOf(0.375f)},        {76, 4, 0x11223344u},
      {80, 4, 0x55667788u},           {84, 4, 0x99aabbccu},           {88, 4, 0xfffffc19u},
      {92, 1, 1},     {93, 4, 0x01020304}, {97, 4, 1016}, {101, 4, 1017}, {105, 4, 1018},
      {109, 4, 512},  {113, 8, 3},    {121, 4, bitsOf(1.5f)},         {125, 4, bitsOf(-2.0f)},
      {129, 4, bitsOf(0.1f)},         {133, 8, 8}};
  for (const Field& f : fields)
    EXPECT_EQ(littleEndian(bytes, f.offset, f.width), f.value) << "offset " << f.offset;
  // The path follows its length at offset 141 with no terminator, so it runs to the end of the
  // file.
  EXPECT_EQ(bytes.substr(141), "C:\\d.csv");
}

TEST_F(ProjectFileTest, ReadBackRestoresEverythingAndCleansTheProject) {
  Settings& s = Settings::instance();
  SettingsBlock b = validDistinctBlock();
  // -1e30 checks that an extreme float also comes back equal after the round trip.
  b.dummyValues = {0.25f, 0.5f, 0.75f, -1e30f};
  s.setBlock(b);
  s.setDataFile("/data/with space/d.csv");
  const fs::path file = dir / "p.tvp";
  ASSERT_TRUE(s.writeProjectFile(file.string()));
  s.resetToDefaults();
  // Marking the project dirty before reading shows that a complete read clears the flag.
  s.setDirty(true);
  ASSERT_EQ(s.readProjectFileChecked(file.string()), ProjectReadResult::Complete);
  EXPECT_EQ(s.copyBlock(), b);
  EXPECT_EQ(s.getDataFile(), "/data/with space/d.csv");
  EXPECT_FALSE(s.isDirty());
}

TEST_F(ProjectFileTest, EmptyListAndShortPathGiveTheSmallestFile) {
  Settings& s = Settings::instance();
  s.setDataFile("C:\\d.csv");
  const fs::path file = dir / "p.tvp";
  ASSERT_TRUE(s.writeProjectFile(file.string()));
  // 113 fixed bytes, an 8-byte zero count, an 8-byte path length and the 8-byte path give 137.
  EXPECT_EQ(fs::file_size(file), 137u);
}

// A file that ends after its fixed fields is read as far as it goes: the dummy-value count and
// the path length start at 0, so it gives an empty list and an empty path. A file that ends
// inside the fixed fields is not a project: nothing changes.
TEST_F(ProjectFileTest, ShortFilesReadAfterTheFixedFieldsAndAreRefusedInsideThem) {
  Settings& s = Settings::instance();
  SettingsBlock stored = validDistinctBlock();
  stored.dummyValues = {4.0f};
  s.setBlock(stored);
  s.setDataFile("d.csv");
  const fs::path full = dir / "full.tvp";
  ASSERT_TRUE(s.writeProjectFile(full.string()));
  const std::string bytes = readBytes(full);

  struct Case {
    std::size_t length;
    ProjectReadResult result;
    bool expectDummies;
  };
  // The full file is 138 bytes: count at 113..120, the one dummy float at 121..124, path length at
  // 125..132, path at 133..137. Below 113 the file is refused. At 113 and 120 the count is
  // incomplete, so there are no dummies. At 125 and 132 the dummy is present but the path length
  // is not whole, so the list is kept and the path is empty.
  const Case cases[] = {
      {0, ProjectReadResult::Refused, false},   {50, ProjectReadResult::Refused, false},
      {95, ProjectReadResult::Refused, false},  {111, ProjectReadResult::Refused, false},
      {112, ProjectReadResult::Refused, false}, {113, ProjectReadResult::Short, false},
      {120, ProjectReadResult::Short, false},   {125, ProjectReadResult::Short, true},
      {132, ProjectReadResult::Short, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    s.resetToDefaults();
    // Each case first makes the project dirty with other values, so a refusal can be seen to keep
    // them and a short read to replace them.
    s.setGenerations(64);  // unsaved changes
    s.setDummyValues({9.0f, 9.0f});
    s.setDataFile("previous.csv");
    const SettingsBlock before = s.copyBlock();
    const fs::path cut = dir / "cut.tvp";
    writeBytes(cut, bytes.substr(0, c.length));
    std::string why;
    EXPECT_EQ(s.readProjectFileChecked(cut.string(), &why), c.result);
    // readProjectFile returns false for a short file as well as for a refused one, so only a
    // complete read counts as success there.
    EXPECT_FALSE(s.readProjectFile(cut.string()));
    if (c.result == ProjectReadResult::Refused) {
      EXPECT_EQ(why, "the file ends inside the settings (" + std::to_string(c.length) +
                         " bytes, a project has at least 113)");
      EXPECT_EQ(s.copyBlock(), before);
      EXPECT_EQ(s.getDataFile(), "previous.csv");
      EXPECT_TRUE(s.isDirty());
      continue;
    }
    SettingsBlock expected = stored;
    expected.dummyValues = c.expectDummies ? std::vector<float>{4.0f} : std::vector<float>{};
    EXPECT_EQ(s.copyBlock(), expected);
    EXPECT_EQ(s.getDataFile(), "");
    EXPECT_FALSE(s.isDirty());
  }
}

// A text file is not a project: the settings, dummy values, data file and unsaved flag stay
// as they were (its bytes once became "Initial Population 1936287860" and the like).
TEST_F(ProjectFileTest, TextFileIsRefusedAndChangesNothing) {
  Settings& s = Settings::instance();
  s.setBlock(validDistinctBlock());
  s.setDummyValues({0.5f});
  s.setDataFile("/data/current.csv");
  const SettingsBlock before = s.copyBlock();
  const fs::path text = dir / "notes.tvp";
  // The first four bytes of this text, read as the little-endian initialPopulation, lie far
  // outside its range, so the reason names that field.
  writeBytes(text, "this is a text file, not a project: fifty-two bytes\n");
  ASSERT_EQ(fs::file_size(text), 52u);
  std::string why;
  EXPECT_EQ(s.readProjectFileChecked(text.string(), &why), ProjectReadResult::Refused);
  EXPECT_EQ(why, "initialPopulation 1936287860 is outside 128..12800");
  EXPECT_FALSE(s.readProjectFile(text.string()));
  EXPECT_EQ(s.copyBlock(), before);
  EXPECT_EQ(s.getDataFile(), "/data/current.csv");
  EXPECT_TRUE(s.isDirty());
}

// Every stored setting must lie in the range its dialog allows; the ends of each range are
// accepted. A field that is out of range refuses the whole file, whatever its position.
TEST_F(ProjectFileTest, SettingsOutsideTheDialogsRangesRefuseTheFile) {
  Settings& s = Settings::instance();
  s.setDataFile("d.csv");
  const fs::path good = dir / "good.tvp";
  ASSERT_TRUE(s.writeProjectFile(good.string()));
  const std::string base = readBytes(good);
  // i32 gives four little-endian bytes, and f32 does the same for a float's bit pattern, so each
  // case can overwrite one field in place.
  auto i32 = [](std::uint32_t v) { return u64(v).substr(0, 4); };
  auto f32 = [&](float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return i32(bits);
  };
  struct Case {
    std::size_t offset;
    std::string bytes;
    std::string why;  // empty: accepted
  };
  // Each case patches one field of a file written from the defaults. An empty reason means the
  // value is a range end or otherwise allowed, and the read must be Complete. Flag bytes accept
  // only 0 and 1, and metric must be a single bit from 1 to 1024.
  const Case cases[] = {
      {0, i32(127), "initialPopulation 127 is outside 128..12800"},
      {0, i32(12800), ""},
      {4, i32(12801), "standardPopulation 12801 is outside 128..12800"},
      {8, i32(7), "generations 7 is outside 8..4096"},
      {8, i32(4096), ""},
      {12, i32(0), "rowPercentage 0 is outside 1..100"},
      {20, i32(17), "tournamentSize 17 is outside 2..16"},
      {28, i32(51), "maxProgramSize 51 is outside 3..50"},
      {36, i32(static_cast<std::uint32_t>(-1)), "mutation -1 is outside 0..100"},
      {40, i32(16), "errorPrecision 16 is outside 1..15"},
      {44, i32(0), "worstFitness 0 is outside 1..15"},
      {50, std::string(1, '\2'), "optimize byte 2 is neither 0 nor 1"},
      {59, std::string(1, '\1'), ""},
      {60, i32(257), "bins 257 is outside 2..256"},
      {64, i32(5001), "boostRounds 5001 is outside 1..5000"},
      {68, i32(51), "holdout 51 is outside 0..50"},
      {72, f32(0.001f), ""},
      {72, f32(0.0005f), "learningRate 0.0005 is outside 0.001..1"},
      {72, f32(1.5f), "learningRate 1.5 is outside 0.001..1"},
      {72, f32(std::nanf("")), "learningRate nan is outside 0.001..1"},
      {76, i32(0x1FFFFFFFu), ""},
      {76, i32(0x20000000u), "zerothFunctions 0x20000000 sets bits without a function (29)"},
      {80, i32(0x80000001u), "unaryFunctions 0x80000001 sets bits without a function (31)"},
      {84, i32(0x000FFFFFu), ""},
      {84, i32(0x00300000u), "binaryFunctions 0x300000 sets bits without a function (20,21)"},
      {88, i32(static_cast<std::uint32_t>(-2147483647 - 1)), ""},  // nanValue: any integer
      {92, std::string(1, '\xff'), "useComplex byte 255 is neither 0 nor 1"},
      {93, i32(3), ""},
      {93, i32(4), "gpuIndex 4 is outside 0..3"},
      {97, i32(10), "tileWidth 10 is outside 0..9"},
      {101, i32(0), "targetCount 0 is outside 1..64"},
      {105, i32(129), "hiddenCount 129 is outside 0..128"},
      {109, i32(1024), ""},
      {109, i32(3), "metric 3 is not a metric value (1, 2, 4, ... 1024)"},
      {109, i32(0), "metric 0 is not a metric value (1, 2, 4, ... 1024)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.why);
    s.resetToDefaults();
    s.setDummyValues({7.0f});
    std::string bytes = base;
    // replace overwrites exactly the patch's width, leaving the file's length and all other fields
    // as written.
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    const fs::path file = dir / "p.tvp";
    writeBytes(file, bytes);
    std::string why;
    const ProjectReadResult result = s.readProjectFileChecked(file.string(), &why);
    if (c.why.empty()) {
      EXPECT_EQ(result, ProjectReadResult::Complete) << why;
      EXPECT_EQ(s.getDataFile(), "d.csv");
    } else {
      EXPECT_EQ(result, ProjectReadResult::Refused);
      EXPECT_EQ(why, c.why);
      // A refused read keeps the dummy values set just before it and the empty data file left by
      // resetToDefaults, so nothing from the patched file is applied.
      EXPECT_EQ(s.copyBlock().dummyValues, std::vector<float>{7.0f});
      EXPECT_EQ(s.getDataFile(), "");
    }
  }
}

// Untrusted counts: a path of 4096 bytes or more, or more dummy values than the file holds,
// refuse the file (nothing beyond the file is read, nothing changes).
TEST_F(ProjectFileTest, ImpossibleCountsRefuseTheFile) {
  Settings& s = Settings::instance();
  s.setBlock(validDistinctBlock());
  s.setDataFile("d.csv");
  const fs::path good = dir / "good.tvp";
  ASSERT_TRUE(s.writeProjectFile(good.string()));
  // Only the fixed 113 bytes are kept; each case appends its own count, dummy values, path length
  // and path.
  const std::string base = readBytes(good).substr(0, 113);
  const std::string longPath(4096, 'p');
  struct Case {
    const char* name;
    std::string tail;
    std::string why;  // empty: accepted
    std::size_t dummies;
    std::string path;
  };
  // Counts are unsigned 64-bit: ~0 is reported as 18446744073709551615 and refused like any count
  // the file cannot hold. In "path cut at zero", one zero dummy float is followed by a length of 5
  // whose bytes hold a zero at index 2, so the path stops at "ab". Bytes after a complete path are
  // ignored.
  const Case cases[] = {
      {"count beyond file", u64(5) + std::string(8, '\0') + u64(0),
       "the file is too short for its 5 dummy values", 0, ""},
      {"count overflows", u64(~0ull) + u64(0),
       "the file is too short for its 18446744073709551615 dummy values", 0, ""},
      {"path 4096", u64(0) + u64(4096) + longPath,
       "the data-file path is 4096 bytes long (at most 4095)", 0, ""},
      {"path beyond file", u64(0) + u64(10) + "abc", "the file ends inside the data-file path", 0,
       ""},
      {"path 4095", u64(0) + u64(4095) + longPath.substr(0, 4095), "", 0, longPath.substr(0, 4095)},
      {"path cut at zero", u64(1) + std::string(4, '\0') + u64(5) + std::string("ab\0cd", 5), "", 1,
       "ab"},
      {"bytes after path", u64(0) + u64(2) + "xyTRAILING", "", 0, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.resetToDefaults();
    const fs::path file = dir / "bad.tvp";
    writeBytes(file, base + c.tail);
    std::string why;
    const ProjectReadResult result = s.readProjectFileChecked(file.string(), &why);
    EXPECT_EQ(result, c.why.empty() ? ProjectReadResult::Complete : ProjectReadResult::Refused);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(s.copyBlock().metric, c.why.empty() ? 512 : 2);  // refused: still the defaults
    EXPECT_EQ(s.getDummyValues().size(), c.dummies);
    EXPECT_EQ(s.getDataFile(), c.path);
  }
}

TEST_F(ProjectFileTest, FailedOpenOrWriteChangesNothing) {
  Settings& s = Settings::instance();
  s.setGenerations(77);  // dirty
  const fs::path missing = dir / "missing.tvp";
  EXPECT_FALSE(s.readProjectFile(missing.string()));
  // Passing the folder itself as a project is refused like a missing file, and neither read
  // touches the unsaved generations.
  EXPECT_EQ(s.readProjectFileChecked(dir.string()), ProjectReadResult::Refused);  // a folder
  EXPECT_EQ(s.getGenerations(), 77);
  EXPECT_TRUE(s.isDirty());

  // A save that cannot write keeps the project dirty and leaves the old file as it was.
  const fs::path file = dir / "keep.tvp";
  writeBytes(file, "old");
  EXPECT_FALSE(s.writeProjectFile((dir / "no" / "such" / "folder.tvp").string()));
  EXPECT_FALSE(s.writeProjectFile(dir.string()));
  if (::geteuid() != 0) {  // root writes anywhere
    // With only read and execute on the folder, no new entry can be created in it, so the save
    // must fail and keep.tvp must keep its old bytes.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(s.writeProjectFile(file.string()));
    fs::permissions(dir, fs::perms::owner_all);
  }
  EXPECT_TRUE(s.isDirty());
  EXPECT_EQ(readBytes(file), "old");
  EXPECT_TRUE(fs::is_directory(dir));
  std::size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(entries, 1u);  // no temporary left behind
}

// A project saved by an earlier build keeps opening with the same settings.
TEST_F(ProjectFileTest, StoredExampleProjectReads) {
  Settings& s = Settings::instance();
  // TESSAVAR_FIXTURES names the folder of stored files. The expected block is the defaults with
  // four fields changed, so the stored file must still match today's defaults in every other
  // field.
  ASSERT_TRUE(s.readProjectFile(std::string(TESSAVAR_FIXTURES) + "/example.tvp"));
  SettingsBlock expected;
  expected.dummyValues = {0.5f, 0.25f, -3.0f};
  expected.metric = 256;
  expected.useComplex = true;
  expected.learningRate = 0.001f;
  EXPECT_EQ(s.copyBlock(), expected);
  EXPECT_EQ(s.getDataFile(), "/home/user/data/d.csv");
  EXPECT_FALSE(s.isDirty());
}

}  // namespace
}  // namespace tessavar
