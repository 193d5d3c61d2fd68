/*
 * Tests the CSV import in two layers. parseCsv, CsvParser and convertField turn text into column
 * names, float rows and a dropped-row count, and they use no shared state. readCsv reads a file
 * and publishes the result into the ProjectData and Settings singletons. The parsing tests compare
 * against expected tables, and they compare against strtof bit for bit. The import tests check
 * what the singletons hold afterwards, including that a failed import keeps the earlier data set,
 * data file and unsaved flag.
 */
#include "data/csv_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "project/settings.h"

namespace tessavar {
namespace {

// The first bytes of a PNG picture (NUL bytes included).
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06";


namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// One parsing scenario: the input text and what parseCsv must yield. A numeric first line gets the
// names I0, I1 and so on, and the first line is taken as a header once it holds a field that is
// not a number.
struct ParseCase {
  const char* name;
  std::string text;
  Names names;
  Rows rows;
  std::size_t dropped = 0;  // later lines of the wrong length
};

TEST(CsvParse, HeaderDetectionSplittingAndRowLength) {
  // The cases show that a row ends at its first empty or non-numeric field and is kept only when
  // the fields read so far match the header's count. In "row lengths", "1,2,3,x" and "1,2,3," keep
  // three fields each, while "1,,3", "1,x,3", "1,2,3,4" and "1,2" give 1, 1, 4 and 2 fields, so
  // four are dropped. ",a" stops at its empty first field, so it reads as a data row of zero
  // fields.
  const ParseCase cases[] = {
      {"header", "a,b,c\n1,2,3\n4,5,6\n", {"a", "b", "c"}, {{1, 2, 3}, {4, 5, 6}}},
      {"numbers first", "1,2,3\n4,5,6", {"I0", "I1", "I2"}, {{1, 2, 3}, {4, 5, 6}}},
      {"mixed first line is a header", "1,2,x\n7,8,9\n", {"1", "2", "x"}, {{7, 8, 9}}},
      {"numeric prefixes make data", "1st,2nd\n", {"I0", "I1"}, {{1, 2}}},
      {"row lengths",
       "a,b,c\n1,,3\n1,x,3\n1,2,3,x\n1,2,3,4\n1,2,3,\n1,2\n",
       {"a", "b", "c"},
       {{1, 2, 3}, {1, 2, 3}},
       4},
      {"fields kept raw in names", " a,\"b\", c \n1,2,3\n", {" a", "\"b\"", " c "}, {{1, 2, 3}}},
      {"empty field ends a header", "a,,b\n1\n1,2\n", {"a"}, {{1}}, 1},
      {"empty line ends the import", "a\n1\n2\n3\n\n4\n", {"a"}, {{1}, {2}, {3}}},
      {"crlf line ends", "a,b\r\n1,2\r\n3,4\r\n\r\n5,6\r\n", {"a", "b"}, {{1, 2}, {3, 4}}},
      {"conversions", "a,b,c\n 2.5,2.5kg,1e3\n", {"a", "b", "c"}, {{2.5f, 2.5f, 1000}}},
      {"empty file", "", {}, {}},
      {"leading comma gives rows without columns", ",a\n,1\n", {}, {{}, {}}},
      {"header only", "x,y\n", {"x", "y"}, {}},
      {"byte-order mark is part of the first field",
       "\xEF\xBB\xBF"
       "1,2\n3,4\n",
       {"\xEF\xBB\xBF"
        "1",
        "2"},
       {{3, 4}}},
  };
  // Each case parses independently, so one failing case still shows the others.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvData d = parseCsv(c.text);
    EXPECT_EQ(d.columnNames, c.names);
    EXPECT_EQ(d.rows, c.rows);
    EXPECT_EQ(d.droppedRows, c.dropped);
  }
}

// Each field converts exactly as strtof converts it.
TEST(CsvConvert, FieldsConvertAsStrtof) {
  // The fields cover the edges of strtof: hex floats, infinities, NaN with payload, overflow and
  // underflow, leading whitespace of every kind, signs without digits, and prefixes followed by
  // junk.
  const char* fields[] = {
      "0",        "-0",        "+1.5",     " \t7",     ".5",       "5.",        "-.25e-2",
      "1e",       "1e+",       "1E5x",     "0x1p3",    "0X1.8",    "-0x10",     "0x",
      "0xg",      "inf",       "-Infinity", "nan",     "NAN(123)", "+inf",      "1e39",
      "-1e39",    "1e-50",     "1e-45",    "3.4028235e38", "3.4028236e38", "16777217",
      "0.1",      "123456789012345678901234567890", "9.999999e-39", "00012",   "1,5",
      "+-1",      "-+1",       "--1",      "+",        "-",        ".",         "e5",
      "x",        " ",         "\v\f\r1",  "1\x01",    "1.0000000596046448", "7.038531e-26",
  };
  for (const char* f : fields) {
    SCOPED_TRACE(f);
    char* end = nullptr;
    const float expected = std::strtof(f, &end);
    // strtof leaves end at the start when it converts nothing, so convertField must report success
    // exactly when strtof consumed at least one character.
    const bool isNumber = end != f;
    // Starts away from any expected result, so a success that never wrote got fails the
    // comparison.
    float got = -12345.0f;
    ASSERT_EQ(convertField(f, got), isNumber);
    if (!isNumber) continue;
    // NaN never equals itself, so only its NaN-ness and its sign are compared, not its payload.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
      EXPECT_EQ(std::signbit(got), std::signbit(expected));
    } else {
      // The bytes are compared rather than the values, so 0 against -0, or a one-ulp rounding
      // difference, also fails.
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
    }
  }
}

