/*
 * Turns an expression tree into text in one of six syntaxes: the plain formula, sympy, LaTeX, and
 * Python, C++ and R code. print() dispatches on the node's function: constants and inputs are
 * leaves; sums and products are rewritten into signed terms and quotients, with operands sorted by
 * a plain-text key so the output does not depend on operand order; powers and functions get
 * per-syntax spellings. Every result carries the precedence of its outermost operator, and wrap()
 * adds parentheses only when a child binds weaker than its place needs. The code syntaxes call the
 * engine's non-smooth functions through helper names that the generated model files define.
 */
#pragma once
// Internal to the formula texts and the runnable formula models (formula_text.cpp,
// formula_code.cpp): one printer of expression trees for every syntax, so that the plain text,
// formula.txt, formula.tex and model.py/.cpp/.R are written by the same rules (which terms are
// subtracted, what goes below a fraction line, where parentheses are needed).
//
// Sections: precedence and names; the printer (leaves, sums, products and quotients, powers);
// functions per syntax.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/code_literals.h"
#include "model/expression.h"

namespace tessavar::model::detail {

// Plain and LaTeX are readable texts, Sympy is for sympy, and Python, Cpp and R are runnable code.
enum class Syntax { Plain, Sympy, Latex, Python, Cpp, R };

// Binding strength of a text's outermost operator; a child binding weaker than its place needs
// is put in parentheses.
enum Precedence : int { kSum = 1, kProduct = 2, kUnary = 3, kPower = 4, kAtom = 5 };

// A printed fragment with the precedence of its outermost operator; a bare name or number defaults
// to kAtom.
struct Text {
  std::string text;
  int precedence = kAtom;
};

// ASCII letters only; digits and '_' may follow but cannot start, except that variable() also lets
// '_' start a plain name.
inline bool isIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isIdentifierChar(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '_';
}

inline bool isConstant(const Expr& e) { return e.fn == Fn::Constant; }
// A negative constant, counting -0.0 and -inf but not a NaN with its sign bit set; sums and
// products print such factors as subtractions or quotients.
inline bool isNegativeConstant(const Expr& e) {
  return isConstant(e) && std::signbit(e.value) && !std::isnan(e.value);
}
// The functions the generated models replace with their own finite-checking helpers rather than
// the language's built-ins.
inline bool isNonSmooth(Fn fn) {
  switch (fn) {
    case Fn::Step:
    case Fn::Not:
    case Fn::Less:
    case Fn::LessEqual:
    case Fn::Greater:
    case Fn::GreaterEqual:
    case Fn::NotEqual:
    case Fn::Equal:
    case Fn::And:
    case Fn::Or:
    case Fn::Xor:
    case Fn::Floor:
    case Fn::Ceil:
    case Fn::Round:
    case Fn::Min:
    case Fn::Max:
    case Fn::Remainder:
    case Fn::IfLessEqual:
      return true;
    default:
      return false;
  }
}

// x -> x, x0 -> x_{0}, rate_2 -> \mathrm{rate}_{2}, anything else in \mathrm with escapes.
inline std::string latexName(const std::string& name) {
  // Traces: "rate_2" has 4 letters, digitsFrom 5 and digit "2", giving \mathrm{rate}_{2}; "x0"
  // gives x_{0}; "x" returns unchanged; "ab" has no digits, so it falls through to \mathrm{ab}; a
  // name starting with a digit has 0 letters and is escaped whole.
  std::size_t letters = 0;
  while (letters < name.size() && isIdentifierStart(name[letters])) ++letters;
  const std::size_t digitsFrom =
      letters < name.size() && name[letters] == '_' ? letters + 1 : letters;
  bool digitsOnly = letters > 0 && digitsFrom < name.size();
  for (std::size_t i = digitsFrom; i < name.size(); ++i)
    digitsOnly = digitsOnly && name[i] >= '0' && name[i] <= '9';
  if (letters == name.size() && letters == 1) return name;
  const std::string base = name.substr(0, letters);
  if (digitsOnly)
    return (letters == 1 ? base : "\\mathrm{" + base + "}") + "_{" + name.substr(digitsFrom) + "}";
  std::string escaped;
  for (char c : name) {
    switch (c) {
      case '\\':
        escaped += "\\backslash{}";
        break;
      case '{':
      case '}':
      case '$':
      case '&':
      case '#':
      case '_':
      case '%':
        escaped += '\\';
        escaped += c;
        break;
      case '^':
        escaped += "\\hat{}";
        break;
      case '~':
        escaped += "\\sim{}";
        break;
      case ' ':
        escaped += "\\ ";
        break;
      default:
        escaped += c;
    }
  }
  return "\\mathrm{" + escaped + "}";
}

// names is held by reference, so the vector must outlive the Printer. Printers are cheap and
// created per use.
class Printer {
 public:
  // names: the input names as the syntax writes them (symbols for sympy and the code syntaxes).
  Printer(Syntax syntax, const std::vector<std::string>& names, bool complex)
      : syntax_(syntax), names_(names), complex_(complex) {}

