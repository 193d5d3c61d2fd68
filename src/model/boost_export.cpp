// Sections: operations; literals and program texts; what every file says; C++ (real and complex
// preludes, stages, entry points); Python; R.
#include "model/boost_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "gpu/kernel_source.h"
#include "model/code_literals.h"
#include "project/metric.h"

namespace tessavar::model {

namespace {

using processor::OpKind;

// ---------------------------------------------------------------------------------------------
// Operations

// The helper every language defines for an operation, named after the operation. Operations
// with a parameter (the gauss divisor, the conditional threshold) take it as a last argument.
struct OperationName {
  // The OpKind of a recorded node that this entry names.
  OpKind kind;
  // Appended to "op_" to form the helper that each prelude defines. A name changed here must also
  // change in the C++, Python and R helper texts; Atanh, for one, is emitted as
  // op_atanh_of_quotient.
  std::string_view name;
  // True only for gauss and the two conditional operations. programText then adds node.parameter
  // as a last argument, written as a real literal even in complex mode, since those helpers take a
  // plain float k.
  bool takesParameter;
};

// programText handles leaves and PassThrough before any lookup here. Any other kind without an
// entry, such as Count, makes operationName return null, and the whole program becomes NaN.
constexpr OperationName kOperations[] = {
    {OpKind::Pow2, "pow2", false},
    {OpKind::Pow3, "pow3", false},
    {OpKind::Pow4, "pow4", false},
    {OpKind::Sqrt, "sqrt", false},
    {OpKind::Neg, "neg", false},
    {OpKind::Not, "not", false},
    {OpKind::Round, "round", false},
    {OpKind::Floor, "floor", false},
    {OpKind::Abs, "abs", false},
    {OpKind::Ceil, "ceil", false},
    {OpKind::Log, "log", false},
    {OpKind::Log10, "log10", false},
    {OpKind::Sin, "sin", false},
    {OpKind::Cos, "cos", false},
    {OpKind::Tan, "tan", false},
    {OpKind::Sinh, "sinh", false},
    {OpKind::Cosh, "cosh", false},
    {OpKind::Tanh, "tanh", false},
    {OpKind::Sigmoid, "sigmoid", false},
    {OpKind::Gauss, "gauss", true},
    {OpKind::Step, "step", false},
    {OpKind::Exp, "exp", false},
    {OpKind::Exp10, "exp10", false},
    {OpKind::Exp2, "exp2", false},
    {OpKind::Log2, "log2", false},
    {OpKind::Mul2, "mul2", false},
    {OpKind::Div2, "div2", false},
    {OpKind::Asin, "asin", false},
    {OpKind::Acos, "acos", false},
    {OpKind::Asinh, "asinh", false},
    {OpKind::Acosh, "acosh", false},
    {OpKind::Conjugate, "conjugate", false},
    {OpKind::Swap, "swap", false},
    {OpKind::Add, "add", false},
    {OpKind::Sub, "sub", false},
    {OpKind::Mul, "mul", false},
    {OpKind::Div, "div", false},
    {OpKind::And, "and", false},
    {OpKind::Or, "or", false},
    {OpKind::Xor, "xor", false},
    {OpKind::Pow, "pow", false},
    {OpKind::Less, "less", false},
    {OpKind::LessEqual, "less_equal", false},
    {OpKind::Greater, "greater", false},
    {OpKind::GreaterEqual, "greater_equal", false},
    {OpKind::NotEqual, "not_equal", false},
    {OpKind::Equal, "equal", false},
    {OpKind::Min, "min", false},
    {OpKind::Max, "max", false},
    {OpKind::Remainder, "remainder", false},
    {OpKind::Mean, "mean", false},
    {OpKind::Atan2, "atan2", false},
    {OpKind::Atanh, "atanh_of_quotient", false},
    {OpKind::CondLessEqual, "if_at_most", true},
    {OpKind::CondGreater, "if_above", true},
    {OpKind::CutLessEqual, "cut_at_most", false},
    {OpKind::CutGreater, "cut_above", false},
};

// Linear scan of kOperations: returns the first entry with the kind, or null when none has it.
const OperationName* operationName(OpKind kind) {
  for (const auto& op : kOperations)
    if (op.kind == kind) return &op;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Literals and program texts

enum class Language { Cpp, Python, R };

// A float constant as the language reads back the very same float.
std::string floatLiteral(Language language, float v, bool complex) {
  // Each branch gives a literal that reads back as the same float. C++ writes digits with an f
  // suffix, Python wraps the float's double value in np.float32, and R writes the double digits of
  // the float. NaN and the infinities use each language's named constants. When complex is set,
  // the literal is wrapped as a complex number with a zero imaginary part.
  std::string text;
  switch (language) {
    case Language::Cpp:
      if (std::isnan(v)) {
        text = "NAN";
      } else if (std::isinf(v)) {
        text = v > 0 ? "INFINITY" : "-INFINITY";
      } else {
        text = floatDigits(v);
        // A decimal float literal needs a point or exponent before its suffix. If floatDigits
        // gives "3", the text becomes "3.0f", since "3f" is not valid C or C++.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        text += "f";
      }
      return complex ? "complexNum(" + text + ")" : text;
    case Language::Python:
      // The float's exact value as a double: np.float32 of it is the float again.
      if (std::isnan(v)) {
        // Python's non-finite values go through _F as well, so every literal has the same float32
        // type as the computed values.
        text = "_F(np.nan)";
      } else if (std::isinf(v)) {
        text = v > 0 ? "_F(np.inf)" : "_F(-np.inf)";
      } else {
        text = "_F(" + doubleDigits(static_cast<double>(v)) + ")";
      }
      return complex ? "_c(" + text + ", _F(0))" : text;
    case Language::R:
      if (std::isnan(v)) {
        text = "NaN";
      } else if (std::isinf(v)) {
        text = v > 0 ? "Inf" : "-Inf";
      } else {
        text = doubleDigits(static_cast<double>(v));
      }
      // cx is the complex R prelude's constructor, which rounds both parts through f32.
      return complex ? "cx(" + text + ", 0)" : text;
  }
  // Reached only for a value outside the three languages, and then returns the empty text.
  return text;
}

// C++ and Python index from 0, R from 1 with double brackets: input 2 is x[2] in C++ and Python
// and x[[3]] in R. Programs after a hidden layer read u, the hidden outputs, instead of x.
std::string variableText(Language language, std::int32_t input, bool hidden) {
  const std::string index = std::to_string(input);
  switch (language) {
    case Language::Cpp:
    case Language::Python:
      return (hidden ? "u[" : "x[") + index + "]";
    case Language::R:
      return (hidden ? "u[[" : "x[[") + std::to_string(input + 1) + "]]";
  }
  return {};
}

// One program as nested helper calls, evaluated as the device does: from the last node to the
// first with a stack, operand 0 on top. A program that is not well formed is NaN on every row,
// as on the device.
std::string programText(Language language, const RecordedProgram& program, bool readsHidden,
                        bool complex, std::set<std::int32_t>& inputsUsed) {
  const std::string prefix = "op_";
  std::vector<std::string> stack;
  // The NaN literal in the program's value type. It is returned whenever the program cannot be
  // evaluated, so every row fails as it would on the device.
  const std::string nan = floatLiteral(language, std::nanf(""), complex);
  // Nodes are visited last to first: leaves push their text, and operations pop their operands and
  // push the call. For nodes add, x0, c, the constant is pushed first and then x[0]; add pops x[0]
  // first, giving op_add(x[0], c) with c the constant's literal.
  for (auto it = program.rbegin(); it != program.rend(); ++it) {
    const RecordedNode& node = *it;
    switch (node.kind) {
      case OpKind::Constant:
      case OpKind::Ephemeral:
      case OpKind::ClassConstant:
        // Ephemeral and class constants are written out by their recorded parameter, so the
        // exported code holds them as plain constants.
        stack.push_back(floatLiteral(language, node.parameter, complex));
        continue;
      case OpKind::Variable:
        // Only programs reading x add to inputsUsed. Programs reading u depend on inputs only
        // through the hidden programs, whose own inputs are collected when those are translated.
        if (!readsHidden) inputsUsed.insert(node.input);
        stack.push_back(variableText(language, node.input, readsHidden));
        continue;
      case OpKind::PassThrough:
        // The identity leaves its operand on the stack untouched; it fails only when there is no
        // operand.
        if (stack.empty()) return nan;
        continue;
      default:
        break;
    }
    const OperationName* op = operationName(node.kind);
    const auto arity = static_cast<std::size_t>(node.arity);
    // A node whose kind has no helper, whose arity is outside 1 to 3, or that needs more operands
    // than the stack holds makes the whole program NaN.
    if (op == nullptr || arity == 0 || arity > 3 || stack.size() < arity) return nan;
    std::string call = prefix + std::string(op->name) + "(";
    // The top of the stack becomes argument 0, matching the device's operand order.
    for (std::size_t a = 0; a < arity; ++a) {
      call += (a ? ", " : "") + stack.back();
      stack.pop_back();
    }
    if (op->takesParameter) call += ", " + floatLiteral(language, node.parameter, false);
    stack.push_back(call + ")");
  }
  // The top of the stack is the result, and any values left below it are ignored; an empty program
  // yields NaN.
  return stack.empty() ? nan : stack.back();
}

// ---------------------------------------------------------------------------------------------
// What every file says

struct Plan {
  // Held by reference, so the record must outlive the plan; boostModelCode uses the plan only
  // within its own call.
  const BoostRecord& record;
  // At least 1, so a record without targets still exports one output.
  int targets;
  // Hidden outputs per stage, never negative; they come first in each stage's program list.
  int hidden;
  // Hidden outputs and each target's term pass through tanh.
  bool tanhForm;
  bool logLink;
  // An exponential per target instead of the logistic. Set only with a log metric, the softmax
  // setting and more than one target.
  bool softmaxRows;
  // Division by the row sum, set only with more than one target.
  bool normalizeRows;
  bool complex;
  bool missing;       // complex mode: marked inputs enter as the imaginary unit
  bool missingAbove;  // the marker test is x > threshold, else x < threshold
  float missingThreshold = 0.0f;
  // One name per target; makePlan pads the names the record lacks.
  std::vector<std::string> targetNames;
  // Per stage, per output: the program texts of each language; inputs the programs read.
  std::vector<std::vector<std::string>> cpp, python, r;
  // Sorted 0-based positions of the inputs read by any program of any stage. Python and R fetch
  // only these columns.
  std::set<std::int32_t> inputsUsed;

  // Gives "1 stage", or for example "3 stages"; a record without stages gives "0 stages".
  std::string stageCountText() const {
    const std::size_t k = record.stages.size();
    return std::to_string(k) + (k == 1 ? " stage" : " stages");
  }
};

// Computes once what the three languages share: the flags, the padded target names, the missing
// threshold and each program's text in every language. Each source generator then only lays out
// text.
Plan makePlan(const BoostRecord& record) {
  const int targets = std::max(record.targetCount, 1);
  // Aggregate initialisation follows Plan's field order. The missing fields and the program tables
  // start empty and are filled below.
  Plan plan{record,
            targets,
            std::max(record.hiddenCount, 0),
            isTanhForm(record.metric),
            isLogMetric(record.metric),
            isLogMetric(record.metric) && record.softmax && targets > 1,
            record.normalize && targets > 1,
            record.useComplex,
            false,
            false,
            0.0f,
            {},
            {},
            {},
            {},
            {}};
  plan.targetNames = record.targetNames;
  // Unnamed targets are named by their index: with three targets and one recorded name, the others
  // become target1 and target2.
  for (int t = static_cast<int>(plan.targetNames.size()); t < targets; ++t)
    plan.targetNames.push_back("target" + std::to_string(t));
  const float m = record.missingMarker;
  // A zero marker means no missing handling. Otherwise the threshold is the marker moved 0.5
  // toward zero, printed with %f and read back, so it equals the value the kernel's MISSING define
  // holds. A marker of -3 gives -2.5, printed "-2.500000", and inputs below -2.5 count as missing.
  if (plan.complex && m != 0.0f) {
    // The kernel's MISSING line: the bound printed with "%f", read back as a float.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(m > 0 ? m - 0.5f : m + 0.5f));
    plan.missing = true;
    plan.missingAbove = m > 0;
    plan.missingThreshold = std::strtof(buffer, nullptr);
  }
  for (const RecordedStage& stage : record.stages) {
    std::vector<std::string> c, p, rr;
    // Each stage has its hidden programs first, then its target programs. Target programs read the
    // hidden outputs only when a hidden layer exists: with 2 hidden and 1 target, indexes 0 and 1
    // read x and index 2 reads u.
    for (std::size_t i = 0; i < static_cast<std::size_t>(plan.hidden + targets); ++i) {
      // A default, empty program stands in for an index beyond the stage's list, and it translates
      // to the NaN literal.
      const RecordedProgram empty;
      const RecordedProgram& program = i < stage.programs.size() ? stage.programs[i] : empty;
      const bool readsHidden = plan.hidden > 0 && i >= static_cast<std::size_t>(plan.hidden);
      // All three translations add to the same inputsUsed; as it is a set, each position is stored
      // once.
      c.push_back(programText(Language::Cpp, program, readsHidden, plan.complex, plan.inputsUsed));
      p.push_back(
          programText(Language::Python, program, readsHidden, plan.complex, plan.inputsUsed));
      rr.push_back(programText(Language::R, program, readsHidden, plan.complex, plan.inputsUsed));
    }
    // Tables are indexed by stage and then by output, hidden outputs first, as the stage emitters
    // read them.
    plan.cpp.push_back(std::move(c));
    plan.python.push_back(std::move(p));
    plan.r.push_back(std::move(rr));
  }
  return plan;
}

// The file's own description, one comment line per entry of `lines`.
std::string describe(const Plan& plan, const std::string& comment) {
  // Builds the shared description as plain lines, each prefixed with comment. An empty line
  // becomes the comment marker alone with its trailing spaces removed, so blank comment lines
  // carry no trailing whitespace. Python passes an empty marker, which puts the lines straight
  // into its docstring.
  const BoostRecord& rec = plan.record;
  std::vector<std::string> lines;
  lines.push_back("Boosted model exported by Tessavar: " + plan.stageCountText() + ", metric " +
                  std::string(metricName(rec.metric)) + ".");
  lines.push_back("");
  // The stated precision is the same errorPrecision that each language's input rounding uses.
  lines.push_back("Computed as the engine computed it: inputs rounded to " +
                  std::to_string(rec.errorPrecision) + " decimals, then per target");
  lines.push_back("b = base score and, for every stage, b = b + M * (lr * term), term the");
  lines.push_back("stage's program of the target (hidden outputs inlined)" +
                  std::string(plan.tanhForm ? " passed through tanh" : "") + ".");
  lines.push_back("Every operation is single precision, in the engine's own order, NaN when an");
  lines.push_back("operand is not finite, denormal results flushed to zero. A row on which a");
  lines.push_back("stage's program is not finite is a failed row for the engine: that stage adds");
  // The failed-row value is shown with floatDigits, the same digits the C++ literal of kFailedRow
  // uses.
  lines.push_back("M * " + floatDigits(rec.failedRowValue) +
                  " there, as in the engine's boost values.");
  // The prediction line mirrors the link chosen in makePlan: identity, softmax exponential, or
  // clamped logistic.
  if (!plan.logLink)
    lines.push_back("Prediction: the boosted value b itself.");
  else if (plan.softmaxRows)
    lines.push_back("Prediction: exp(min(max(b, -60), 60)) per target (softmax).");
  else
    lines.push_back("Prediction: the probability 1 / (1 + exp(-min(max(b, -60), 60))).");
  if (plan.normalizeRows)
    lines.push_back("Each row's predictions are then divided by their sum over the targets.");
  if (plan.complex) {
    lines.push_back("Complex mode: programs compute on complex numbers (inputs enter as x + 0i" +
                    std::string(plan.missing ? ", marked missing values as 1i" : "") + ");");
    lines.push_back("the real part of a target's value makes its term.");
  }
  lines.push_back("Inputs: " + quotedList(rec.inputNames));
  lines.push_back("Targets: " + quotedList(plan.targetNames));
  std::string text;
  std::string bare = comment;
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  for (const auto& line : lines) text += (line.empty() ? bare : comment + line) + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// C++

constexpr const char* kCppCommon = R"(#include <float.h>
#include <math.h>
#include <string.h>

// Single precision exactly as written: no fused multiply-add (and no -ffast-math).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Denormal results become zero, as in the engine's processor kernels.
static inline float tv_flushf(float v) { return fabsf(v) < FLT_MIN ? v * 0.0f : v; }
static inline float tv_bool(bool c) { return c ? 1.0f : 0.0f; }
#if defined(__GLIBC__)
static inline float tv_exp10(float a) { return exp10f(a); }
#else
static inline float tv_exp10(float a) { return powf(10.0f, a); }
#endif
)";

// The engine's real operations: NaN where an operand is not finite (the device guard).
constexpr const char* kCppReal = R"(
typedef float tv_value;
static inline bool tv_finite(float v) { return isfinite(v); }
static inline float tv_real(float v) { return v; }
static inline float tv_guard(bool ok, float v) { return ok ? tv_flushf(v) : NAN; }
static inline float tv_from_input(float v) { return v; }
#define TV_OK1 tv_finite(a)
#define TV_OK2 (tv_finite(a) && tv_finite(b))
#define TV_OK3 (tv_finite(a) && tv_finite(b) && tv_finite(c))
static inline float op_pow2(float a) { return tv_guard(TV_OK1, a * a); }
static inline float op_pow3(float a) { return tv_guard(TV_OK1, tv_flushf(a * a) * a); }
static inline float op_pow4(float a) { return tv_guard(TV_OK1, tv_flushf(tv_flushf(a * a) * a) * a); }
static inline float op_sqrt(float a) { return tv_guard(TV_OK1, sqrtf(a)); }
static inline float op_neg(float a) { return tv_guard(TV_OK1, -a); }
static inline float op_not(float a) { return tv_guard(TV_OK1, tv_bool(a == 0.0f)); }
static inline float op_round(float a) { return tv_guard(TV_OK1, roundf(a)); }
static inline float op_floor(float a) { return tv_guard(TV_OK1, floorf(a)); }
static inline float op_abs(float a) { return tv_guard(TV_OK1, fabsf(a)); }
static inline float op_ceil(float a) { return tv_guard(TV_OK1, ceilf(a)); }
static inline float op_log(float a) { return tv_guard(TV_OK1, logf(a)); }
static inline float op_log10(float a) { return tv_guard(TV_OK1, log10f(a)); }
static inline float op_sin(float a) { return tv_guard(TV_OK1, sinf(a)); }
static inline float op_cos(float a) { return tv_guard(TV_OK1, cosf(a)); }
static inline float op_tan(float a) { return tv_guard(TV_OK1, tanf(a)); }
static inline float op_sinh(float a) { return tv_guard(TV_OK1, sinhf(a)); }
static inline float op_cosh(float a) { return tv_guard(TV_OK1, coshf(a)); }
static inline float op_tanh(float a) { return tv_guard(TV_OK1, tanhf(a)); }
static inline float op_sigmoid(float a) {
  return tv_guard(TV_OK1, 1.0f / tv_flushf(1.0f + tv_flushf(expf(-a))));
}
static inline float op_gauss(float a, float k) {
  return tv_guard(TV_OK1, tv_flushf(expf(tv_flushf(-0.5f * tv_flushf(a * a)))) / k);
}
static inline float op_step(float a) { return tv_guard(TV_OK1, tv_bool(a >= 0.0f)); }
static inline float op_exp(float a) { return tv_guard(TV_OK1, expf(a)); }
static inline float op_exp10(float a) { return tv_guard(TV_OK1, tv_exp10(a)); }
static inline float op_exp2(float a) { return tv_guard(TV_OK1, exp2f(a)); }
static inline float op_log2(float a) { return tv_guard(TV_OK1, log2f(a)); }
static inline float op_mul2(float a) { return tv_guard(TV_OK1, a * 2.0f); }
static inline float op_div2(float a) { return tv_guard(TV_OK1, a * 0.5f); }
static inline float op_asin(float a) { return tv_guard(TV_OK1, asinf(a)); }
static inline float op_acos(float a) { return tv_guard(TV_OK1, acosf(a)); }
static inline float op_asinh(float a) { return tv_guard(TV_OK1, asinhf(a)); }
static inline float op_acosh(float a) { return tv_guard(TV_OK1, acoshf(a)); }
static inline float op_add(float a, float b) { return tv_guard(TV_OK2, a + b); }
static inline float op_sub(float a, float b) { return tv_guard(TV_OK2, a - b); }
static inline float op_mul(float a, float b) { return tv_guard(TV_OK2, a * b); }
static inline float op_div(float a, float b) { return tv_guard(TV_OK2, a / b); }
static inline float op_and(float a, float b) { return tv_guard(TV_OK2, tv_bool(a > 0.0f && b > 0.0f)); }
static inline float op_or(float a, float b) { return tv_guard(TV_OK2, tv_bool(a > 0.0f || b > 0.0f)); }
static inline float op_xor(float a, float b) {
  return tv_guard(TV_OK2, tv_bool((a <= 0.0f && b > 0.0f) || (a > 0.0f && b <= 0.0f)));
}
static inline float op_pow(float a, float b) { return tv_guard(TV_OK2, powf(a, b)); }
static inline float op_less(float a, float b) { return tv_guard(TV_OK2, tv_bool(a < b)); }
static inline float op_less_equal(float a, float b) { return tv_guard(TV_OK2, tv_bool(a <= b)); }
static inline float op_greater(float a, float b) { return tv_guard(TV_OK2, tv_bool(a > b)); }
static inline float op_greater_equal(float a, float b) { return tv_guard(TV_OK2, tv_bool(a >= b)); }
static inline float op_not_equal(float a, float b) { return tv_guard(TV_OK2, tv_bool(a != b)); }
static inline float op_equal(float a, float b) { return tv_guard(TV_OK2, tv_bool(a == b)); }
static inline float op_min(float a, float b) { return tv_guard(TV_OK2, a < b ? a : b); }
static inline float op_max(float a, float b) { return tv_guard(TV_OK2, a > b ? a : b); }
static inline float op_remainder(float a, float b) { return tv_guard(TV_OK2, remainderf(a, b)); }
static inline float op_mean(float a, float b) { return tv_guard(TV_OK2, tv_flushf(a + b) / 2.0f); }
static inline float op_atan2(float a, float b) { return tv_guard(TV_OK2, atan2f(a, b)); }
static inline float op_atanh_of_quotient(float a, float b) {
  return tv_guard(TV_OK2, atanhf(tv_flushf(a / b)));
}
static inline float op_if_at_most(float a, float b, float c, float k) { return tv_guard(TV_OK3, a <= k ? b : c); }
static inline float op_if_above(float a, float b, float c, float k) { return tv_guard(TV_OK3, a > k ? b : c); }
static inline float op_cut_at_most(float a, float b, float c) { return tv_guard(TV_OK3, a <= b ? c : 0.0f); }
static inline float op_cut_above(float a, float b, float c) { return tv_guard(TV_OK3, a > b ? c : 0.0f); }
)";

// The engine's complex operations over the engine's own complex number library (above).
constexpr const char* kCppComplex = R"(
typedef complexNum tv_value;
static inline bool tv_finite(const complexNum& v) { return isfinite(v); }
static inline float tv_real(const complexNum& v) { return v.real; }
static inline complexNum tv_guard(bool ok, const complexNum& v) {
  return ok ? complexNum(tv_flushf(v.real), tv_flushf(v.imag)) : complexNum(NAN);
}
#define TV_OK1 tv_finite(a)
#define TV_OK2 (tv_finite(a) && tv_finite(b))
#define TV_OK3 (tv_finite(a) && tv_finite(b) && tv_finite(c))
typedef const complexNum& tv_arg;
static inline complexNum tv_cbool(bool c) { return c ? complexNum(1.0f) : complexNum(0.0f); }
static inline complexNum op_conjugate(tv_arg a) { return tv_guard(TV_OK1, conj(a)); }
static inline complexNum op_swap(tv_arg a) { return tv_guard(TV_OK1, complexNum(0.0f, 1.0f) * conj(a)); }
static inline complexNum op_pow2(tv_arg a) { return tv_guard(TV_OK1, a * a); }
static inline complexNum op_pow3(tv_arg a) { return tv_guard(TV_OK1, a * a * a); }
static inline complexNum op_pow4(tv_arg a) { return tv_guard(TV_OK1, a * a * a * a); }
static inline complexNum op_sqrt(tv_arg a) { return tv_guard(TV_OK1, sqrt(a)); }
static inline complexNum op_neg(tv_arg a) { return tv_guard(TV_OK1, a * complexNum(-1.0f)); }
static inline complexNum op_abs(tv_arg a) { return tv_guard(TV_OK1, complexNum(abs(a))); }
static inline complexNum op_log(tv_arg a) { return tv_guard(TV_OK1, log(a)); }
static inline complexNum op_log10(tv_arg a) { return tv_guard(TV_OK1, log10(a)); }
static inline complexNum op_sin(tv_arg a) { return tv_guard(TV_OK1, sin(a)); }
static inline complexNum op_cos(tv_arg a) { return tv_guard(TV_OK1, cos(a)); }
static inline complexNum op_tan(tv_arg a) { return tv_guard(TV_OK1, tan(a)); }
static inline complexNum op_sinh(tv_arg a) { return tv_guard(TV_OK1, sinh(a)); }
static inline complexNum op_cosh(tv_arg a) { return tv_guard(TV_OK1, cosh(a)); }
static inline complexNum op_tanh(tv_arg a) { return tv_guard(TV_OK1, tanh(a)); }
static inline complexNum op_sigmoid(tv_arg a) { return tv_guard(TV_OK1, sigmoidal(a)); }
static inline complexNum op_gauss(tv_arg a, float k) {
  return tv_guard(TV_OK1, exp(complexNum(-.5f) * (a * a)) / complexNum(k));
}
static inline complexNum op_exp(tv_arg a) { return tv_guard(TV_OK1, exp(a)); }
static inline complexNum op_exp10(tv_arg a) { return tv_guard(TV_OK1, exp10(a)); }
static inline complexNum op_exp2(tv_arg a) { return tv_guard(TV_OK1, exp2(a)); }
static inline complexNum op_log2(tv_arg a) { return tv_guard(TV_OK1, log2(a)); }
static inline complexNum op_mul2(tv_arg a) { return tv_guard(TV_OK1, a * complexNum(2.0f)); }
static inline complexNum op_div2(tv_arg a) { return tv_guard(TV_OK1, a * complexNum(0.5f)); }
static inline complexNum op_asin(tv_arg a) { return tv_guard(TV_OK1, asin(a)); }
static inline complexNum op_acos(tv_arg a) { return tv_guard(TV_OK1, acos(a)); }
static inline complexNum op_asinh(tv_arg a) { return tv_guard(TV_OK1, asinh(a)); }
static inline complexNum op_acosh(tv_arg a) { return tv_guard(TV_OK1, acosh(a)); }
static inline complexNum op_add(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, a + b); }
static inline complexNum op_sub(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, a - b); }
static inline complexNum op_mul(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, a * b); }
static inline complexNum op_div(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, a / b); }
static inline complexNum op_pow(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, pow(a, b)); }
static inline complexNum op_less(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(abs(a) < abs(b))); }
static inline complexNum op_less_equal(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(abs(a) <= abs(b))); }
static inline complexNum op_greater(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(abs(a) > abs(b))); }
static inline complexNum op_greater_equal(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(abs(a) >= abs(b))); }
static inline complexNum op_not_equal(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(a != b)); }
static inline complexNum op_equal(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, tv_cbool(a == b)); }
static inline complexNum op_min(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, min(a, b)); }
static inline complexNum op_max(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, max(a, b)); }
static inline complexNum op_mean(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, mean(a, b)); }
static inline complexNum op_atan2(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, atan(a, b)); }
static inline complexNum op_atanh_of_quotient(tv_arg a, tv_arg b) { return tv_guard(TV_OK2, atanh(a, b)); }
static inline complexNum op_cut_at_most(tv_arg a, tv_arg b, tv_arg c) {
  return tv_guard(TV_OK3, abs(a) <= abs(b) ? c : complexNum(0.0f));
}
static inline complexNum op_cut_above(tv_arg a, tv_arg b, tv_arg c) {
  return tv_guard(TV_OK3, abs(a) > abs(b) ? c : complexNum(0.0f));
}
)";

