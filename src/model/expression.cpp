/*
 * Implements the tree operations on Expr: a name and arity table for Fn, structural equality and
 * ordering, sorting of sum and product operands, a size measure, and three evaluators. evaluate
 * walks one row in double, evaluateColumns computes whole columns of n rows with reused scratch
 * buffers, and evaluateComplex walks one row in complex arithmetic. Each evaluator handles
 * constants, variables, sums and products itself and hands other nodes' operand values to apply
 * (real) or a local switch (complex). Inputs are indexed by a node's variable number, so callers
 * supply one value or column per index used.
 */
#include "model/expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tessavar::model {

namespace {

// Display name and operand count of one function; arity -1 marks add and mul, which take any
// number of operands.
struct FnInfo {
  std::string_view name;
  int arity;
};

// Indexed by Fn.
constexpr std::array<FnInfo, static_cast<std::size_t>(Fn::Count)> kFns{{
    {"constant", 0},   {"variable", 0},  {"add", -1},
    {"mul", -1},       {"pow", 2},       {"exp", 1},
    {"log", 1},        {"sin", 1},       {"cos", 1},
    {"tan", 1},        {"sinh", 1},      {"cosh", 1},
    {"tanh", 1},       {"asin", 1},      {"acos", 1},
    {"atan", 1},       {"asinh", 1},     {"acosh", 1},
    {"atanh", 1},      {"abs", 1},       {"atan2", 2},
    {"step", 1},       {"not", 1},       {"less", 2},
    {"less_equal", 2}, {"greater", 2},   {"greater_equal", 2},
    {"not_equal", 2},  {"equal", 2},     {"and", 2},
    {"or", 2},         {"xor", 2},       {"floor", 1},
    {"ceil", 1},       {"round", 1},     {"min", 2},
    {"max", 2},        {"remainder", 2}, {"if_less_equal", 4},
    {"I", 0},          {"re", 1},        {"conjugate", 1},
}};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool allFinite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

double truth(bool b) { return b ? 1.0 : 0.0; }

}  // namespace

// Codes outside the table give "?" instead of reading past it.
std::string_view fnName(Fn fn) {
  const auto i = static_cast<std::size_t>(fn);
  return i < kFns.size() ? kFns[i].name : std::string_view("?");
}

int fnArity(Fn fn) {
  const auto i = static_cast<std::size_t>(fn);
  return i < kFns.size() ? kFns[i].arity : 0;
}

bool operator==(const Expr& a, const Expr& b) {
  if (a.fn != b.fn || a.args.size() != b.args.size()) return false;
  if (a.fn == Fn::Constant && std::memcmp(&a.value, &b.value, sizeof a.value) != 0) return false;
  if (a.fn == Fn::Variable && a.variable != b.variable) return false;
  for (std::size_t i = 0; i < a.args.size(); ++i)
    if (!(a.args[i] == b.args[i])) return false;
  return true;
}

namespace {

int compareTrees(const Expr& a, const Expr& b) {
  if (a.fn != b.fn) return a.fn < b.fn ? -1 : 1;
  if (a.fn == Fn::Constant) {
    if (a.value < b.value) return -1;
    if (b.value < a.value) return 1;
    const bool an = std::isnan(a.value), bn = std::isnan(b.value);
    if (an != bn) return an ? 1 : -1;
    if (std::signbit(a.value) != std::signbit(b.value)) return std::signbit(a.value) ? -1 : 1;
  }
  if (a.variable != b.variable) return a.variable < b.variable ? -1 : 1;
  if (a.args.size() != b.args.size()) return a.args.size() < b.args.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.args.size(); ++i)
    if (const int c = compareTrees(a.args[i], b.args[i])) return c;
  return 0;
}

}  // namespace

bool structurallyLess(const Expr& a, const Expr& b) { return compareTrees(a, b) < 0; }

