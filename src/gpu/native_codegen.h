#pragma once
// Machine code for the programs of a processor module (x86-64 with AVX2, generated with xbyak).
//
// A compiled program computes, for the rows of a call (whole batches of kBatch rows), what the
// interpreter's instruction list computes: the same operation per row in the same order, without
// contraction into fused multiply-adds. The program's stack lives in vector registers, one register
// per stack position and row vector (the upper positions; the lowest ones spill to their scratch
// columns when a program is deeper than the registers). Arithmetic (+ - * /, the powers, neg, abs,
// sqrt, mean, mul2, div2) is emitted inline; every other operation is a call of the interpreter's
// own column kernel, with the live values stored to their scratch columns around it, so results
// agree with the interpreter to the bit. With one target and a simple metric the metric stage is
// compiled in too, so a program's value never leaves its register.
//
// A NativeCompiler belongs to one thread; it owns one code buffer that compiles fill in turn.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/processor_module.h"
#include "gpu/processor_ops.h"

namespace tessavar::processor {

// The rows a call runs, and the metric stage's columns for programs compiled with their metric.
struct NativeRows {
  const float* y = nullptr;      // targets, from row 0
  const float* boost = nullptr;  // base values, from row 0
  float* pe = nullptr;           // the partial sum of row r is pe[r] for the rows of the call
  std::size_t begin = 0;         // rows begin / 4 .. end / 4 (byte offsets), whole batches; a
  std::size_t end = 0;           // program that calls kernels runs one batch per call
};

// x points at row 0 of input column 0 (column v at x + v * padded); scratch holds
// maxTreeSize + 1 columns and hidden the batch's hidden outputs; zeros is one column of zeros.
// All columns are kBatch floats, 32-byte aligned.
using NativeProgramFn = void (*)(const float* x, float* scratch, const float* hidden,
                                 const float* zeros, const NativeRows* rows);

// The single-target metric stage, compiled into a program (see NativeCompiler::compile): what
// the interpreter's metric stage does for a full batch of one target, its partial sums included.
struct NativeMetric {
  std::int32_t metric = 0;  // ABSOLUTE_ERROR, LEAST_SQUARE_ERROR or MSPE
  float lr = 1;
  float weight = 1;
  float maxFloat = 0;
  bool boostZero = false;  // every base value is +0: left out of the prediction
};

// Whether a module's metric stage can be compiled into its program: one target program (no
// hidden outputs, rows not normalised) and a metric without tanh or logarithms.
bool nativeFusesMetric(const ModuleLayout& layout);

struct NativeProgram {
  NativeProgramFn fn = nullptr;
  std::size_t valueColumn = 0;  // scratch column holding the value (not with a metric stage)
  bool valid = false;           // false: not well formed, as the interpreter judges it
  bool callsKernels = false;    // then one batch per call
};

// What a module's programs read: the data columns' stride and count.
struct NativeShape {
  std::size_t xDim = 0;
  std::size_t padded = 0;  // rows per data column, a multiple of kBatch
  int numHidden = 0;
};

// Whether the generator has a form (inline or a kernel call) for an operation, and whether
// that form is inline (leaves included).
bool nativeSupports(OpKind kind);
bool nativeInline(OpKind kind);

// Bytes of code one individual of `layout` can need at most.
std::size_t nativeCodeBound(const ModuleLayout& layout);

class NativeCompiler {
 public:
  // A buffer for code of up to `codeBytes` bytes (see nativeCodeBound).
  explicit NativeCompiler(std::size_t codeBytes);
  ~NativeCompiler();
  NativeCompiler(const NativeCompiler&) = delete;
  NativeCompiler& operator=(const NativeCompiler&) = delete;

  // Forgets the compiled programs; their functions must not be called afterwards.
  void reset();
  // Keeps the compiled programs unless fewer than `bytes` are left in the buffer, else resets.
  // Appending instead of rewriting the same bytes each time spares the processor the
  // discarding of freshly run instructions that writing over them costs.
  void makeRoom(std::size_t bytes);
  // Compiles one program (`n` nodes, evaluated from the last to the first). `readsHidden`: the
  // target program of a model with hidden outputs, whose variables are the hidden outputs.
  // With `metric`, the program adds its rows' errors to rows->pe as the metric stage does for
  // full batches, and leaves no value column.
  NativeProgram compile(const ModuleLayout& layout, const NativeShape& shape,
                        const std::uint32_t* program, std::uint32_t n, bool readsHidden,
                        const NativeMetric* metric = nullptr);

  // Row vectors in flight per loop step: 0 chooses by the program's depth (the default).
  void setUnroll(int vectors) { unroll_ = vectors; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int unroll_ = 0;
};

}  // namespace tessavar::processor
