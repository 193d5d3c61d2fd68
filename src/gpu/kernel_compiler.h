#pragma once
// Turns the generated CUDA source into a loaded module with the three entry points, once per
// boosting stage, on the run's worker thread:
//   device selection, context, NVRTC (create, compile, PTX size, PTX, destroy), module load,
//   the three function lookups.
// Every failed step throws quorvexexception with the step's message ("cuCtxCreate",
// "nvrtcCompileProgram", "cuModuleGetFunction", ...); a failed device selection throws the
// device's own error text. A failed compilation also writes the compiler log to standard
// output and to the run log.
//
// A device that loadsSource() (the processor backend) takes the complete source as its module
// image; the NVRTC steps are skipped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpu/device_api.h"
#include "gpu/kernel_set.h"
#include "gpu/nvrtc.h"

namespace tessavar {

// Where the compiler log of a failed compilation goes besides standard output. The default
// writes it to the run log (ProjectData).
using CompilerLogSink = std::function<void(const std::string&)>;
void setCompilerLogSink(CompilerLogSink sink);

// Compiles `source` on `kernels.device` (which must be set) and fills the three handles,
// `*context` and `*module`. On failure after the context exists, `*context` (and `*module`, once
// loaded) stay set so that releaseKernels frees them.
void compileKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module, int device,
                    const std::string& source);
void compileKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module, int device,
                    const std::string& source, IRuntimeCompiler& compiler);

// Assembles the source from the interpreter core and the prepared kernel text, then compiles.
void buildKernels(KernelSet& kernels, DeviceContext* context, DeviceModule* module,
                  const std::string& core, const std::string& kernelSource, std::int32_t metric,
                  float learningRate, std::int32_t hiddenCount, std::int32_t targetCount,
                  std::int32_t slotStride, int device);

// The run's release: delete the kernel set, unload the module ("Unload Module" on failure),
// destroy the context ("cuCtxDestroy"). Handles that were never created are skipped; released
// handles are reset to null, so calling it twice is harmless.
void releaseKernels(IDeviceApi& device, std::unique_ptr<KernelSet>& kernels,
                    DeviceContext& context, DeviceModule& module);

// NVRTC alone: the PTX of `source` compiled with the compiler's options, or the step that failed
// and, for a failed compilation, the compiler log. Used by compileKernels and the command line.
struct PtxResult {
  bool ok = false;
  std::string ptx;
  std::string failedStep;  // e.g. "nvrtcCompileProgram"
  std::string log;         // compiler log of a failed compilation
};
PtxResult compileToPtx(const std::string& source, IRuntimeCompiler& compiler);

}  // namespace tessavar