// Sorts bottom-up so operands are already canonical when their parent compares them; only add and
// mul reorder, and the stable sort keeps equal operands in place.
void sortTerms(Expr& e) {
  for (Expr& a : e.args) sortTerms(a);
  if (e.fn == Fn::Add || e.fn == Fn::Mul)
    std::stable_sort(e.args.begin(), e.args.end(), structurallyLess);
}

// An n-operand sum or product counts as n-1 binary operations, so add(x,y,z) and add(add(x,y),z)
// both measure 5: 2+3 for the first, 1+3+1 for the second.
int size(const Expr& e) {
  if (e.args.empty()) return 1;
  int n = 1;
  if (e.fn == Fn::Add || e.fn == Fn::Mul) n = static_cast<int>(e.args.size()) - 1;
  for (const Expr& a : e.args) n += size(a);
  return n;
}

double evaluate(const Expr& e, const double* inputs) {
  switch (e.fn) {
    case Fn::Constant:
      return e.value;
    case Fn::Variable:
      return inputs[e.variable];
    case Fn::Add: {
      double s = 0;
      for (const Expr& a : e.args) s += evaluate(a, inputs);
      return s;
    }
    case Fn::Mul: {
      double p = 1;
      for (const Expr& a : e.args) p *= evaluate(a, inputs);
      return p;
    }
    case Fn::ImaginaryUnit:
      return kNaN;
    default:
      break;
  }
  const std::size_t n = e.args.size();
  double v[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n && i < 4; ++i) v[i] = evaluate(e.args[i], inputs);
  return apply(e.fn, v, n);
}

namespace {

// Small integer powers by multiplication: the formulas are full of squares and cubes, and the
// library's pow costs many times as much. Within an ulp or two of pow.
double power(double a, double b) {
  // Square-and-multiply: b=5 is binary 101, so result takes a, base squares to a^4, and result
  // becomes a*a^4. Non-integer exponents, |b|>16 or a non-finite base go to std::pow.
  if (b == std::trunc(b) && std::fabs(b) <= 16.0 && std::isfinite(a)) {
    auto k = static_cast<unsigned>(std::fabs(b));
    double result = 1.0, base = a;
    while (k) {
      if (k & 1u) result *= base;
      base *= base;
      k >>= 1u;
    }
    // A negative exponent takes the reciprocal, so a=0, b=-2 yields 1/0, infinity.
    return b < 0 ? 1.0 / result : result;
  }
  return std::pow(a, b);
}

// Scratch columns for evaluateColumns, reused across the nodes of one tree.
struct ColumnScratch {
  std::vector<std::vector<double>> free;
  // Reuses the last released buffer, resized to n, so a tree's nodes share a few allocations; old
  // contents stay, as every caller overwrites all n values.
  std::vector<double> take(std::size_t n) {
    if (free.empty()) return std::vector<double>(n);
    std::vector<double> v = std::move(free.back());
    free.pop_back();
    v.resize(n);
    return v;
  }
  void give(std::vector<double> v) { free.push_back(std::move(v)); }
};

// Writes e's value for n rows into out; in holds one column of n values per variable index.
void columns(const Expr& e, const std::vector<const double*>& in, std::size_t n, double* out,
             ColumnScratch& scratch) {
  switch (e.fn) {
    case Fn::Constant:
      std::fill(out, out + n, e.value);
      return;
    case Fn::Variable: {
      const double* x = in[static_cast<std::size_t>(e.variable)];
      std::copy(x, x + n, out);
      return;
    }
    case Fn::Add:
    case Fn::Mul: {
      const bool add = e.fn == Fn::Add;
      // Starts from the operation's identity and folds operand columns in operand order, the same
      // order evaluate uses per row, so each row's result matches evaluate's.
      std::fill(out, out + n, add ? 0.0 : 1.0);
      std::vector<double> term = scratch.take(n);
      for (const Expr& a : e.args) {
        columns(a, in, n, term.data(), scratch);
        if (add)
          for (std::size_t i = 0; i < n; ++i) out[i] += term[i];
        else
          for (std::size_t i = 0; i < n; ++i) out[i] *= term[i];
      }
      scratch.give(std::move(term));
      return;
    }
    case Fn::ImaginaryUnit:
      std::fill(out, out + n, kNaN);
      return;
    default:
      break;
  }
  // Every operand column is computed in full before rows are combined; four slots cover the
  // largest arity in the table.
  const std::size_t k = std::min<std::size_t>(e.args.size(), 4);
  std::array<std::vector<double>, 4> arg;
  for (std::size_t j = 0; j < k; ++j) {
    arg[j] = scratch.take(n);
    columns(e.args[j], in, n, arg[j].data(), scratch);
  }
  double v[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) v[j] = arg[j][i];
    out[i] = apply(e.fn, v, e.args.size());
  }
  for (std::size_t j = 0; j < k; ++j) scratch.give(std::move(arg[j]));
}

}  // namespace

