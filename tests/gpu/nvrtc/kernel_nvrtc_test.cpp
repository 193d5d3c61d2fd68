// Generated sources compiled by the real NVRTC with the kernel options: every metric, real and
// complex, hidden outputs on and off, one and several targets, soft-max and normalisation on
// and off, a missing-value marker, and every operation of every table enabled.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "functions/function_table.h"
#include "functions/packed_node.h"
#include "gpu/kernel_compiler.h"
#include "gpu/kernel_source.h"
#include "gpu/nvrtc.h"
#include "project/metric.h"
#include "project/quorvex_exception.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// Skips the test, with the loader's message as the reason, when the NVRTC library could not be
// loaded; GTEST_SKIP returns from the test body, so the macro must come before anything that needs
// the compiler.
#define REQUIRE_NVRTC()                                                  \
  if (!Nvrtc::instance().available()) {                                  \
    GTEST_SKIP() << Nvrtc::instance().loadMessage();                     \
  }

// One combination of kernel settings; sourceFor turns it into a full kernel source and describe
// into the label shown with any failure.
struct Case {
  std::int32_t metric;
  bool useComplex;
  std::int32_t hidden;
  std::int32_t targets;
  bool softmax;
  bool normalize;
  std::int32_t nanValue;
  bool unary;  // false: binary and ternary operations only, so the pass-through case appears
  std::int32_t maxProgramSize;
};

std::string describe(const Case& s) {
  return std::string(metricName(s.metric)) + (s.useComplex ? " complex" : " real") +
         " hidden " + std::to_string(s.hidden) + " targets " + std::to_string(s.targets) +
         " softmax " + std::to_string(s.softmax) + " normalize " + std::to_string(s.normalize) +
         " nan " + std::to_string(s.nanValue) + (s.unary ? "" : " no unary");
}

// Builds a table with every zeroth and binary operation bit set and the unary ones all or none,
// then lists four variable nodes and one node per table entry so the interpreter core holds code
// for each operation; hasUnary is read from the built table, not from the case flag.
std::string sourceFor(const Case& s) {
  FunctionTableSettings tableSettings;
  tableSettings.zerothFunctions = 0xFFFFFFFFu;
  tableSettings.unaryFunctions = s.unary ? 0xFFFFFFFFu : 0u;
  tableSettings.binaryFunctions = 0xFFFFFFFFu;
  tableSettings.useComplex = s.useComplex;
  tableSettings.nanValue = s.nanValue;
  tableSettings.dummyValues = {1.5f, -2.0f};
  FunctionTable table;
  table.build(tableSettings, {0.25f, 3.0f});

  std::vector<Node> nodes;
  for (std::uint32_t v = 0; v < 4; ++v) nodes.push_back(variableNode(v));
  bool hasUnary = false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    nodes.push_back(makeNode(static_cast<std::uint32_t>(table[i].arity), static_cast<std::uint32_t>(i)));
    hasUnary = hasUnary || table[i].arity == 1;
  }
  const std::string core = interpreterCore(nodes, !hasUnary, table.records());

  // One weight per target, the last raised to 2.5 so a weight other than one reaches the text;
  // weights.back() needs at least one target, and with a single target that weight is 2.5.
  std::vector<float> weights(static_cast<std::size_t>(s.targets), 1.0f);
  weights.back() = 2.5f;
  const std::string prepared =
      prepareKernelText(storedKernelText(s.useComplex), formatWeights(weights), s.useComplex,
                        s.nanValue, s.softmax, s.normalize, s.targets);
  return assembleKernelSource(s.metric, s.maxProgramSize + 1, s.hidden, s.targets, 0.1f, core,
                              prepared);
}

// Compiles with the real NVRTC and checks that the PTX defines all three kernels; the ASSERT
// returns only from this helper, so a failing matrix case is reported with its label and the loop
// goes on.
void expectCompiles(const std::string& source, const std::string& what) {
  const PtxResult result = compileToPtx(source, Nvrtc::instance());
  ASSERT_TRUE(result.ok) << what << ": " << result.failedStep << "\n" << result.log;
  for (const char* entry : {".entry quorvexerror(", ".entry quorvexdelta(", ".entry quorvexoptimize("})
    EXPECT_NE(result.ptx.find(entry), std::string::npos) << what << ": " << entry;
}