// The complex number library of the kernel text: the very code the engine compiles.
std::string complexLibrary() {
  // Cuts the complex number block out of the stored kernel text, from the start of its include
  // guard to the end marker inclusive. The end is searched from the start marker, so an earlier
  // end marker cannot be taken. If either marker is absent, the result is empty.
  const std::string_view text = storedKernelText(true);
  const std::string_view begin = "#ifndef TESSAVAR_COMPLEX_NUMBER";
  const std::string_view end = "#endif  // TESSAVAR_COMPLEX_NUMBER";
  const std::size_t from = text.find(begin);
  const std::size_t to = text.find(end, from == std::string_view::npos ? 0 : from);
  if (from == std::string_view::npos || to == std::string_view::npos) return {};
  return std::string(text.substr(from, to + end.size() - from)) + "\n";
}

// Emits one C++ source: the description, the shared helpers, the value type's operation prelude,
// constants, input preparation, one function per stage and the two C entry points. Order matters:
// kCppCommon defines tv_flushf, which the preludes call, and complexNum must be defined before
// kCppComplex uses it.
std::string cppSource(const Plan& plan) {
  const BoostRecord& rec = plan.record;
  // The number of recorded input names; it sizes x and bounds the input loop of tessavar_predict.
  const auto inputs = rec.inputNames.size();
  std::string s = describe(plan, "// ");
  s += "//\n"
       "// tessavar_predict(inputs, out): inputs holds one row's inputs in the order above, out\n"
       "// receives one prediction per target. tessavar_predict_row(columns, row, out): columns\n"
       "// holds one array per input. Compile without -ffast-math.\n";
  s += kCppCommon;
  // Complex mode copies in the kernel's complex number library, so the exported code computes with
  // the functions the engine compiles, then adds the complex helpers that call them.
  if (plan.complex) {
    s += "\n// The engine's complex numbers (members imag, real), single precision unless noted.\n";
    s += complexLibrary();
    s += kCppComplex;
  } else {
    s += kCppReal;
  }

  // Counts bound the loops of the entry points; the learning rate and the failed-row value feed
  // tv_fold.
  s += "\nstatic const int kTessavarInputCount = " + std::to_string(inputs) + ";\n";
  s += "static const int kTessavarTargetCount = " + std::to_string(plan.targets) + ";\n";
  s +=
      "static const float kLearningRate = " + floatLiteral(Language::Cpp, rec.learningRate, false) +
      ";\n";
  s += "static const float kFailedRow = " + floatLiteral(Language::Cpp, rec.failedRowValue, false) +
       ";\n";

  // Inputs as the run rounded its data; complex mode: marked values as the imaginary unit.
  s += "\n// A value as the run rounded its data: " + std::to_string(rec.errorPrecision) +
       " decimals, halves away from zero, in double.\n";
  // tv_round_input scales in double, adds 0.5 to the magnitude and floors. With 2 decimals, 1.005f
  // is 1.00499999523 in double, so 100.4999995 + 0.5 floors to 100 and the input becomes 1.0, as
  // the run rounded it.
  s += "static inline float tv_round_input(float v) {\n"
       "  const double scale = pow(10.0, " +
       std::to_string(rec.errorPrecision) +
       ");\n"
       "  const double sign = v < 0 ? -1.0 : 1.0;\n"
       "  return tv_flushf((float)(sign * floor(fabs((double)v) * scale + 0.5) / scale));\n"
       "}\n";
  // tv_input wraps the rounded value in the program's value type. With a missing marker, a value
  // beyond the threshold becomes the imaginary unit instead of a complex real.
  s += "static inline tv_value tv_input(float v) {\n";
  if (plan.complex && plan.missing)
    s += std::string("  const float x = tv_round_input(v);\n  return x ") +
         (plan.missingAbove ? ">" : "<") + " " +
         floatLiteral(Language::Cpp, plan.missingThreshold, false) +
         " ? complexNum(0.0f, 1.0f) : complexNum(x);\n";
  else if (plan.complex)
    s += "  return complexNum(tv_round_input(v));\n";
  else
    s += "  return tv_round_input(v);\n";
  s += "}\n";

  // tv_hidden applies a guarded tanh in the tanh form, tanhf for real values and tanh for
  // complexNum; otherwise hidden outputs pass unchanged.
  s += "static inline tv_value tv_hidden(const tv_value& h) { return " +
       std::string(plan.tanhForm
                       ? "tv_guard(true, tanh" + std::string(plan.complex ? "" : "f") + "(h))"
                       : "h") +
       "; }\n";
  s += "// One stage's addition to a target's boost: M * MAX_FLOAT on a failed row, else\n"
       "// M * (lr * term). The boost itself is added to without flushing, as the engine does.\n";
  // A failed row adds m times kFailedRow. Otherwise the term is the real part of the target value
  // (its tanh in the tanh form) times the learning rate, flushed. With rate 0.5, m = 1 and term
  // 0.2, b grows by about 0.1.
  s += "static inline float tv_fold(float b, float m, bool failed, const tv_value& v) {\n";
  s += "  const float raw = failed ? kFailedRow : tv_flushf(kLearningRate * " +
       std::string(plan.tanhForm ? "tv_flushf(tanhf(tv_real(v)))" : "tv_real(v)") + ");\n";
  s += "  return b + m * raw;\n}\n";

  // Each stage becomes its own function, which takes the prepared inputs and updates the boost
  // array in place; its multiplier and rate are printed in a comment above it.
  for (std::size_t k = 0; k < rec.stages.size(); ++k) {
    const RecordedStage& stage = rec.stages[k];
    s += "\n// Stage " + std::to_string(k + 1) + ": multiplier " + floatDigits(stage.multiplier) +
         ", rate " + floatDigits(stage.rate) + ".\n";
    s += "static void tv_stage_" + std::to_string(k + 1) + "(const tv_value* x, float* b) {\n";
    // Keeps compilers quiet when no program of the stage reads x.
    s += "  (void)x;\n";
    // u holds the hidden outputs after tv_hidden. Hidden programs are emitted first, so u is
    // filled before any target program reads it.
    if (plan.hidden > 0) s += "  tv_value u[" + std::to_string(plan.hidden) + "];\n";
    std::string failed;
    for (int i = 0; i < plan.hidden + plan.targets; ++i) {
      const bool isHidden = i < plan.hidden;
      const std::string name =
          isHidden ? "h" + std::to_string(i) : "v" + std::to_string(i - plan.hidden);
      // Each program becomes a named constant: h0, h1 and so on for hidden outputs, v0, v1 and so
      // on for targets, with the nested call text as its value.
      s += "  const tv_value " + name + " = " + plan.cpp[k][static_cast<std::size_t>(i)] + ";\n";
      if (isHidden) s += "  u[" + std::to_string(i) + "] = tv_hidden(" + name + ");\n";
      // The stage fails on a row when any of its programs, hidden ones included, is not finite.
      // The raw hidden value is tested, not its tanh, and a failed stage folds kFailedRow into
      // every target.
      failed += (failed.empty() ? "" : " || ") + ("!tv_finite(" + name + ")");
    }
    s += "  const bool failed = " + failed + ";\n";
    for (int t = 0; t < plan.targets; ++t) {
      const std::string bt = "b[" + std::to_string(t) + "]";
      // Every target folds with the stage multiplier as a real literal and the one failed flag the
      // stage computed.
      s += "  " + bt + " = tv_fold(" + bt + ", " +
           floatLiteral(Language::Cpp, stage.multiplier, false) + ", failed, v" +
           std::to_string(t) + ");\n";
    }
    s += "}\n";
  }

  s += "\nextern \"C\" void tessavar_predict(const float* inputs, float* out) {\n";
  // At least one element, as a zero-length array is not valid C++ when the model has no inputs.
  s += "  tv_value x[" + std::to_string(std::max<std::size_t>(inputs, 1)) + "];\n";
  // Each input is rounded, and in complex mode wrapped, once per row before any stage reads it.
  s += "  for (int i = 0; i < kTessavarInputCount; ++i) x[i] = tv_input(inputs[i]);\n";
  // Base scores missing from the record default to 0.
  s += "  float b[" + std::to_string(plan.targets) + "] = {";
  for (int t = 0; t < plan.targets; ++t) {
    const float base = static_cast<std::size_t>(t) < rec.baseScores.size()
                           ? rec.baseScores[static_cast<std::size_t>(t)]
                           : 0.0f;
    s += (t ? ", " : "") + floatLiteral(Language::Cpp, base, false);
  }
  s += "};\n";
  // Stages run in recorded order, each adding to b in place.
  for (std::size_t k = 0; k < rec.stages.size(); ++k)
    s += "  tv_stage_" + std::to_string(k + 1) + "(x, b);\n";
  s += "  for (int t = 0; t < kTessavarTargetCount; ++t) {\n";
  // Boost values are clamped to [-60, 60] before exp. fminf and fmaxf return the other operand
  // when one is NaN, so a NaN boost becomes 60 here.
  if (plan.softmaxRows)
    s += "    out[t] = expf(fmaxf(-60.0f, fminf(60.0f, b[t])));\n";
  else if (plan.logLink)
    s += "    out[t] = fmaxf(1e-30f, fminf(1.0f - 1e-30f, 1.0f / (1.0f + expf(-fmaxf(-60.0f, "
         "fminf(60.0f, b[t]))))));\n";
  else
    s += "    out[t] = b[t];\n";
  s += "  }\n";
  // Predictions are divided by their sum over the targets, after the link.
  if (plan.normalizeRows) {
    s += "  float sum = 0.0f;\n";
    s += "  for (int t = 0; t < kTessavarTargetCount; ++t) sum += out[t];\n";
    s += "  for (int t = 0; t < kTessavarTargetCount; ++t) out[t] = out[t] / sum;\n";
  }
  s += "}\n";

  // Reads one row from per-input column arrays. A null column supplies NaN for that input, and the
  // row then goes through tessavar_predict.
  s += "\nextern \"C\" void tessavar_predict_row(const float* const* columns, long row, float* "
       "out) {\n";
  s += "  float inputs[" + std::to_string(std::max<std::size_t>(inputs, 1)) + "] = {0};\n";
  s += "  for (int i = 0; i < kTessavarInputCount; ++i) inputs[i] = columns[i] ? columns[i][row] : "
       "NAN;\n";
  s += "  tessavar_predict(inputs, out);\n}\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Python

constexpr const char* kPythonCommon = R"(import math

import numpy as np

_F = np.float32
_TINY = _F(1.17549435e-38)
_NAN = _F(np.nan)


def _flush(v):
    """Denormal results become zero, as in the engine's processor kernels."""
    v = np.asarray(v, dtype=np.float32)
    return np.where(np.abs(v) < _TINY, v * _F(0), v)


def _finite(*values):
    ok = np.isfinite(values[0])
    for v in values[1:]:
        ok = ok & np.isfinite(v)
    return ok


def _bool(condition):
    return np.where(condition, _F(1), _F(0))
)";

