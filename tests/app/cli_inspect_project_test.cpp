// Runs the built program as a user would and checks its output, exit status and files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// The first bytes of a PNG picture (NUL bytes included).
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06";

namespace fs = std::filesystem;
using clitest::quote;
using clitest::Result;
using clitest::runProgram;
using clitest::slurp;
using nlohmann::json;

// Each test gets a folder named after the process id. run starts the built binary with that folder
// as its working directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(const std::vector<std::string>& args) {
    return runProgram(std::string(TESSAVAR_BINARY_DIR) + "/tessavar", args, dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  // Binary mode writes the bytes unchanged, which the PNG and NUL-filled files rely on.
  void writeFile(const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  fs::path dir;
};

// Checks the refusal format: status 2, and stderr as one line that ends in a newline and starts
// with "tessavar: ". The ASSERT on empty must come first, because on an empty string both find and
// size() - 1 give npos, so the line check would pass.
void expectOneErrorLine(const Result& r) {
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("tessavar: ", 0), 0u) << r.err;
}

TEST_F(CliTest, InspectPrintsTheImportedData) {
  std::string text = "a,b\n1.5,x\n";  // the second line is dropped
  for (int i = 0; i < 25; ++i) text += std::to_string(i) + "," + std::to_string(i * 2) + "\n";
  // 1e39 lies beyond the float range and nan is read as a value, so both rows are kept. The 25
  // rows of i, 2i plus these two make 27 kept rows and 1 dropped.
  text += "1e39,-1e39\nnan,0.1\n";
  writeFile("d.csv", text);

  const Result first = run({"inspect", path("d.csv")});
  ASSERT_EQ(first.status, 0) << first.err;
  const json j = json::parse(first.out);
  EXPECT_EQ(j["columns"], json({"a", "b"}));
  EXPECT_EQ(j["rowCount"], 27);
  // Without --all, only the first 20 rows are printed, while rowCount still counts all 27.
  ASSERT_EQ(j["rows"].size(), 20u);
  EXPECT_EQ(j["rows"][3], json({3, 6}));
  // stdout carries only the JSON; the summary and the load message go to stderr.
  EXPECT_EQ(first.err,
            "Rows Kept: 27 Columns: 2 Rows Dropped: 1\nData Loaded - " + path("d.csv") + "\n");

  const Result all = run({"inspect", path("d.csv"), "--all"});
  ASSERT_EQ(all.status, 0);
  const json rows = json::parse(all.out)["rows"];
  ASSERT_EQ(rows.size(), 27u);
  // Values that JSON cannot hold as numbers are printed as the strings inf, -inf and nan.
  EXPECT_EQ(rows[25], json({"inf", "-inf"}));
  EXPECT_EQ(rows[26][0], "nan");
  // Exact equality holds because the shortest text of the float 0.1 parses to the same double as
  // the literal.
  EXPECT_EQ(rows[26][1].get<double>(), 0.1);  // the float printed in its shortest form
}

// Files that yield no usable rows (the workbench keeps its data set for them) are one-line
// errors, with the path.
TEST_F(CliTest, InspectRefusesFilesWithoutRows) {
  // None of these files yields a usable row. The PNG bytes use sizeof - 1, so the embedded NULs
  // stay and the literal's terminator is left out.
  const std::pair<const char*, std::string> files[] = {
      {"header.csv", "only,header\n"},
      {"empty.csv", ""},
      {"picture.png", std::string(kPngStart, sizeof kPngStart - 1)},
      {"text.csv", "name,city\nann,paris\nbob,rome\n"},
      {"lengths.csv", "a,b,c\n1,2\n3,4,5,6\n"},
      {"leading comma.csv", ",a\n,1\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    writeFile(name, text);
    const Result r = run({"inspect", path(name)});
    expectOneErrorLine(r);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "tessavar: No rows could be read from: " + path(name) + "\n");
  }
}