  // Each node maps to one Text. A power with a negative constant exponent goes through product as
  // a one-factor product, so x^-2 prints as 1/x^2.
  Text print(const Expr& e) const {
    switch (e.fn) {
      case Fn::Constant:
        return number(e.value);
      case Fn::Variable:
        return {variable(e.variable), kAtom};
      case Fn::Add:
        return sum(e);
      case Fn::Mul:
        return product(e);
      case Fn::Pow:
        if (isNegativeConstant(e.args[1])) return product(Expr::call(Fn::Mul, {e}));
        return power(e);
      default:
        return function(e);
    }
  }

  // Parentheses only when the child binds weaker: a sum (kSum) inside a product (kProduct) gets
  // them, a power does not.
  std::string wrap(const Expr& e, int needed) const {
    const Text t = print(e);
    return t.precedence < needed ? open() + t.text + close() : t.text;
  }

 private:
  bool code() const {
    return syntax_ == Syntax::Python || syntax_ == Syntax::Cpp || syntax_ == Syntax::R;
  }
  std::string open() const { return syntax_ == Syntax::Latex ? "\\left(" : "("; }
  std::string close() const { return syntax_ == Syntax::Latex ? "\\right)" : ")"; }

  // ---- leaves ----

  Text number(double v) const {
    // Each syntax's own spelling of NaN, so the code forms compile and evaluate to NaN.
    if (std::isnan(v)) {
      switch (syntax_) {
        case Syntax::Sympy:
          return {"nan", kAtom};
        case Syntax::Latex:
          return {"\\mathrm{NaN}", kAtom};
        case Syntax::Python:
          return {"np.nan", kAtom};
        case Syntax::Cpp:
          return {"NAN", kAtom};
        case Syntax::R:
          return {"NaN", kAtom};
        case Syntax::Plain:
          return {"nan", kAtom};
      }
    }
    // A negative infinity starts with a minus sign, so it gets kUnary and is parenthesised where a
    // negative number would be.
    if (std::isinf(v)) {
      std::string inf = "inf";
      switch (syntax_) {
        case Syntax::Sympy:
          inf = "oo";
          break;
        case Syntax::Latex:
          inf = "\\infty";
          break;
        case Syntax::Python:
          inf = "np.inf";
          break;
        case Syntax::Cpp:
          inf = "INFINITY";
          break;
        case Syntax::R:
          inf = "Inf";
          break;
        case Syntax::Plain:
          break;
      }
      return {v < 0 ? "-" + inf : inf, v < 0 ? kUnary : kAtom};
    }
    // Whole numbers in exponent form, such as 6.8e+02 for 680, are printed in fixed form in the
    // readable syntaxes only; the code syntaxes keep the exponent form.
    std::string digits = doubleDigits(v);
    // Readable forms write a large whole number out (680, not 6.8e+02); the value is the same.
    if ((syntax_ == Syntax::Plain || syntax_ == Syntax::Latex) && std::fabs(v) >= 1 &&
        std::fabs(v) < 1e15 && digits.find('e') != std::string::npos && v == std::trunc(v)) {
      char fixed[32];
      std::snprintf(fixed, sizeof fixed, "%.0f", v);
      digits = fixed;
    }
    // Any negative number, -0.0 included, binds as unary so it is parenthesised after the first
    // factor, as in x*(-2).
    int precedence = std::signbit(v) ? kUnary : kAtom;
    // 1.5e-07 becomes 1.5 \cdot 10^{-7}; stoi drops the plus sign and leading zeros, so e+02 gives
    // 2. Capping at kProduct makes it parenthesised as a power's base.
    if (syntax_ == Syntax::Latex) {
      const std::size_t e = digits.find('e');
      if (e != std::string::npos) {
        digits = digits.substr(0, e) + " \\cdot 10^{" +
                 std::to_string(std::stoi(digits.substr(e + 1))) + "}";
        precedence = std::min(precedence, static_cast<int>(kProduct));
      }
    }
    // A double literal in C++, so that 3/2 is not integer division.
    if (syntax_ == Syntax::Cpp && digits.find_first_of(".e") == std::string::npos) digits += ".0";
    return {digits, precedence};
  }

