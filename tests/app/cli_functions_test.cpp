#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out, err;
};

Result runCli(std::vector<std::string> args) {
  args.insert(args.begin(), "tessavar");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runCommandLine(static_cast<int>(argv.size()), argv.data());
  Result r{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  return r;
}

class FunctionsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_functions_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    Settings::instance().resetToDefaults();
    fs::remove_all(dir);
  }
  std::string project(std::uint32_t zeroth, std::uint32_t unary, std::uint32_t binary,
                      bool complex, std::string dataFile = "", std::int32_t nanValue = 0) {
    Settings& s = Settings::instance();
    s.resetToDefaults();
    s.setZerothFunctions(zeroth);
    s.setUnaryFunctions(unary);
    s.setBinaryFunctions(binary);
    s.setUseComplex(complex);
    s.setNanValue(nanValue);
    s.setDummyValues({0.5f});
    s.setErrorPrecision(3);
    s.setDataFile(std::move(dataFile));
    const std::string path = (dir / ("p" + std::to_string(++count) + ".tvp")).string();
    EXPECT_TRUE(s.writeProjectFile(path));
    s.resetToDefaults();
    return path;
  }
  fs::path dir;
  int count = 0;
};

std::vector<std::string> names(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < j["entries"].size(); ++i) {
    EXPECT_EQ(j["entries"][i]["position"], i);
    out.push_back(j["entries"][i]["name"]);
  }
  return out;
}

TEST_F(FunctionsCommand, PrintsTheTableOfTheProject) {
  const Result r = runCli({"functions", project(1u << 15, 3, 1, false, "", 999), "--cuts", "1.5,-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["maxArity"], 3);
  EXPECT_EQ(j["noUnary"], false);
  EXPECT_EQ(names(j), (std::vector<std::string>{"ephemeral", "class", "PI", "pow2", "neg", "add",
                                                "tertiarycut", "tertiarycut", "d0", "tertiarycut",
                                                "tertiarycut", "1.500", "-2.000"}));
  const auto& pi = j["entries"][2];
  EXPECT_EQ(pi["arity"], 0);
  EXPECT_EQ(pi["cuda"], "3.142f");
  EXPECT_EQ(pi["latex"], "\\pi");
  EXPECT_EQ(j["entries"][6]["c"], "({0:} <= 998)?{1:}:{2:}");
  EXPECT_EQ(j["entries"][8]["c"], "0.500f ");
  EXPECT_EQ(j["inputs"], nlohmann::json::array());

  const Result c = runCli({"functions", project(0, 0, 1, true), "--inputs", "u,v"});
  ASSERT_EQ(c.status, 0) << c.err;
  const auto k = nlohmann::json::parse(c.out);
  EXPECT_EQ(names(k), (std::vector<std::string>{"ephemeral", "class", "conjugate", "swap", "add", "d0"}));
  EXPECT_EQ(k["inputs"], (nlohmann::json{"u", "v"}));
}

TEST_F(FunctionsCommand, DefaultInputsComeFromTheDataFile) {
  const fs::path csv = dir / "data.csv";
  {
    std::FILE* f = std::fopen(csv.c_str(), "w");
    std::fputs("p,q,r,target\n1,2,3,4\n", f);
    std::fclose(f);
  }
  const Result r = runCli({"functions", project(0, 0, 7, false, csv.string())});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["inputs"], (nlohmann::json{"p", "q", "r"}));
  EXPECT_EQ(j["noUnary"], true);
  // A relative data path also finds the file beside the project.
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir / "elsewhere");
  fs::current_path(dir / "elsewhere");
  const Result beside = runCli({"functions", project(0, 0, 7, false, "data.csv")});
  fs::current_path(cwd);
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(nlohmann::json::parse(beside.out)["inputs"], (nlohmann::json{"p", "q", "r"}));
  // An unreadable data file means no inputs.
  const Result none = runCli({"functions", project(0, 0, 7, false, (dir / "gone.csv").string())});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(nlohmann::json::parse(none.out)["inputs"], nlohmann::json::array());
}

TEST_F(FunctionsCommand, ErrorsAreOneLineWithStatusTwo) {
  const fs::path damaged = dir / "damaged.tvp";
  {
    std::FILE* f = std::fopen(damaged.c_str(), "w");
    std::fputs("xx", f);
    std::fclose(f);
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"functions", (dir / "missing.tvp").string()}, "Could not open project"},
      {{"functions", damaged.string()}, "incomplete or damaged"},
      {{"functions", project(0, 0, 0, false)}, "Please add some functions"},
      {{"functions", project(1, 0, 0, false)}, "Please add some functions"},
      {{"functions", project(0, 0, 1, false), "--cuts", "x"}, "--cuts"},
  };
  for (const auto& [args, text] : cases) {
    const Result r = runCli(args);
    EXPECT_EQ(r.status, kExitBadInput) << text;
    EXPECT_TRUE(r.out.empty()) << text;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
}  // namespace tessavar
