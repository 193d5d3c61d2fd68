// Sections: what the files say; the non-smooth helpers per language; Python; C++; R.
#include "model/formula_code.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "model/code_literals.h"
#include "model/formula_printer.h"
#include "model/formula_text.h"
#include "project/metric.h"

namespace tessavar::model {

namespace {

using detail::Printer;
using detail::Syntax;

// ---------------------------------------------------------------------------------------------
// What the files say

std::string figure(double v) {
  // A NaN metric prints as "-"; any other value gets six significant digits from %g, e.g.
  // 0.123456789 gives "0.123457" and 1234567 gives "1.23457e+06". The 32-byte buffer holds any
  // %.6g output of a double.
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Everything the three writers need for one prefix, built once by factsOf. report and model are
// references, so the ModelReport must outlive the Facts; symbols and formulaSymbols are indexed by
// input position, the same index an Expr variable carries.
struct Facts {
  const ModelReport& report;
  const PrefixModel& model;
  std::vector<std::string> symbols;         // the inputs' identifiers in the code
  std::vector<std::string> formulaSymbols;  // and in formula.txt
  std::vector<std::string> targets;
  // A std::set, so each input is read once and in ascending input order; the writers take the
  // first one's length as the row count.
  std::set<std::int32_t> used;  // inputs the formulas read
  // True when this prefix is the one the report marks as chosen; it only changes the wording of
  // describe's first line.
  bool chosen;
};

// Depth-first walk over the whole tree. An input that appears several times, or in several
// targets, is inserted once.
void collectInputs(const Expr& e, std::set<std::int32_t>& used) {
  if (e.fn == Fn::Variable) used.insert(e.variable);
  for (const Expr& a : e.args) collectInputs(a, used);
}

// prefix must be a valid index into report.prefixes; it is used unchecked. It is compared with
// report.chosen as an int32, the type that field is compared in.
Facts factsOf(const ModelReport& report, std::size_t prefix) {
  const PrefixModel& model = report.prefixes[prefix];
  Facts f{report,
          model,
          codeSymbols(report.inputNames),
          formulaSymbols(report.inputNames),
          report.targetNames,
          {},
          static_cast<std::int32_t>(prefix) == report.chosen};
  // Pads the target names up to the number of scores. For example, one name and three scores gives
  // targets {name, "target1", "target2"}, so later code may index targets by score number.
  for (std::size_t t = f.targets.size(); t < model.scores.size(); ++t)
    f.targets.push_back("target" + std::to_string(t));
  // The union over every target's score, so each generated function reads any input that at least
  // one target needs.
  for (const Expr& s : model.scores) collectInputs(s, f.used);
  return f;
}

// The lines shared by all three file headers; an empty string is a blank line, which commented()
// turns into a bare comment mark.
std::vector<std::string> describe(const Facts& f) {
  const PrefixModel& m = f.model;
  const std::size_t stages = f.report.prefixes.size();
  std::vector<std::string> lines;
  // E.g. chosen prefix, 12 of 40 stages, simplified, 57 nodes: "Model chosen by Tessavar: the
  // first 12 of 40 boosting stages, simplified; 57 nodes."
  lines.push_back(std::string(f.chosen ? "Model chosen by Tessavar" : "Model by Tessavar") +
                  ": the first " + std::to_string(m.stages) + " of " + std::to_string(stages) +
                  " boosting stages" + (m.simplified ? ", simplified" : "") +
                  (m.refined ? ", constants refined" : "") + "; " + std::to_string(m.size) +
                  " nodes.");
  lines.push_back("");
  // Writes one formula line per score with the input names as they are, not the code symbols.
  // f.targets[t] is in range because factsOf padded the names to at least the score count.
  for (std::size_t t = 0; t < m.scores.size(); ++t)
    lines.push_back("  " + f.targets[t] + " = " +
                    plainFormula(predictionFormula(f.report, m, t), f.report.inputNames));
  lines.push_back("");
  // Regression runs report R^2 and the run's error metric; the logistic and softmax links report
  // accuracy and AUC instead. Any NaN figure shows as "-".
  if (f.report.link == Link::Identity) {
    lines.push_back("R^2: training " + figure(m.r2Training) + ", held-out " + figure(m.r2Holdout) +
                    "; error (" + std::string(metricName(f.report.metric)) + "): training " +
                    figure(m.trainingError) + ", held-out " + figure(m.holdoutError) + ".");
  } else {
    lines.push_back("Accuracy: training " + figure(m.accuracyTraining) + ", held-out " +
                    figure(m.accuracyHoldout) + "; AUC: training " + figure(m.aucTraining) +
                    ", held-out " + figure(m.aucHoldout) + ".");
  }
  // These two lines describe the helper definitions below, which every language's form follows.
  lines.push_back("Double precision. The engine's step, comparisons, floor, round, min, max,");
  lines.push_back("remainder and conditional give NaN where an argument is not finite.");
  if (f.report.link == Link::Logistic)
    lines.push_back(
        "Predictions are probabilities: 1 / (1 + exp(-score)), the score clamped to [-60, 60].");
  else if (f.report.link == Link::Softmax)
    lines.push_back("Predictions are exp(score), the score clamped to [-60, 60].");
  // The same test, normalize and more than one score, guards the division in every writer, so the
  // header matches what the code does.
  if (f.report.normalize && m.scores.size() > 1)
    lines.push_back("Each row's predictions are divided by their sum over the targets.");
  if (f.report.useComplex)
    lines.push_back("Complex model: computed on complex numbers; a prediction is the real part.");
  lines.push_back("Inputs: " + quotedList(f.report.inputNames));
  lines.push_back("Targets: " + quotedList(f.targets));
  return lines;
}

// Puts comment before each line. A blank line gets the comment with its trailing spaces stripped,
// so "// " gives "//" and "# " gives "#", with no trailing whitespace. With "" (the Python
// docstring) a blank line stays empty.
std::string commented(const std::vector<std::string>& lines, const std::string& comment) {
  std::string bare = comment;
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  std::string text;
  for (const auto& line : lines) text += (line.empty() ? bare : comment + line) + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// The non-smooth helpers

// The finite check and the 0/1 truth both forms build on.
constexpr const char* kPythonChecks = R"(

def _ok(*values):
    ok = np.isfinite(values[0])
    for v in values[1:]:
        ok = ok & np.isfinite(v)
    return ok


def _truth(ok, condition):
    return np.where(ok, np.where(condition, 1.0, 0.0), np.nan)
)";

// Vectorised numpy forms of the engine's non-smooth functions. Each one is NaN wherever any
// argument is not finite. Comparisons yield 1.0 or 0.0. _round is written out because numpy rounds
// halves to even: 2.5 gives trunc 2, remainder 0.5, so 3; -2.5 gives -3. _remainder feeds 0 and 1
// to math.remainder where a row is not usable, because math.remainder raises on a zero divisor;
// that row's NaN is restored afterwards.
constexpr const char* kPythonReal = R"(

def _step(a): return _truth(_ok(a), a >= 0)
def _not(a): return _truth(_ok(a), a == 0)
def _less(a, b): return _truth(_ok(a, b), a < b)
def _less_equal(a, b): return _truth(_ok(a, b), a <= b)
def _greater(a, b): return _truth(_ok(a, b), a > b)
def _greater_equal(a, b): return _truth(_ok(a, b), a >= b)
def _not_equal(a, b): return _truth(_ok(a, b), a != b)
def _equal(a, b): return _truth(_ok(a, b), a == b)
def _and(a, b): return _truth(_ok(a, b), (a > 0) & (b > 0))
def _or(a, b): return _truth(_ok(a, b), (a > 0) | (b > 0))
def _xor(a, b): return _truth(_ok(a, b), (a > 0) != (b > 0))
def _floor(a): return np.where(_ok(a), np.floor(a), np.nan)
def _ceil(a): return np.where(_ok(a), np.ceil(a), np.nan)


def _round(a):
    """Halves away from zero, as the C library rounds."""
    t = np.trunc(a)
    return np.where(_ok(a), np.where(np.abs(a - t) >= 0.5, t + np.copysign(1.0, a), t), np.nan)


def _min(a, b): return np.where(_ok(a, b), np.where(a < b, a, b), np.nan)
def _max(a, b): return np.where(_ok(a, b), np.where(a > b, a, b), np.nan)


def _remainder(a, b):
    """IEEE remainder: the quotient rounded to the nearest integer, ties to even."""
    ok = _ok(a, b) & (b != 0)
    r = np.frompyfunc(math.remainder, 2, 1)(np.where(ok, a, 0.0), np.where(ok, b, 1.0))
    return np.where(ok, np.asarray(r, dtype=np.float64), np.nan)


def _if_less_equal(a, b, c, d): return np.where(_ok(a, b, c, d), np.where(a <= b, c, d), np.nan)
)";

// The complex counterparts under the same names, so the printed formula calls them the same way in
// both modes. np.isfinite of a complex value needs both parts finite. _floor, _ceil, _round and
// _remainder return real values, while _min, _max and _if_less_equal return a whole complex
// operand.
constexpr const char* kPythonComplex = R"(

# Comparisons, floor, round, min and max look at real parts; equality at both parts.
_re = np.real
def _step(a): return _truth(_ok(a), _re(a) >= 0)
def _not(a): return _truth(_ok(a), a == 0)
def _less(a, b): return _truth(_ok(a, b), _re(a) < _re(b))
def _less_equal(a, b): return _truth(_ok(a, b), _re(a) <= _re(b))
def _greater(a, b): return _truth(_ok(a, b), _re(a) > _re(b))
def _greater_equal(a, b): return _truth(_ok(a, b), _re(a) >= _re(b))
def _not_equal(a, b): return _truth(_ok(a, b), a != b)
def _equal(a, b): return _truth(_ok(a, b), a == b)
def _and(a, b): return _truth(_ok(a, b), (_re(a) > 0) & (_re(b) > 0))
def _or(a, b): return _truth(_ok(a, b), (_re(a) > 0) | (_re(b) > 0))
def _xor(a, b): return _truth(_ok(a, b), (_re(a) > 0) != (_re(b) > 0))
def _floor(a): return np.where(_ok(a), np.floor(_re(a)), np.nan)
def _ceil(a): return np.where(_ok(a), np.ceil(_re(a)), np.nan)


def _round(a):
    x = _re(a)
    t = np.trunc(x)
    return np.where(_ok(a), np.where(np.abs(x - t) >= 0.5, t + np.copysign(1.0, x), t), np.nan)


def _min(a, b): return np.where(_ok(a, b), np.where(_re(a) < _re(b), a, b), np.nan)
def _max(a, b): return np.where(_ok(a, b), np.where(_re(a) > _re(b), a, b), np.nan)


def _remainder(a, b):
    x, y = _re(a), _re(b)
    ok = _ok(a, b) & (y != 0)
    r = np.frompyfunc(math.remainder, 2, 1)(np.where(ok, x, 0.0), np.where(ok, y, 1.0))
    return np.where(ok, np.asarray(r, dtype=np.float64), np.nan)


def _if_less_equal(a, b, c, d): return np.where(_ok(a, b, c, d), np.where(_re(a) <= _re(b), c, d), np.nan)
)";

// Scalar C++ forms for one row. std::round already rounds halves away from zero, so tv_round needs
// no special case. tv_score is the identity here so that every output line can be printed as
// tv_score(...) in both modes.
constexpr const char* kCppReal = R"(
static inline bool tv_ok(double a) { return std::isfinite(a); }
static inline double tv_truth(bool ok, bool c) { return ok ? (c ? 1.0 : 0.0) : NAN; }
static inline double tv_step(double a) { return tv_truth(tv_ok(a), a >= 0); }
static inline double tv_not(double a) { return tv_truth(tv_ok(a), a == 0); }
static inline double tv_less(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a < b); }
static inline double tv_less_equal(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a <= b); }
static inline double tv_greater(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a > b); }
static inline double tv_greater_equal(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a >= b); }
static inline double tv_not_equal(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a != b); }
static inline double tv_equal(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a == b); }
static inline double tv_and(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a > 0 && b > 0); }
static inline double tv_or(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), a > 0 || b > 0); }
static inline double tv_xor(double a, double b) { return tv_truth(tv_ok(a) && tv_ok(b), (a > 0) != (b > 0)); }
static inline double tv_floor(double a) { return tv_ok(a) ? std::floor(a) : NAN; }
static inline double tv_ceil(double a) { return tv_ok(a) ? std::ceil(a) : NAN; }
static inline double tv_round(double a) { return tv_ok(a) ? std::round(a) : NAN; }
static inline double tv_min(double a, double b) { return tv_ok(a) && tv_ok(b) ? (a < b ? a : b) : NAN; }
static inline double tv_max(double a, double b) { return tv_ok(a) && tv_ok(b) ? (a > b ? a : b) : NAN; }
static inline double tv_remainder(double a, double b) { return tv_ok(a) && tv_ok(b) ? std::remainder(a, b) : NAN; }
static inline double tv_if_less_equal(double a, double b, double c, double d) {
  return tv_ok(a) && tv_ok(b) && tv_ok(c) && tv_ok(d) ? (a <= b ? c : d) : NAN;
}
static inline double tv_score(double v) { return v; }
)";