// The engine's real operations: NaN where an operand is not finite (the device guard).
constexpr const char* kPythonReal = R"(

def _guard(value, *operands):
    return np.where(_finite(*operands), _flush(value), _NAN)


def _real(v):
    return v


def _c_remainder(a, b):
    """IEEE remainder (the quotient rounded to the nearest integer, ties to even) of floats."""
    ok = _finite(a, b) & (b != 0)
    wide_a = np.where(ok, a, 0).astype(np.float64)
    wide_b = np.where(ok, b, 1).astype(np.float64)
    r = np.asarray(np.frompyfunc(math.remainder, 2, 1)(wide_a, wide_b), dtype=np.float64)
    return np.where(ok, r.astype(np.float32), _NAN)


def _c_round(a):
    """Halves away from zero, as the C library rounds."""
    t = np.trunc(a)
    return np.where(np.abs(a - t) >= _F(0.5), t + np.copysign(_F(1), a), t)


def op_pow2(a): return _guard(a * a, a)
def op_pow3(a): return _guard(_flush(a * a) * a, a)
def op_pow4(a): return _guard(_flush(_flush(a * a) * a) * a, a)
def op_sqrt(a): return _guard(np.sqrt(a), a)
def op_neg(a): return _guard(-a, a)
def op_not(a): return _guard(_bool(a == 0), a)
def op_round(a): return _guard(_c_round(a), a)
def op_floor(a): return _guard(np.floor(a), a)
def op_abs(a): return _guard(np.abs(a), a)
def op_ceil(a): return _guard(np.ceil(a), a)
def op_log(a): return _guard(np.log(a), a)
def op_log10(a): return _guard(np.log10(a), a)
def op_sin(a): return _guard(np.sin(a), a)
def op_cos(a): return _guard(np.cos(a), a)
def op_tan(a): return _guard(np.tan(a), a)
def op_sinh(a): return _guard(np.sinh(a), a)
def op_cosh(a): return _guard(np.cosh(a), a)
def op_tanh(a): return _guard(np.tanh(a), a)
def op_sigmoid(a): return _guard(_F(1) / _flush(_F(1) + _flush(np.exp(-a))), a)
def op_gauss(a, k): return _guard(_flush(np.exp(_flush(_F(-0.5) * _flush(a * a)))) / k, a)
def op_step(a): return _guard(_bool(a >= 0), a)
def op_exp(a): return _guard(np.exp(a), a)
def op_exp10(a): return _guard(np.power(_F(10), a), a)
def op_exp2(a): return _guard(np.exp2(a), a)
def op_log2(a): return _guard(np.log2(a), a)
def op_mul2(a): return _guard(a * _F(2), a)
def op_div2(a): return _guard(a * _F(0.5), a)
def op_asin(a): return _guard(np.arcsin(a), a)
def op_acos(a): return _guard(np.arccos(a), a)
def op_asinh(a): return _guard(np.arcsinh(a), a)
def op_acosh(a): return _guard(np.arccosh(a), a)
def op_add(a, b): return _guard(a + b, a, b)
def op_sub(a, b): return _guard(a - b, a, b)
def op_mul(a, b): return _guard(a * b, a, b)
def op_div(a, b): return _guard(a / b, a, b)
def op_and(a, b): return _guard(_bool((a > 0) & (b > 0)), a, b)
def op_or(a, b): return _guard(_bool((a > 0) | (b > 0)), a, b)
def op_xor(a, b): return _guard(_bool(((a <= 0) & (b > 0)) | ((a > 0) & (b <= 0))), a, b)
def op_pow(a, b): return _guard(np.power(a, b), a, b)
def op_less(a, b): return _guard(_bool(a < b), a, b)
def op_less_equal(a, b): return _guard(_bool(a <= b), a, b)
def op_greater(a, b): return _guard(_bool(a > b), a, b)
def op_greater_equal(a, b): return _guard(_bool(a >= b), a, b)
def op_not_equal(a, b): return _guard(_bool(a != b), a, b)
def op_equal(a, b): return _guard(_bool(a == b), a, b)
def op_min(a, b): return _guard(np.where(a < b, a, b), a, b)
def op_max(a, b): return _guard(np.where(a > b, a, b), a, b)
def op_remainder(a, b): return _guard(_c_remainder(a, b), a, b)
def op_mean(a, b): return _guard(_flush(a + b) / _F(2), a, b)
def op_atan2(a, b): return _guard(np.arctan2(a, b), a, b)
def op_atanh_of_quotient(a, b): return _guard(np.arctanh(_flush(a / b)), a, b)
def op_if_at_most(a, b, c, k): return _guard(np.where(a <= k, b, c), a, b, c)
def op_if_above(a, b, c, k): return _guard(np.where(a > k, b, c), a, b, c)
def op_cut_at_most(a, b, c): return _guard(np.where(a <= b, c, _F(0)), a, b, c)
def op_cut_above(a, b, c): return _guard(np.where(a > b, c, _F(0)), a, b, c)
)";

