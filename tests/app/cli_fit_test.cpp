// `tessavar fit` and `tessavar project new --preset` as a user runs them: the printed formula,
// --time-limit, --out, --save-project, --target, and bad arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using clitest::lines;
using clitest::quote;
using clitest::Result;
using clitest::runProgram;
using clitest::slurp;

bool has(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Small settings over a preset, so the runs stay short.
const std::vector<std::string> kSmall = {"--set", "standardPopulation=128", "initialPopulation=128",
                                         "generations=8", "boostRounds=2"};

class CliFit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_cli_fit_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // y = x0 * x1 + x0, with a noise column n between the inputs.
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::ofstream csv(dir / "data.csv");
    csv << "x0,n,x1,y\n";
    for (int i = 0; i < 150; ++i) {
      const float a = u(g), b = u(g);
      csv << a << "," << u(g) << "," << b << "," << a * b + a << "\n";
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(std::string(TESSAVAR_BINARY_DIR) + "/tessavar", args, dir);
  }

  std::string at(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

// The time limit stops a run that would last for hours; the formula of the stages folded so
// far is still printed and written, and the saved project opens with the preset's settings.
TEST_F(CliFit, TheTimeLimitStopsTheRunAndTheResultsAreStillWritten) {
  const Result r = run({"fit", at("data.csv"), "--target", "n", "--preset", "quick", "--seed", "4",
                        "--threads", "1", "--time-limit", "1", "--out", at("out"), "--save-project",
                        at("fit.tvp"), "--set", "generations=4096", "boostRounds=5000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = lines(r.err);
  EXPECT_TRUE(has(log, "Time Limit Reached: 1 s, stopping the run")) << r.err;
  EXPECT_TRUE(has(log, "Stopped"));
  EXPECT_EQ(log.back().rfind("Chosen Model: ", 0), 0u) << log.back();
  const auto printed = lines(r.out);
  ASSERT_EQ(printed.size(), 3u) << r.out;
  EXPECT_EQ(printed[0].rfind("Formula (the first ", 0), 0u) << printed[0];
  EXPECT_EQ(printed[1].rfind("n = ", 0), 0u) << printed[1];
  EXPECT_EQ(printed[2].rfind("R^2: training ", 0), 0u) << printed[2];
  EXPECT_NE(printed[2].find(", held-out "), std::string::npos) << "the preset holds rows out";
  for (const char* file : {"formula.txt", "front.csv", "model.py", "boost_model.py", "run.log"})
    EXPECT_FALSE(slurp(dir / "out" / file).empty()) << file;
  EXPECT_EQ(slurp(dir / "out" / "run.log"), r.err);

  // The target was not the last column: the project names a copy in the run's column order.
  const Result shown = run({"project", "show", at("fit.tvp")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"generations\": 4096"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"holdout\": 20"), std::string::npos);
  EXPECT_NE(shown.out.find("\"dataFile\": \"" + at("fit.csv") + "\""), std::string::npos);
  const auto table = lines(slurp(dir / "fit.csv"));
  ASSERT_EQ(table.size(), 151u);
  EXPECT_EQ(table.front(), "x0,x1,y,n");
}

// The last column by default; several targets by name; the project of a fit whose targets are
// the last columns names the data file itself.
TEST_F(CliFit, TargetsAreTheLastColumnUnlessNamed) {
  const Result last = run(
      {"fit", at("data.csv"), "--seed", "2", "--threads", "1", "--save-project", at("last.tvp")},
      kSmall);
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(lines(last.out)[1].rfind("y = ", 0), 0u) << last.out;
  EXPECT_NE(
      run({"project", "show", at("last.tvp")}).out.find("\"dataFile\": \"" + at("data.csv") + "\""),
      std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "last.csv"));

  const Result two = run(
      {"fit", at("data.csv"), "--target", "y", "--target", "x1", "--seed", "2", "--threads", "1"},
      kSmall);
  ASSERT_EQ(two.status, 0) << two.err;
  const auto printed = lines(two.out);
  ASSERT_EQ(printed.size(), 4u) << two.out;
  EXPECT_EQ(printed[1].rfind("y = ", 0), 0u) << two.out;
  EXPECT_EQ(printed[2].rfind("x1 = ", 0), 0u) << two.out;
}

TEST_F(CliFit, BadArgumentsAreOneLineWithStatusTwo) {
  std::ofstream(dir / "text.csv") << "name,city\nann,paris\n";
  const std::vector<std::vector<std::string>> cases = {
      {"fit"},
      {"fit", at("missing.csv")},
      {"fit", at("text.csv")},
      {"fit", at("data.csv"), "--preset", "fastest"},
      {"fit", at("data.csv"), "--target", "z"},
      {"fit", at("data.csv"), "--target", "y", "--target", "y"},
      {"fit", at("data.csv"), "--set", "speed=3"},
      {"fit", at("data.csv"), "--set", "generations=2"},
      {"fit", at("data.csv"), "--time-limit", "-1"},
      {"fit", at("data.csv"), "--time-limit", "soon"},
      {"fit", at("data.csv"), "--threads", "0"},
      {"fit", at("data.csv"), "--save-project", at("no/such/folder/p.tvp")},
      {"project", "new", at("p.tvp"), "--preset", "fastest"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << r.out;
    const auto err = lines(r.err);
    ASSERT_FALSE(err.empty()) << ::testing::PrintToString(args);
    EXPECT_EQ(err.back().rfind("tessavar: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "p.tvp"));
}

TEST_F(CliFit, ProjectNewStartsFromAPresetAndSetStillApplies) {
  const Result made = run({"project", "new", at("p.tvp"), "--preset", "balanced-classification",
                           "--data", "data.csv", "--set", "generations=12"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Result shown = run({"project", "show", at("p.tvp")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"generations\": 12"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"metric\": \"LOG_ERROR\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"dataFile\": \"data.csv\""), std::string::npos);
}

}  // namespace
}  // namespace tessavar