// tv_c values count as finite only when both parts are. tv_pow traces like this: an exponent of
// 0.5 uses std::sqrt; whole real exponents up to 16 in magnitude multiply, so b=3 gives a*a*a,
// b=-2 gives 1/(a*a) and b=0 gives 1; any other exponent, such as 17 or 2.5, uses exp(b log a).
constexpr const char* kCppComplex = R"(
typedef std::complex<double> tv_c;
static const tv_c tv_i(0.0, 1.0);
static inline bool tv_ok(const tv_c& a) { return std::isfinite(a.real()) && std::isfinite(a.imag()); }
static inline tv_c tv_real(const tv_c& a) { return tv_c(a.real(), 0.0); }
static inline double tv_score(const tv_c& v) { return v.real(); }
// Comparisons, floor, round, min and max look at real parts; equality at both parts.
static inline tv_c tv_truth(bool ok, bool c) { return ok ? tv_c(c ? 1.0 : 0.0) : tv_c(NAN); }
static inline tv_c tv_step(const tv_c& a) { return tv_truth(tv_ok(a), a.real() >= 0); }
static inline tv_c tv_not(const tv_c& a) { return tv_truth(tv_ok(a), a == tv_c(0.0)); }
static inline tv_c tv_less(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() < b.real()); }
static inline tv_c tv_less_equal(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() <= b.real()); }
static inline tv_c tv_greater(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() > b.real()); }
static inline tv_c tv_greater_equal(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() >= b.real()); }
static inline tv_c tv_not_equal(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a != b); }
static inline tv_c tv_equal(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a == b); }
static inline tv_c tv_and(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() > 0 && b.real() > 0); }
static inline tv_c tv_or(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), a.real() > 0 || b.real() > 0); }
static inline tv_c tv_xor(const tv_c& a, const tv_c& b) { return tv_truth(tv_ok(a) && tv_ok(b), (a.real() > 0) != (b.real() > 0)); }
static inline tv_c tv_floor(const tv_c& a) { return tv_ok(a) ? tv_c(std::floor(a.real())) : tv_c(NAN); }
static inline tv_c tv_ceil(const tv_c& a) { return tv_ok(a) ? tv_c(std::ceil(a.real())) : tv_c(NAN); }
static inline tv_c tv_round(const tv_c& a) { return tv_ok(a) ? tv_c(std::round(a.real())) : tv_c(NAN); }
static inline tv_c tv_min(const tv_c& a, const tv_c& b) { return tv_ok(a) && tv_ok(b) ? (a.real() < b.real() ? a : b) : tv_c(NAN); }
static inline tv_c tv_max(const tv_c& a, const tv_c& b) { return tv_ok(a) && tv_ok(b) ? (a.real() > b.real() ? a : b) : tv_c(NAN); }
static inline tv_c tv_remainder(const tv_c& a, const tv_c& b) {
  return tv_ok(a) && tv_ok(b) ? tv_c(std::remainder(a.real(), b.real())) : tv_c(NAN);
}
static inline tv_c tv_if_less_equal(const tv_c& a, const tv_c& b, const tv_c& c, const tv_c& d) {
  return tv_ok(a) && tv_ok(b) && tv_ok(c) && tv_ok(d) ? (a.real() <= b.real() ? c : d) : tv_c(NAN);
}
// Powers: the square root's own branch, integer powers as products, otherwise exp(b log a).
static inline tv_c tv_pow(const tv_c& a, const tv_c& b) {
  if (b == tv_c(0.5, 0.0)) return std::sqrt(a);
  if (b.imag() == 0 && b.real() == std::round(b.real()) && std::fabs(b.real()) <= 16) {
    tv_c p = 1.0;
    for (int i = 0; i < static_cast<int>(std::fabs(b.real())); ++i) p *= a;
    return b.real() < 0 ? tv_c(1.0) / p : p;
  }
  return std::exp(b * std::log(a));
}
)";