// The engine's complex number library, function by function, on numpy complex64 values built
// from float32 parts (double precision where the library computes in double).
constexpr const char* kPythonComplex = R"(

def _c(re, im):
    re, im = np.broadcast_arrays(np.asarray(re, np.float32), np.asarray(im, np.float32))
    z = np.empty(re.shape, np.complex64)
    z.real = re
    z.imag = im
    return z


_CNAN = _c(_NAN, _F(0))


def _guard(value, *operands):
    return np.where(_finite(*operands), _c(_flush(value.real), _flush(value.imag)), _CNAN)


def _real(v):
    return v.real


def _cmul(c, d):
    return _c(c.real * d.real - c.imag * d.imag, c.real * d.imag + c.imag * d.real)


def _cdiv(c, d):
    """Smith's method in double precision."""
    x, y = c.real.astype(np.float64), c.imag.astype(np.float64)
    u, v = d.real.astype(np.float64), d.imag.astype(np.float64)
    small = np.abs(v) <= np.abs(u)
    r1 = v / u
    den1 = u + v * r1
    r2 = u / v
    den2 = u * r2 + v
    re = np.where(small, (x + r1 * y) / den1, (x * r2 + y) / den2)
    im = np.where(small, (y - r1 * x) / den1, (y * r2 - x) / den2)
    return _c(re.astype(np.float32), im.astype(np.float32))


