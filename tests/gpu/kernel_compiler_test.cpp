// Kernel compilation through the fake driver and a stand-in compiler: the order of the steps,
// the message of each failing step, the processor-backend path and the release.
#include "gpu/kernel_compiler.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

// A compiler whose PTX is fixed text and whose steps can be made to fail.
class StubCompiler : public IRuntimeCompiler {
 public:
  // The PTX defines the three entry points that compileKernels looks up, each as ".entry NAME(",
  // so the fake's moduleGetFunction finds every one; tests replace this text to drop or lengthen
  // one of the names.
  std::string ptx = ".visible .entry quorvexerror(\n.visible .entry quorvexdelta(\n"
                    ".visible .entry quorvexoptimize(\n";
  // Returned by the two log steps; the failed-compilation test expects exactly this text on
  // standard output, followed by a newline, and as the single line of the run log.
  std::string log = "main.cu(3): error: expected a \";\"";
  // Any step whose name is in this set makes step() return 7, a nonzero status the compiler code
  // must treat as failure.
  std::set<std::string> failing;  // names of the steps that fail
  std::vector<std::string> calls;
  std::vector<std::string> seenOptions;
  std::string seenName;
  // Created minus destroyed programs; only a failing nvrtcDestroyProgram leaves it at 1, because
  // that path returns before the decrement.
  int liveprograms = 0;

  // Every step is recorded, failing ones included, so calls shows exactly how far compileKernels
  // got before it stopped.
  int step(const char* name) {
    calls.emplace_back(name);
    return failing.count(name) ? 7 : 0;
  }
  // The name is stored before the failure check, so seenName is set even when creation fails; on
  // success the handle is this object, which keeps it non-null.
  int createProgram(CompilerProgram* program, const char*, const char* name) override {
    seenName = name;
    if (step("nvrtcCreateProgram")) return 7;
    *program = this;
    ++liveprograms;
    return 0;
  }
  // The options are captured whether or not compilation fails, so the success test can compare
  // them with options().
  int compileProgram(CompilerProgram, int n, const char* const* options) override {
    seenOptions.assign(options, options + n);
    return step("nvrtcCompileProgram");
  }
  int getProgramLogSize(CompilerProgram, std::size_t* size) override {
    *size = log.size();
    return step("nvrtcGetProgramLogSize");
  }
  int getProgramLog(CompilerProgram, char* out) override {
    if (step("nvrtcGetProgramLog")) return 7;
    log.copy(out, log.size());
    return 0;
  }
  // The size counts a terminating NUL, which getPtx writes after the text; the fake's lastImage()
  // then equals ptx exactly.
  int getPtxSize(CompilerProgram, std::size_t* size) override {
    *size = ptx.size() + 1;
    return step("nvrtcGetPTXSize");
  }
  int getPtx(CompilerProgram, char* out) override {
    if (step("nvrtcGetPTX")) return 7;
    ptx.copy(out, ptx.size());
    out[ptx.size()] = '\0';
    return 0;
  }
  // On failure the handle is left as it was and liveprograms is not decremented.
  int destroyProgram(CompilerProgram* program) override {
    if (step("nvrtcDestroyProgram")) return 7;
    *program = nullptr;
    --liveprograms;
    return 0;
  }
  std::vector<std::string> options() const override {
    return {"--ftz=true", "--prec-div=true", "--prec-sqrt=true", "--fmad=false",
            "-arch=compute_61"};
  }
};

// The fixture routes the compiler's log lines into runLog; TearDown removes the sink so that no
// later code calls a lambda that captures a destroyed fixture.
class KernelCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernels.device = &fake;
    setCompilerLogSink([this](const std::string& line) { runLog.push_back(line); });
  }
  void TearDown() override { setCompilerLogSink(nullptr); }

  // Runs compileKernels; returns the exception text, or "" on success.
  std::string compile(const std::string& source = "source", int device = 0) {
    // Only quorvexexception is turned into its text; any other exception escapes and fails the
    // test.
    try {
      compileKernels(kernels, &context, &module, device, source, compiler);
    } catch (const quorvexexception& e) {
      return e.what();
    }
    return "";
  }

  FakeDriver fake;
  StubCompiler compiler;
  KernelSet kernels;
  DeviceContext context = nullptr;
  DeviceModule module = nullptr;
  std::vector<std::string> runLog;
};