// Every metric in both modes; the other settings vary so that each value of each setting
// meets each mode and both kinds of metric.
TEST(KernelNvrtc, MatrixOfSettingsCompilesWithAllOperationsEnabled) {
  REQUIRE_NVRTC();
  std::vector<Case> matrix;
  // i counts (metric, mode) pairs, real at even i and complex at odd i. For i = 3 (complex):
  // hidden 2, targets 1, soft-max on (3 % 2 = 1 = 1 % 2), normalisation off, marker 0, unary off,
  // size 50.
  int i = 0;
  for (const auto& m : kMetrics) {
    for (const bool useComplex : {false, true}) {
      Case s;
      s.metric = m.value;
      s.useComplex = useComplex;
      s.hidden = (i % 4 < 2) ? 0 : 2;
      s.targets = (i % 3 == 0) ? 1 : 3;
      s.softmax = (i % 2) == (i / 2 % 2);
      s.normalize = (i % 5) < 3;
      s.nanValue = (i % 3 == 1) ? 999 : (i % 3 == 2 ? -999 : 0);
      s.unary = (i % 7) != 3;
      // The program size follows the mode: 50 in every complex case, 10 in every real one.
      s.maxProgramSize = (i % 2) ? 50 : 10;
      matrix.push_back(s);
      ++i;
    }
  }
  for (const auto& s : matrix) expectCompiles(sourceFor(s), describe(s));
}

TEST(KernelNvrtc, MetricThatNoSettingSelectsStillCompiles) {
  REQUIRE_NVRTC();
  // The metric block is the same text in both kernel texts; the real one compiles faster.
  std::string source = sourceFor({ABSOLUTE_ERROR, false, 1, 2, true, true, 5, true, 20});
  // The source must start with the metric define; "#define ABSOLUTE_ERROR" is 8 + 14 = 22
  // characters, so the replace swaps exactly that name and keeps the newline after it.
  ASSERT_EQ(source.rfind("#define ABSOLUTE_ERROR\n", 0), 0u);
  source.replace(0, 22, "#define LOG_LEAST_SQUARE_ERROR");
  expectCompiles(source, "LOG_LEAST_SQUARE_ERROR");
}

TEST(KernelNvrtc, OptionsAreTheFourFixedOnesAndAVirtualArchitecture) {
  REQUIRE_NVRTC();
  const auto options = Nvrtc::instance().options();
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0], "--ftz=true");
  EXPECT_EQ(options[1], "--prec-div=true");
  EXPECT_EQ(options[2], "--prec-sqrt=true");
  EXPECT_EQ(options[3], "--fmad=false");
  // The last option is a virtual architecture; when the library reports its architectures, 61 is
  // expected if listed and otherwise the first one, and with an empty list only the prefix is
  // checked.
  EXPECT_EQ(options[4].rfind("-arch=compute_", 0), 0u) << options[4];
  const auto archs = Nvrtc::instance().supportedArchs();
  if (!archs.empty()) {
    const bool has61 = std::find(archs.begin(), archs.end(), 61) != archs.end();
    EXPECT_EQ(options[4], has61 ? "-arch=compute_61" : "-arch=compute_" + std::to_string(archs.front()));
  }
}

// Routes compileKernels to a fake driver and collects every compiler log handed to the sink.
class KernelNvrtcDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    kernels.device = &fake;
    setCompilerLogSink([this](const std::string& log) { runLog.push_back(log); });
  }
  // The sink lambda captures this, so it is cleared before the fixture is destroyed.
  void TearDown() override { setCompilerLogSink(nullptr); }
  // Returns the exception's text, which names the step that failed, or an empty string when
  // compilation and loading succeed.
  std::string compile(const std::string& source) {
    try {
      compileKernels(kernels, &context, &module, 0, source);
    } catch (const quorvexexception& e) {
      return e.what();
    }
    return "";
  }
  FakeDriver fake;
  KernelSet kernels;
  DeviceContext context = nullptr;
  DeviceModule module = nullptr;
  std::vector<std::string> runLog;
};