  std::string variable(std::int32_t index) const {
    // An index outside names prints as "x" followed by the index. ordered() relies on this with an
    // empty name list to get position keys.
    const std::string name = index >= 0 && static_cast<std::size_t>(index) < names_.size()
                                 ? names_[static_cast<std::size_t>(index)]
                                 : "x" + std::to_string(index);
    if (syntax_ == Syntax::Latex) return latexName(name);
    if (syntax_ != Syntax::Plain) return name;
    // A plain name made of identifier characters and dots prints as it is; any other is put in
    // backquotes, with inner backquotes turned into apostrophes, e.g. my rate becomes `my rate`.
    bool plain = !name.empty() && (isIdentifierStart(name.front()) || name.front() == '_');
    for (char c : name) plain = plain && (isIdentifierChar(c) || c == '.');
    if (plain) return name;
    std::string quoted = name;
    std::replace(quoted.begin(), quoted.end(), '`', '\'');
    return "`" + quoted + "`";
  }

  // ---- sums ----

  // A term's magnitude and whether it is subtracted.
  std::pair<Text, bool> signedTerm(const Expr& term) const {
    // A finite negative constant prints as its magnitude and is marked subtracted; -inf is
    // excluded and prints itself. In a product, the first negative constant is flipped: -2*x
    // becomes the subtracted term 2*x, and -1*x becomes 1*x, whose unit factor product() drops.
    if (isNegativeConstant(term) && !std::isinf(term.value)) return {number(-term.value), true};
    if (term.fn == Fn::Mul) {
      for (std::size_t i = 0; i < term.args.size(); ++i) {
        if (!isNegativeConstant(term.args[i])) continue;
        Expr flipped = term;
        flipped.args[i].value = -flipped.args[i].value;
        return {product(flipped), true};
      }
    }
    return {print(term), false};
  }

  // Operands of a sum or a product in a fixed order, so that a text does not depend on the order
  // the algebra happened to produce them in: numbers last in a sum and first in a product, the
  // rest by their plain text (inputs by position).
  std::vector<const Expr*> ordered(const Expr& e, bool numbersFirst) const {
    // Sort keys come from a Plain printer with an empty name list, so inputs key as x<index>
    // whatever the output syntax. The leading "0" or "1" puts numbers first in products and last
    // in sums. stable_sort keeps the tree's order for equal keys, and the static vector outlives
    // the reference the key printer holds.
    std::vector<const Expr*> out;
    if (e.args.size() < 2) {  // nothing to order (and a lone 1/x would print itself for its key)
      for (const Expr& a : e.args) out.push_back(&a);
      return out;
    }
    static const std::vector<std::string> byPosition;
    const Printer keys(Syntax::Plain, byPosition, complex_);
    std::vector<std::pair<std::string, const Expr*>> keyed;
    for (const Expr& a : e.args)
      keyed.emplace_back(
          (isConstant(a) == numbersFirst ? "0" : "1") + keys.signedTerm(a).first.text, &a);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
  }

  // An empty sum is 0. With inputs x and y at positions 0 and 1, the terms {3, x, -2*y} key as
  // "13", "0x0" and "02*x1", so they print as -2*y + x + 3.
  Text sum(const Expr& e) const {
    if (e.args.empty()) return number(0.0);
    const std::vector<const Expr*> terms = ordered(e, false);
    std::string text;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      auto [term, negative] = signedTerm(*terms[i]);
      // A sum inside a sum keeps its parentheses (it was one term).
      const std::string body = term.precedence <= kSum ? open() + term.text + close() : term.text;
      if (i == 0)
        text = negative ? "-" + body : body;
      else
        text += (negative ? " - " : " + ") + body;
    }
    return {text, kSum};
  }

  // ---- products and quotients ----

