// The formula texts: plain notation reads as a person writes it; the sympy text parses with
// sympy and means what the tree means, for random programs over every engine operation; symbols
// of awkward column names are identifiers sympy, Python, C++ and R accept.
#include "model/formula_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "../export/external_tools.h"
#include "model/record_expression.h"
#include "model_test_support.h"

namespace tessavar::model {
namespace {

Expr c(double v) { return Expr::constant(v); }
Expr x(int i) { return Expr::input(i); }
Expr f(Fn fn, std::vector<Expr> args) { return Expr::call(fn, std::move(args)); }
Expr pw(Expr a, double p) { return f(Fn::Pow, {std::move(a), c(p)}); }

struct PlainCase {
  const char* name;
  Expr tree;
  const char* plain;
  const char* sympy;
};

TEST(FormulaText, PlainAndSympyReadAsWritten) {
  const std::vector<std::string> names = {"x0", "x1", "rate 2"};
  const PlainCase cases[] = {
      {"issue example",
       f(Fn::Add, {f(Fn::Mul, {c(2.5), pw(x(0), 2)}), f(Fn::Mul, {c(-1), x(1)}), c(0.13)}),
       "2.5*x0^2 - x1 + 0.13", "2.5*x0**2 - x1 + 0.13"},
      {"quotient", f(Fn::Mul, {x(0), pw(f(Fn::Add, {x(1), c(1)}), -1)}), "x0/(x1 + 1)",
       "x0/(x1 + 1)"},
      {"product below the line", f(Fn::Mul, {c(3), pw(x(0), -1), pw(x(1), -2)}), "3/(x0*x1^2)",
       "3/(x0*x1**2)"},
      {"square root", pw(x(0), 0.5), "sqrt(x0)", "sqrt(x0)"},
      {"negative coefficient first", f(Fn::Add, {f(Fn::Mul, {c(-2), x(0)}), x(1)}), "-2*x0 + x1",
       "-2*x0 + x1"},
      {"negated sum", f(Fn::Mul, {c(-1), f(Fn::Add, {x(0), x(1)})}), "-(x0 + x1)", "-(x0 + x1)"},
      {"power of a sum", pw(f(Fn::Add, {x(0), c(1)}), 3), "(x0 + 1)^3", "(x0 + 1)**3"},
      {"negative base", f(Fn::Pow, {c(-2), x(0)}), "(-2)^x0", "(-2)**x0"},
      {"function", f(Fn::Log, {f(Fn::Add, {x(0), c(1)})}), "log(x0 + 1)", "log(x0 + 1)"},
      {"round trip constant", f(Fn::Mul, {c(0.1 + 0.2), x(0)}), "0.30000000000000004*x0",
       "0.30000000000000004*x0"},
      {"small constant", f(Fn::Add, {x(0), c(1.5e-7)}), "x0 + 1.5e-07", "x0 + 1.5e-07"},
      {"large whole constant", f(Fn::Add, {f(Fn::Mul, {c(680), x(0)}), c(10)}), "680*x0 + 10",
       "6.8e+02*x0 + 1e+01"},
      {"comparison", f(Fn::Less, {x(0), c(0.5)}), "[x0 < 0.5]",
       "Piecewise((1, x0 < 0.5), (0, True))"},
      {"step", f(Fn::Step, {x(1)}), "step(x1)", "Heaviside(x1, 1)"},
      {"conditional", f(Fn::IfLessEqual, {x(0), c(1), x(1), c(0)}), "if(x0 <= 1, x1, 0)",
       "Piecewise((x1, x0 <= 1), (0, True))"},
      {"awkward name", f(Fn::Mul, {c(2), x(2)}), "2*`rate 2`", "2*rate_2"},
  };
  const std::vector<std::string> symbols = formulaSymbols(names);
  for (const auto& k : cases) {
    EXPECT_EQ(plainFormula(k.tree, names), k.plain) << k.name;
    EXPECT_EQ(sympyFormula(k.tree, symbols), k.sympy) << k.name;
  }
}

// The algebra may hand over the terms of a sum or the factors of a product in another order from
// one run to the next; the texts stay the same.
TEST(FormulaText, TextsDoNotDependOnTheOrderOfTermsAndFactors) {
  const std::vector<std::string> names = {"x0", "x1"};
  const Expr a = f(Fn::Add, {f(Fn::Mul, {x(1), c(3), x(0)}), c(-2), pw(x(0), 2),
                             f(Fn::Mul, {c(-1), f(Fn::Log, {x(1)})})});
  const Expr b = f(Fn::Add, {f(Fn::Mul, {c(-1), f(Fn::Log, {x(1)})}), pw(x(0), 2), c(-2),
                             f(Fn::Mul, {x(0), x(1), c(3)})});
  EXPECT_EQ(plainFormula(a, names), "3*x0*x1 - log(x1) + x0^2 - 2");
  EXPECT_EQ(plainFormula(b, names), plainFormula(a, names));
  EXPECT_EQ(sympyFormula(b, names), sympyFormula(a, names));
  EXPECT_EQ(latexFormula(b, names), latexFormula(a, names));
}

TEST(FormulaText, SymbolsAreDistinctIdentifiersForEveryLanguage) {
  const std::vector<std::string> names = {"x",   "rate 2", "2x",    "lambda", "E",   "exp", "a-b",
                                          "a_b", "",       "tv_ok", "n",      "x_2", "π r", "int"};
  // formula.txt: a name sympy can read as a symbol is its own symbol, E and n included, so its
  // readers can pass the column names themselves as locals.
  const std::vector<std::string> symbols = formulaSymbols(names);
  ASSERT_EQ(symbols.size(), names.size());
  EXPECT_EQ(symbols[0], "x");
  EXPECT_EQ(symbols[1], "rate_2");
  EXPECT_EQ(symbols[2], "x2x");
  EXPECT_EQ(symbols[3], "lambda_");
  EXPECT_EQ(symbols[4], "E");
  EXPECT_EQ(symbols[5], "exp_");
  EXPECT_EQ(symbols[7], "a_b");
  EXPECT_EQ(symbols[6], "a_b_2");  // a-b gives way to a column that is called a_b
  EXPECT_EQ(symbols[10], "n");
  EXPECT_EQ(symbols[13], "int");
  // The runnable models: identifiers no language and no name of the models' own takes.
  const std::vector<std::string> code = codeSymbols(names);
  EXPECT_EQ(code[4], "E_");
  EXPECT_EQ(code[10], "n_");
  EXPECT_EQ(code[13], "int_");
  for (const auto& list : {symbols, code}) {
    std::set<std::string> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), list.size());
    for (const auto& s : list) {
      ASSERT_FALSE(s.empty());
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(s.front()))) << s;
      for (char ch : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') << s;
    }
  }
}