def _cabs(c):
    return np.sqrt(c.real * c.real + c.imag * c.imag)


def _cconj(c):
    return _c(c.real, -c.imag)


def _cneg(c):
    return _c(-c.real, -c.imag)


def _cadd(c, d):
    return _c(c.real + d.real, c.imag + d.imag)


def _csub(c, d):
    return _c(c.real - d.real, c.imag - d.imag)


def _cexp(c):
    e = np.exp(c.real)
    return _c(e * np.cos(c.imag), e * np.sin(c.imag))


def _clog(c):
    return _c(np.log(_cabs(c)), np.arctan2(c.imag, c.real))


_LN10 = np.log(_F(10))
_LN2 = np.log(_F(2))


def _clog_base(c, ln):
    return _c(np.log(_cabs(c)) / ln, np.arctan2(c.imag, c.real) / ln)


def _cexp_base(c, ln):
    return _cexp(_c(c.real * ln, c.imag * ln))


def _csqrt(c):
    m = _cabs(c)
    root = np.sqrt(m)
    half = np.arctan2(c.imag, c.real) / _F(2)
    zero = m == 0
    return _c(np.where(zero, _F(0), root * np.cos(half)), np.where(zero, _F(0), root * np.sin(half)))


def _csin(c):
    return _c(np.sin(c.real) * np.cosh(c.imag), np.cos(c.real) * np.sinh(c.imag))


def _ccos(c):
    return _c(np.cos(c.real) * np.cosh(c.imag), -np.sin(c.real) * np.sinh(c.imag))


def _ctan(c):
    den = np.cosh(_F(2) * c.imag) + np.cos(_F(2) * c.real)
    return _c(np.sin(_F(2) * c.real) / den, np.sinh(_F(2) * c.imag) / den)


_TWO = _c(_F(2), _F(0))
_ONE = _c(_F(1), _F(0))
_HALF = _c(_F(0.5), _F(0))


def _csinh(c):
    return _cdiv(_csub(_cexp(c), _cexp(_cneg(c))), _TWO)


def _ccosh(c):
    return _cdiv(_cadd(_cexp(c), _cexp(_cneg(c))), _TWO)


def _ctanh(c):
    return _cdiv(_csinh(c), _ccosh(c))


def _casinh(c):
    return _clog(_cadd(c, _csqrt(_cadd(_cmul(c, c), _ONE))))


def _casin(c):
    t = _casinh(_c(-c.imag, c.real))
    return _c(t.imag, -t.real)


def _cacos(c):
    t = _casin(c)
    return _c(_F(1.5707963267948966) - t.real, -t.imag)


def _cacosh(c):
    return _cmul(_TWO, _clog(_cadd(_csqrt(_cmul(_HALF, _cadd(c, _ONE))), _csqrt(_cmul(_HALF, _csub(c, _ONE))))))


def _catan(c):
    x, y = c.real.astype(np.float64), c.imag.astype(np.float64)
    r2 = x * x
    w = 1.0 - r2 - y * y
    n = r2 + (y + 1.0) * (y + 1.0)
    m = r2 + (y - 1.0) * (y - 1.0)
    return _c((0.5 * np.arctan2(2.0 * x, w)).astype(np.float32), (0.25 * np.log(n / m)).astype(np.float32))


def _catanh(c):
    x, y = c.real.astype(np.float64), c.imag.astype(np.float64)
    i2 = y * y
    w = 1.0 - i2 - x * x
    n = i2 + (1.0 + x) * (1.0 + x)
    m = i2 + (1.0 - x) * (1.0 - x)
    return _c((0.25 * (np.log(n) - np.log(m))).astype(np.float32), (0.5 * np.arctan2(2.0 * y, w)).astype(np.float32))


def _cbool(condition):
    return _c(np.where(condition, _F(1), _F(0)), _F(0))


def _cwhere(condition, a, b):
    return _c(np.where(condition, a.real, b.real), np.where(condition, a.imag, b.imag))


def op_conjugate(a): return _guard(_cconj(a), a)
def op_swap(a): return _guard(_cmul(_c(_F(0), _F(1)), _cconj(a)), a)
def op_pow2(a): return _guard(_cmul(a, a), a)
def op_pow3(a): return _guard(_cmul(_cmul(a, a), a), a)
def op_pow4(a): return _guard(_cmul(_cmul(_cmul(a, a), a), a), a)
def op_sqrt(a): return _guard(_csqrt(a), a)
def op_neg(a): return _guard(_cmul(a, _c(_F(-1), _F(0))), a)
def op_abs(a): return _guard(_c(_cabs(a), _F(0)), a)
def op_log(a): return _guard(_clog(a), a)
def op_log10(a): return _guard(_clog_base(a, _LN10), a)
def op_sin(a): return _guard(_csin(a), a)
def op_cos(a): return _guard(_ccos(a), a)
def op_tan(a): return _guard(_ctan(a), a)
def op_sinh(a): return _guard(_csinh(a), a)
def op_cosh(a): return _guard(_ccosh(a), a)
def op_tanh(a): return _guard(_ctanh(a), a)
def op_sigmoid(a): return _guard(_cdiv(_ONE, _cadd(_ONE, _cexp(_cneg(a)))), a)
def op_gauss(a, k): return _guard(_cdiv(_cexp(_cmul(_c(_F(-0.5), _F(0)), _cmul(a, a))), _c(k, _F(0))), a)
def op_exp(a): return _guard(_cexp(a), a)
def op_exp10(a): return _guard(_cexp_base(a, _LN10), a)
def op_exp2(a): return _guard(_cexp_base(a, _LN2), a)
def op_log2(a): return _guard(_clog_base(a, _LN2), a)
def op_mul2(a): return _guard(_cmul(a, _TWO), a)
def op_div2(a): return _guard(_cmul(a, _HALF), a)
def op_asin(a): return _guard(_casin(a), a)
def op_acos(a): return _guard(_cacos(a), a)
def op_asinh(a): return _guard(_casinh(a), a)
def op_acosh(a): return _guard(_cacosh(a), a)
def op_add(a, b): return _guard(_cadd(a, b), a, b)
def op_sub(a, b): return _guard(_csub(a, b), a, b)
def op_mul(a, b): return _guard(_cmul(a, b), a, b)
def op_div(a, b): return _guard(_cdiv(a, b), a, b)
def op_pow(a, b): return _guard(_cexp(_cmul(b, _clog(a))), a, b)
def op_less(a, b): return _guard(_cbool(_cabs(a) < _cabs(b)), a, b)
def op_less_equal(a, b): return _guard(_cbool(_cabs(a) <= _cabs(b)), a, b)
def op_greater(a, b): return _guard(_cbool(_cabs(a) > _cabs(b)), a, b)
def op_greater_equal(a, b): return _guard(_cbool(_cabs(a) >= _cabs(b)), a, b)
def op_not_equal(a, b): return _guard(_cbool((a.real != b.real) | (a.imag != b.imag)), a, b)
def op_equal(a, b): return _guard(_cbool((a.real == b.real) & (a.imag == b.imag)), a, b)
def op_min(a, b): return _guard(_cwhere(_cabs(a) <= _cabs(b), a, b), a, b)
def op_max(a, b): return _guard(_cwhere(_cabs(a) >= _cabs(b), a, b), a, b)
def op_mean(a, b): return _guard(_c((a.real + b.real) / _F(2), (a.imag + b.imag) / _F(2)), a, b)
def op_atan2(a, b): return _guard(_catan(_cdiv(a, b)), a, b)
def op_atanh_of_quotient(a, b): return _guard(_catanh(_cdiv(a, b)), a, b)
def op_cut_at_most(a, b, c): return _guard(_cwhere(_cabs(a) <= _cabs(b), c, _c(_F(0), _F(0))), a, b, c)
def op_cut_above(a, b, c): return _guard(_cwhere(_cabs(a) > _cabs(b), c, _c(_F(0), _F(0))), a, b, c)
)";

