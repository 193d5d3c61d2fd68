/*
 * Simplifies expression trees through the GiNaC computer-algebra library. Engine functions the
 * library lacks are registered as library functions that fold only on real numeric arguments,
 * using the engine's own evaluate. Trees are constant-folded and turned into algebra by a
 * Converter over a process-wide list of input symbols. SumSimplifier keeps the accumulated terms
 * both as a plain sum and as a bounded expansion. simplest turns several algebraic forms of that
 * sum back into trees and keeps the one with the fewest nodes after folding.
 */
#include "model/simplify.h"

#include <ginac/ginac.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessavar::model {

// ---- engine functions the algebra library lacks ----
// Each folds on real numeric arguments with the engine's definition (through evaluate) and stays
// unevaluated otherwise.

namespace {

// Only exact library numbers with no imaginary part count, so symbols, unevaluated expressions and
// complex values give nothing and callers leave the function unevaluated.
std::optional<double> realNumber(const GiNaC::ex& e) {
  if (!GiNaC::is_exactly_a<GiNaC::numeric>(e)) return std::nullopt;
  const GiNaC::numeric& n = GiNaC::ex_to<GiNaC::numeric>(e);
  if (!n.is_real()) return std::nullopt;
  return n.to_double();
}

// Whole values of magnitude up to 1e9 become exact integers, so that 3.0 becomes the integer 3 and
// an x^3 built from it can be expanded. Every other value stays a floating-point number.
GiNaC::ex numberEx(double v) {
  if (std::isfinite(v) && v == std::nearbyint(v) && std::fabs(v) <= 1e9)
    return GiNaC::numeric(static_cast<long>(v));
  return GiNaC::numeric(v);
}

// The engine's value of `fn` on numeric arguments, or nothing.
std::optional<GiNaC::ex> foldFn(Fn fn, std::initializer_list<GiNaC::ex> args) {
  // Builds a call node with constant arguments and evaluates it with no input row (nullptr).
  Expr call = Expr::call(fn, {});
  for (const GiNaC::ex& a : args) {
    const auto v = realNumber(a);
    if (!v) return std::nullopt;
    call.args.push_back(Expr::constant(*v));
  }
  const double r = evaluate(call, nullptr);
  // A non-finite result, such as a division by zero, keeps the call unevaluated instead of putting
  // inf or NaN into the algebra.
  if (!std::isfinite(r)) return std::nullopt;
  return numberEx(r);
}

}  // namespace

