/*
 * Turns kernel source into loaded device functions. compileToPtx runs the run-time compiler and
 * names the first step that failed. compileKernels selects the device, creates a context, compiles
 * (or passes the source straight through for the processor backend), loads the module and looks up
 * the three kernels, and releaseKernels takes these down again. Compiler diagnostics go to a
 * replaceable sink, falling back to the project's run log.
 */
#include "gpu/kernel_compiler.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "gpu/kernel_source.h"
#include "project/project_data.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

std::mutex sinkLock;  // guards sinkOverride
CompilerLogSink sinkOverride;

// The sink is copied under the lock and called outside it, so a sink that itself calls
// setCompilerLogSink does not deadlock on the non-recursive mutex.
void logToRun(const std::string& log) {
  CompilerLogSink sink;
  {
    std::lock_guard guard(sinkLock);
    sink = sinkOverride;
  }
  if (sink) {
    sink(log);
    return;
  }
  // Trailing newlines, carriage returns and NULs are dropped, so "error\r\n" is logged as "error".
  std::string line = log;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0'))
    line.pop_back();
  ProjectData::instance().addLog(std::move(line));
}

// Destroys the NVRTC program on every path out of compileToPtx.
struct ProgramGuard {
  IRuntimeCompiler& compiler;
  CompilerProgram program = nullptr;
  ~ProgramGuard() {
    if (program) compiler.destroyProgram(&program);
  }
};

}  // namespace

void setCompilerLogSink(CompilerLogSink sink) {
  std::lock_guard guard(sinkLock);
  sinkOverride = std::move(sink);
}

PtxResult compileToPtx(const std::string& source, IRuntimeCompiler& compiler) {
  PtxResult result;
  ProgramGuard guard{compiler};
  if (compiler.createProgram(&guard.program, source.c_str(), "main.cu") != 0) {
    // Cleared so the guard does not destroy a handle that creation never produced.
    guard.program = nullptr;
    result.failedStep = "nvrtcCreateProgram";
    return result;
  }
  // Kept in a named vector because optionPointers points into these strings.
  const std::vector<std::string> options = compiler.options();
  std::vector<const char*> optionPointers;
  for (const auto& option : options) optionPointers.push_back(option.c_str());
  if (compiler.compileProgram(guard.program, static_cast<int>(optionPointers.size()),
                              optionPointers.data()) != 0) {
    std::size_t size = 0;
    if (compiler.getProgramLogSize(guard.program, &size) != 0) {
      result.failedStep = "nvrtcGetProgramLogSize";
      return result;
    }
    // The extra zero byte guarantees termination, and result.log copies up to the first NUL.
    std::vector<char> log(size + 1, '\0');
    if (compiler.getProgramLog(guard.program, log.data()) != 0) {
      result.failedStep = "nvrtcGetProgramLog";
      return result;
    }
    log[size] = '\0';
    result.log = log.data();
    result.failedStep = "nvrtcCompileProgram";
    return result;
  }
  std::size_t size = 0;
  if (compiler.getPtxSize(guard.program, &size) != 0) {
    result.failedStep = "nvrtcGetPTXSize";
    return result;
  }
  std::vector<char> ptx(size + 1, '\0');
  if (compiler.getPtx(guard.program, ptx.data()) != 0) {
    result.failedStep = "nvrtcGetPTX";
    return result;
  }
  // Taken out of the guard before destroying, so a failed destroy is reported and the program is
  // not destroyed twice; a failed destroy discards the fetched PTX.
  CompilerProgram program = guard.program;
  guard.program = nullptr;
  if (compiler.destroyProgram(&program) != 0) {
    result.failedStep = "nvrtcDestroyProgram";
    return result;
  }
  result.ptx = ptx.data();
  result.ok = true;
  return result;
}

void compileKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module, int device,
                    const std::string& source) {
  compileKernels(kernels, context, module, device, source, Nvrtc::instance());
}

void compileKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module, int device,
                    const std::string& source, IRuntimeCompiler& compiler) {
  if (kernels.device == nullptr) throw std::invalid_argument("compileKernels: the kernel set has no device");
  IDeviceApi& api = *kernels.device;

  // On a throw from any later step, a context created here stays in *context for releaseKernels to
  // destroy.
  if (const DeviceResult status = api.setDevice(device)) throw quorvexexception(api.errorString(status));
  int dev = 0;
  if (api.deviceGet(&dev, device) != 0) throw quorvexexception("cuDeviceGet");
  if (api.ctxCreate(context, 0, dev) != 0) throw quorvexexception("cuCtxCreate");

  std::string image;
  // The processor backend takes the source itself as the module image, so the compiler is never
  // called for it.
  if (api.loadsSource()) {
    image = source;
  } else {
    PtxResult ptx = compileToPtx(source, compiler);
    if (!ptx.ok) {
      // A missing compiler shows up as a failed first step; say why, once, in the run log.
      if (const auto* nvrtc = dynamic_cast<const Nvrtc*>(&compiler); nvrtc && !nvrtc->available())
        logToRun(nvrtc->loadMessage());
      // Only a compilation error carries a log; it goes to standard output and the run log before
      // the step name is thrown.
      if (ptx.failedStep == "nvrtcCompileProgram") {
        std::fwrite(ptx.log.data(), 1, ptx.log.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        logToRun(ptx.log);
      }
      throw quorvexexception(ptx.failedStep);
    }
    image = std::move(ptx.ptx);
  }

  if (api.moduleLoadData(module, image.c_str()) != 0) {
    *module = nullptr;
    throw quorvexexception("cuModuleLoadDataEx");
  }
  DeviceFunction* const slots[] = {&kernels.quorvexerror, &kernels.quorvexdelta,
                                   &kernels.quorvexoptimize};
  const char* const names[] = {"quorvexerror", "quorvexdelta", "quorvexoptimize"};
  // All three names must exist in the module; after a failed lookup, the slots filled before it
  // stay set.
  for (int i = 0; i < 3; ++i)
    if (api.moduleGetFunction(slots[i], *module, names[i]) != 0)
      throw quorvexexception("cuModuleGetFunction");
}

void buildKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module,
                  const std::string& core, const std::string& kernelSource, std::int32_t metric,
                  float learningRate, std::int32_t hiddenCount, std::int32_t targetCount,
                  std::int32_t slotStride, int device) {
  const std::string source = assembleKernelSource(metric, slotStride, hiddenCount, targetCount,
                                                  learningRate, core, kernelSource);
  compileKernels(kernels, context, module, device, source);
}

void releaseKernels(IDeviceApi& device, std::unique_ptr<KernelSet>& kernels,
                    DeviceContext& context, DeviceModule& module) {
  // The kernel set goes first, then the module, then the context. Each handle is nulled only after
  // its call succeeds, so after a throw the remaining handles stay set for a later call.
  kernels.reset();
  if (module != nullptr) {
    if (device.moduleUnload(module) != 0) throw quorvexexception("Unload Module");
    module = nullptr;
  }
  if (context != nullptr) {
    if (device.ctxDestroy(context) != 0) throw quorvexexception("cuCtxDestroy");
    context = nullptr;
  }
}

}  // namespace tessavar