// Emits one Python module whose predict works on whole columns with numpy: the description as a
// docstring, the shared helpers, the value type's operations, the constants, then _inputs,
// _hidden, _fold, one function per stage and predict.
std::string pythonSource(const Plan& plan) {
  const BoostRecord& rec = plan.record;
  std::string doc = describe(plan, "");
  // Each backslash is doubled and both characters are skipped, so names containing one form no
  // escapes inside the docstring.
  for (std::size_t p = 0; (p = doc.find('\\', p)) != std::string::npos; p += 2) doc.insert(p, "\\");
  std::string s = "\"\"\"" + doc;
  s += "\npredict(data): data maps input names to columns of one length (a dict of arrays or a\n"
       "pandas DataFrame); only the inputs the model reads are needed. Returns one prediction\n"
       "per row, or for several targets an array with one column per target (TARGETS order).\n"
       "\"\"\"\n";
  s += kPythonCommon;
  // Exactly one prelude is appended. Both define _guard and _real, so the stage code is the same
  // text for either value type.
  s += plan.complex ? kPythonComplex : kPythonReal;
  // INPUTS lists every recorded name, and USED positions index into it.
  s += "\n\nINPUTS = [" + quotedList(rec.inputNames) + "]\n";
  s += "TARGETS = [" + quotedList(plan.targetNames) + "]\n";
  std::string used;
  // std::set iterates in ascending order, so USED lists 0-based positions sorted and without
  // repeats.
  for (std::int32_t i : plan.inputsUsed) used += (used.empty() ? "" : ", ") + std::to_string(i);
  s += "USED = [" + used + "]  # positions in INPUTS of the inputs the programs read\n";
  s += "LEARNING_RATE = " + floatLiteral(Language::Python, rec.learningRate, false) + "\n";
  s += "FAILED_ROW = " + floatLiteral(Language::Python, rec.failedRowValue, false) + "\n";
  s += "BASE_SCORES = [";
  for (int t = 0; t < plan.targets; ++t) {
    const float base = static_cast<std::size_t>(t) < rec.baseScores.size()
                           ? rec.baseScores[static_cast<std::size_t>(t)]
                           : 0.0f;
    s += (t ? ", " : "") + floatLiteral(Language::Python, base, false);
  }
  s += "]\n";
  // A Python float, hence double: a precision of 3 gives 1000.0, used by the rounding in _inputs.
  s += "_SCALE = 10.0 ** " + std::to_string(rec.errorPrecision) + "\n\n\n";

  // _inputs reads only the USED columns and raises KeyError naming a missing one. Each column goes
  // to float32, then to double for the rounding, then back to float32, and is flushed. n is the
  // length of the last column read; when no input is used, it falls back to the length of data.
  s +=
      "def _inputs(data):\n"
      "    \"\"\"The inputs as the run rounded its data (halves away from zero, in double).\"\"\"\n"
      "    x = {}\n"
      "    n = None\n"
      "    for i in USED:\n"
      "        name = INPUTS[i]\n"
      "        try:\n"
      "            column = data[name]\n"
      "        except (KeyError, IndexError):\n"
      "            raise KeyError(\"missing input column: \" + name) from None\n"
      "        v = np.asarray(column, dtype=np.float32).astype(np.float64).reshape(-1)\n"
      "        v = np.where(v < 0, -1.0, 1.0) * np.floor(np.abs(v) * _SCALE + 0.5) / _SCALE\n"
      "        v = _flush(v.astype(np.float32))\n";
  // Complex mode makes each column complex64 with a zero imaginary part, or the imaginary unit
  // where a value passes the missing threshold.
  if (plan.complex && plan.missing)
    s += std::string("        v = np.where(v ") + (plan.missingAbove ? ">" : "<") + " " +
         floatLiteral(Language::Python, plan.missingThreshold, false) +
         ", _c(_F(0), _F(1)), _c(v, _F(0)))  # marked missing values\n";
  else if (plan.complex)
    s += "        v = _c(v, _F(0))\n";
  s += "        x[i] = v\n"
       "        n = len(v)\n"
       "    if n is None:\n"
       "        n = len(data) if not isinstance(data, dict) else len(next(iter(data.values()), "
       "[]))\n"
       "    return x, n\n\n\n";

  // _hidden applies the guarded tanh of the value type in the tanh form, and otherwise returns h
  // itself.
  s += "def _hidden(h):\n";
  s += std::string("    return ") +
       (plan.tanhForm ? (plan.complex ? "_guard(_ctanh(h), h)" : "_guard(np.tanh(h), h)") : "h") +
       "\n\n\n";
  // _fold casts the sum back to float32, as the engine adds in single precision; np.where picks
  // FAILED_ROW on failed rows.
  s += "def _fold(b, m, failed, v):\n"
       "    \"\"\"M * MAX_FLOAT on a failed row, else M * (lr * term); the boost itself is added "
       "to\n"
       "    without flushing, as the engine does.\"\"\"\n";
  s += std::string("    raw = np.where(failed, FAILED_ROW, _flush(LEARNING_RATE * ") +
       (plan.tanhForm ? "_flush(np.tanh(_real(v)))" : "_real(v)") + "))\n";
  s += "    return (b + m * raw).astype(np.float32)\n";

  // Stage functions change the list b in place and return nothing; predict calls them in recorded
  // order.
  for (std::size_t k = 0; k < rec.stages.size(); ++k) {
    const RecordedStage& stage = rec.stages[k];
    s += "\n\ndef _stage_" + std::to_string(k + 1) + "(x, b):\n";
    s += "    \"\"\"Multiplier " + floatDigits(stage.multiplier) + ", rate " +
         floatDigits(stage.rate) + ".\"\"\"\n";
    // u is preallocated so the item assignments below work; hidden programs are emitted before any
    // target program reads it.
    if (plan.hidden > 0) s += "    u = [None] * " + std::to_string(plan.hidden) + "\n";
    std::string names;
    for (int i = 0; i < plan.hidden + plan.targets; ++i) {
      const bool isHidden = i < plan.hidden;
      const std::string name =
          isHidden ? "h" + std::to_string(i) : "v" + std::to_string(i - plan.hidden);
      s += "    " + name + " = " + plan.python[k][static_cast<std::size_t>(i)] + "\n";
      if (isHidden) s += "    u[" + std::to_string(i) + "] = _hidden(" + name + ")\n";
      names += (names.empty() ? "" : ", ") + name;
    }
    // _finite over all of the stage's programs at once: a stage fails on each row where any of
    // them, hidden ones included, is not finite.
    s += "    failed = ~_finite(" + names + ")\n";
    for (int t = 0; t < plan.targets; ++t)
      s += "    b[" + std::to_string(t) + "] = _fold(b[" + std::to_string(t) + "], " +
           floatLiteral(Language::Python, stage.multiplier, false) + ", failed, v" +
           std::to_string(t) + ")\n";
  }

  s += "\n\ndef predict(data):\n";
  s += "    x, n = _inputs(data)\n";
  // Warnings from NaN, overflow or division by zero are silenced, because those values are part of
  // the engine's rules.
  s += "    with np.errstate(all=\"ignore\"):\n";
  // One float32 array of length n per target, starting at its base score.
  s += "        b = [np.full(n, base, dtype=np.float32) for base in BASE_SCORES]\n";
  for (std::size_t k = 0; k < rec.stages.size(); ++k)
    s += "        _stage_" + std::to_string(k + 1) + "(x, b)\n";
  s += "        out = []\n";
  s += "        for v in b:\n";
  // np.fmin and np.fmax ignore a NaN operand, so the clamps give 60 for a NaN boost, as the C++
  // code does. The logistic output is then limited to [1e-30, 1].
  if (plan.softmaxRows)
    s += "            v = np.exp(np.fmax(_F(-60), np.fmin(_F(60), v)))\n";
  else if (plan.logLink)
    s += "            v = _F(1) / (_F(1) + np.exp(-np.fmax(_F(-60), np.fmin(_F(60), v))))\n"
         "            v = np.fmax(_F(1e-30), np.fmin(_F(1), v))\n";
  s += "            out.append(v.astype(np.float32))\n";
  // Row normalisation sums the linked predictions element by element over the targets.
  if (plan.normalizeRows) {
    s += "        total = out[0]\n";
    s += "        for v in out[1:]:\n";
    s += "            total = total + v\n";
    s += "        out = [v / total for v in out]\n";
  }
  // One target returns a 1-D array; several return an n-by-targets array in TARGETS order.
  s += "    if len(out) == 1:\n";
  s += "        return out[0]\n";
  s += "    return np.stack(out, axis=1)\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// R

// Real operations: each computed in double and rounded to float (writeBin with size 4), which
// is the float result for the arithmetic and within an ulp of it for the other functions.
constexpr const char* kRCommon = R"(  f32 <- function(v) {
    v <- readBin(writeBin(as.double(v), raw(), size = 4), "double", size = 4, n = length(v))
    v[is.finite(v) & abs(v) < 1.1754943508222875e-38] <- 0  # denormals flushed, as in the engine
    v
  }
  finite <- function(...) {
    ok <- TRUE
    for (v in list(...)) ok <- ok & is.finite(v)
    ok
  }
  truth <- function(condition) as.numeric(condition)
)";

