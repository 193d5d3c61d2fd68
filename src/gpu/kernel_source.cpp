/*
 * Builds the CUDA source that scores programs as text: the embedded kernel texts are read back as
 * string views, weights and the missing-value test are put in front of the stored text, the
 * function table becomes switch cases of one macro, and the define lines set the sizes and stack
 * macros. assembleKernelSource joins kernelDefines, the interpreter core and the prepared text in
 * that order, because the later parts use the macros the defines introduce. No state is shared
 * between the functions.
 */
#include "gpu/kernel_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "project/metric.h"

extern "C" const char tessavar_real_kernel_template[];
extern "C" const char tessavar_real_kernel_template_end[];
extern "C" const char tessavar_complex_kernel_text[];
extern "C" const char tessavar_complex_kernel_text_end[];

namespace tessavar {
namespace {

// The embedded bytes are followed by one zero byte, which is not part of the text.
std::string_view embedded(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin - 1)};
}

// snprintf reports the full length even when it truncates, so a result of 512 characters or more
// is formatted again into a string of n + 1 bytes (room for the terminator), which is then cut
// back to n.
std::string printfFloat(const char* format, double value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// scanned again and the loop ends.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string_view realKernelTemplate() {
  return embedded(tessavar_real_kernel_template, tessavar_real_kernel_template_end);
}

std::string_view complexKernelText() {
  return embedded(tessavar_complex_kernel_text, tessavar_complex_kernel_text_end);
}

std::string_view storedKernelText(bool useComplex) {
  return useComplex ? complexKernelText() : realKernelTemplate();
}

std::string formatWeights(const std::vector<float>& weights) {
  std::string text;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (i) text += ", ";
    text += printfFloat("%f", weights[i]);
  }
  return text;
}

std::string prepareKernelText(std::string_view text, std::string_view weightsText, bool useComplex,
                              std::int32_t nanValue, bool softmax, bool normalize,
                              std::int32_t targetCount) {
  std::string body(text);
  replaceAll(body, "XXX_001", weightsText);

  std::string missing;
  if (useComplex && nanValue != 0) {
    // The marker's neighbourhood of +-0.5, so values read back from text still match.
    const float m = static_cast<float>(nanValue);
    if (nanValue > 0)
      missing = "#define MISSING(expr) (expr > " + printfFloat("%f", m - 0.5f) + "f)\n";
    else
      missing = "#define MISSING(expr) (expr < " + printfFloat("%f", m + 0.5f) + "f)\n";
  }
  // With one target, both NORMALIZEROWS and SOFTMAX are false whatever `normalize` and `softmax`
  // say.
  const bool several = targetCount > 1;
  std::string prepared;
  prepared.reserve(body.size() + 128);
  prepared += (normalize && several) ? "#define NORMALIZEROWS true\n" : "#define NORMALIZEROWS false\n";
  prepared += (softmax && several) ? "#define SOFTMAX true\n" : "#define SOFTMAX false\n";
  prepared += missing;
  prepared += body;
  return prepared;
}

std::string interpreterCore(std::span<const Node> flatNodes, bool noUnary,
                            const std::vector<Operation>& table) {
  std::vector<Node> sorted(flatNodes.begin(), flatNodes.end());
  std::sort(sorted.begin(), sorted.end());

  std::string core = "#define INTERPRETER_CORE";
  // Case 126 writes the top back onto itself, leaving the stack unchanged.
  core += noUnary ? " case 126: PUSH_1(ARG(0)) break;" : " ";
  for (const Node node : sorted) {
    const std::uint32_t index = nodeIndex(node);
    if (index == kVariableIndex) continue;
    if (index >= table.size())
      throw std::out_of_range("interpreter core: node index " + std::to_string(index) +
                              " beyond a function table of " + std::to_string(table.size()));
    const Operation& entry = table[index];
    const std::string k = std::to_string(entry.arity);
    core += " case " + std::to_string(index) + ": ";
    // The defines provide PUSH_1 to PUSH_3 only, so arity 4 or more uses the general PUSH(arity,
    // exp). For example, arity 2 with index 5 gives " case 5: PUSH_2(<template>) break;".
    if (entry.arity >= 4)
      core += "PUSH(" + k + "," + entry.cudaTemplate + ")";
    else
      core += "PUSH_" + k + "(" + entry.cudaTemplate + ")";
    core += " break;";
  }
  core += "\n";
  return core;
}

// Examples: s = 10 gives 10 - floor(10 / 3) = 7; s = 3 gives 3 - 1 = 2; s = 2 gives 2 - 1 = 1; s =
// 1 gives 0, raised to 1.
int stackSize(std::int32_t maxProgramSize) {
  if (maxProgramSize <= 0) return 1;
  const float s = static_cast<float>(maxProgramSize);
  const float divisor = std::min(s, 3.0f);
  const float quotient = std::floor(s / divisor);
  const int n = static_cast<int>(s - quotient);
  return n < 2 ? 1 : n;
}

std::string learningRateText(float learningRate) {
  return printfFloat("%.17f", static_cast<double>(learningRate));
}

std::string kernelDefines(std::int32_t metric, std::int32_t slotStride, std::int32_t hiddenCount,
                          std::int32_t targetCount, float learningRate) {
  // s is the largest program size. For example, slotStride 31 gives MAX_TREE_SIZE 30 and
  // STACK_SIZE 30 - 10 = 20.
  const std::int32_t s = slotStride - 1;
  std::ostringstream maxFloat;  // default stream format: "3.40282e+38"
  maxFloat << std::numeric_limits<float>::max();

  std::string block;
  block += "#define " + std::string(metricName(metric)) + "\n";
  block += "#define NUM_HIDDEN " + std::to_string(hiddenCount) + "\n";
  block += "#define NUM_CLASSES " + std::to_string(targetCount) + "\n";
  block += "#define MAX_TREE_SIZE " + std::to_string(s) + "\n";
  block += "#define MAX_FLOAT " + maxFloat.str() + "f\n";
  block += "#define LEARNINGRATE " + learningRateText(learningRate) + "f\n";
  block += "#define TOP       ( stack[stack_top] )\n";
  block += "#define POP       ( stack[stack_top--] )\n";
  // Each PUSH form overwrites the deepest of its `arity` operands with the result and lowers
  // stack_top by arity - 1. For example, PUSH(4, e) writes at stack_top - 3 and lowers the top by
  // 3.
  block += "#define PUSH(arity, exp) stack[stack_top + 1 - arity] = (exp); stack_top += 1 - arity;\n";
  block += "#define PUSH_1( exp ) stack[stack_top] = (exp);\n";
  block += "#define PUSH_2( exp ) stack[stack_top - 1] = (exp); --stack_top;\n";
  block += "#define PUSH_3( exp ) stack[stack_top - 2] = (exp); stack_top -= 2;\n";
  block += "#define ARG(n) (stack[stack_top - n])\n";
  block += "#define STACK_SIZE " + std::to_string(stackSize(s)) + "\n";
  block += "#define NODE program[op]\n";
  return block;
}

std::string assembleKernelSource(std::int32_t metric, std::int32_t slotStride,
                                 std::int32_t hiddenCount, std::int32_t targetCount,
                                 float learningRate, std::string_view core,
                                 std::string_view kernelSource) {
  // The defines come first because the core and the kernel text expand the macros they define.
  std::string source = kernelDefines(metric, slotStride, hiddenCount, targetCount, learningRate);
  source.reserve(source.size() + core.size() + kernelSource.size());
  source += core;
  source += kernelSource;
  return source;
}

}  // namespace tessavar
