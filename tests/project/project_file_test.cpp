#include <gtest/gtest.h>
#include <unistd.h>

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

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
  b.nanValue = -999;
  b.useComplex = true;
  b.gpuIndex = 0x01020304;
  b.tileWidth = 1016;
  b.targetCount = 1017;
  b.hiddenCount = 1018;
  b.metric = 512;
  return b;
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_project_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Settings::instance().resetToDefaults();
  }
  void TearDown() override {
    std::error_code ignored;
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
  EXPECT_EQ(bytes.substr(141), "C:\\d.csv");
}

TEST_F(ProjectFileTest, ReadBackRestoresEverythingAndCleansTheProject) {
  Settings& s = Settings::instance();
  SettingsBlock b = distinctBlock();
  b.dummyValues = {0.25f, 0.5f, 0.75f, -1e30f};
  s.setBlock(b);
  s.setDataFile("/data/with space/d.csv");
  const fs::path file = dir / "p.tvp";
  ASSERT_TRUE(s.writeProjectFile(file.string()));
  s.resetToDefaults();
  s.setDirty(true);
  ASSERT_TRUE(s.readProjectFile(file.string()));
  EXPECT_EQ(s.copyBlock(), b);
  EXPECT_EQ(s.getDataFile(), "/data/with space/d.csv");
  EXPECT_FALSE(s.isDirty());
}

TEST_F(ProjectFileTest, EmptyListAndShortPathGiveTheSmallestFile) {
  Settings& s = Settings::instance();
  s.setDataFile("C:\\d.csv");
  const fs::path file = dir / "p.tvp";
  ASSERT_TRUE(s.writeProjectFile(file.string()));
  EXPECT_EQ(fs::file_size(file), 137u);
}

// A file that ends early: fixed-width fields beyond the end keep their values; the metric, the
// dummy-value count and the path length start at 0.
TEST_F(ProjectFileTest, ShortFilesKeepLaterFieldsAndZeroCountsAndMetric) {
  Settings& s = Settings::instance();
  SettingsBlock stored = distinctBlock();
  stored.dummyValues = {4.0f};
  s.setBlock(stored);
  s.setDataFile("d.csv");
  const fs::path full = dir / "full.tvp";
  ASSERT_TRUE(s.writeProjectFile(full.string()));
  const std::string bytes = readBytes(full);

  struct Case {
    std::size_t length;
    bool expectMetricStored;
    bool expectDummies;
  };
  const Case cases[] = {{0, false, false},  {50, false, false},  {95, false, false},
                        {111, false, false}, {113, true, false}, {120, true, false},
                        {125, true, true},   {132, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    s.resetToDefaults();
    s.setDummyValues({9.0f, 9.0f});
    s.setDataFile("previous.csv");
    const fs::path cut = dir / "cut.tvp";
    writeBytes(cut, bytes.substr(0, c.length));
    EXPECT_FALSE(s.readProjectFile(cut.string()));
    const SettingsBlock got = s.copyBlock();
    // initialPopulation at 0 is stored only when its 4 bytes are there; tileWidth at 97 likewise.
    EXPECT_EQ(got.initialPopulation, c.length >= 4 ? 1001 : 256);
    EXPECT_EQ(got.tileWidth, c.length >= 101 ? 1016 : 0);
    EXPECT_EQ(got.metric, c.expectMetricStored ? 512 : 0);
    EXPECT_EQ(got.dummyValues, c.expectDummies ? std::vector<float>{4.0f} : std::vector<float>{});
    EXPECT_EQ(s.getDataFile(), "");
    EXPECT_FALSE(s.isDirty());
  }
}

// Untrusted counts: a path of 4096 bytes or more, or more dummy values than the file holds, stop
// the reader at that field (nothing beyond the file is read).
TEST_F(ProjectFileTest, ImpossibleCountsStopTheReader) {
  Settings& s = Settings::instance();
  s.setBlock(distinctBlock());
  s.setDataFile("d.csv");
  const fs::path good = dir / "good.tvp";
  ASSERT_TRUE(s.writeProjectFile(good.string()));
  const std::string base = readBytes(good).substr(0, 113);
  auto u64 = [](std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
  };
  const std::string longPath(4096, 'p');
  struct Case {
    const char* name;
    std::string tail;
    bool ok;
    std::size_t dummies;
    std::string path;
  };
  const Case cases[] = {
      {"count beyond file", u64(5) + std::string(8, '\0') + u64(0), false, 0, ""},
      {"count overflows", u64(~0ull) + u64(0), false, 0, ""},
      {"path 4096", u64(0) + u64(4096) + longPath, false, 0, ""},
      {"path beyond file", u64(0) + u64(10) + "abc", false, 0, ""},
      {"path 4095", u64(0) + u64(4095) + longPath.substr(0, 4095), true, 0, longPath.substr(0, 4095)},
      {"path cut at zero", u64(1) + std::string(4, '\0') + u64(5) + std::string("ab\0cd", 5), true, 1, "ab"},
      {"bytes after path", u64(0) + u64(2) + "xyTRAILING", true, 0, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.resetToDefaults();
    const fs::path file = dir / "bad.tvp";
    writeBytes(file, base + c.tail);
    EXPECT_EQ(s.readProjectFile(file.string()), c.ok);
    EXPECT_EQ(s.copyBlock().metric, 512);  // everything before the bad field was read
    EXPECT_EQ(s.getDummyValues().size(), c.dummies);
    EXPECT_EQ(s.getDataFile(), c.path);
  }
}

TEST_F(ProjectFileTest, FailedOpenOrWriteChangesNothing) {
  Settings& s = Settings::instance();
  s.setGenerations(77);  // dirty
  const fs::path missing = dir / "missing.tvp";
  EXPECT_FALSE(s.readProjectFile(missing.string()));
  EXPECT_FALSE(s.readProjectFile(dir.string()));  // a folder
  EXPECT_EQ(s.getGenerations(), 77);
  EXPECT_TRUE(s.isDirty());

  // A save that cannot write keeps the project dirty and leaves the old file as it was.
  const fs::path file = dir / "keep.tvp";
  writeBytes(file, "old");
  EXPECT_FALSE(s.writeProjectFile((dir / "no" / "such" / "folder.tvp").string()));
  EXPECT_FALSE(s.writeProjectFile(dir.string()));
  if (::geteuid() != 0) {  // root writes anywhere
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
