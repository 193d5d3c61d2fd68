#pragma once
// The native path of the processor backend: quorvexerror with every individual's programs
// compiled to machine code (native_codegen.h) instead of run by the interpreter. The rows, the
// metric stage, the assignment of rows to the 1024 partial sums and the tree reduction are the
// interpreter's, so a score is the same to the bit on both paths.
//
// The interpreter stays in charge of complex mode, quorvexdelta and quorvexoptimize (run once per
// generation or less), processors without AVX2, and, in auto mode, function sets beyond the
// inline arithmetic (whose kernel calls cost what the interpreter's do) and data too small for
// the compile time to pay off. Each choice is written as a debug line.
#include <tbb/task_arena.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/processor_engine.h"
#include "gpu/processor_module.h"

namespace tessavar::processor {

enum class NativeMode { Auto, On, Off };

// Process-wide. Read from TESSAVAR_NATIVE (auto, on or off) at first use; auto when unset or
// not one of those (with a line on standard error).
NativeMode nativeMode();
void setNativeMode(NativeMode mode);
std::optional<NativeMode> parseNativeMode(std::string_view text);
const char* nativeModeName(NativeMode mode);

// Auto uses native code where it measured faster than the interpreter, compile time included.
// Its gain grows with the rows and with the programs' length (the compile time is paid once per
// program, the interpreter's fixed cost per program and batch of rows weighs most beside a
// short program): native code needs rows x (mean program nodes - kNativeAutoBaseNodes) >=
// kNativeAutoWork (bench/evaluator_bench, BM_native).
inline constexpr double kNativeAutoBaseNodes = 1.5;
inline constexpr double kNativeAutoWork = 265000.0;
// The fewest rows from which auto takes native code for programs of `meanNodes` nodes on
// average; 0 when it never does.
std::size_t nativeAutoRows(double meanNodes);

// The backend's debug lines: written to standard error when TESSAVAR_DEBUG is set (and not
// "0"), or handed to the sink a test installs (an empty sink restores the default).
void setDebugSink(std::function<void(const std::string&)> sink);
void debugLine(const std::string& text);

struct NativeDecision {
  bool native = false;
  std::string reason;  // why the interpreter runs (empty when native)
};

// The choice for one launch. `meanNodes`: the generation's mean program length; `hasAvx2`:
// whether the processor runs AVX2 code.
NativeDecision decideNative(const ModuleLayout& layout, KernelKind kind, std::size_t numPoints,
                            std::size_t xDim, double meanNodes, NativeMode mode, bool hasAvx2);

// Runs the kernel natively when decideNative says so and the buffers fit (true: results written).
// False: the interpreter is to run it; nothing was touched.
bool runNativeKernel(const ModuleLayout& layout, KernelKind kind, unsigned grid,
                     const LaunchBuffers& buffers, tbb::task_arena& arena);

}  // namespace tessavar::processor