// Many random short fields from a numeric alphabet, against strtof (fixed seed).
TEST(CsvConvert, RandomFieldsAgreeWithStrtof) {
  std::mt19937 g(1234);
  // The digits are repeated four times so that numeric text is likely, among letters that can
  // spell exponents, hex and inf/nan.
  const std::string alphabet = "0123456789012345678901234567890123456789.eE+- xXpPaAfFinINtyY";
  for (int i = 0; i < 200000; ++i) {
    // The lengths are 1 to 14 characters.
    std::string f(1 + g() % 14, ' ');
    for (char& ch : f) ch = alphabet[g() % alphabet.size()];
    char* end = nullptr;
    const float expected = std::strtof(f.c_str(), &end);
    const bool isNumber = end != f.c_str();
    float got = 0;
    ASSERT_EQ(convertField(f, got), isNumber) << f;
    // The NaN bits are not compared because payloads are not required to match.
    if (isNumber && !std::isnan(expected)) {
      ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << f;
    }
  }
}

TEST(CsvParse, ProgressLinesEvery5000Lines) {
  std::string text = "a,b\n";
  // The text has 12,001 lines with the header, so 12,000 rows, and a progress line fires at 5000
  // and 10000 but not at the end.
  for (int i = 1; i <= 12000; ++i) text += "1,2\n";  // 12,001 lines
  std::vector<std::string> log;
  const CsvData d = parseCsv(text, [&](std::string line) { log.push_back(std::move(line)); });
  EXPECT_EQ(d.rows.size(), 12000u);
  EXPECT_EQ(log, (std::vector<std::string>{"Read Rows: 5000 Columns:2", "Read Rows: 10000 Columns:2"}));
}

// Feeding the bytes in pieces of any size gives what one piece gives.
TEST(CsvParse, PiecewiseInputMatchesWholeInput) {
  // The text mixes CRLF and LF, has a row ending in x and a short row, and its last line has no
  // line end. Small pieces therefore split "\r\n" and numbers across feed calls.
  const std::string text = "h1,h2,h3\r\n1.5,2,3\n4,5,6,x\n7,8\n9,10,11\r\n12,13,14";
  const CsvData whole = parseCsv(text);
  for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    CsvParser parser;
    for (std::size_t i = 0; i < text.size(); i += piece) parser.feed(std::string_view(text).substr(i, piece));
    // finish comes after the last feed so that the unterminated "12,13,14" is counted as parseCsv
    // counts it.
    parser.finish();
    const CsvData d = parser.take();
    EXPECT_EQ(d.columnNames, whole.columnNames) << piece;
    EXPECT_EQ(d.rows, whole.rows) << piece;
  }
  // There are four rows: "4,5,6,x" stops at x with three fields, "7,8" is dropped, and the last
  // line counts without a newline.
  EXPECT_EQ(whole.rows.size(), 4u);
}

class CsvImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectData::instance().reset();
    Settings::instance().resetToDefaults();
  }
  // Resetting again after each test leaves both singletons at their defaults for whichever test
  // runs next.
  void TearDown() override { SetUp(); }
  // The lock passed to readCsv. No other thread uses it in these tests.
  std::shared_mutex importLock;
};

TEST_F(CsvImportTest, PublishesNamesRowsAndTheDataFileLine) {
  const std::string path = std::string(TESSAVAR_FIXTURES) + "/linear.csv";
  Settings::instance().setDataFile(path);
  readCsv(importLock, path);
  ProjectData& pd = ProjectData::instance();
  EXPECT_EQ(pd.copyColumnNames(), (Names{"x0", "x1", "y"}));
  const Rows rows = pd.copyRows();
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[1], (std::vector<float>{1, 0.5f, 2.5f}));
  std::string expected = "Data Loaded - ";
  // The newest log line is at the front, so front() is the line this import wrote.
  EXPECT_EQ(pd.copyLog().front(), expected.append(path));
}