// The R forms, vectorised with ifelse. ok starts at TRUE and ANDs is.finite over every argument.
// tv_round uses trunc and sign because R's round takes halves to even. tv_remainder relies on
// exactly that: 5 and 2 give 5/2 = 2.5, which rounds to 2, so the result is 1. tv_if_less_equal
// recycles all four arguments to the longest length, so a constant branch lines up with input
// columns.
constexpr const char* kRReal = R"(  ok <- function(...) {
    r <- TRUE
    for (v in list(...)) r <- r & is.finite(v)
    r
  }
  truth <- function(okay, condition) ifelse(okay, as.numeric(condition), NaN)
  tv_step <- function(a) truth(ok(a), a >= 0)
  tv_not <- function(a) truth(ok(a), a == 0)
  tv_less <- function(a, b) truth(ok(a, b), a < b)
  tv_less_equal <- function(a, b) truth(ok(a, b), a <= b)
  tv_greater <- function(a, b) truth(ok(a, b), a > b)
  tv_greater_equal <- function(a, b) truth(ok(a, b), a >= b)
  tv_not_equal <- function(a, b) truth(ok(a, b), a != b)
  tv_equal <- function(a, b) truth(ok(a, b), a == b)
  tv_and <- function(a, b) truth(ok(a, b), a > 0 & b > 0)
  tv_or <- function(a, b) truth(ok(a, b), a > 0 | b > 0)
  tv_xor <- function(a, b) truth(ok(a, b), (a > 0) != (b > 0))
  tv_floor <- function(a) ifelse(ok(a), floor(a), NaN)
  tv_ceil <- function(a) ifelse(ok(a), ceiling(a), NaN)
  tv_round <- function(a) {  # halves away from zero, as in C
    t <- trunc(a)
    ifelse(ok(a), ifelse(abs(a - t) >= 0.5, t + sign(a), t), NaN)
  }
  tv_min <- function(a, b) ifelse(ok(a, b), ifelse(a < b, a, b), NaN)
  tv_max <- function(a, b) ifelse(ok(a, b), ifelse(a > b, a, b), NaN)
  # IEEE remainder: the quotient rounded to the nearest integer, ties to even (R's round).
  tv_remainder <- function(a, b) ifelse(ok(a, b), a - b * round(a / b), NaN)
  tv_if_less_equal <- function(a, b, c, d) {
    n <- max(length(a), length(b), length(c), length(d))
    a <- rep_len(a, n); b <- rep_len(b, n); c <- rep_len(c, n); d <- rep_len(d, n)
    ifelse(ok(a, b, c, d), ifelse(a <= b, c, d), NaN)
  }
  score <- function(v) v
)";