// The driver is called from device selection through the three lookups in that fixed order, the
// compiler runs without log steps, and afterwards one context and one module stay live while no
// program does.
TEST_F(KernelCompilerTest, SuccessfulCompilationRunsEveryStepInOrder) {
  ASSERT_EQ(compile(), "");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              "setDevice 0", "deviceGet 0", "ctxCreate", "moduleLoadData",
                              "moduleGetFunction quorvexerror", "moduleGetFunction quorvexdelta",
                              "moduleGetFunction quorvexoptimize"}));
  EXPECT_EQ(compiler.calls, (std::vector<std::string>{"nvrtcCreateProgram", "nvrtcCompileProgram",
                                                      "nvrtcGetPTXSize", "nvrtcGetPTX",
                                                      "nvrtcDestroyProgram"}));
  EXPECT_EQ(compiler.seenName, "main.cu");
  EXPECT_EQ(compiler.seenOptions, compiler.options());
  EXPECT_EQ(fake.lastImage(), compiler.ptx);
  EXPECT_NE(kernels.quorvexerror, nullptr);
  EXPECT_NE(kernels.quorvexdelta, nullptr);
  EXPECT_NE(kernels.quorvexoptimize, nullptr);
  EXPECT_NE(kernels.quorvexerror, kernels.quorvexdelta);
  EXPECT_EQ(fake.liveContexts(), 1u);
  EXPECT_EQ(fake.liveModules(), 1u);
  EXPECT_EQ(compiler.liveprograms, 0);
}

// Each case builds its own driver, set and compiler, so injections and counts never leak between
// cases; nth 2 and 3 fail the second and third lookup.
TEST_F(KernelCompilerTest, EachFailingDriverStepThrowsItsMessage) {
  struct Case {
    FakeCall call;
    int nth;
    const char* message;
  };
  const Case cases[] = {
      {FakeCall::DeviceGet, 1, "cuDeviceGet"},
      {FakeCall::CtxCreate, 1, "cuCtxCreate"},
      {FakeCall::ModuleLoadData, 1, "cuModuleLoadDataEx"},
      {FakeCall::ModuleGetFunction, 1, "cuModuleGetFunction"},
      {FakeCall::ModuleGetFunction, 2, "cuModuleGetFunction"},
      {FakeCall::ModuleGetFunction, 3, "cuModuleGetFunction"},
  };
  // For a lookup failure the count equals nth (for nth 2: one lookup succeeds, the second fails),
  // which proves the later lookups never ran; for earlier steps the count is 0.
  for (const auto& c : cases) {
    FakeDriver driver;
    driver.failCall(c.call, c.nth);
    KernelSet set;
    set.device = &driver;
    DeviceContext ctx = nullptr;
    DeviceModule mod = nullptr;
    StubCompiler stub;
    try {
      compileKernels(set, &ctx, &mod, 0, "source", stub);
      ADD_FAILURE() << "no exception for " << fakeCallName(c.call) << " #" << c.nth;
    } catch (const quorvexexception& e) {
      EXPECT_STREQ(e.what(), c.message) << fakeCallName(c.call) << " #" << c.nth;
    }
    // Nothing runs after the failing step.
    EXPECT_EQ(driver.callNames().back(), fakeCallName(c.call));
    EXPECT_EQ(driver.count(FakeCall::ModuleGetFunction),
              c.call == FakeCall::ModuleGetFunction ? c.nth : 0);
  }
}

// The fake reports one device, so ordinal 3 gets status 101 and its text becomes the message;
// setDevice is the only call, so nothing else is attempted.
TEST_F(KernelCompilerTest, FailedDeviceSelectionThrowsTheDevicesErrorText) {
  EXPECT_EQ(compile("source", 3), "invalid device ordinal");  // the fake has one device
  EXPECT_EQ(fake.callNames(), std::vector<std::string>{"setDevice"});

  FakeDriver driver;
  // An injected status with its own text shows that the message comes from errorString of whatever
  // status setDevice returned.
  driver.failCall(FakeCall::SetDevice, 1, 46);
  driver.setErrorText(46, "CUDA-capable device(s) is/are busy or unavailable");
  kernels.device = &driver;
  EXPECT_EQ(compile(), "CUDA-capable device(s) is/are busy or unavailable");
}