TEST_F(CliTest, ProjectNewShowAndSet) {
  const std::string file = path("p.tvp");
  Result r = run({"project", "new", file, "--data", "/data/d.csv", "--set", "generations=32",
                  "metric=LOG_ERROR", "dummyValues=0.5, 1.25", "learningRate=0.1",
                  "binaryFunctions=0xff", "nanValue=-999", "useComplex=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 8 and 11 match two 4-byte dummy floats and the 11 characters of /data/d.csv.
  EXPECT_EQ(fs::file_size(file), 129u + 8 + 11);

  r = run({"project", "show", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const json shown = json::parse(r.out);
  ASSERT_EQ(shown.size(), 41u);  // 39 settings, dataFile, names
  EXPECT_EQ(shown["generations"], 32);
  EXPECT_EQ(shown["metric"], 256);
  EXPECT_EQ(shown["dummyValues"], json({0.5, 1.25}));
  EXPECT_EQ(shown["binaryFunctions"], 255);
  EXPECT_EQ(shown["nanValue"], -999);
  EXPECT_EQ(shown["useComplex"], true);
  EXPECT_EQ(shown["dataFile"], "/data/d.csv");
  EXPECT_EQ(shown["learningRate"].get<double>(), 0.1);
  // Keys in field order: standardPopulation first, pearson then dataFile last.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out).begin().key(), "standardPopulation");
  // Plain json sorts its keys, so key order is checked by position in the raw text.
  EXPECT_LT(r.out.find("\"pearson\""), r.out.find("\"dataFile\""));
  EXPECT_LT(r.out.find("\"stratify\""), r.out.find("\"dummyValues\""));
  EXPECT_LT(r.out.find("\"dummyValues\""), r.out.find("\"nanValue\""));

  // set changes only the named fields. The file is read back through the Settings singleton, which
  // is reset afterwards so later tests start from defaults.
  r = run({"project", "set", file, "holdout=20", "dataFile=/other.csv", "optimize=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  Settings& s = Settings::instance();
  ASSERT_TRUE(s.readProjectFile(file));
  EXPECT_EQ(s.getHoldout(), 20);
  EXPECT_TRUE(s.getOptimize());
  EXPECT_EQ(s.getGenerations(), 32);  // kept
  EXPECT_EQ(s.getDataFile(), "/other.csv");
  s.resetToDefaults();
}

// Settings by name, as a user reads them: function names as `tessavar functions` prints them
// for the three masks, metrics by dialog label or code name; `show` says which names a mask
// holds beside the numbers.
TEST_F(CliTest, SettingsByName) {
  const std::string file = path("p.tvp");
  Result r = run({"project", "new", file, "--set", "unaryFunctions=sin,cos,log,sqrt",
                  "binaryFunctions=add,sub,mul,div", "zerothFunctions=PI, E ,ONE", "metric=MSE"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"project", "show", file});
  ASSERT_EQ(r.status, 0) << r.err;
  json shown = json::parse(r.out);
  // The bits used are: unary sqrt 4, log 8, sin 16, cos 17; binary add, sub, mul and div 0 to 3,
  // giving 15; zeroth ONE, E and PI 1, 7 and 15. Spaces around " E " are ignored.
  EXPECT_EQ(shown["unaryFunctions"], (1 << 16) | (1 << 17) | (1 << 8) | (1 << 4));
  EXPECT_EQ(shown["binaryFunctions"], 15);
  EXPECT_EQ(shown["zerothFunctions"], (1 << 15) | (1 << 7) | (1 << 1));
  EXPECT_EQ(shown["metric"], 2);
  // The names in show follow bit order rather than the order given to set, and the metric appears
  // both by code name and by dialog label.
  EXPECT_EQ(shown["names"], json::parse(R"({"metric": "LEAST_SQUARE_ERROR", "metricLabel": "MSE",
      "zerothFunctions": ["ONE", "E", "PI"], "unaryFunctions": ["sqrt", "log", "sin", "cos"],
      "binaryFunctions": ["add", "sub", "mul", "div"]})"));

  // A metric is accepted by dialog label, by code name or as a plain number.
  const std::pair<std::string, int> metrics[] = {{"Log Loss", 256},
                                                 {"Logistic Regression (MAE)", 1024},
                                                 {"MSE (Tanh)", 32},
                                                 {"LOG_REG_ERROR_MSE", 512},
                                                 {"8", 8}};
  for (const auto& [text, value] : metrics) {
    ASSERT_EQ(run({"project", "set", file, "metric=" + text}).status, 0) << text;
    EXPECT_EQ(json::parse(run({"project", "show", file}).out)["metric"], value) << text;
  }

  // Unknown names are refused with the valid ones.
  r = run({"project", "set", file, "unaryFunctions=sin,sine"});
  // One unknown name refuses the whole value, and the message lists the valid names in bit order.
  expectOneErrorLine(r);
  EXPECT_NE(r.err.find("invalid value 'sin,sine' for unaryFunctions"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("neg, pow2, pow3, pow4, sqrt, abs, mul2, div2, log, log2,"),
            std::string::npos)
      << r.err;
  r = run({"project", "set", file, "metric=RMSE"});
  expectOneErrorLine(r);
  EXPECT_NE(r.err.find("MAE = ABSOLUTE_ERROR, MSE = LEAST_SQUARE_ERROR,"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Log Loss = LOG_ERROR, "), std::string::npos) << r.err;
}

// A file that is not a project (a text file, one cut inside its settings, values beyond the
// dialogs' ranges) is refused by show and set: one line, status 2, nothing printed or changed.
TEST_F(CliTest, FilesThatAreNotProjectsAreRefused) {
  ASSERT_EQ(run({"project", "new", path("good.tvp")}).status, 0);
  const std::string good = slurp(dir / "good.tvp");
  std::string wide = good;
  // The expected reason shows that the first two bytes hold initialPopulation with the low byte
  // first, while every other byte stays as written by new.
  wide[0] = 0x10;  // initialPopulation 16
  wide[1] = 0;
  const std::pair<const char*, std::string> files[] = {
      {"text.tvp", "this is a text file, not a project: fifty-two bytes\n"},
      {"cut.tvp", good.substr(0, 100)},
      {"wide.tvp", wide},
  };
  // The reasons follow the order of files: the text's first bytes read as an out-of-range
  // population, 100 bytes stop short of 113, and the edited population is too small.
  const std::string reasons[] = {
      "initialPopulation 1936287860 is outside 128..12800",
      "the file ends inside the settings (100 bytes, a project has at least 113)",
      "initialPopulation 16 is outside 128..12800"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const auto& [name, bytes] = files[i];
    SCOPED_TRACE(name);
    writeFile(name, bytes);
    // show and set refuse in the same words, and neither may change the file.
    for (const char* command : {"show", "set"}) {
      std::vector<std::string> args = {"project", command, path(name)};
      if (std::string(command) == "set") args.push_back("generations=32");
      const Result r = run(args);
      expectOneErrorLine(r);
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.err, "tessavar: not a project file: " + path(name) + " (" + reasons[i] + ")\n");
      EXPECT_EQ(slurp(dir / name), bytes);
    }
  }
}

// A refused command leaves the file byte for byte as it was.
TEST_F(CliTest, RefusedEditsLeaveTheFileAlone) {
  const std::string file = path("p.tvp");
  ASSERT_EQ(run({"project", "new", file}).status, 0);
  const std::string before = slurp(file);
  // Each case breaks one rule: unknown key, non-number, overflow, a bad boolean after a good pair,
  // out-of-range values, an empty list item, no '=', an overlong path, no pairs, or new over an
  // existing file, even with --force.
  const std::vector<std::vector<std::string>> refused = {
      {"project", "set", file, "bogus=1"},
      {"project", "set", file, "generations=abc"},
      {"project", "set", file, "generations=99999999999"},
      {"project", "set", file, "generations=12", "optimize=yes"},
      {"project", "set", file, "learningRate=1e50"},
      {"project", "set", file, "dummyValues=1,,2"},
      {"project", "set", file, "zerothFunctions=-1"},
      {"project", "set", file, "generations=7"},
      {"project", "set", file, "learningRate=0"},
      {"project", "set", file, "binaryFunctions=0x100000"},
      {"project", "set", file, "metric=3"},
      {"project", "set", file, "noequals"},
      {"project", "set", file, "dataFile=" + std::string(4096, 'p')},
      {"project", "set", file},
      {"project", "new", file},
      {"project", "new", file, "--force", "--set", "mi=maybe"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    const Result r = run(args);
    expectOneErrorLine(r);
    EXPECT_EQ(slurp(file), before);
  }
  // Only the project and the captures remain, so no refused write left a temporary or partial file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
            3);  // p.tvp + captures
}

TEST_F(CliTest, UnreadableInputsAreOneLineErrors) {
  writeFile("short.tvp", std::string(100, '\0'));  // not a project: every setting 0
  const std::vector<std::vector<std::string>> failing = {
      {"inspect", path("missing.csv")},
      {"inspect", dir.string()},
      {"project", "show", path("missing.tvp")},
      {"project", "set", path("short.tvp"), "generations=3"},
      {"nosuchcommand"},
      {"inspect"},
  };
  for (const auto& args : failing) {
    SCOPED_TRACE(args.back());
    const Result r = run(args);
    expectOneErrorLine(r);
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(run({"inspect", path("missing.csv")}).err,
            "tessavar: Could not open data file: " + path("missing.csv") + "\n");
  const Result refused = run({"project", "show", path("short.tvp")});
  EXPECT_EQ(refused.err, "tessavar: not a project file: " + path("short.tvp") +
                             " (initialPopulation 0 is outside 128..12800)\n");
  EXPECT_EQ(slurp(dir / "short.tvp"), std::string(100, '\0'));

  // A project that ends after its settings is shown as the workbench would load it (no dummy
  // values, no data file), and reported; set refuses it.
  ASSERT_EQ(run({"project", "new", path("full.tvp"), "--data", "/d.csv", "--set", "metric=MSLE",
                 "dummyValues=1,2"})
                .status,
            0);
  writeFile("cut.tvp", slurp(dir / "full.tvp").substr(0, 133));  // inside the path length
  // The cut file is still printed as JSON but exits with status 2 and one line. The test expects
  // metric 8 and dummy values 1 and 2 to survive, and the data file to be empty.
  const Result shown = run({"project", "show", path("cut.tvp")});
  expectOneErrorLine(shown);
  EXPECT_EQ(shown.err, "tessavar: project file is incomplete or damaged: " + path("cut.tvp") +
                           " (shown as the workbench would load it)\n");
  const json loaded = json::parse(shown.out);
  EXPECT_EQ(loaded["metric"], 8);
  EXPECT_EQ(loaded["dummyValues"], json({1.0, 2.0}));
  EXPECT_EQ(loaded["dataFile"], "");
  // set refuses the incomplete file rather than rewriting it.
  expectOneErrorLine(run({"project", "set", path("cut.tvp"), "generations=32"}));
}

}  // namespace
}  // namespace tessavar