  Text product(const Expr& e) const {
    // Splits factors into numerator and denominator: y^-1 contributes y below the line and y^-2
    // contributes y^2. A -1 factor toggles the sign and a 1 factor is dropped, but only when there
    // are other factors, so a lone -1 or 1 still prints. E.g. {-1, x, y^-1} gives -x/y.
    std::vector<const Expr*> numerator;
    std::vector<Expr> denominator;
    bool negative = false;
    for (const Expr* factor : ordered(e, true)) {
      const Expr& f = *factor;
      if (f.fn == Fn::Pow && isNegativeConstant(f.args[1])) {
        if (f.args[1].value == -1.0)
          denominator.push_back(f.args[0]);
        else
          denominator.push_back(Expr::call(Fn::Pow, {f.args[0], Expr::constant(-f.args[1].value)}));
      } else if (isConstant(f) && f.value == -1.0 && e.args.size() > 1) {
        negative = !negative;
      } else if (isConstant(f) && f.value == 1.0 && e.args.size() > 1) {
        continue;  // a unit coefficient left by a flipped sign
      } else {
        numerator.push_back(&f);
      }
    }
    const std::string times = syntax_ == Syntax::Latex ? " \\cdot " : "*";
    std::string top;
    for (std::size_t i = 0; i < numerator.size(); ++i) {
      // A negative number after the first factor needs parentheses: x*(-2).
      const int needed = i == 0 ? kProduct : kPower;
      top += (i ? times : "") + wrap(*numerator[i], needed);
    }
    // An empty numerator, as in 1/x, prints 1; C++ gets 1.0 so the division stays floating-point.
    if (numerator.empty()) top = syntax_ == Syntax::Cpp ? "1.0" : "1";
    std::string text = top;
    int precedence = kProduct;
    // A single factor with no denominator is just that factor, so it keeps its own precedence
    // rather than kProduct.
    if (numerator.size() == 1 && denominator.empty()) {
      const Text only = print(*numerator[0]);
      text = only.text;
      precedence = only.precedence;
    }
    if (!denominator.empty()) {
      // Several denominator factors become one product, printed below a single fraction line.
      Expr bottom = denominator.front();
      if (denominator.size() > 1) {
        bottom = Expr::call(Fn::Mul, {});
        bottom.args = denominator;
      }
      if (syntax_ == Syntax::Latex) {
        text = "\\frac{" + top + "}{" + print(bottom).text + "}";
        precedence = kAtom;
      } else {
        // a/b*c would read as (a/b)*c: a product below the line keeps its parentheses.
        text = (numerator.size() == 1 ? wrap(*numerator[0], kProduct) : top) + "/" +
               wrap(bottom, kPower);
        precedence = kProduct;
      }
    }
    // The minus sign goes outside; only a sum needs parentheses, as in -(a + b).
    if (negative) return {"-" + (precedence <= kSum ? open() + text + close() : text), kUnary};
    return {text, precedence};
  }

  // ---- powers ----

  Text power(const Expr& e) const {
    // The exponent 0.5 prints as a square root in every syntax. C++ uses std::pow for real models
    // and the generated tv_pow for complex ones.
    const Expr& base = e.args[0];
    const Expr& exponent = e.args[1];
    if (isConstant(exponent) && exponent.value == 0.5) {
      switch (syntax_) {
        case Syntax::Latex:
          return {"\\sqrt{" + print(base).text + "}", kAtom};
        case Syntax::Python:
          return {"np.sqrt(" + print(base).text + ")", kAtom};
        case Syntax::Cpp:
          return {"std::sqrt(" + print(base).text + ")", kAtom};
        default:
          return {"sqrt(" + print(base).text + ")", kAtom};
      }
    }
    switch (syntax_) {
      case Syntax::Latex:
        // The base is braced and wrapped at kAtom, so any compound base gets parentheses.
        return {"{" + wrap(base, kAtom) + "}^{" + print(exponent).text + "}", kPower};
      case Syntax::Cpp:
        return {std::string(complex_ ? "tv_pow(" : "std::pow(") + print(base).text + ", " +
                    print(exponent).text + ")",
                kAtom};
      case Syntax::Python:
        // A number as base stays a numpy number: (-2.0)**0.5 is nan, not a Python complex.
        if (isConstant(base))
          return {"np.float64(" + print(base).text + ")**" + wrap(exponent, kAtom), kPower};
        return {wrap(base, kAtom) + "**" + wrap(exponent, kAtom), kPower};
      case Syntax::Sympy:
        return {wrap(base, kAtom) + "**" + wrap(exponent, kAtom), kPower};
      default:
        return {wrap(base, kAtom) + "^" + wrap(exponent, kAtom), kPower};
    }
  }