// A set without a device is rejected with std::invalid_argument, not quorvexexception, before the
// compiler is touched.
TEST_F(KernelCompilerTest, KernelSetWithoutDeviceIsRefusedBeforeAnyCall) {
  kernels.device = nullptr;
  EXPECT_THROW(compileKernels(kernels, &context, &module, 0, "source", compiler),
               std::invalid_argument);
  EXPECT_TRUE(compiler.calls.empty());
}

// nvrtcCompileProgram is absent here because its failure takes the log path tested below; each
// iteration resets the set and compiler so earlier failures leave no state behind.
TEST_F(KernelCompilerTest, EachFailingCompilerStepThrowsItsMessageAndFreesTheProgram) {
  for (const char* step : {"nvrtcCreateProgram", "nvrtcGetPTXSize", "nvrtcGetPTX",
                           "nvrtcDestroyProgram"}) {
    FakeDriver driver;
    kernels = KernelSet{};
    kernels.device = &driver;
    compiler = StubCompiler{};
    compiler.failing = {step};
    EXPECT_EQ(compile(), step);
    // The context already exists when the compiler runs, so ctxCreate is the last driver call and
    // no module is loaded after a compiler failure.
    EXPECT_EQ(driver.callNames().back(), "ctxCreate") << "no module load after " << step;
    EXPECT_LE(compiler.liveprograms, std::string(step) == "nvrtcDestroyProgram" ? 1 : 0) << step;
  }
}

// A failed compilation reads the log (size, then text), prints it, copies it to the run log,
// destroys the program and throws the compile step's name.
TEST_F(KernelCompilerTest, FailedCompilationPrintsTheLogAndCopiesItToTheRunLog) {
  compiler.failing = {"nvrtcCompileProgram"};
  ::testing::internal::CaptureStdout();
  const std::string message = compile();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "nvrtcCompileProgram");
  EXPECT_EQ(printed, compiler.log + "\n");
  EXPECT_EQ(runLog, std::vector<std::string>{compiler.log});
  EXPECT_EQ(compiler.calls, (std::vector<std::string>{"nvrtcCreateProgram", "nvrtcCompileProgram",
                                                      "nvrtcGetProgramLogSize",
                                                      "nvrtcGetProgramLog",
                                                      "nvrtcDestroyProgram"}));
  EXPECT_EQ(compiler.liveprograms, 0);
  // The context created before stays for the run's release.
  EXPECT_NE(context, nullptr);
  // No module was loaded, but the context stays set so the run's release can still destroy it.
  EXPECT_EQ(module, nullptr);
}

// When reading the log fails as well, the log step's name wins over the compile step's, the
// program is still destroyed, and nothing reaches the run log.
TEST_F(KernelCompilerTest, UnreadableLogThrowsTheLogStepsMessage) {
  for (const char* step : {"nvrtcGetProgramLogSize", "nvrtcGetProgramLog"}) {
    compiler = StubCompiler{};
    compiler.failing = {"nvrtcCompileProgram", step};
    EXPECT_EQ(compile(), step);
    EXPECT_EQ(compiler.liveprograms, 0);
  }
  EXPECT_TRUE(runLog.empty());
}

// The lookups run in the order quorvexerror, quorvexdelta, quorvexoptimize, so removing the middle
// entry stops at the second lookup.
TEST_F(KernelCompilerTest, SourceWithoutAnEntryPointFailsTheLookup) {
  compiler.ptx = ".visible .entry quorvexerror(\n.visible .entry quorvexoptimize(\n";
  EXPECT_EQ(compile(), "cuModuleGetFunction");
  EXPECT_EQ(fake.calls().back(), "moduleGetFunction quorvexdelta");
  // A longer name that merely starts with the entry's name does not count.
  FakeDriver driver;
  kernels = KernelSet{};
  kernels.device = &driver;
  // Here only the first name is lengthened, so the very first lookup fails, showing that a match
  // needs the exact name and not a prefix.
  compiler.ptx = ".entry quorvexerrorX(\n.entry quorvexdelta(\n.entry quorvexoptimize(\n";
  EXPECT_EQ(compile(), "cuModuleGetFunction");
  EXPECT_EQ(driver.calls().back(), "moduleGetFunction quorvexerror");
}