// Each macro declares a library function, gives it an eval hook that folds when foldFn can, and
// otherwise holds the call so the library does not re-evaluate it.
#define TV_FN1(NAME, FN)                             \
  DECLARE_FUNCTION_1P(NAME)                          \
  static GiNaC::ex NAME##_eval(const GiNaC::ex& a) { \
    if (auto v = foldFn(FN, {a})) return *v;         \
    return NAME(a).hold();                           \
  }                                                  \
  REGISTER_FUNCTION(NAME, eval_func(NAME##_eval))
#define TV_FN2(NAME, FN)                                                 \
  DECLARE_FUNCTION_2P(NAME)                                              \
  static GiNaC::ex NAME##_eval(const GiNaC::ex& a, const GiNaC::ex& b) { \
    if (auto v = foldFn(FN, {a, b})) return *v;                          \
    return NAME(a, b).hold();                                            \
  }                                                                      \
  REGISTER_FUNCTION(NAME, eval_func(NAME##_eval))

TV_FN1(tv_step, Fn::Step)
TV_FN1(tv_not, Fn::Not)
TV_FN1(tv_floor, Fn::Floor)
TV_FN1(tv_ceil, Fn::Ceil)
TV_FN1(tv_round, Fn::Round)
TV_FN2(tv_less, Fn::Less)
TV_FN2(tv_less_equal, Fn::LessEqual)
TV_FN2(tv_greater, Fn::Greater)
TV_FN2(tv_greater_equal, Fn::GreaterEqual)
TV_FN2(tv_not_equal, Fn::NotEqual)
TV_FN2(tv_equal, Fn::Equal)
TV_FN2(tv_and, Fn::And)
TV_FN2(tv_or, Fn::Or)
TV_FN2(tv_xor, Fn::Xor)
TV_FN2(tv_min, Fn::Min)
TV_FN2(tv_max, Fn::Max)
TV_FN2(tv_remainder, Fn::Remainder)

DECLARE_FUNCTION_4P(tv_if_less_equal)
static GiNaC::ex tv_if_less_equal_eval(const GiNaC::ex& a, const GiNaC::ex& b, const GiNaC::ex& c,
                                       const GiNaC::ex& d) {
  // Picks a branch only when both test operands are real numbers; for example (1, 2, c, d) gives
  // c.
  const auto x = realNumber(a);
  const auto y = realNumber(b);
  if (x && y) return *x <= *y ? c : d;
  // Equal branches: the test does not matter where its operands are finite.
  if (c.is_equal(d)) return c;
  return tv_if_less_equal(a, b, c, d).hold();
}
REGISTER_FUNCTION(tv_if_less_equal, eval_func(tv_if_less_equal_eval))

#undef TV_FN1
#undef TV_FN2

namespace {

// ---- constant folding on trees ----

bool isConstant(const Expr& e) { return e.fn == Fn::Constant; }

// Folds bottom-up: leaves are returned unchanged and each child is folded first. Because the
// children are already flat, pulling up the arguments of a child that is the same sum or product
// flattens nesting of any depth.
Expr foldTree(const Expr& e, bool complex) {
  if (e.args.empty()) return e;
  Expr out = Expr::call(e.fn, {});
  out.args.reserve(e.args.size());
  for (const Expr& a : e.args) {
    Expr f = foldTree(a, complex);
    // flatten nested sums and products
    if ((e.fn == Fn::Add || e.fn == Fn::Mul) && f.fn == e.fn) {
      for (Expr& g : f.args) out.args.push_back(std::move(g));
    } else {
      out.args.push_back(std::move(f));
    }
  }
  if (out.fn == Fn::Add || out.fn == Fn::Mul) {
    const bool add = out.fn == Fn::Add;
    // The starting value is the identity of the operation: 0 for a sum, 1 for a product.
    double c = add ? 0.0 : 1.0;
    std::vector<Expr> rest;
    for (Expr& a : out.args) {
      if (isConstant(a))
        c = add ? c + a.value : c * a.value;
      else
        rest.push_back(std::move(a));
    }
    // A zero coefficient makes the whole product 0, even when other factors are not constant.
    if (!add && c == 0.0 && std::isfinite(c)) return Expr::constant(0.0);
    if (rest.empty()) return Expr::constant(c);
    // Add(x, 2, 3) becomes Add(x, 5) and Mul(2, x, 3) becomes Mul(6, x). Mul(x, 0.5, 2) has a
    // coefficient of 1, which is dropped, leaving plain x.
    if (c != (add ? 0.0 : 1.0)) {
      // the coefficient leads a product, the constant term ends a sum
      if (add)
        rest.push_back(Expr::constant(c));
      else
        rest.insert(rest.begin(), Expr::constant(c));
    }
    if (rest.size() == 1) return std::move(rest[0]);
    out.args = std::move(rest);
    return out;
  }
  // x^1 folds to x, whatever x is.
  if (out.fn == Fn::Pow && isConstant(out.args[1]) && out.args[1].value == 1.0)
    return std::move(out.args[0]);
  if (out.fn == Fn::ImaginaryUnit) return out;
  // Only nodes whose arguments are all constants are evaluated.
  for (const Expr& a : out.args)
    if (!isConstant(a)) return out;
  if (complex) {
    const std::complex<double> v = evaluateComplex(out, nullptr);
    // In complex mode a node folds only to a finite real value; a result with an imaginary part
    // keeps the node.
    if (v.imag() == 0.0 && std::isfinite(v.real())) return Expr::constant(v.real());
    return out;
  }
  const double v = evaluate(out, nullptr);
  // A non-finite value, such as the log of a negative constant, keeps the node instead of
  // replacing it with a NaN or infinite constant.
  return std::isfinite(v) ? Expr::constant(v) : out;
}

// ---- trees <-> algebra ----

struct Named {
  std::string_view name;
  Fn fn;
};
// Maps library function names back to Fn for toTree. The tv_ names must match those registered by
// the macros above.
constexpr Named kLibraryFns[] = {
    {"exp", Fn::Exp},
    {"log", Fn::Log},
    {"sin", Fn::Sin},
    {"cos", Fn::Cos},
    {"tan", Fn::Tan},
    {"sinh", Fn::Sinh},
    {"cosh", Fn::Cosh},
    {"tanh", Fn::Tanh},
    {"asin", Fn::Asin},
    {"acos", Fn::Acos},
    {"atan", Fn::Atan},
    {"asinh", Fn::Asinh},
    {"acosh", Fn::Acosh},
    {"atanh", Fn::Atanh},
    {"abs", Fn::Abs},
    {"atan2", Fn::Atan2},
    {"tv_step", Fn::Step},
    {"tv_not", Fn::Not},
    {"tv_floor", Fn::Floor},
    {"tv_ceil", Fn::Ceil},
    {"tv_round", Fn::Round},
    {"tv_less", Fn::Less},
    {"tv_less_equal", Fn::LessEqual},
    {"tv_greater", Fn::Greater},
    {"tv_greater_equal", Fn::GreaterEqual},
    {"tv_not_equal", Fn::NotEqual},
    {"tv_equal", Fn::Equal},
    {"tv_and", Fn::And},
    {"tv_or", Fn::Or},
    {"tv_xor", Fn::Xor},
    {"tv_min", Fn::Min},
    {"tv_max", Fn::Max},
    {"tv_remainder", Fn::Remainder},
    {"tv_if_less_equal", Fn::IfLessEqual},
};

// The inputs' symbols, made once per process (under algebraLock): the library orders terms by
// hashes of its symbols' serial numbers, so new symbols for every model would let the same model
// take another form in each fit of a process.
const std::vector<GiNaC::ex>& inputSymbols(std::size_t inputs) {
  // The list only grows, from x0 upward, so each input keeps the same symbol for the whole
  // process.
  static std::vector<GiNaC::ex> symbols;
  while (symbols.size() < inputs)
    symbols.emplace_back(GiNaC::realsymbol("x" + std::to_string(symbols.size())));
  return symbols;
}

class Converter {
 public:
  // Copies the first `inputs` symbols; the second inputSymbols call finds the list already long
  // enough.
  explicit Converter(std::size_t inputs)
      : symbols_(inputSymbols(inputs).begin(),
                 inputSymbols(inputs).begin() + static_cast<std::ptrdiff_t>(inputs)) {}

  // Throws on trees the library cannot take (complex-mode functions).
  GiNaC::ex toAlgebra(const Expr& e) const {
    using namespace GiNaC;
    std::vector<ex> a;
    a.reserve(e.args.size());
    // Children are converted first, so an unsupported function anywhere in the tree throws from
    // the innermost call.
    for (const Expr& arg : e.args) a.push_back(toAlgebra(arg));
    switch (e.fn) {
      case Fn::Constant:
        return numberEx(e.value);
      case Fn::Variable:
        // at() throws on a variable index outside the input count, and SumSimplifier::add catches
        // that as a failure.
        return symbols_.at(static_cast<std::size_t>(e.variable));
      case Fn::Add: {
        ex s = 0;
        for (const ex& x : a) s += x;
        return s;
      }
      case Fn::Mul: {
        ex p = 1;
        for (const ex& x : a) p *= x;
        return p;
      }
      case Fn::Pow:
        // A floating 0.5 exponent becomes the library's exact half power, so it can combine with
        // other exact powers and roots.
        if (is_exactly_a<numeric>(a[1]) && ex_to<numeric>(a[1]).to_double() == 0.5)
          return sqrt(a[0]);
        return pow(a[0], a[1]);
      case Fn::Exp:
        return exp(a[0]);
      case Fn::Log:
        return log(a[0]);
      case Fn::Sin:
        return sin(a[0]);
      case Fn::Cos:
        return cos(a[0]);
      case Fn::Tan:
        return tan(a[0]);
      case Fn::Sinh:
        return sinh(a[0]);
      case Fn::Cosh:
        return cosh(a[0]);
      case Fn::Tanh:
        return tanh(a[0]);
      case Fn::Asin:
        return asin(a[0]);
      case Fn::Acos:
        return acos(a[0]);
      case Fn::Atan:
        return atan(a[0]);
      case Fn::Asinh:
        return asinh(a[0]);
      case Fn::Acosh:
        return acosh(a[0]);
      case Fn::Atanh:
        return atanh(a[0]);
      case Fn::Abs:
        return abs(a[0]);
      case Fn::Atan2:
        return atan2(a[0], a[1]);
      case Fn::Step:
        return tv_step(a[0]);
      case Fn::Not:
        return tv_not(a[0]);
      case Fn::Less:
        return tv_less(a[0], a[1]);
      case Fn::LessEqual:
        return tv_less_equal(a[0], a[1]);
      case Fn::Greater:
        return tv_greater(a[0], a[1]);
      case Fn::GreaterEqual:
        return tv_greater_equal(a[0], a[1]);
      case Fn::NotEqual:
        return tv_not_equal(a[0], a[1]);
      case Fn::Equal:
        return tv_equal(a[0], a[1]);
      case Fn::And:
        return tv_and(a[0], a[1]);
      case Fn::Or:
        return tv_or(a[0], a[1]);
      case Fn::Xor:
        return tv_xor(a[0], a[1]);
      case Fn::Floor:
        return tv_floor(a[0]);
      case Fn::Ceil:
        return tv_ceil(a[0]);
      case Fn::Round:
        return tv_round(a[0]);
      case Fn::Min:
        return tv_min(a[0], a[1]);
      case Fn::Max:
        return tv_max(a[0], a[1]);
      case Fn::Remainder:
        return tv_remainder(a[0], a[1]);
      case Fn::IfLessEqual:
        return tv_if_less_equal(a[0], a[1], a[2], a[3]);
      default:
        throw std::runtime_error("no algebra form");
    }
  }

  // Nothing for values that are not real (the engine's NaN in the library's complex form).
  std::optional<Expr> toTree(const GiNaC::ex& e) const {
    using namespace GiNaC;
    if (is_exactly_a<numeric>(e)) {
      const auto v = realNumber(e);
      if (!v) return std::nullopt;
      return Expr::constant(*v);
    }
    // A symbol that is not one of the inputs cannot be turned back into a tree.
    if (is_a<symbol>(e)) {
      for (std::size_t i = 0; i < symbols_.size(); ++i)
        if (e.is_equal(symbols_[i])) return Expr::input(static_cast<std::int32_t>(i));
      return std::nullopt;
    }
    Fn fn;
    if (is_exactly_a<add>(e)) {
      fn = Fn::Add;
    } else if (is_exactly_a<mul>(e)) {
      fn = Fn::Mul;
    } else if (is_exactly_a<power>(e)) {
      fn = Fn::Pow;
    } else if (is_exactly_a<function>(e)) {
      const std::string name = ex_to<function>(e).get_name();
      bool found = false;
      // The search continues after a match; the names in the table are distinct, so at most one
      // entry can match.
      for (const Named& n : kLibraryFns)
        if (n.name == name) {
          fn = n.fn;
          found = true;
        }
      if (!found) return std::nullopt;
    } else {
      // Constants such as pi from an exact argument: their value.
      const ex v = e.evalf();
      if (!is_exactly_a<numeric>(v)) return std::nullopt;
      return toTree(v);
    }
    Expr out = Expr::call(fn, {});
    for (std::size_t i = 0; i < e.nops(); ++i) {
      auto a = toTree(e.op(i));
      if (!a) return std::nullopt;
      out.args.push_back(std::move(*a));
    }
    // A converted sum or product with one operand collapses to that operand, and a power with
    // fewer than two operands is rejected.
    if (fn == Fn::Pow || fn == Fn::Add || fn == Fn::Mul) {
      if (out.args.size() < (fn == Fn::Pow ? 2u : 1u)) return std::nullopt;
      if (out.args.size() == 1) return std::move(out.args[0]);
    }
    return out;
  }

  // Lists only the input symbols that occur in `e`, as the variables for collect.
  GiNaC::lst symbolList(const GiNaC::ex& e) const {
    GiNaC::lst l;
    for (const auto& s : symbols_)
      if (e.has(s)) l.append(s);
    return l;
  }

 private:
  std::vector<GiNaC::ex> symbols_;
};

// Upper bound of the terms an expansion makes; the expansion is skipped above kMaxTerms.
constexpr double kMaxTerms = 4000;
// Sums add their terms' counts, products multiply them, and positive integer powers raise them.
// For example, (x+y+1)^3 * (a+b) counts 3^3 * 2 = 54; anything else counts 1.
double expandedTerms(const GiNaC::ex& e) {
  using namespace GiNaC;
  if (is_exactly_a<add>(e)) {
    double n = 0;
    for (std::size_t i = 0; i < e.nops(); ++i) n += expandedTerms(e.op(i));
    return n;
  }
  if (is_exactly_a<mul>(e)) {
    double n = 1;
    for (std::size_t i = 0; i < e.nops(); ++i) n *= expandedTerms(e.op(i));
    return n;
  }
  if (is_exactly_a<power>(e) && is_exactly_a<numeric>(e.op(1))) {
    const numeric& p = ex_to<numeric>(e.op(1));
    if (p.is_pos_integer()) return std::pow(expandedTerms(e.op(0)), p.to_double());
  }
  return 1;
}

// Nodes of an algebra expression, for the guard of the normal form.
std::size_t algebraNodes(const GiNaC::ex& e) {
  // Counts every subexpression node, the root included.
  std::size_t n = 1;
  for (std::size_t i = 0; i < e.nops(); ++i) n += algebraNodes(e.op(i));
  return n;
}
constexpr std::size_t kMaxNormalNodes = 40;

}  // namespace

Expr foldConstants(const Expr& e, bool complex) { return foldTree(e, complex); }

// A function-local static, so one mutex serves the whole process.
std::mutex& algebraLock() {
  static std::mutex m;
  return m;
}

// sum holds the terms as given, and expanded holds each term expanded when its estimate allows.
// changed marks terms added since the last simplest.
struct SumSimplifier::State {
  explicit State(std::size_t inputs) : converter(inputs) {}
  Converter converter;
  GiNaC::ex sum = 0;
  GiNaC::ex expanded = 0;
  bool failed = false;
  // The last result while the sum has not changed (stages whose term is 0).
  mutable std::optional<Expr> last;
  bool changed = true;
};

SumSimplifier::SumSimplifier(std::size_t inputCount)
    : state_(std::make_unique<State>(inputCount)) {}
SumSimplifier::~SumSimplifier() = default;

bool SumSimplifier::add(const Expr& term) {
  if (state_->failed) return false;
  try {
    // Constant subtrees are folded before conversion, so they enter the algebra as single numbers.
    const GiNaC::ex t = state_->converter.toAlgebra(foldConstants(term));
    // A zero term leaves changed alone, so simplest can return its cached result.
    if (t.is_zero()) return true;
    state_->changed = true;
    state_->sum += t;
    // Each term is expanded on its own, within kMaxTerms, so one large product cannot blow up the
    // expansion; an oversized term is added unexpanded.
    state_->expanded += expandedTerms(t) <= kMaxTerms ? t.expand() : t;
  } catch (const std::exception&) {
    // After a failure, later add calls return false and simplest returns nothing.
    state_->failed = true;
  }
  return !state_->failed;
}

std::optional<Expr> SumSimplifier::simplest() const {
  if (state_->failed) return std::nullopt;
  // With no term added since the last call, the cached result, which may be nothing, is returned.
  if (!state_->changed) return state_->last;
  std::optional<Expr> best;
  int bestSize = 0;
  // Each form is turned back into a tree, sorted and folded, and kept only if it is strictly
  // smaller. Ties therefore go to the earlier form, in the order sum, expanded, collected, normal.
  auto offer = [&](const GiNaC::ex& form) {
    auto tree = state_->converter.toTree(form);
    if (!tree) return;
    sortTerms(*tree);
    Expr folded = foldConstants(*tree);
    const int n = size(folded);
    if (!best || n < bestSize) {
      best = std::move(folded);
      bestSize = n;
    }
  };
  try {
    offer(state_->sum);
    // The expanded form, and its collection by the symbols it contains, are offered only when
    // expansion changed the sum.
    if (!state_->expanded.is_equal(state_->sum)) {
      offer(state_->expanded);
      const GiNaC::lst symbols = state_->converter.symbolList(state_->expanded);
      if (symbols.nops() > 0) offer(GiNaC::collect(state_->expanded, symbols));
    }
    // The normal form pays off on small rational sums only, and costs much on large ones.
    if (algebraNodes(state_->sum) <= kMaxNormalNodes) offer(GiNaC::normal(state_->sum));
  } catch (const std::exception&) {
    // a form the library could not build; the others stand
  }
  // The result is cached even when no form could be converted back.
  state_->last = best;
  state_->changed = false;
  return best;
}

// A single-term SumSimplifier, giving the smallest of the sum, expanded, collected and normal
// forms of `e`.
std::optional<Expr> simplify(const Expr& e, std::size_t inputCount) {
  SumSimplifier s(inputCount);
  if (!s.add(e)) return std::nullopt;
  return s.simplest();
}

}  // namespace tessavar::model