  // ---- functions ----

  std::string args(const Expr& e) const {
    // Arguments print without wrapping because commas delimit them.
    std::string text;
    for (std::size_t i = 0; i < e.args.size(); ++i) text += (i ? ", " : "") + print(e.args[i]).text;
    return text;
  }
  std::string arg(const Expr& e, std::size_t i) const { return print(e.args[i]).text; }
  // Operand of a comparison: the real part in a complex model.
  std::string compared(const Expr& e, std::size_t i) const {
    if (complex_ && syntax_ == Syntax::Sympy) return "re(" + arg(e, i) + ")";
    return wrap(e.args[i], kSum + 1);
  }
  // Only the sympy forms use this; the generated helpers take real parts themselves.
  std::string realPart(const Expr& e, std::size_t i) const {
    return complex_ ? "re(" + arg(e, i) + ")" : arg(e, i);
  }

  // LaTeX gets \left( and \right) so the parentheses scale with their contents.
  Text call(const std::string& name, const Expr& e) const {
    if (syntax_ == Syntax::Latex) return {name + "\\left(" + args(e) + "\\right)", kAtom};
    return {name + "(" + args(e) + ")", kAtom};
  }

  // The three code syntaxes share codeFunction, which differs per language only in names.
  Text function(const Expr& e) const {
    switch (syntax_) {
      case Syntax::Plain:
        return plainFunction(e);
      case Syntax::Sympy:
        return sympyFunction(e);
      case Syntax::Latex:
        return latexFunction(e);
      default:
        return codeFunction(e);
    }
  }

  // Plain and LaTeX write equality as "="; "?" marks a function that is not a relation.
  static const char* relation(Fn fn, Syntax syntax) {
    switch (fn) {
      case Fn::Less:
        return "<";
      case Fn::LessEqual:
        return syntax == Syntax::Latex ? "\\le" : "<=";
      case Fn::Greater:
        return ">";
      case Fn::GreaterEqual:
        return syntax == Syntax::Latex ? "\\ge" : ">=";
      case Fn::NotEqual:
        return syntax == Syntax::Latex ? "\\ne" : "!=";
      case Fn::Equal:
        return syntax == Syntax::Sympy ? "==" : "=";
      default:
        return "?";
    }
  }

  // Truth values in Iverson brackets: [x < y] reads as 1 when the relation holds and 0 otherwise.
  Text plainFunction(const Expr& e) const {
    switch (e.fn) {
      case Fn::Less:
      case Fn::LessEqual:
      case Fn::Greater:
      case Fn::GreaterEqual:
      case Fn::NotEqual:
      case Fn::Equal:
        return {
            "[" + compared(e, 0) + " " + relation(e.fn, Syntax::Plain) + " " + compared(e, 1) + "]",
            kAtom};
      case Fn::Not:
        return {"[" + compared(e, 0) + " = 0]", kAtom};
      case Fn::And:
        return {"[" + compared(e, 0) + " > 0 and " + compared(e, 1) + " > 0]", kAtom};
      case Fn::Or:
        return {"[" + compared(e, 0) + " > 0 or " + compared(e, 1) + " > 0]", kAtom};
      case Fn::Xor:
        return {"[" + compared(e, 0) + " > 0 xor " + compared(e, 1) + " > 0]", kAtom};
      case Fn::IfLessEqual:
        return {"if(" + arg(e, 0) + " <= " + arg(e, 1) + ", " + arg(e, 2) + ", " + arg(e, 3) + ")",
                kAtom};
      case Fn::ImaginaryUnit:
        return {"i", kAtom};
      case Fn::Conjugate:
        return call("conj", e);
      default:
        return call(std::string(fnName(e.fn)), e);
    }
  }