TEST_F(KernelNvrtcDriver, GeneratedSourceLoadsAndYieldsTheThreeKernels) {
  REQUIRE_NVRTC();
  const std::string source = sourceFor({LOG_ERROR, false, 0, 2, true, true, 0, true, 10});
  EXPECT_EQ(compile(source), "");
  EXPECT_NE(fake.lastImage().find(".entry quorvexoptimize("), std::string::npos);
  EXPECT_NE(kernels.quorvexoptimize, nullptr);
}

TEST_F(KernelNvrtcDriver, SyntaxErrorPrintsTheCompilerLogAndStopsWithNvrtcCompileProgram) {
  REQUIRE_NVRTC();
  std::string source = sourceFor({ABSOLUTE_ERROR, false, 0, 1, false, false, 0, true, 10});
  source += "\nthis is not C++;\n";
  ::testing::internal::CaptureStdout();
  const std::string message = compile(source);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "nvrtcCompileProgram");
  // The log must reach standard output, name the program main.cu and report an error, and the
  // single log given to the sink must appear in that output too.
  EXPECT_NE(printed.find("main.cu"), std::string::npos) << printed;
  EXPECT_NE(printed.find("error"), std::string::npos) << printed;
  ASSERT_EQ(runLog.size(), 1u);
  EXPECT_NE(printed.find(runLog[0]), std::string::npos);
  EXPECT_EQ(fake.lastImage(), "") << "nothing is loaded";
}

TEST_F(KernelNvrtcDriver, SourceWithoutAnEntryPointStopsWithCuModuleGetFunction) {
  REQUIRE_NVRTC();
  std::string source = sourceFor({MSPE, false, 0, 1, false, false, 0, true, 10});
  // "void quorvexdelta(" is 5 + 12 + 1 = 18 characters, so the kernel becomes quorvexdeltas;
  // compiling and loading succeed, the lookup by the old name fails, and the fake sees no call
  // after it.
  const std::size_t at = source.find("void quorvexdelta(");
  ASSERT_NE(at, std::string::npos);
  source.replace(at, 18, "void quorvexdeltas(");
  EXPECT_EQ(compile(source), "cuModuleGetFunction");
  EXPECT_EQ(fake.calls().back(), "moduleGetFunction quorvexdelta");
}

TEST(KernelCommand, PtxOptionPrintsTheCompiledModule) {
  REQUIRE_NVRTC();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tessavar_kernel_ptx_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Settings& settings = Settings::instance();
  // The settings object is shared, so it is reset before the non-default values are set and
  // written to the project file.
  settings.resetToDefaults();
  settings.setMetric(MSLE_TANH);
  settings.setTargetCount(3);
  settings.setHiddenCount(2);
  settings.setUseComplex(true);
  settings.setNanValue(7);
  ASSERT_TRUE(settings.writeProjectFile((dir / "p.tvp").string()));
  // Runs the built program on the project file with --ptx and sends its standard output to a file;
  // both paths are single-quoted for the shell.
  const std::string command = std::string(TESSAVAR_BINARY_DIR) + "/tessavar kernel '" +
                              (dir / "p.tvp").string() + "' --ptx >'" + (dir / "out").string() + "'";
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode below.
  const int raw = std::system(command.c_str());
  std::ifstream in(dir / "out");
  const std::string out{std::istreambuf_iterator<char>(in), {}};
  // The directory goes before any assertion, since a failing ASSERT returns at once and would
  // leave it behind.
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  for (const char* entry : {".entry quorvexerror(", ".entry quorvexdelta(", ".entry quorvexoptimize("})
    EXPECT_NE(out.find(entry), std::string::npos) << entry;
  EXPECT_NE(out.find(".target sm_"), std::string::npos);
}

}  // namespace
}  // namespace tessavar
