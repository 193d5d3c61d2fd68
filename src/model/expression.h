#pragma once
// Expr: the formula layer's expression tree. Real-valued (double) constants, input variables by
// position, n-ary sums and products, powers, the standard functions, and the engine's
// non-smooth operations kept as named functions with the engine's definitions.
//
// One tree serves every consumer: the simplifier and the constant refinement work on it, and
// the formula texts (plain, sympy, LaTeX) and the runnable models of the chosen formula are
// rendered from it. Value type: copying a tree copies it; trees stay small (hundreds of nodes).
//
// Numeric meaning (evaluate): double precision, IEEE arithmetic (no guard against non-finite
// operands); the non-smooth functions are defined below exactly as the engine defines them.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessavar::model {

enum class Fn : std::uint8_t {
  // Leaves.
  Constant,  // value
  Variable,  // variable: position among the model's input names
  // Arithmetic.
  Add,  // sum of all args (two or more)
  Mul,  // product of all args (two or more)
  Pow,  // args[0] ^ args[1]
  // Smooth functions of one argument.
  Exp,
  Log,
  Sin,
  Cos,
  Tan,
  Sinh,
  Cosh,
  Tanh,
  Asin,
  Acos,
  Atan,
  Asinh,
  Acosh,
  Atanh,
  Abs,
  // atan2(args[0], args[1]).
  Atan2,
  // Not smooth; 1 or 0 where the engine gives 1 or 0.
  Step,  // x >= 0
  Not,   // x == 0
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  NotEqual,
  Equal,  // a op b
  And,    // a > 0 and b > 0
  Or,     // a > 0 or b > 0
  Xor,    // exactly one of a > 0, b > 0
  // Other non-smooth functions.
  Floor,
  Ceil,
  Round,  // halves away from zero
  Min,
  Max,          // of two args
  Remainder,    // IEEE remainder: a - b * n, n = a / b rounded to the nearest integer, ties even
  IfLessEqual,  // args[0] <= args[1] ? args[2] : args[3]
  // Complex-mode models only (evaluateComplex): the imaginary unit, the real part and the
  // conjugate.
  ImaginaryUnit,
  Real,
  Conjugate,
  Count
};

struct Expr {
  Fn fn = Fn::Constant;
  double value = 0.0;          // Constant
  std::int32_t variable = -1;  // Variable
  std::vector<Expr> args;

  static Expr constant(double v) { return Expr{Fn::Constant, v, -1, {}}; }
  static Expr input(std::int32_t position) { return Expr{Fn::Variable, 0.0, position, {}}; }
  static Expr call(Fn fn, std::vector<Expr> args) { return Expr{fn, 0.0, -1, std::move(args)}; }
};

// Same tree: functions, variables and constants (bit for bit) alike.
bool operator==(const Expr& a, const Expr& b);

// Name of a function as the formula texts write it ("exp", "step", "if_less_equal", ...).
std::string_view fnName(Fn fn);
// Number of arguments a function takes; -1 for Add and Mul (two or more); 0 for leaves.
int fnArity(Fn fn);

// Size of a formula: every leaf and every operation counts one node, an n-ary sum or product of
// k terms counts k - 1 operations (as written with binary operators). x^2 counts 3 nodes.
int size(const Expr& e);

// Value on one row of input values (the model's inputs in order). The non-smooth functions give
// NaN when an argument is not finite, as the engine's guarded operations do.
double evaluate(const Expr& e, const double* inputs);

// A total order of trees by their structure (function, value, input, then arguments), and the
// tree with the terms of every sum and the factors of every product sorted by it. The algebra
// library orders terms by hashes that differ from one process to the next; sorted, the same
// formula is the same tree, and its values the same to the last bit, in every run.
bool structurallyLess(const Expr& a, const Expr& b);
void sortTerms(Expr& e);

// Values on n rows at once, the same arithmetic as evaluate row by row: inputs[j] points at the
// n values of input j, out receives n values. One pass per node instead of one per node and row.
void evaluateColumns(const Expr& e, const std::vector<const double*>& inputs, std::size_t n,
                     double* out);

// The value of a function (not a leaf, not Add or Mul) on argument values, as evaluate computes
// it; `count` = the function's arity.
double apply(Fn fn, const double* args, std::size_t count);

// Complex-mode value (the model of a complex run): every function takes its principal complex
// branch; Abs is the magnitude, the comparisons and IfLessEqual compare real parts (the
// complex engine's magnitude comparisons appear as comparisons of Abs), Equal and NotEqual
// compare both parts.
std::complex<double> evaluateComplex(const Expr& e, const double* inputs);

}  // namespace tessavar::model