// Same helpers on complex vectors; R's is.finite on a complex value needs both parts finite.
// as.numeric(condition) keeps truth values real, and score takes the real part of each target's
// value.
constexpr const char* kRComplex = R"(  ok <- function(...) {
    r <- TRUE
    for (v in list(...)) r <- r & is.finite(v)
    r
  }
  truth <- function(okay, condition) ifelse(okay, as.numeric(condition), NaN)
  # Comparisons, floor, round, min and max look at real parts; equality at both parts.
  tv_step <- function(a) truth(ok(a), Re(a) >= 0)
  tv_not <- function(a) truth(ok(a), a == 0)
  tv_less <- function(a, b) truth(ok(a, b), Re(a) < Re(b))
  tv_less_equal <- function(a, b) truth(ok(a, b), Re(a) <= Re(b))
  tv_greater <- function(a, b) truth(ok(a, b), Re(a) > Re(b))
  tv_greater_equal <- function(a, b) truth(ok(a, b), Re(a) >= Re(b))
  tv_not_equal <- function(a, b) truth(ok(a, b), a != b)
  tv_equal <- function(a, b) truth(ok(a, b), a == b)
  tv_and <- function(a, b) truth(ok(a, b), Re(a) > 0 & Re(b) > 0)
  tv_or <- function(a, b) truth(ok(a, b), Re(a) > 0 | Re(b) > 0)
  tv_xor <- function(a, b) truth(ok(a, b), (Re(a) > 0) != (Re(b) > 0))
  tv_floor <- function(a) ifelse(ok(a), floor(Re(a)), NaN)
  tv_ceil <- function(a) ifelse(ok(a), ceiling(Re(a)), NaN)
  tv_round <- function(a) {
    x <- Re(a)
    t <- trunc(x)
    ifelse(ok(a), ifelse(abs(x - t) >= 0.5, t + sign(x), t), NaN)
  }
  tv_min <- function(a, b) ifelse(ok(a, b), ifelse(Re(a) < Re(b), a, b), NaN)
  tv_max <- function(a, b) ifelse(ok(a, b), ifelse(Re(a) > Re(b), a, b), NaN)
  tv_remainder <- function(a, b) ifelse(ok(a, b), Re(a) - Re(b) * round(Re(a) / Re(b)), NaN)
  tv_if_less_equal <- function(a, b, c, d) {
    n <- max(length(a), length(b), length(c), length(d))
    a <- rep_len(a, n); b <- rep_len(b, n); c <- rep_len(c, n); d <- rep_len(d, n)
    ifelse(ok(a, b, c, d), ifelse(Re(a) <= Re(b), c, d), NaN)
  }
  score <- function(v) Re(v)
)";