// The real R helpers. guard rounds each finite result to float through f32 and gives NaN where an
// operand is not finite, applying this row by row with ifelse.
constexpr const char* kRReal =
    R"(  guard <- function(value, ...) ifelse(finite(...), f32(value), NaN)
  real <- function(v) v
  c_round <- function(a) {  # halves away from zero, as in C
    t <- trunc(a)
    ifelse(abs(a - t) >= 0.5, t + sign(a), t)
  }
  op_pow2 <- function(a) guard(a * a, a)
  op_pow3 <- function(a) guard(f32(a * a) * a, a)
  op_pow4 <- function(a) guard(f32(f32(a * a) * a) * a, a)
  op_sqrt <- function(a) guard(sqrt(a), a)
  op_neg <- function(a) guard(-a, a)
  op_not <- function(a) guard(truth(a == 0), a)
  op_round <- function(a) guard(c_round(a), a)
  op_floor <- function(a) guard(floor(a), a)
  op_abs <- function(a) guard(abs(a), a)
  op_ceil <- function(a) guard(ceiling(a), a)
  op_log <- function(a) guard(log(a), a)
  op_log10 <- function(a) guard(log10(a), a)
  op_sin <- function(a) guard(sin(a), a)
  op_cos <- function(a) guard(cos(a), a)
  op_tan <- function(a) guard(tan(a), a)
  op_sinh <- function(a) guard(sinh(a), a)
  op_cosh <- function(a) guard(cosh(a), a)
  op_tanh <- function(a) guard(tanh(a), a)
  op_sigmoid <- function(a) guard(1 / f32(1 + f32(exp(-a))), a)
  op_gauss <- function(a, k) guard(f32(exp(f32(-0.5 * f32(a * a)))) / k, a)
  op_step <- function(a) guard(truth(a >= 0), a)
  op_exp <- function(a) guard(exp(a), a)
  op_exp10 <- function(a) guard(10^a, a)
  op_exp2 <- function(a) guard(2^a, a)
  op_log2 <- function(a) guard(log2(a), a)
  op_mul2 <- function(a) guard(a * 2, a)
  op_div2 <- function(a) guard(a * 0.5, a)
  op_asin <- function(a) guard(asin(a), a)
  op_acos <- function(a) guard(acos(a), a)
  op_asinh <- function(a) guard(asinh(a), a)
  op_acosh <- function(a) guard(acosh(a), a)
  op_add <- function(a, b) guard(a + b, a, b)
  op_sub <- function(a, b) guard(a - b, a, b)
  op_mul <- function(a, b) guard(a * b, a, b)
  op_div <- function(a, b) guard(a / b, a, b)
  op_and <- function(a, b) guard(truth(a > 0 & b > 0), a, b)
  op_or <- function(a, b) guard(truth(a > 0 | b > 0), a, b)
  op_xor <- function(a, b) guard(truth((a <= 0 & b > 0) | (a > 0 & b <= 0)), a, b)
  op_pow <- function(a, b) guard(a^b, a, b)
  op_less <- function(a, b) guard(truth(a < b), a, b)
  op_less_equal <- function(a, b) guard(truth(a <= b), a, b)
  op_greater <- function(a, b) guard(truth(a > b), a, b)
  op_greater_equal <- function(a, b) guard(truth(a >= b), a, b)
  op_not_equal <- function(a, b) guard(truth(a != b), a, b)
  op_equal <- function(a, b) guard(truth(a == b), a, b)
  op_min <- function(a, b) guard(ifelse(a < b, a, b), a, b)
  op_max <- function(a, b) guard(ifelse(a > b, a, b), a, b)
  # IEEE remainder: the quotient rounded to the nearest integer, ties to even (R's round).
  op_remainder <- function(a, b) guard(a - b * round(a / b), a, b)
  op_mean <- function(a, b) guard(f32(a + b) / 2, a, b)
  op_atan2 <- function(a, b) guard(atan2(a, b), a, b)
  op_atanh_of_quotient <- function(a, b) guard(atanh(f32(a / b)), a, b)
  op_if_at_most <- function(a, b, c, k) guard(ifelse(a <= k, b, c), a, b, c)
  op_if_above <- function(a, b, c, k) guard(ifelse(a > k, b, c), a, b, c)
  op_cut_at_most <- function(a, b, c) guard(ifelse(a <= b, c, 0), a, b, c)
  op_cut_above <- function(a, b, c) guard(ifelse(a > b, c, 0), a, b, c)
)";

// The engine's complex number library on R complex values, every part rounded to float as the
// library computes it (double where the library computes in double).
constexpr const char* kRComplex =
    R"(  cx <- function(re, im) complex(real = f32(re), imaginary = f32(im))
  guard <- function(value, ...) {
    ok <- finite(...)
    n <- max(length(ok), length(value))
    ok <- rep_len(ok, n)
    value <- rep_len(value, n)
    ifelse(ok, cx(Re(value), Im(value)), complex(real = NaN, imaginary = 0))
  }
  real <- function(v) Re(v)
  cmul <- function(c, d) cx(f32(Re(c) * Re(d)) - f32(Im(c) * Im(d)), f32(Re(c) * Im(d)) + f32(Im(c) * Re(d)))
  cdiv <- function(c, d) {  # Smith's method in double
    n <- max(length(c), length(d))
    c <- rep_len(c, n); d <- rep_len(d, n)
    x <- Re(c); y <- Im(c); u <- Re(d); v <- Im(d)
    small <- abs(v) <= abs(u)
    r1 <- v / u; den1 <- u + v * r1
    r2 <- u / v; den2 <- u * r2 + v
    cx(ifelse(small, (x + r1 * y) / den1, (x * r2 + y) / den2),
       ifelse(small, (y - r1 * x) / den1, (y * r2 - x) / den2))
  }
  cabs <- function(c) f32(sqrt(f32(f32(Re(c) * Re(c)) + f32(Im(c) * Im(c)))))
  cadd <- function(c, d) cx(Re(c) + Re(d), Im(c) + Im(d))
  csub <- function(c, d) cx(Re(c) - Re(d), Im(c) - Im(d))
  cneg <- function(c) cx(-Re(c), -Im(c))
  cconj <- function(c) cx(Re(c), -Im(c))
  cexp <- function(c) {
    e <- f32(exp(Re(c)))
    cx(e * f32(cos(Im(c))), e * f32(sin(Im(c))))
  }
  clog <- function(c) cx(log(cabs(c)), atan2(Im(c), Re(c)))
  ln10 <- f32(log(10))
  ln2 <- f32(log(2))
  clog_base <- function(c, ln) cx(f32(log(cabs(c))) / ln, f32(atan2(Im(c), Re(c))) / ln)
  cexp_base <- function(c, ln) cexp(cx(Re(c) * ln, Im(c) * ln))
  csqrt <- function(c) {
    m <- cabs(c)
    root <- f32(sqrt(m))
    half <- f32(f32(atan2(Im(c), Re(c))) / 2)
    cx(ifelse(m == 0, 0, root * f32(cos(half))), ifelse(m == 0, 0, root * f32(sin(half))))
  }
  csin <- function(c) cx(f32(sin(Re(c))) * f32(cosh(Im(c))), f32(cos(Re(c))) * f32(sinh(Im(c))))
  ccos <- function(c) cx(f32(cos(Re(c))) * f32(cosh(Im(c))), -f32(sin(Re(c))) * f32(sinh(Im(c))))
  ctan <- function(c) {
    den <- f32(f32(cosh(f32(2 * Im(c)))) + f32(cos(f32(2 * Re(c)))))
    cx(f32(sin(f32(2 * Re(c)))) / den, f32(sinh(f32(2 * Im(c)))) / den)
  }
  ONE <- complex(real = 1, imaginary = 0)
  TWO <- complex(real = 2, imaginary = 0)
  HALF <- complex(real = 0.5, imaginary = 0)
  csinh <- function(c) cdiv(csub(cexp(c), cexp(cneg(c))), TWO)
  ccosh <- function(c) cdiv(cadd(cexp(c), cexp(cneg(c))), TWO)
  ctanh <- function(c) cdiv(csinh(c), ccosh(c))
  casinh <- function(c) clog(cadd(c, csqrt(cadd(cmul(c, c), ONE))))
  casin <- function(c) {
    t <- casinh(cx(-Im(c), Re(c)))
    cx(Im(t), -Re(t))
  }
  cacos <- function(c) {
    t <- casin(c)
    cx(f32(1.5707963267948966) - Re(t), -Im(t))
  }
  cacosh <- function(c) cmul(TWO, clog(cadd(csqrt(cmul(HALF, cadd(c, ONE))), csqrt(cmul(HALF, csub(c, ONE))))))
  catan <- function(c) {
    x <- Re(c); y <- Im(c)
    r2 <- x * x; w <- 1 - r2 - y * y
    n <- r2 + (y + 1) * (y + 1); m <- r2 + (y - 1) * (y - 1)
    cx(0.5 * atan2(2 * x, w), 0.25 * log(n / m))
  }
  catanh <- function(c) {
    x <- Re(c); y <- Im(c)
    i2 <- y * y; w <- 1 - i2 - x * x
    n <- i2 + (1 + x) * (1 + x); m <- i2 + (1 - x) * (1 - x)
    cx(0.25 * (log(n) - log(m)), 0.5 * atan2(2 * y, w))
  }
  cbool <- function(condition) cx(as.numeric(condition), 0)
  cwhere <- function(condition, a, b) ifelse(condition, a, b)
  op_conjugate <- function(a) guard(cconj(a), a)
  op_swap <- function(a) guard(cmul(complex(real = 0, imaginary = 1), cconj(a)), a)
  op_pow2 <- function(a) guard(cmul(a, a), a)
  op_pow3 <- function(a) guard(cmul(cmul(a, a), a), a)
  op_pow4 <- function(a) guard(cmul(cmul(cmul(a, a), a), a), a)
  op_sqrt <- function(a) guard(csqrt(a), a)
  op_neg <- function(a) guard(cmul(a, complex(real = -1, imaginary = 0)), a)
  op_abs <- function(a) guard(cx(cabs(a), 0), a)
  op_log <- function(a) guard(clog(a), a)
  op_log10 <- function(a) guard(clog_base(a, ln10), a)
  op_sin <- function(a) guard(csin(a), a)
  op_cos <- function(a) guard(ccos(a), a)
  op_tan <- function(a) guard(ctan(a), a)
  op_sinh <- function(a) guard(csinh(a), a)
  op_cosh <- function(a) guard(ccosh(a), a)
  op_tanh <- function(a) guard(ctanh(a), a)
  op_sigmoid <- function(a) guard(cdiv(ONE, cadd(ONE, cexp(cneg(a)))), a)
  op_gauss <- function(a, k) guard(cdiv(cexp(cmul(complex(real = -0.5, imaginary = 0), cmul(a, a))), cx(k, 0)), a)
  op_exp <- function(a) guard(cexp(a), a)
  op_exp10 <- function(a) guard(cexp_base(a, ln10), a)
  op_exp2 <- function(a) guard(cexp_base(a, ln2), a)
  op_log2 <- function(a) guard(clog_base(a, ln2), a)
  op_mul2 <- function(a) guard(cmul(a, TWO), a)
  op_div2 <- function(a) guard(cmul(a, HALF), a)
  op_asin <- function(a) guard(casin(a), a)
  op_acos <- function(a) guard(cacos(a), a)
  op_asinh <- function(a) guard(casinh(a), a)
  op_acosh <- function(a) guard(cacosh(a), a)
  op_add <- function(a, b) guard(cadd(a, b), a, b)
  op_sub <- function(a, b) guard(csub(a, b), a, b)
  op_mul <- function(a, b) guard(cmul(a, b), a, b)
  op_div <- function(a, b) guard(cdiv(a, b), a, b)
  op_pow <- function(a, b) guard(cexp(cmul(b, clog(a))), a, b)
  op_less <- function(a, b) guard(cbool(cabs(a) < cabs(b)), a, b)
  op_less_equal <- function(a, b) guard(cbool(cabs(a) <= cabs(b)), a, b)
  op_greater <- function(a, b) guard(cbool(cabs(a) > cabs(b)), a, b)
  op_greater_equal <- function(a, b) guard(cbool(cabs(a) >= cabs(b)), a, b)
  op_not_equal <- function(a, b) guard(cbool(Re(a) != Re(b) | Im(a) != Im(b)), a, b)
  op_equal <- function(a, b) guard(cbool(Re(a) == Re(b) & Im(a) == Im(b)), a, b)
  op_min <- function(a, b) guard(cwhere(cabs(a) <= cabs(b), a, b), a, b)
  op_max <- function(a, b) guard(cwhere(cabs(a) >= cabs(b), a, b), a, b)
  op_mean <- function(a, b) guard(cx(f32(Re(a) + Re(b)) / 2, f32(Im(a) + Im(b)) / 2), a, b)
  op_atan2 <- function(a, b) guard(catan(cdiv(a, b)), a, b)
  op_atanh_of_quotient <- function(a, b) guard(catanh(cdiv(a, b)), a, b)
  op_cut_at_most <- function(a, b, c) guard(cwhere(cabs(a) <= cabs(b), c, complex(real = 0, imaginary = 0)), a, b, c)
  op_cut_above <- function(a, b, c) guard(cwhere(cabs(a) > cabs(b), c, complex(real = 0, imaginary = 0)), a, b, c)
)";