// A device that loads source skips the compiler entirely: the source itself becomes the module
// image; the space before the parenthesis of the first kernel still counts as a definition.
TEST_F(KernelCompilerTest, SourceLoadingDeviceSkipsTheCompilerAndLoadsTheSource) {
  FakeDriver processor(/*loadsSource=*/true);
  kernels.device = &processor;
  compiler.failing = {"nvrtcCreateProgram"};  // must not be reached
  const std::string source =
      "extern \"C\" __global__ void quorvexerror (int x) {}\n"
      "extern \"C\" __global__ void quorvexdelta(int x) {}\n"
      "extern \"C\" __global__ void quorvexoptimize(int x) {}\n";
  EXPECT_EQ(compile(source), "");
  EXPECT_TRUE(compiler.calls.empty());
  EXPECT_EQ(processor.lastImage(), source);

  // A source that defines only quorvexerror passes the first lookup and fails on quorvexdelta.
  FakeDriver missing(/*loadsSource=*/true);
  kernels.device = &missing;
  EXPECT_EQ(compile("extern \"C\" __global__ void quorvexerror(int x) {}\n"),
            "cuModuleGetFunction");
}

// releaseKernels resets the owned set, unloads the module, destroys the context and nulls both
// handles; with handles already null it makes no driver calls at all.
TEST_F(KernelCompilerTest, ReleaseUnloadsThenDestroysAndResetsHandles) {
  ASSERT_EQ(compile(), "");
  auto set = std::make_unique<KernelSet>(kernels);
  fake.clearCalls();
  releaseKernels(fake, set, context, module);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"moduleUnload", "ctxDestroy"}));
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(fake.liveContexts(), 0u);
  EXPECT_EQ(fake.liveModules(), 0u);
  // A second release (end of the run after a released stage) does nothing.
  fake.clearCalls();
  releaseKernels(fake, set, context, module);
  EXPECT_TRUE(fake.calls().empty());
}

// Even when the unload or destroy fails, the owned set is already reset, so a failed release never
// leaves the kernel set behind.
TEST_F(KernelCompilerTest, ReleaseFailuresCarryTheirMessages) {
  struct Case {
    FakeCall call;
    const char* message;
  };
  // The unload failure carries "Unload Module", not a driver entry-point name like the other
  // messages.
  for (const Case c : {Case{FakeCall::ModuleUnload, "Unload Module"},
                       Case{FakeCall::CtxDestroy, "cuCtxDestroy"}}) {
    FakeDriver driver;
    KernelSet set;
    set.device = &driver;
    DeviceContext ctx = nullptr;
    DeviceModule mod = nullptr;
    StubCompiler stub;
    compileKernels(set, &ctx, &mod, 0, "source", stub);
    auto owned = std::make_unique<KernelSet>(set);
    driver.failCall(c.call);
    try {
      releaseKernels(driver, owned, ctx, mod);
      ADD_FAILURE() << c.message;
    } catch (const quorvexexception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(owned, nullptr) << "the kernel set goes first";
  }
}

// Between stages the old module is unloaded and its context destroyed before the next setDevice,
// so at most one context and one module are ever live.
TEST_F(KernelCompilerTest, SecondStageReleasesTheFirstBeforeCreatingItsContext) {
  auto set = std::make_unique<KernelSet>();
  set->device = &fake;
  compileKernels(*set, &context, &module, 0, "stage 1", compiler);
  // Stage 2, as the run does it: release, then a fresh set and compilation.
  releaseKernels(fake, set, context, module);
  set = std::make_unique<KernelSet>();
  set->device = &fake;
  compileKernels(*set, &context, &module, 0, "stage 2", compiler);
  const auto names = fake.callNames();
  const std::vector<std::string> expected{
      "setDevice", "deviceGet", "ctxCreate", "moduleLoadData", "moduleGetFunction",
      "moduleGetFunction", "moduleGetFunction", "moduleUnload", "ctxDestroy", "setDevice",
      "deviceGet", "ctxCreate", "moduleLoadData", "moduleGetFunction", "moduleGetFunction",
      "moduleGetFunction"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(fake.liveContexts(), 1u);
  EXPECT_EQ(fake.liveModules(), 1u);
}

}  // namespace
}  // namespace tessavar