void evaluateColumns(const Expr& e, const std::vector<const double*>& inputs, std::size_t n,
                     double* out) {
  ColumnScratch scratch;
  columns(e, inputs, n, out, scratch);
}

namespace {

// The elementary functions, which read the same for real and complex values; nothing for the
// others.
template <class T>
std::optional<T> elementary(Fn fn, const T& a) {
  switch (fn) {
    case Fn::Exp:
      return std::exp(a);
    case Fn::Log:
      return std::log(a);
    case Fn::Sin:
      return std::sin(a);
    case Fn::Cos:
      return std::cos(a);
    case Fn::Tan:
      return std::tan(a);
    case Fn::Sinh:
      return std::sinh(a);
    case Fn::Cosh:
      return std::cosh(a);
    case Fn::Tanh:
      return std::tanh(a);
    case Fn::Asin:
      return std::asin(a);
    case Fn::Acos:
      return std::acos(a);
    case Fn::Atan:
      return std::atan(a);
    case Fn::Asinh:
      return std::asinh(a);
    case Fn::Acosh:
      return std::acosh(a);
    case Fn::Atanh:
      return std::atanh(a);
    default:
      return std::nullopt;
  }
}

}  // namespace

double apply(Fn fn, const double* v, std::size_t n) {
  const double a = n > 0 ? v[0] : 0.0, b = n > 1 ? v[1] : 0.0;
  // Smooth functions are unguarded: NaN and infinity pass through the library functions, so
  // exp(inf) gives inf.
  if (const auto r = elementary(fn, a)) return *r;
  switch (fn) {
    case Fn::Pow:
      return power(a, b);
    case Fn::Abs:
      return std::fabs(a);
    case Fn::Atan2:
      return std::atan2(a, b);
    case Fn::Real:
    case Fn::Conjugate:
      return a;
    default:
      break;
  }
  // The non-smooth functions: guarded as in the engine.
  if (!allFinite(v, n)) return kNaN;
  switch (fn) {
    case Fn::Step:
      // Comparisons and logic give 1 or 0; and, or and xor treat only positive values as true, so
      // and(-1, 2) is 0.
      return truth(a >= 0);
    case Fn::Not:
      return truth(a == 0);
    case Fn::Less:
      return truth(a < b);
    case Fn::LessEqual:
      return truth(a <= b);
    case Fn::Greater:
      return truth(a > b);
    case Fn::GreaterEqual:
      return truth(a >= b);
    case Fn::NotEqual:
      return truth(a != b);
    case Fn::Equal:
      return truth(a == b);
    case Fn::And:
      return truth(a > 0 && b > 0);
    case Fn::Or:
      return truth(a > 0 || b > 0);
    case Fn::Xor:
      return truth((a > 0) != (b > 0));
    case Fn::Floor:
      return std::floor(a);
    case Fn::Ceil:
      return std::ceil(a);
    case Fn::Round:
      return std::round(a);
    case Fn::Min:
      return a < b ? a : b;
    case Fn::Max:
      return a > b ? a : b;
    case Fn::Remainder:
      // The IEEE remainder rounds the quotient to nearest, so remainder(5, 3) is -1, not 2.
      return std::remainder(a, b);
    case Fn::IfLessEqual:
      // Picks the third operand when the first is at most the second, else the fourth.
      return a <= b ? v[2] : v[3];
    default:
      return kNaN;
  }
}