// Emits R source with the name vectors at top level and everything else inside local. The helpers
// stay private, and the closure's last value, function(data), becomes tessavar_predict.
std::string rSource(const Plan& plan) {
  const BoostRecord& rec = plan.record;
  // The description as # comments; the usage text follows it.
  std::string s = describe(plan, "# ");
  s += "#\n"
       "# tessavar_predict(data): data is a data frame or a list of input columns by name; only "
       "the\n"
       "# inputs the model reads are needed. Returns a vector, or for several targets a matrix "
       "with\n"
       "# one column per target. R has doubles only: every operation is computed in double and\n"
       "# rounded to float, so the arithmetic is the engine's exactly and the other functions\n"
       "# agree with the engine's float functions to within an ulp.\n\n";
  s += "tessavar_inputs <- c(" + quotedList(rec.inputNames) + ")\n";
  s += "tessavar_targets <- c(" + quotedList(plan.targetNames) + ")\n\n";
  s += "tessavar_predict <- local({\n";
  s += kRCommon;
  s += plan.complex ? kRComplex : kRReal;
  s += "  learning_rate <- " + floatLiteral(Language::R, rec.learningRate, false) + "\n";
  s += "  failed_row <- " + floatLiteral(Language::R, rec.failedRowValue, false) + "\n";
  // A double, as every R number is: 10^2 is 100 for two decimals.
  s += "  scale <- 10^" + std::to_string(rec.errorPrecision) + "\n";
  // hidden uses the guarded tanh of the value type in the tanh form; otherwise hidden outputs pass
  // unchanged.
  s += "  hidden <- function(h) " +
       std::string(plan.tanhForm ? (plan.complex ? "guard(ctanh(h), h)" : "guard(tanh(h), h)")
                                 : "h") +
       "\n";
  s +=
      "  # M * MAX_FLOAT on a failed row, else M * (lr * term); the boost is added to unflushed.\n";
  // fold rounds m * raw and then the sum through f32, since R would otherwise keep the double
  // result; the C++ code gets the same roundings from float arithmetic.
  s += std::string("  fold <- function(b, m, failed, v) {\n") +
       "    raw <- ifelse(failed, failed_row, f32(learning_rate * " +
       (plan.tanhForm ? "f32(tanh(real(v)))" : "real(v)") +
       "))\n"
       "    f32(b + f32(m * raw))\n"
       "  }\n";
  // prepare rounds to float, rounds to the run's decimals in double, then rounds to float again.
  // Complex mode then makes complex values, with the imaginary unit standing for a marked missing
  // value.
  s += "  prepare <- function(values) {  # as the run rounded its data\n"
       "    v <- f32(as.numeric(values))\n"
       "    v <- f32(ifelse(v < 0, -1, 1) * floor(abs(v) * scale + 0.5) / scale)\n";
  if (plan.complex && plan.missing)
    s += std::string("    ifelse(v ") + (plan.missingAbove ? ">" : "<") + " " +
         floatLiteral(Language::R, plan.missingThreshold, false) +
         ", complex(real = 0, imaginary = 1), complex(real = v, imaginary = 0))\n";
  else if (plan.complex)
    s += "    complex(real = v, imaginary = 0)\n";
  else
    s += "    v\n";
  s += "  }\n";

  // R passes lists by value, so each stage function returns b and the caller reassigns it.
  for (std::size_t k = 0; k < rec.stages.size(); ++k) {
    const RecordedStage& stage = rec.stages[k];
    s += "  stage_" + std::to_string(k + 1) + " <- function(x, b) {  # multiplier " +
         floatDigits(stage.multiplier) + ", rate " + floatDigits(stage.rate) + "\n";
    if (plan.hidden > 0) s += "    u <- vector(\"list\", " + std::to_string(plan.hidden) + ")\n";
    std::string names;
    for (int i = 0; i < plan.hidden + plan.targets; ++i) {
      const bool isHidden = i < plan.hidden;
      const std::string name =
          isHidden ? "h" + std::to_string(i) : "v" + std::to_string(i - plan.hidden);
      s += "    " + name + " <- " + plan.r[k][static_cast<std::size_t>(i)] + "\n";
      // R lists are 1-based, so hidden output i is stored at i + 1, matching the u reads that
      // variableText emits.
      if (isHidden) s += "    u[[" + std::to_string(i + 1) + "]] <- hidden(" + name + ")\n";
      names += (names.empty() ? "" : ", ") + name;
    }
    // finite over all of the stage's programs: one flag per row, shared by every target's fold.
    s += "    failed <- !finite(" + names + ")\n";
    for (int t = 0; t < plan.targets; ++t)
      s += "    b[[" + std::to_string(t + 1) + "]] <- fold(b[[" + std::to_string(t + 1) + "]], " +
           floatLiteral(Language::R, stage.multiplier, false) + ", failed, v" + std::to_string(t) +
           ")\n";
    s += "    b\n  }\n";
  }

  std::string used;
  // 1-based positions, matching tessavar_inputs.
  for (std::int32_t i : plan.inputsUsed) used += (used.empty() ? "" : ", ") + std::to_string(i + 1);
  s += "  function(data) suppressWarnings({  # NaN is part of the engine's rules\n";
  s += "    used <- c(" + used + ")\n";
  // One slot per recorded input; only the used slots are filled.
  s += "    x <- vector(\"list\", " + std::to_string(rec.inputNames.size()) + ")\n";
  // NROW gives the rows of a data frame; once any input is read, n is the length of the last
  // column read.
  s += "    n <- NROW(data)\n";
  s += "    for (i in used) {\n";
  s += "      values <- data[[tessavar_inputs[i]]]\n";
  // A name absent from data gives NULL, and the call stops with that name.
  s += "      if (is.null(values)) stop(paste(\"missing input column:\", tessavar_inputs[i]))\n";
  s += "      x[[i]] <- prepare(values)\n";
  s += "      n <- length(x[[i]])\n";
  s += "    }\n";
  s += "    b <- list(";
  for (int t = 0; t < plan.targets; ++t) {
    const float base = static_cast<std::size_t>(t) < rec.baseScores.size()
                           ? rec.baseScores[static_cast<std::size_t>(t)]
                           : 0.0f;
    // Each target's boost starts as its base score repeated n times.
    s += (t ? ", " : "") + std::string("rep(") + floatLiteral(Language::R, base, false) + ", n)";
  }
  s += ")\n";
  // Stages run in recorded order, and each returned list replaces b.
  for (std::size_t k = 0; k < rec.stages.size(); ++k)
    s += "    b <- stage_" + std::to_string(k + 1) + "(x, b)\n";
  s += "    out <- matrix(0, nrow = n, ncol = " + std::to_string(plan.targets) + ")\n";
  s += "    for (t in seq_along(b)) {\n";
  // rep_len gives every target exactly n values before the link.
  s += "      v <- f32(rep_len(b[[t]], n))\n";
  if (plan.logLink) {
    // pmin and pmax keep a NaN, unlike fminf, so a NaN boost is mapped to 60 explicitly, giving
    // the value the C++ and Python clamps give.
    s += "      clamped <- ifelse(is.nan(v), 60, pmax(-60, pmin(60, v)))\n";
    if (plan.softmaxRows)
      s += "      v <- exp(clamped)\n";
    else
      s += "      v <- 1 / (1 + exp(-clamped))\n"
           "      v <- ifelse(is.nan(v), 1, pmax(1e-30, pmin(1, v)))\n";
  }
  s += "      out[, t] <- v\n";
  s += "    }\n";
  // Each row is divided by its total over the targets.
  if (plan.normalizeRows) s += "    out <- out / rowSums(out)\n";
  // One target returns a plain vector; otherwise the matrix gets the target names as column names.
  s += "    if (ncol(out) == 1) return(out[, 1])\n";
  s += "    colnames(out) <- tessavar_targets\n";
  s += "    out\n";
  s += "  })\n";
  s += "})\n";
  return s;
}

}  // namespace

// Plans once and renders the same program texts into the three languages, passed to RunnableCode
// in the order Python, C++, R.
RunnableCode boostModelCode(const BoostRecord& record) {
  const Plan plan = makePlan(record);
  return {pythonSource(plan), cppSource(plan), rSource(plan)};
}

}  // namespace tessavar::model
