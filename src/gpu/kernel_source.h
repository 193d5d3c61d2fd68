#pragma once
// The CUDA source that scores programs, assembled at run time:
//   defines block (metric, sizes, learning rate, stack macros)
//   + interpreter core (one #define holding the switch cases of the function table)
//   + prepared kernel text (NORMALIZEROWS, SOFTMAX, optional MISSING lines, then the stored
//     real kernel template or complex kernel text with the weights substituted).
// Pure functions; safe to call from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/operation.h"
#include "functions/packed_node.h"

namespace tessavar {

// The two stored kernel texts, as embedded at build time. Both contain
// "const static float WEIGHTS[NUM_CLASSES] = {XXX_001};" in the error and optimise kernels.
std::string_view realKernelTemplate();
std::string_view complexKernelText();
// The stored text that matches `useComplex`.
std::string_view storedKernelText(bool useComplex);

// Per-target weights as the kernel's WEIGHTS initialiser wants them: "%f" each, ", " between.
std::string formatWeights(const std::vector<float>& weights);

// Substitutes the weights for every "XXX_001" and puts in front, in this final order, the
// NORMALIZEROWS line, the SOFTMAX line (both true only with several targets) and, in complex
// mode with a non-zero missing-value marker, the MISSING line. Called once per run.
std::string prepareKernelText(std::string_view text, std::string_view weightsText, bool useComplex,
                              std::int32_t nanValue, bool softmax, bool normalize,
                              std::int32_t targetCount);

// "#define INTERPRETER_CORE" followed by one case per function-table entry of the node list
// (sorted by code, input variables skipped), the pass-through case first when `noUnary`, and a
// newline. Throws std::out_of_range for a node whose index lies beyond `table`.
std::string interpreterCore(std::span<const Node> flatNodes, bool noUnary,
                            const std::vector<Operation>& table);

// The define lines that precede the interpreter core (slotStride = maxProgramSize + 1).
std::string kernelDefines(std::int32_t metric, std::int32_t slotStride, std::int32_t hiddenCount,
                          std::int32_t targetCount, float learningRate);

// The complete source: defines + core + prepared kernel text, nothing in between.
std::string assembleKernelSource(std::int32_t metric, std::int32_t slotStride,
                                 std::int32_t hiddenCount, std::int32_t targetCount,
                                 float learningRate, std::string_view core,
                                 std::string_view kernelSource);

// STACK_SIZE for programs of at most `maxProgramSize` nodes: s - floor(s / min(s, 3)) in single
// precision, at least 1.
int stackSize(std::int32_t maxProgramSize);

// LEARNINGRATE's text: the float in fixed notation with 17 decimals (0.1f -> 0.10000000149011612).
std::string learningRateText(float learningRate);

}  // namespace tessavar