// Random programs over every engine operation, as trees: the sympy text, parsed and evaluated
// by sympy, is the tree's value.
TEST(FormulaText, SympyTextsOfRandomProgramsMeanTheirTrees) {
  if (!testing::available("/usr/bin/python3 -c 'import sympy'"))
    GTEST_SKIP() << "needs python3-sympy";
  std::mt19937 g(11);
  const BoostRecord record = testing::emptyRecord(3);
  const std::vector<std::string> names = {"x0", "lambda", "rate 2"};
  const std::vector<std::string> symbols = formulaSymbols(names);
  const std::vector<std::vector<double>> rows = {
      {0.5, 1.5, -0.5}, {0.9, 1.1, 0.5}, {-1.25, 0.3, 2.0}, {2.5, -0.5, 0.75}};
  // lambdify: sympy's own translation to numpy, in double precision like the trees.
  std::ostringstream script;
  script << "import sympy, numpy\nnumpy.seterr(all='ignore')\n"
            "names = ['x0', 'lambda_', 'rate_2']\n"
            "syms = {s: sympy.Symbol(s) for s in names}\nrows = [";
  for (const auto& r : rows) script << "(" << r[0] << ", " << r[1] << ", " << r[2] << "),";
  script << "]\nfor line in open('formulas.txt'):\n"
            "    e = sympy.sympify(line, locals=syms)\n"
            "    try:\n"
            "        f = sympy.lambdify([syms[n] for n in names], e, modules='numpy')\n"
            "        print(','.join(repr(float(numpy.real(f(*r)))) for r in rows))\n"
            "    except KeyError:  # lambdify has no numpy form for zoo (1/0 folded by sympy)\n"
            "        print(','.join('nan' for r in rows))\n";
  std::vector<Expr> trees;
  std::string formulas;
  for (const testing::OpSpec& spec : testing::realOperations()) {
    for (int trial = 0; trial < 2; ++trial) {
      RecordedProgram program;
      testing::randomProgram(g, 2, 3, program, &spec);
      trees.push_back(programExpr(record, program, {}));
      formulas += sympyFormula(trees.back(), symbols) + "\n";
    }
  }
  ASSERT_EQ(symbols, (std::vector<std::string>{"x0", "lambda_", "rate_2"}));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tessavar_formula_text_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "formulas.txt") << formulas;
  std::ofstream(dir / "check.py") << script.str();
  const std::string out =
      testing::runCommand("cd '" + dir.string() + "' && /usr/bin/python3 check.py 2>&1");
  ASSERT_EQ(out.rfind("FAILED", 0), std::string::npos) << out;
  const auto table = testing::parseTable(out);
  ASSERT_EQ(table.size(), trees.size()) << out;
  std::size_t compared = 0;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const double mine = evaluate(trees[i], rows[r].data());
      const double theirs = table[i][r];
      if (!std::isfinite(mine) || std::isnan(theirs)) continue;  // undefined on either side
      ++compared;
      EXPECT_NEAR(theirs, mine, 1e-9 * std::max(1.0, std::fabs(mine)))
          << "formula " << i << " row " << r << ": " << sympyFormula(trees[i], symbols);
    }
  }
  // Most values exist (384 of 440 when written): the rest lie outside a function's domain.
  EXPECT_GT(compared, trees.size() * rows.size() * 8 / 10);
  std::filesystem::remove_all(dir);
}

TEST(FormulaText, LatexWritesFractionsRootsAndNames) {
  const std::vector<std::string> names = {"x0", "rate_2", "a b"};
  EXPECT_EQ(latexFormula(f(Fn::Mul, {x(0), pw(f(Fn::Add, {x(1), c(1)}), -1)}), names),
            "\\frac{x_{0}}{\\mathrm{rate}_{2} + 1}");
  EXPECT_EQ(latexFormula(pw(x(2), 0.5), names), "\\sqrt{\\mathrm{a\\ b}}");
  EXPECT_EQ(latexFormula(f(Fn::Add, {pw(x(0), 2), c(2e-7)}), names),
            "{x_{0}}^{2} + 2 \\cdot 10^{-7}");
  EXPECT_EQ(latexFormula(f(Fn::Log, {x(0)}), names), "\\log\\left(x_{0}\\right)");
}

}  // namespace
}  // namespace tessavar::model