// Complex counterpart of evaluate: the imaginary unit has the value i, and the non-smooth
// functions work mostly on real parts.
std::complex<double> evaluateComplex(const Expr& e, const double* inputs) {
  using C = std::complex<double>;
  switch (e.fn) {
    case Fn::Constant:
      return {e.value, 0.0};
    case Fn::Variable:
      return {inputs[e.variable], 0.0};
    case Fn::ImaginaryUnit:
      return {0.0, 1.0};
    case Fn::Add: {
      C s = 0;
      for (const Expr& a : e.args) s += evaluateComplex(a, inputs);
      return s;
    }
    case Fn::Mul: {
      C p = 1;
      for (const Expr& a : e.args) p *= evaluateComplex(a, inputs);
      return p;
    }
    default:
      break;
  }
  const std::size_t n = e.args.size();
  C v[4];
  for (std::size_t i = 0; i < n && i < 4; ++i) v[i] = evaluateComplex(e.args[i], inputs);
  const C a = v[0], b = v[1];
  const C nan(kNaN, 0.0);
  auto finite = [](C c) { return std::isfinite(c.real()) && std::isfinite(c.imag()); };
  auto truthC = [](bool t) { return C(t ? 1.0 : 0.0, 0.0); };
  if (const auto r = elementary(e.fn, a)) return *r;
  switch (e.fn) {
    case Fn::Pow:
      // sqrt keeps its own branch at 0; integer powers are products, as the engine computes them
      if (b == C(0.5, 0.0)) return std::sqrt(a);
      // Integer exponents up to 16 multiply |b| times in turn rather than squaring: b=-2 gives
      // 1/(a*a).
      if (b.imag() == 0 && b.real() == std::round(b.real()) && std::fabs(b.real()) <= 16) {
        C p = 1;
        for (int i = 0; i < static_cast<int>(std::fabs(b.real())); ++i) p *= a;
        return b.real() < 0 ? C(1.0) / p : p;
      }
      // Any other exponent goes through the principal branch of the complex logarithm.
      return std::exp(b * std::log(a));
    case Fn::Abs:
      return {std::abs(a), 0.0};
    case Fn::Real:
      return {a.real(), 0.0};
    case Fn::Conjugate:
      return std::conj(a);
    case Fn::Atan2:
      return {std::atan2(a.real(), b.real()), 0.0};
    default:
      break;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!finite(v[i])) return nan;
  const double x = a.real(), y = b.real();
  switch (e.fn) {
    case Fn::Step:
      return truthC(x >= 0);
    case Fn::Not:
      // Not, equal and not_equal compare whole complex values, while the orderings look only at
      // real parts.
      return truthC(a == C(0.0));
    case Fn::Less:
      return truthC(x < y);
    case Fn::LessEqual:
      return truthC(x <= y);
    case Fn::Greater:
      return truthC(x > y);
    case Fn::GreaterEqual:
      return truthC(x >= y);
    case Fn::NotEqual:
      return truthC(a != b);
    case Fn::Equal:
      return truthC(a == b);
    case Fn::And:
      return truthC(x > 0 && y > 0);
    case Fn::Or:
      return truthC(x > 0 || y > 0);
    case Fn::Xor:
      return truthC((x > 0) != (y > 0));
    case Fn::Floor:
      // Floor, ceil, round and remainder drop imaginary parts.
      return {std::floor(x), 0.0};
    case Fn::Ceil:
      return {std::ceil(x), 0.0};
    case Fn::Round:
      return {std::round(x), 0.0};
    case Fn::Min:
      // Min and max choose by real part but return the whole chosen operand, imaginary part
      // included.
      return x < y ? a : b;
    case Fn::Max:
      return x > y ? a : b;
    case Fn::Remainder:
      return {std::remainder(x, y), 0.0};
    case Fn::IfLessEqual:
      return x <= y ? v[2] : v[3];
    default:
      return nan;
  }
}

}  // namespace tessavar::model
