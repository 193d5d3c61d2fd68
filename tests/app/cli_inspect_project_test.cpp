// Runs the built program as a user would and checks its output, exit status and files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(const std::vector<std::string>& args) {
    std::string command = quote(std::string(TESSAVAR_BINARY_DIR) + "/tessavar");
    for (const auto& a : args) command.append(" ").append(quote(a));
    const fs::path out = dir / "stdout", err = dir / "stderr";
    command += " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  void writeFile(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }

  fs::path dir;
};

void expectOneErrorLine(const Result& r) {
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("tessavar: ", 0), 0u) << r.err;
}

TEST_F(CliTest, InspectPrintsTheImportedData) {
  std::string text = "a,b\n1.5,x\n";  // the second line is dropped
  for (int i = 0; i < 25; ++i) text += std::to_string(i) + "," + std::to_string(i * 2) + "\n";
  text += "1e39,-1e39\nnan,0.1\n";
  writeFile("d.csv", text);

  const Result first = run({"inspect", path("d.csv")});
  ASSERT_EQ(first.status, 0) << first.err;
  const json j = json::parse(first.out);
  EXPECT_EQ(j["columns"], json({"a", "b"}));
  EXPECT_EQ(j["rowCount"], 27);
  ASSERT_EQ(j["rows"].size(), 20u);
  EXPECT_EQ(j["rows"][3], json({3, 6}));
  EXPECT_EQ(first.err, "Data Loaded - " + path("d.csv") + "\n");

  const Result all = run({"inspect", path("d.csv"), "--all"});
  ASSERT_EQ(all.status, 0);
  const json rows = json::parse(all.out)["rows"];
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows[25], json({"inf", "-inf"}));
  EXPECT_EQ(rows[26][0], "nan");
  EXPECT_EQ(rows[26][1].get<double>(), 0.1);  // the float printed in its shortest form

  writeFile("h.csv", "only,header\n");
  EXPECT_EQ(json::parse(run({"inspect", path("h.csv")}).out)["rows"], json::array());
}

TEST_F(CliTest, ProjectNewShowAndSet) {
  const std::string file = path("p.tvp");
  Result r = run({"project", "new", file, "--data", "/data/d.csv", "--set", "generations=32",
                  "metric=LOG_ERROR", "dummyValues=0.5, 1.25", "learningRate=0.1", "binaryFunctions=0xff",
                  "nanValue=-999", "useComplex=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(file), 129u + 8 + 11);

  r = run({"project", "show", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const json shown = json::parse(r.out);
  ASSERT_EQ(shown.size(), 40u);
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
  EXPECT_LT(r.out.find("\"pearson\""), r.out.find("\"dataFile\""));
  EXPECT_LT(r.out.find("\"stratify\""), r.out.find("\"dummyValues\""));
  EXPECT_LT(r.out.find("\"dummyValues\""), r.out.find("\"nanValue\""));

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

// A refused command leaves the file byte for byte as it was.
TEST_F(CliTest, RefusedEditsLeaveTheFileAlone) {
  const std::string file = path("p.tvp");
  ASSERT_EQ(run({"project", "new", file}).status, 0);
  const std::string before = slurp(file);
  const std::vector<std::vector<std::string>> refused = {
      {"project", "set", file, "bogus=1"},
      {"project", "set", file, "generations=abc"},
      {"project", "set", file, "generations=99999999999"},
      {"project", "set", file, "generations=12", "optimize=yes"},
      {"project", "set", file, "learningRate=1e50"},
      {"project", "set", file, "dummyValues=1,,2"},
      {"project", "set", file, "zerothFunctions=-1"},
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // p.tvp + captures
}

TEST_F(CliTest, UnreadableInputsAreOneLineErrors) {
  writeFile("short.tvp", std::string(100, '\0'));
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
  // A damaged project is shown as the workbench would load it, and reported.
  const Result shown = run({"project", "show", path("short.tvp")});
  expectOneErrorLine(shown);
  EXPECT_EQ(json::parse(shown.out)["metric"], 0);
  EXPECT_EQ(slurp(dir / "short.tvp"), std::string(100, '\0'));
}

}  // namespace
}  // namespace tessavar
