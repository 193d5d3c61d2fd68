#include "model/formula_text.h"

#include <set>
#include <string_view>

#include "model/formula_printer.h"

namespace tessavar::model {

namespace {

using detail::isIdentifierChar;
using detail::isIdentifierStart;
using detail::Printer;
using detail::Syntax;

// ---------------------------------------------------------------------------------------------
// Symbols

// Words a sympy symbol must not be: Python's keywords (sympify parses Python) and the names the
// sympy texts call or write. Everything else, sympy's own constants such as E or N included,
// is a symbol when the names are given as locals, as formula.txt's readers do.
const std::set<std::string_view>& sympyReservedWords() {
  static const std::set<std::string_view> words = {
      // Python
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
      "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
      "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
      "while", "with", "yield",
      // the sympy texts
      "exp", "log", "sin", "cos", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "asinh",
      "acosh", "atanh", "Abs", "atan2", "Heaviside", "Piecewise", "Eq", "Ne", "Min", "Max", "Mod",
      "floor", "ceiling", "sign", "re", "conjugate", "Xor", "sqrt", "I", "oo", "zoo", "nan"};
  return words;
}

// Words an identifier of the runnable models must not be besides those: keywords of C++ and
// R, the C macros a local variable could collide with, and the names the models use.
const std::set<std::string_view>& codeReservedWords() {
  static const std::set<std::string_view> words = [] {
    std::set<std::string_view> w = sympyReservedWords();
    w.insert({// C++
              "alignas", "alignof", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "case",
              "catch", "char", "char8_t", "char16_t", "char32_t", "compl", "concept", "const",
              "consteval", "constexpr", "constinit", "const_cast", "co_await", "co_return",
              "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "enum",
              "explicit", "export", "extern", "false", "float", "friend", "goto", "inline", "int",
              "long", "mutable", "namespace", "new", "noexcept", "not_eq", "nullptr", "operator",
              "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires",
              "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
              "switch", "template", "this", "thread_local", "throw", "true", "typedef", "typeid",
              "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
              "xor", "xor_eq", "NAN", "INFINITY", "HUGE_VAL", "isnan", "isfinite", "isinf",
              "signbit", "fpclassify", "errno", "std",
              // R
              "repeat", "function", "next", "TRUE", "FALSE", "NULL", "Inf", "NaN", "NA",
              "NA_integer_", "NA_real_", "NA_character_", "NA_complex_",
              // the generated models
              "np", "math", "data", "predict", "inputs", "out", "n", "INPUTS", "SYMBOLS", "TARGETS",
              "E", "S", "N", "O", "Q", "pi"});
    return w;
  }();
  return words;
}

std::string symbolOf(const std::string& name, const std::set<std::string_view>& reserved) {
  std::string s;
  for (char c : name) s += isIdentifierChar(c) ? c : '_';
  // The runnable models' helpers start with tv_ (C++, R) or _ (Python).
  if (s.empty() || !isIdentifierStart(s.front()) || s.rfind("tv_", 0) == 0) s = "x" + s;
  if (reserved.count(s)) s += '_';
  return s;
}

std::vector<std::string> symbolsOf(const std::vector<std::string>& inputNames,
                                   const std::set<std::string_view>& reserved) {
  std::vector<std::string> symbols;
  std::set<std::string> taken;
  // Names that are symbols already keep them; the others take what is left.
  for (const auto& name : inputNames) {
    const std::string s = symbolOf(name, reserved);
    if (s == name) taken.insert(s);
  }
  std::set<std::string> given;
  for (const auto& name : inputNames) {
    std::string s = symbolOf(name, reserved);
    if (s != name || given.count(s)) {
      const std::string base = s;
      for (int k = 2; taken.count(s) || given.count(s); ++k) s = base + "_" + std::to_string(k);
    }
    given.insert(s);
    taken.insert(s);
    symbols.push_back(s);
  }
  return symbols;
}

}  // namespace

std::vector<std::string> formulaSymbols(const std::vector<std::string>& inputNames) {
  return symbolsOf(inputNames, sympyReservedWords());
}

std::vector<std::string> codeSymbols(const std::vector<std::string>& inputNames) {
  return symbolsOf(inputNames, codeReservedWords());
}

std::string plainFormula(const Expr& e, const std::vector<std::string>& inputNames) {
  return Printer(Syntax::Plain, inputNames, false).print(e).text;
}

std::string sympyFormula(const Expr& e, const std::vector<std::string>& symbols, bool complex) {
  return Printer(Syntax::Sympy, symbols, complex).print(e).text;
}

std::string latexFormula(const Expr& e, const std::vector<std::string>& inputNames) {
  return Printer(Syntax::Latex, inputNames, false).print(e).text;
}

Expr predictionFormula(const ModelReport& report, const PrefixModel& prefix, std::size_t target) {
  const auto linked = [&](const Expr& score) {
    switch (report.link) {
      case Link::Logistic:
        // 1 / (1 + exp(-score))
        return Expr::call(
            Fn::Pow,
            {Expr::call(
                 Fn::Add,
                 {Expr::constant(1.0),
                  Expr::call(Fn::Exp, {Expr::call(Fn::Mul, {Expr::constant(-1.0), score})})}),
             Expr::constant(-1.0)});
      case Link::Softmax:
        return Expr::call(Fn::Exp, {score});
      case Link::Identity:
        break;
    }
    return score;
  };
  const Expr own = linked(prefix.scores[target]);
  if (!report.normalize || prefix.scores.size() < 2) return own;
  Expr total = Expr::call(Fn::Add, {});
  for (const Expr& s : prefix.scores) total.args.push_back(linked(s));
  return Expr::call(Fn::Mul, {own, Expr::call(Fn::Pow, {total, Expr::constant(-1.0)})});
}

}  // namespace tessavar::model
