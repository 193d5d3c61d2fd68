// `tessavar kernel`: the source a project's first boosting stage compiles, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using clitest::occurrences;
using clitest::quote;
using clitest::Result;
using clitest::runProgram;
using clitest::slurp;

class CliKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder;
    // tests within one process share the name, and TearDown removes the folder after each test so
    // the next test starts from an empty one.
    dir = fs::temp_directory_path() / ("tessavar_cli_kernel_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the built binary with the temporary folder as its working directory, so relative paths in
  // a project resolve there.
  Result run(const std::vector<std::string>& args) {
    return runProgram(std::string(TESSAVAR_BINARY_DIR) + "/tessavar", args, dir);
  }
  // Builds the project through the command line itself, `project new FILE --force` followed by one
  // `--set` pair per assignment; a failed creation is recorded as a test failure, but the path is
  // still returned.
  std::string project(const char* name, const std::vector<std::string>& assignments) {
    const std::string file = (dir / name).string();
    std::vector<std::string> args{"project", "new", file, "--force"};
    for (const auto& a : assignments) {
      args.push_back("--set");
      args.push_back(a);
    }
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
  }

  fs::path dir;
};

TEST_F(CliKernelTest, PrintsDefinesCoreAndPreparedTextOfTheFirstStage) {
  const std::string file =
      project("p.tvp", {"metric=256", "targetCount=2", "softmax=true", "normalize=true",
                        "unaryFunctions=3", "learningRate=0.1", "maxProgramSize=50"});
  const Result r = run({"kernel", file});
  ASSERT_EQ(r.status, 0) << r.err;
  // The learning rate of 0.1 is printed as the float it became, widened to double:
  // 0.10000000149011612.
  const std::string head =
      "#define LOG_ERROR\n"
      "#define NUM_HIDDEN 0\n"
      "#define NUM_CLASSES 2\n"
      "#define MAX_TREE_SIZE 50\n"
      "#define MAX_FLOAT 3.40282e+38f\n"
      "#define LEARNINGRATE 0.10000000149011612f\n"
      "#define TOP       ( stack[stack_top] )\n"
      "#define POP       ( stack[stack_top--] )\n"
      "#define PUSH(arity, exp) stack[stack_top + 1 - arity] = (exp); stack_top += 1 - arity;\n"
      "#define PUSH_1( exp ) stack[stack_top] = (exp);\n"
      "#define PUSH_2( exp ) stack[stack_top - 1] = (exp); --stack_top;\n"
      "#define PUSH_3( exp ) stack[stack_top - 2] = (exp); stack_top -= 2;\n"
      "#define ARG(n) (stack[stack_top - n])\n"
      "#define STACK_SIZE 34\n"
      "#define NODE program[op]\n"
      // pow2 (bit 1) takes the lower position than neg (bit 0); with unary entries the core
      // begins with two spaces.
      "#define INTERPRETER_CORE  case 0: PUSH_0(AS_FLOAT( NODE )) break; case 1: PUSH_0(AS_INT( "
      "NODE )) break; case 2: PUSH_1((!isfinite(ARG(0)))?__int_as_float(0x7fffffff):"
      "(ARG(0)*ARG(0))) break; case 3: PUSH_1((!isfinite(ARG(0)))?__int_as_float(0x7fffffff):"
      "(-ARG(0))) break; case 4: PUSH_2(";
  // Only this prefix is compared exactly, since the core goes on past the start of the first
  // two-argument case.
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // The core's last case is followed directly by the normalize and softmax settings as defines,
  // then a comment line.
  EXPECT_NE(r.out.find(" break;\n#define NORMALIZEROWS true\n#define SOFTMAX true\n// "),
            std::string::npos);
  // With two targets and no balancing, each weight is 1, and the weight table appears exactly
  // twice in the output.
  EXPECT_EQ(occurrences(r.out, "const static float WEIGHTS[NUM_CLASSES] = {1.000000, 1.000000};"),
            2u);
  // With no nanValue assignment, the text MISSING must not appear anywhere in the output.
  EXPECT_EQ(r.out.find("MISSING"), std::string::npos);
}

TEST_F(CliKernelTest, ComplexProjectWithMarkerAndBalancedWeightsFromTheData) {
  // Target t1 is 1,0,0,0 (mean 0.25) and t2 is 0,1,1,1 (mean 0.75); these means set the weights
  // checked below.
  std::ofstream(dir / "d.csv") << "a,b,t1,t2\n1,2,1,0\n3,4,0,1\n5,6,0,1\n7,8,0,1\n";
  const std::string file =
      project("c.tvp", {"metric=512", "targetCount=2", "hiddenCount=1", "useComplex=true",
                        "nanValue=-999", "balanceWeights=true", "maxProgramSize=3"});
  const Result r = run({"kernel", file, "--data", (dir / "d.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind at position 0 returning 0 is a starts-with test on the output.
  EXPECT_EQ(r.out.rfind("#define LOG_REG_ERROR_MSE\n#define NUM_HIDDEN 1\n#define NUM_CLASSES 2\n"
                        "#define MAX_TREE_SIZE 3\n",
                        0),
            0u);
  EXPECT_NE(r.out.find("\n#define STACK_SIZE 2\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n#define LEARNINGRATE 1.00000000000000000f\n"), std::string::npos);
  // Complex tables start with conjugate and swap after the two constant terminals.
  EXPECT_NE(r.out.find("#define INTERPRETER_CORE  case 0: PUSH_0(AS_FLOAT( NODE )) break; case 1: "
                       "PUSH_0(AS_INT( NODE )) break; case 2: PUSH_1((!isfinite(ARG(0)))?"
                       "__int_as_float(0x7fffffff):conj(ARG(0))) break;"),
            std::string::npos);
  // The missing-value test sits 0.5 above the nanValue: -999 + 0.5 = -998.5.
  EXPECT_NE(r.out.find("#define NORMALIZEROWS false\n#define SOFTMAX false\n"
                       "#define MISSING(expr) (expr < -998.500000f)\n"),
            std::string::npos);
  // Target means 0.25 and 0.75: the largest mean over each, so the rarer class weighs most.
  EXPECT_EQ(occurrences(r.out, "WEIGHTS[NUM_CLASSES] = {3.000000, 1.000000};"), 2u);
}

// Each bad project must fail with status 2, print nothing on standard output, and write exactly
// one prefixed line to standard error.
TEST_F(CliKernelTest, BadProjectsGiveOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> assignments;
    const char* message;
  };
  const Case cases[] = {
      {{"binaryFunctions=0"}, "tessavar: Please add some functions\n"},
      {{"balanceWeights=true"},
       "tessavar: \"Balance Weights\" is set: the weights need the data (use --data CSV)\n"},
  };
  for (const auto& c : cases) {
    // Every case reuses the name bad.tvp, which the `--force` passed by project() lets it write
    // again.
    const Result r = run({"kernel", project("bad.tvp", c.assignments)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // A project path that was never created gives the open failure, with the path echoed, and still
  // status 2.
  const Result missing = run({"kernel", (dir / "none.tvp").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "tessavar: Could not open project: " + (dir / "none.tvp").string() + "\n");
}

}  // namespace
}  // namespace tessavar