  // Heaviside(x, 1) is 1 at zero, as the step (a >= 0) is. Round traces as sign(a)*floor(Abs(a) +
  // 1/2): -2.5 gives -1*floor(3), which is -3.
  Text sympyFunction(const Expr& e) const {
    const auto piecewise = [](const std::string& condition) {
      return Text{"Piecewise((1, " + condition + "), (0, True))", kAtom};
    };
    switch (e.fn) {
      case Fn::Abs:
        return call("Abs", e);
      case Fn::Step:
        return {"Heaviside(" + realPart(e, 0) + ", 1)", kAtom};
      case Fn::Not:
        return piecewise("Eq(" + arg(e, 0) + ", 0)");
      case Fn::Less:
      case Fn::LessEqual:
      case Fn::Greater:
      case Fn::GreaterEqual:
        return piecewise(compared(e, 0) + " " + relation(e.fn, Syntax::Sympy) + " " +
                         compared(e, 1));
      case Fn::NotEqual:
        return piecewise("Ne(" + args(e) + ")");
      case Fn::Equal:
        return piecewise("Eq(" + args(e) + ")");
      case Fn::And:
        return piecewise("(" + compared(e, 0) + " > 0) & (" + compared(e, 1) + " > 0)");
      case Fn::Or:
        return piecewise("(" + compared(e, 0) + " > 0) | (" + compared(e, 1) + " > 0)");
      case Fn::Xor:
        return piecewise("Xor(" + compared(e, 0) + " > 0, " + compared(e, 1) + " > 0)");
      case Fn::Floor:
        return {"floor(" + realPart(e, 0) + ")", kAtom};
      case Fn::Ceil:
        return {"ceiling(" + realPart(e, 0) + ")", kAtom};
      case Fn::Round: {
        // Halves away from zero, as the C library rounds.
        const std::string a = realPart(e, 0);
        return {"sign(" + a + ")*floor(Abs(" + a + ") + 1/2)", kProduct};
      }
      case Fn::Min:
        return complex_ ? complexChoice(e, "<") : call("Min", e);
      case Fn::Max:
        return complex_ ? complexChoice(e, ">") : call("Max", e);
      case Fn::Remainder: {
        // a - b*n, n = a/b rounded to the nearest integer, ties to even.
        const std::string a = "(" + realPart(e, 0) + ")";
        const std::string b = "(" + realPart(e, 1) + ")";
        const std::string q = a + "/" + b;
        return {a + " - " + b + "*(floor(" + q + " + 1/2) - Piecewise((1, Eq(Mod(" + q +
                    ", 2), 1/2)), (0, True)))",
                kSum};
      }
      case Fn::IfLessEqual:
        return {"Piecewise((" + arg(e, 2) + ", " + compared(e, 0) + " <= " + compared(e, 1) +
                    "), (" + arg(e, 3) + ", True))",
                kAtom};
      case Fn::Atan2:
        if (complex_) return {"atan2(re(" + arg(e, 0) + "), re(" + arg(e, 1) + "))", kAtom};
        return call("atan2", e);
      case Fn::ImaginaryUnit:
        return {"I", kAtom};
      case Fn::Real:
        return call("re", e);
      case Fn::Conjugate:
        return call("conjugate", e);
      default:
        return call(std::string(fnName(e.fn)), e);
    }
  }

  // The complex Min and Max: the operand with the smaller (larger) real part.
  Text complexChoice(const Expr& e, const char* op) const {
    // Ties go to the second operand, because Piecewise falls through to True when the strict
    // comparison fails.
    return {"Piecewise((" + arg(e, 0) + ", re(" + arg(e, 0) + ") " + op + " re(" + arg(e, 1) +
                ")), (" + arg(e, 1) + ", True))",
            kAtom};
  }

