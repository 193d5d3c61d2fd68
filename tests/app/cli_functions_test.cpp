/*
 * Runs the `functions` command in-process through runCommandLine, capturing stdout and stderr with
 * GoogleTest's capture helpers, and checks the JSON table it prints for projects built on the
 * spot. Each project is written through the process-wide Settings singleton, which is reset before
 * and after the write and again in TearDown, so the command sees only what is on disk and no test
 * inherits another's settings. Error cases must exit with kExitBadInput, print nothing to stdout
 * and write exactly one line to stderr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// Prepends the program name as argv[0]. argv points into args' own strings, so args is a by-value
// copy that outlives the call.
Result runCli(std::vector<std::string> args) {
  args.insert(args.begin(), "tessavar");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runCommandLine(static_cast<int>(argv.size()), argv.data());
  // A braced list evaluates left to right, so stdout's capture is read before stderr's. Both
  // captures start before the call, so nothing the command prints escapes them.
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
  // Writes the given masks, complex flag, data file and nan value, plus one dummy value 0.5 and
  // errorPrecision 3, to p1.tvp, p2.tvp and so on, and returns the path. A failed write is
  // reported, but the path is still returned.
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

// Collects entry names in table order and checks that each entry's position field equals its
// index.
std::vector<std::string> names(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < j["entries"].size(); ++i) {
    EXPECT_EQ(j["entries"][i]["position"], i);
    out.push_back(j["entries"][i]["name"]);
  }
  return out;
}

TEST_F(FunctionsCommand, PrintsTheTableOfTheProject) {
  // Sets PI as the only zeroth function, unary bits 0 and 1, add as the binary function, and nan
  // value 999. The two --cuts values are expected as the last entries, printed with three
  // decimals.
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
  // For the nan value 999 set above, the expected C text of the first tertiarycut compares against
  // 998.
  EXPECT_EQ(j["entries"][6]["c"], "({0:} <= 998)?{1:}:{2:}");
  EXPECT_EQ(j["entries"][8]["c"], "0.500f ");
  EXPECT_EQ(j["inputs"], nlohmann::json::array());

  // In a complex project that has only add, conjugate and swap are still expected, although the
  // unary mask is 0.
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
  // The header p,q,r,target yields inputs p, q and r, leaving out the last column. A unary mask of
  // 0 shows as noUnary true.
  const Result r = runCli({"functions", project(0, 0, 7, false, csv.string())});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["inputs"], (nlohmann::json{"p", "q", "r"}));
  EXPECT_EQ(j["noUnary"], true);
  // A relative data path also finds the file beside the project.
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir / "elsewhere");
  // Moving away from the project's folder means only a lookup beside the project can find
  // data.csv. The directory is restored before any ASSERT can return early and leave it changed.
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

// Every name `functions --bits` lists is accepted by `project set` for its own bit, and a
// project with every bit set builds a table that holds exactly those names.
TEST_F(FunctionsCommand, BitNamesAreTheTableNames) {
  const Result bits = runCli({"functions", "--bits"});
  ASSERT_EQ(bits.status, 0) << bits.err;
  const auto table = nlohmann::json::parse(bits.out);
  EXPECT_EQ(table["unaryFunctions"][8], nlohmann::json::parse(R"({"bit": 8, "value": 256,
      "name": "log", "label": "ln", "complex": true})"));
  EXPECT_EQ(table["binaryFunctions"][16]["complex"], false);
  const std::string file = (dir / "all.tvp").string();
  ASSERT_EQ(runCli({"project", "new", file}).status, 0);
  auto shown = [&](const char* field) {
    const Result r = runCli({"project", "show", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)[field];
  };
  const std::pair<const char*, std::size_t> masks[] = {
      {"zerothFunctions", 29}, {"unaryFunctions", 31}, {"binaryFunctions", 20}};
  std::vector<std::string> allNames;
  for (const auto& [field, count] : masks) {
    SCOPED_TRACE(field);
    ASSERT_EQ(table[field].size(), count);
    std::string list;
    std::uint32_t all = 0;
    for (const auto& entry : table[field]) {
      const std::string name = entry["name"];
      list += (list.empty() ? "" : ",") + name;
      allNames.push_back(name);
      all |= entry["value"].get<std::uint32_t>();
      // Each name set alone must give exactly its own value. After that, the comma-joined list
      // must give the OR of all the values.
      ASSERT_EQ(runCli({"project", "set", file, std::string(field) + "=" + name}).status, 0);
      EXPECT_EQ(shown(field), entry["value"]) << name;
    }
    ASSERT_EQ(runCli({"project", "set", file, std::string(field) + "=" + list}).status, 0);
    EXPECT_EQ(shown(field), all);
  }
  const Result functions = runCli({"functions", file});
  ASSERT_EQ(functions.status, 0) << functions.err;
  const auto built = nlohmann::json::parse(functions.out);
  std::vector<std::string> tableNames;
  // ephemeral and class are skipped because no mask bit names them. Both lists are sorted because
  // table order need not follow bit order.
  for (const auto& entry : built["entries"])
    if (entry["name"] != "ephemeral" && entry["name"] != "class")
      tableNames.push_back(entry["name"]);
  std::sort(tableNames.begin(), tableNames.end());
  std::sort(allNames.begin(), allNames.end());
  EXPECT_EQ(tableNames, allNames);
}

TEST_F(FunctionsCommand, ErrorsAreOneLineWithStatusTwo) {
  const fs::path damaged = dir / "damaged.tvp";
  {
    std::FILE* f = std::fopen(damaged.c_str(), "w");
    std::fputs("xx", f);
    std::fclose(f);
  }
  // Each case pairs its arguments with text that stderr must contain. A project whose only
  // function is a zeroth one is refused like an empty one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"functions", (dir / "missing.tvp").string()}, "Could not open project"},
      {{"functions", damaged.string()},
       "not a project file: " + damaged.string() +
           " (the file ends inside the settings (2 bytes, a project has at least 113))"},
      {{"functions"}, "functions needs a project file (or --bits)"},
      {{"functions", "--bits", damaged.string()}, "excludes"},
      {{"functions", project(0, 0, 0, false)}, "Please add some functions"},
      {{"functions", project(1, 0, 0, false)}, "Please add some functions"},
      {{"functions", project(0, 0, 1, false), "--cuts", "x"}, "--cuts"},
  };
  for (const auto& [args, text] : cases) {
    const Result r = runCli(args);
    EXPECT_EQ(r.status, kExitBadInput) << text;
    EXPECT_TRUE(r.out.empty()) << text;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // One newline, at the very end, means one line. An empty stderr would also pass here, because
    // npos equals size() - 1 wrapped, but the find above would already fail.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
}  // namespace tessavar