// An import that yields no usable rows keeps the data set loaded before (names, rows, dropped
// count and version) and says so with the path; nothing else is logged.
TEST_F(CsvImportTest, FileWithoutRowsKeepsThePreviousDataSet) {
  const fs::path dir = fs::temp_directory_path() / ("tessavar_csv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ProjectData& pd = ProjectData::instance();
  const std::string good = std::string(TESSAVAR_FIXTURES) + "/linear.csv";
  Settings::instance().setDataFile(good);
  readCsv(importLock, good);
  const Rows before = pd.copyRows();
  ASSERT_EQ(before.size(), 50u);
  // Each file yields no usable row: binary bytes, nothing at all, text only, rows all of the wrong
  // length, and a header alone.
  const std::pair<const char*, std::string> files[] = {
      {"picture.png", std::string(kPngStart, sizeof kPngStart - 1)},
      {"empty.csv", ""},
      {"text.csv", "name,city\nann,paris\nbob,rome\n"},
      {"lengths.csv", "a,b,c\n1,2\n3,4,5,6\n7\n"},
      {"header only.csv", "x,y\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    // The flag is cleared before each import, so the check below catches any change the failed
    // import makes.
    Settings::instance().setDirty(false);
    const std::uint64_t version = pd.getDataVersion();
    const std::size_t logged = pd.copyLog().size();
    readCsv(importLock, path);
    EXPECT_EQ(pd.copyColumnNames(), (Names{"x0", "x1", "y"}));
    EXPECT_EQ(pd.copyRows(), before);
    EXPECT_EQ(pd.getDataVersion(), version);
    // The good file dropped nothing, so 0 shows that the failed file's drops were not published
    // either.
    EXPECT_EQ(pd.getDroppedRows(), 0u);
    const auto log = pd.copyLog();
    // Exactly one new line is logged, and nothing about rows kept or dropped.
    EXPECT_EQ(log.size(), logged + 1);
    EXPECT_EQ(log.front(), "No rows could be read from: " + path);
    EXPECT_EQ(Settings::instance().getDataFile(), good);  // the project still names its data
    EXPECT_FALSE(Settings::instance().isDirty());
  }
  fs::remove_all(dir);
}

// A successful import publishes the dropped-row count with the rows and logs what it kept
// before the "Data Loaded - " line.
TEST_F(CsvImportTest, SuccessfulImportLogsWhatItKeptAndDropped) {
  const fs::path file =
      fs::temp_directory_path() / ("tessavar_csv_dropped_" + std::to_string(::getpid()) + ".csv");
  // "1,,3", "1,2,3,4" and "x,1,2" are dropped. The three numeric rows of length three are kept,
  // giving 3 kept and 3 dropped.
  std::ofstream(file) << "a,b,c\n1,2,3\n1,,3\n4,5,6\n1,2,3,4\nx,1,2\n7,8,9\n";
  Settings::instance().setDataFile(file.string());
  ProjectData& pd = ProjectData::instance();
  const std::uint64_t version = pd.getDataVersion();
  readCsv(importLock, file.string());
  fs::remove(file);
  EXPECT_EQ(pd.copyRows(), (Rows{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(pd.getDroppedRows(), 3u);
  // A published data set changes the version, unlike the failed imports above.
  EXPECT_NE(pd.getDataVersion(), version);
  const auto log = pd.copyLog();
  // Two lines: the kept/dropped summary is logged first, so it sits behind the newer "Data Loaded"
  // line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Data Loaded - " + file.string());
  EXPECT_EQ(log[1], "Rows Kept: 3 Columns: 3 Rows Dropped: 3");
}

// A file that cannot be opened is reported and loses nothing: the data set, the project's data
// file and its unsaved flag stay as they were.
TEST_F(CsvImportTest, UnopenableFileIsReportedAndKeepsTheData) {
  ProjectData& pd = ProjectData::instance();
  Settings& settings = Settings::instance();
  // The three paths are a missing path, a directory and a device. Each must be reported as not
  // openable.
  for (const std::string& path :
       {std::string("/nonexistent/tessavar.csv"), std::string(TESSAVAR_FIXTURES), std::string("/dev/zero")}) {
    // The state is rebuilt on every pass, so each path starts from the same known data set and
    // data file.
    pd.setColumnNames({"old"});
    pd.setRows({{1}});
    settings.setDataFile("old.csv");
    settings.setDirty(false);
    readCsv(importLock, path);
    EXPECT_EQ(pd.copyColumnNames(), std::vector<std::string>{"old"});
    EXPECT_EQ(pd.copyRows(), (Rows{{1}}));
    EXPECT_EQ(settings.getDataFile(), "old.csv");
    EXPECT_FALSE(settings.isDirty());
    std::string expected = "Could not open data file: ";
    EXPECT_EQ(pd.copyLog().front(), expected.append(path));
  }
}

// A successful import makes the file the project's data file (and the project unsaved when
// that changed it); importing the file the project already names changes neither.
TEST_F(CsvImportTest, ASuccessfulImportNamesTheFileInTheProject) {
  Settings& settings = Settings::instance();
  const std::string path = std::string(TESSAVAR_FIXTURES) + "/linear.csv";
  settings.setDataFile("old.csv");
  settings.setDirty(false);
  readCsv(importLock, path);
  EXPECT_EQ(settings.getDataFile(), path);
  // The data file changed from old.csv, so the project is now unsaved.
  EXPECT_TRUE(settings.isDirty());
  EXPECT_EQ(ProjectData::instance().copyLog().front(), "Data Loaded - " + path);
  settings.setDirty(false);
  readCsv(importLock, path);
  // The same path again leaves the data file as it was, so the flag stays clear.
  EXPECT_FALSE(settings.isDirty());
}

}  // namespace
}  // namespace tessavar