// ---------------------------------------------------------------------------------------------
// Python

std::string pythonSource(const Facts& f) {
  // Builds model.py in this order: docstring, imports and name lists, helpers, the column reader,
  // then predict(), which reads the used inputs, evaluates every score, then applies the link and
  // normalisation.
  const ModelReport& report = f.report;
  const bool complex = report.useComplex;
  // No comment prefix: the description goes inside a triple-quoted docstring.
  std::string doc = commented(describe(f), "");
  // Doubles each backslash so Python keeps it literally. For "a\b": found at 1, "\" inserted gives
  // "a\\b", and p jumps to 3, past both, so the loop ends.
  for (std::size_t p = 0; (p = doc.find('\\', p)) != std::string::npos; p += 2) doc.insert(p, "\\");
  std::string s = "\"\"\"" + doc;
  s += "\npredict(data): data maps input names to columns of one length (a dict of arrays or a\n"
       "pandas DataFrame); only the inputs the formula reads are needed. Returns one prediction\n"
       "per row, or for several targets an array with one column per target (TARGETS order).\n"
       "SYMBOLS: the symbol of each input as formula.txt writes it.\n"
       "\"\"\"\n";
  s += "import math\n\nimport numpy as np\n\n";
  s += "INPUTS = [" + quotedList(report.inputNames) + "]\n";
  s += "SYMBOLS = [" + quotedList(f.formulaSymbols) + "]\n";
  s += "TARGETS = [" + quotedList(f.targets) + "]\n";
  // The finite check and truth helpers come first; both helper sets call them.
  s += kPythonChecks;
  s += complex ? kPythonComplex : kPythonReal;
  // A missing column raises the same KeyError whether data is a dict (KeyError) or another
  // indexable type (IndexError); "from None" drops the inner traceback.
  s += "\n\ndef _column(data, name):\n"
       "    try:\n"
       "        values = data[name]\n"
       "    except (KeyError, IndexError):\n"
       "        raise KeyError(\"missing input column: \" + name) from None\n";
  // reshape(-1) makes every column one-dimensional, so a scalar or an (n, 1) array acts as a plain
  // column.
  s += std::string("    return np.asarray(values, dtype=np.") +
       (complex ? "complex128" : "float64") + ").reshape(-1)\n";
  s += "\n\ndef predict(data):\n";
  const Printer printer(Syntax::Python, f.symbols, complex);
  std::string first;
  // Inputs are read in ascending input order; first keeps the first symbol read, whose length
  // becomes the row count n.
  for (std::int32_t i : f.used) {
    const std::string& symbol = f.symbols[static_cast<std::size_t>(i)];
    s += "    " + symbol + " = _column(data, " +
         quotedString(report.inputNames[static_cast<std::size_t>(i)]) + ")\n";
    if (first.empty()) first = symbol;
  }
  // A formula that reads no input still needs n. A DataFrame's len is its row count; for a dict,
  // the first value's length is used, or 0 when the dict is empty.
  s += first.empty() ? "    n = len(data) if not isinstance(data, dict) else "
                       "len(next(iter(data.values()), []))\n"
                     : "    n = len(" + first + ")\n";
  // NaN and inf are intended outcomes that match the engine, so numpy's warnings are silenced for
  // the whole evaluation.
  s += "    with np.errstate(all=\"ignore\"):\n";
  s += "        scores = [\n";
  for (const Expr& score : f.model.scores) s += "            " + printer.print(score).text + ",\n";
  s += "        ]\n";
  // broadcast_to gives a constant score n rows. copy() makes the result writable, since
  // broadcast_to returns a read-only view. In complex mode the real part is taken here.
  s += std::string("        out = [np.broadcast_to(np.asarray(") + (complex ? "np.real(v)" : "v") +
       ", dtype=np.float64), (n,)).copy() for v in scores]\n";
  // np.fmin and np.fmax return the other argument when one is NaN, so a NaN score clamps to 60,
  // giving probability 1 with the logistic link. The R writer maps NaN to 60 explicitly for the
  // same result.
  if (report.link != Link::Identity) {
    s += "        for t, v in enumerate(out):\n";
    s += "            v = np.fmax(-60.0, np.fmin(60.0, v))\n";
    if (report.link == Link::Logistic)
      s += "            out[t] = np.fmax(1e-30, np.fmin(1.0, 1.0 / (1.0 + np.exp(-v))))\n";
    else
      s += "            out[t] = np.exp(v)\n";
  }
  // Sums the target columns per row, then divides each column by that total.
  if (report.normalize && f.model.scores.size() > 1) {
    s += "        total = out[0]\n";
    s += "        for v in out[1:]:\n";
    s += "            total = total + v\n";
    s += "        out = [v / total for v in out]\n";
  }
  // One target gives a 1-D array; several give an n-by-target array with columns in score order.
  s += "    if len(out) == 1:\n        return out[0]\n    return np.stack(out, axis=1)\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// C++

std::string cppSource(const Facts& f) {
  const ModelReport& report = f.report;
  const bool complex = report.useComplex;
  // The same description as the Python docstring, written as // comments.
  std::string s = commented(describe(f), "// ");
  s += "//\n// tessavar_formula_predict(inputs, out): inputs holds one row's inputs in the order "
       "above\n"
       "// (all of them); out receives one prediction per target.\n";
  s += "#include <cmath>\n";
  if (complex) s += "#include <complex>\n";
  s += complex ? kCppComplex : kCppReal;
  s += "\nextern \"C\" void tessavar_formula_predict(const double* inputs, double* out) {\n";
  // Keeps compilers quiet when the formula reads no input.
  s += "  (void)inputs;\n";
  // Each used input becomes a const local taken from its input position, so callers must pass
  // every input, not only the used ones. Complex mode makes it tv_c(x, 0.0).
  for (std::int32_t i : f.used)
    s += std::string("  const ") + (complex ? "tv_c " : "double ") +
         f.symbols[static_cast<std::size_t>(i)] +
         (complex ? "(inputs[" + std::to_string(i) + "], 0.0)"
                  : " = inputs[" + std::to_string(i) + "]") +
         ";\n";
  // The printer writes input references with these symbols, which are the locals declared above.
  const Printer printer(Syntax::Cpp, f.symbols, complex);
  // tv_score is the identity for doubles and the real part for tv_c, so out always receives
  // doubles.
  for (std::size_t t = 0; t < f.model.scores.size(); ++t)
    s += "  out[" + std::to_string(t) + "] = tv_score(" + printer.print(f.model.scores[t]).text +
         ");\n";
  const std::string count = std::to_string(f.model.scores.size());
  // std::fmin and std::fmax return the non-NaN argument, so a NaN score becomes 60 here as in the
  // Python model.
  if (report.link != Link::Identity) {
    s += "  for (int t = 0; t < " + count + "; ++t) {\n";
    s += "    const double v = std::fmax(-60.0, std::fmin(60.0, out[t]));\n";
    if (report.link == Link::Logistic)
      s += "    out[t] = std::fmax(1e-30, std::fmin(1.0, 1.0 / (1.0 + std::exp(-v))));\n";
    else
      s += "    out[t] = std::exp(v);\n";
    s += "  }\n";
  }
  // Sums the targets of the single row, then divides each one by that total.
  if (report.normalize && f.model.scores.size() > 1) {
    s += "  double total = 0.0;\n";
    s += "  for (int t = 0; t < " + count + "; ++t) total += out[t];\n";
    s += "  for (int t = 0; t < " + count + "; ++t) out[t] /= total;\n";
  }
  s += "}\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// R

std::string rSource(const Facts& f) {
  const ModelReport& report = f.report;
  const bool complex = report.useComplex;
  // Description lines as R comments, then a note on how to call the function.
  std::string s = commented(describe(f), "# ");
  s +=
      "#\n# tessavar_formula(data): data is a data frame or a list of input columns by name; only\n"
      "# the inputs the formula reads are needed. Returns a vector, or for several targets a\n"
      "# matrix with one column per target.\n\n";
  // local() keeps the helper functions private to the returned closure; the value of the block is
  // the function(data) below.
  s += "tessavar_formula <- local({\n";
  s += complex ? kRComplex : kRReal;
  // R warns on NaN-producing operations such as log(-1); those NaNs are intended, so warnings are
  // suppressed for the whole evaluation.
  s += "  function(data) suppressWarnings({  # NaN where the formula is undefined, as in the "
       "engine\n";
  // data[[name]] is NULL for a missing list element or data-frame column, which stops with a clear
  // message.
  s += "    column <- function(name) {\n"
       "      values <- data[[name]]\n"
       "      if (is.null(values)) stop(paste(\"missing input column:\", name))\n";
  s += complex ? "      as.complex(values)\n" : "      as.numeric(values)\n";
  s += "    }\n";
  std::string first;
  for (std::int32_t i : f.used) {
    const std::string& symbol = f.symbols[static_cast<std::size_t>(i)];
    s += "    " + symbol + " <- column(" +
         quotedString(report.inputNames[static_cast<std::size_t>(i)]) + ")\n";
    if (first.empty()) first = symbol;
  }
  // Row count: the first used input's length, or NROW(data) when the formula reads no input.
  s += "    n <- " + (first.empty() ? std::string("NROW(data)") : "length(" + first + ")") + "\n";
  const Printer printer(Syntax::R, f.symbols, complex);
  // Pre-sized n-by-target matrix; rep_len below stretches a constant score to n rows, and R
  // columns are 1-based, hence t + 1.
  s += "    out <- matrix(0, nrow = n, ncol = " + std::to_string(f.model.scores.size()) + ")\n";
  for (std::size_t t = 0; t < f.model.scores.size(); ++t)
    s += "    out[, " + std::to_string(t + 1) + "] <- rep_len(score(" +
         printer.print(f.model.scores[t]).text + "), n)\n";
  if (report.link != Link::Identity) {
    // pmin and pmax would keep a NaN, so a NaN score is set to 60 first, matching the fmin/fmax
    // result in the Python and C++ models.
    s += "    v <- ifelse(is.nan(out), 60, pmax(-60, pmin(60, out)))\n";
    if (report.link == Link::Logistic)
      s += "    p <- 1 / (1 + exp(-v))\n"
           "    out[] <- ifelse(is.nan(p), 1, pmax(1e-30, pmin(1, p)))\n";
    else
      s += "    out[] <- exp(v)\n";
  }
  // rowSums divides each row by its total across the targets.
  if (report.normalize && f.model.scores.size() > 1) s += "    out <- out / rowSums(out)\n";
  // A single target returns a plain vector; otherwise the columns are named after the targets.
  s += "    if (ncol(out) == 1) return(out[, 1])\n";
  s += "    colnames(out) <- c(" + quotedList(f.targets) + ")\n";
  s += "    out\n";
  s += "  })\n";
  s += "})\n";
  return s;
}

}  // namespace

// Builds the facts once and shares them among the three writers; prefix must be a valid index into
// report.prefixes.
RunnableCode formulaModelCode(const ModelReport& report, std::size_t prefix) {
  const Facts f = factsOf(report, prefix);
  return {pythonSource(f), cppSource(f), rSource(f)};
}

}  // namespace tessavar::model
