#pragma once
// Formula texts of an expression tree: plain mathematical notation for people, sympy syntax for
// programs (formula.txt, front.csv), and LaTeX. Constants are printed as the shortest decimal
// that reads back as the same double, so refined values survive a round trip.
//
// Input names: the plain text uses a column's name as it is when it is a plain word (letters,
// digits, '_', '.'), else in backticks. The sympy texts use formulaSymbols: a column's own name
// wherever sympy can read it as a symbol (so the names themselves are the symbols), else a
// distinct identifier made from it. Parse a formula with the input names as locals:
//   sympy.sympify(line, locals={s: sympy.Symbol(s) for s in SYMBOLS})
// The runnable models name their inputs by codeSymbols, identifiers that Python, C++ and R
// accept and that clash with nothing the models use; their callers pass columns by name.
//
// Usage: given a ModelReport `report` and one of its prefixes `p`,
//   plainFormula(p.scores[t], report.inputNames)          // "2.5*x0^2 - x1 + 0.13"
//   sympyFormula(p.scores[t], formulaSymbols(report.inputNames), report.useComplex)
//   latexFormula(p.scores[t], report.inputNames)
// Scores are before the output link; predictionFormula adds it (the probability of a
// classification model).
//
// Thread rules: pure functions.
#include <string>
#include <vector>

#include "model/expression.h"
#include "model/model_report.h"

namespace tessavar::model {

// One sympy symbol per input name, in order: the name itself when it is a plain identifier that
// is no Python keyword and no name the sympy texts call; otherwise the name with each other
// character replaced by '_', an 'x' in front of a leading digit or '_', a '_' after a reserved
// word; "_2", "_3", ... keep them distinct.
std::vector<std::string> formulaSymbols(const std::vector<std::string>& inputNames);

// The same rule with every keyword of Python, C++ and R and the runnable models' own names
// reserved as well: the identifiers of the inputs inside model.py, model.cpp and model.R.
std::vector<std::string> codeSymbols(const std::vector<std::string>& inputNames);

// Plain notation: + - * / ^, functions by name (log, exp, sin, sqrt, abs, step, min, ...),
// comparisons as Iverson brackets ("[x0 < 0.5]"), the conditional as if(a <= b, c, d).
std::string plainFormula(const Expr& e, const std::vector<std::string>& inputNames);

// sympy syntax: + - * / **, log, exp, sin, sqrt, Abs, atan2, Heaviside(x, 1) for step, floor,
// ceiling, Min, Max, Piecewise for comparisons, the logic functions and the conditional; round
// and the IEEE remainder spelled out with floor and Mod. Complex models: I, re, conjugate, and
// comparisons of real parts.
std::string sympyFormula(const Expr& e, const std::vector<std::string>& symbols,
                         bool complex = false);

// LaTeX (math mode, no delimiters): \frac, ^{}, \sqrt, \log, \operatorname{...} for the
// engine's own functions, Iverson brackets, cases for the conditional.
std::string latexFormula(const Expr& e, const std::vector<std::string>& inputNames);

// Target t's prediction of a prefix as one tree: its score through the report's output link
// (the identity for regression, the logistic function or exp for classification), divided by
// the sum over the targets when the rows are normalised. The kernels' clamps (scores to
// [-60, 60], probabilities from 1e-30) are numerical guards and are left out.
Expr predictionFormula(const ModelReport& report, const PrefixModel& prefix, std::size_t target);

}  // namespace tessavar::model