  // Known functions use LaTeX's own operators; any other is set upright through \operatorname with
  // fnName's text.
  Text latexFunction(const Expr& e) const {
    const auto named = [&](const std::string& name) { return call(name, e); };
    // An Iverson bracket, as in the plain form, scaled with \left and \right.
    const auto iverson = [](const std::string& inside) {
      return Text{"\\left[" + inside + "\\right]", kAtom};
    };
    switch (e.fn) {
      case Fn::Exp:
        return named("\\exp");
      case Fn::Log:
        return named("\\log");
      case Fn::Sin:
        return named("\\sin");
      case Fn::Cos:
        return named("\\cos");
      case Fn::Tan:
        return named("\\tan");
      case Fn::Sinh:
        return named("\\sinh");
      case Fn::Cosh:
        return named("\\cosh");
      case Fn::Tanh:
        return named("\\tanh");
      case Fn::Asin:
        return named("\\arcsin");
      case Fn::Acos:
        return named("\\arccos");
      case Fn::Atan:
        return named("\\arctan");
      case Fn::Asinh:
        return named("\\operatorname{arsinh}");
      case Fn::Acosh:
        return named("\\operatorname{arcosh}");
      case Fn::Atanh:
        return named("\\operatorname{artanh}");
      case Fn::Abs:
        return {"\\left|" + arg(e, 0) + "\\right|", kAtom};
      case Fn::Floor:
        return {"\\left\\lfloor " + arg(e, 0) + "\\right\\rfloor", kAtom};
      case Fn::Ceil:
        return {"\\left\\lceil " + arg(e, 0) + "\\right\\rceil", kAtom};
      case Fn::Min:
        return named("\\min");
      case Fn::Max:
        return named("\\max");
      case Fn::Less:
      case Fn::LessEqual:
      case Fn::Greater:
      case Fn::GreaterEqual:
      case Fn::NotEqual:
      case Fn::Equal:
        return iverson(arg(e, 0) + " " + relation(e.fn, Syntax::Latex) + " " + arg(e, 1));
      case Fn::Not:
        return iverson(arg(e, 0) + " = 0");
      case Fn::And:
        return iverson(arg(e, 0) + " > 0 \\land " + arg(e, 1) + " > 0");
      case Fn::Or:
        return iverson(arg(e, 0) + " > 0 \\lor " + arg(e, 1) + " > 0");
      case Fn::Xor:
        return iverson(arg(e, 0) + " > 0 \\oplus " + arg(e, 1) + " > 0");
      case Fn::IfLessEqual:
        return {"\\begin{cases} " + arg(e, 2) + " & \\text{if } " + arg(e, 0) + " \\le " +
                    arg(e, 1) + " \\\\ " + arg(e, 3) + " & \\text{otherwise} \\end{cases}",
                kAtom};
      case Fn::ImaginaryUnit:
        return {"i", kAtom};
      case Fn::Real:
        return named("\\operatorname{Re}");
      case Fn::Conjugate:
        return {"\\overline{" + arg(e, 0) + "}", kAtom};
      default:
        return named("\\operatorname{" + std::string(fnName(e.fn)) + "}");
    }
  }

  // The runnable models: the language's own functions, the engine's non-smooth functions as the
  // helpers each model defines (tv_step, ..., _step in Python).
  Text codeFunction(const Expr& e) const {
    // Non-smooth functions call the generated helpers, "_" plus fnName in Python and "tv_" plus
    // fnName in C++ and R, so these names must match the helpers the model-file writers define.
    const bool python = syntax_ == Syntax::Python, cpp = syntax_ == Syntax::Cpp;
    if (isNonSmooth(e.fn)) return call((python ? "_" : "tv_") + std::string(fnName(e.fn)), e);
    switch (e.fn) {
      case Fn::ImaginaryUnit:
        return {python ? "1j" : cpp ? "tv_i" : "1i", kAtom};
      case Fn::Real:
        return call(python ? "np.real" : cpp ? "tv_real" : "Re", e);
      case Fn::Conjugate:
        return call(python ? "np.conj" : cpp ? "std::conj" : "Conj", e);
      case Fn::Abs:
        // In complex C++, std::abs gives the modulus of a complex value; std::fabs serves doubles.
        return call(python ? "np.abs" : cpp ? (complex_ ? "std::abs" : "std::fabs") : "abs", e);
      case Fn::Atan2:
        if (complex_) {
          // Complex atan2 takes the real parts of both arguments and returns a real angle.
          const char* re = python ? "np.real(" : cpp ? "std::real(" : "Re(";
          return {std::string(python ? "np.arctan2("
                              : cpp  ? "std::atan2("
                                     : "atan2(") +
                      re + arg(e, 0) + "), " + re + arg(e, 1) + "))",
                  kAtom};
        }
        return call(python ? "np.arctan2" : cpp ? "std::atan2" : "atan2", e);
      default:
        break;
    }
    std::string name(fnName(e.fn));
    if (python) {
      // numpy spells the inverse functions arcsin and so on, so "asin" becomes "arcsin" and
      // "atanh" becomes "arctanh".
      if (name == "asin" || name == "acos" || name == "atan" || name == "asinh" ||
          name == "acosh" || name == "atanh")
        name = "arc" + name.substr(1);
      return call("np." + name, e);
    }
    // C++ gets the std:: form of the name; R calls the bare name.
    return call(cpp ? "std::" + name : name, e);
  }

  Syntax syntax_;
  // A reference to the caller's vector, not a copy; see the constructor.
  const std::vector<std::string>& names_;
  bool complex_;
};

}  // namespace tessavar::model::detail
