/*
 * Checks the expression renderer against exact expected text. A fixture builds a small function
 * table and prepends the node count to each node list, which is in prefix order. It sends Infix to
 * renderInfix and every other language to renderProgram with the complex flag. The real cases
 * cover leaves, operators, the pass-through node, the cut entries and a unary operation on a
 * constant. The complex cases cover how constants and variables are wrapped per language. The last
 * test expects std::out_of_range for programs that do not fit the table, the inputs or the node
 * count.
 */
#include "export/expression_renderer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "functions/function_table.h"
#include "functions/packed_node.h"

namespace tessavar {
namespace {

// Table: 0 ephemeral, 1 class, 2 PI, 3 neg, 4 add, 5 sub, 6 xor, 7 d0, then the real cut pair
// (8, 9) and the cut constant 10.
struct Fixture {
  // Defaults to the real table with three decimals; complex mode leaves out one binary bit that
  // real mode sets, so the two tables number their entries differently.
  explicit Fixture(bool complex = false, int precision = 3) : complex(complex), precision(precision) {
    FunctionTableSettings s;
    s.zerothFunctions = 1u << 15;
    s.unaryFunctions = 1u << 0;
    s.binaryFunctions = complex ? 3u : (3u | (1u << 19));
    s.useComplex = complex;
    s.dummyValues = {0.5f};
    s.errorPrecision = precision;
    // The 1.5 given here is the cut constant that the real cut case renders as (1.500), while the
    // dummy value 0.5 becomes d0.
    table.build(s, {1.5f});
  }
  std::string render(std::vector<std::uint32_t> nodes, OutputLanguage language) const {
    // Both renderers read the node count from the first word, so the case {add, x0, half} reaches
    // them as {3, add, x0, half}.
    nodes.insert(nodes.begin(), static_cast<std::uint32_t>(nodes.size()));
    // renderInfix takes no complex flag; only renderProgram is told the mode.
    if (language == OutputLanguage::Infix)
      return renderInfix(nodes.data(), table.records(), inputs, precision);
    return renderProgram(nodes.data(), language, table.records(), inputs, precision, complex);
  }
  FunctionTable table;
  // variableNode(k) names inputs[k]; index 5 in the refusal test lies past these two.
  std::vector<std::string> inputs = {"x0", "x1"};
  bool complex;
  int precision;
};

constexpr OutputLanguage kInfix = OutputLanguage::Infix, kC = OutputLanguage::C,
                         kPy = OutputLanguage::Python, kR = OutputLanguage::R,
                         kTex = OutputLanguage::Latex;

TEST(ExpressionRenderer, RealLeavesAndOperations) {
  const Fixture f;
  ASSERT_EQ(f.table[6].name, "xor");
  // makeNode takes the arity first and the table index second, and its operands follow it in
  // prefix order, so sub's first child is its left operand.
  const Node add = makeNode(2, 4), sub = makeNode(2, 5), x0 = variableNode(0), x1 = variableNode(1);
  const Node half = makeNode(0, 0, kMaxIntValue / 2 + 1);  // 0.500 with 3 decimals
  struct Case {
    std::vector<std::uint32_t> program;
    OutputLanguage language;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{add, x0, half}, kInfix, " add (  x0 ,  0.500  )"},
      {{add, x0, half}, kPy, "(data[\"x0\"] +  0.500 )"},
      {{add, x0, half}, kC, "(data[\"x0\"][row] +  0.500f )"},
      {{add, x0, half}, kR, "(data$x0 +  0.500 )"},
      {{add, x0, half}, kTex, "\\left({x0} +  0.500 \\right)"},
      {{sub, x0, x1}, kPy, "(data[\"x0\"] - data[\"x1\"])"},  // first child is operand 0
      {{x1}, kInfix, " x1 "},
      {{x1}, kC, "data[\"x1\"][row]"},
      {{x1}, kR, "data$x1"},
      {{x1}, kTex, "{x1}"},
      {{makeNode(0, 1, 3)}, kC, " 3.0f "},
      {{makeNode(0, 1, 3)}, kPy, " 3.0 "},
      {{makeNode(0, 1, 3)}, kInfix, " 3 "},
      {{makeNode(0, 0, kMaxIntValue)}, kPy, " 1.000 "},
      {{makeNode(0, 0, 0)}, kInfix, " 0.000 "},
      {{kPassThroughNode, x0}, kC, "data[\"x0\"][row]"},
      {{kPassThroughNode, x0}, kInfix, " (  x0  )"},
      {{makeNode(2, 6), x0, x1}, kPy,
       "((((data[\"x0\"] <= 0.0)&(data[\"x1\"] > 0.0))|((data[\"x0\"] > 0.0) & ((data[\"x1\"]) <= 0.0)))*1.)"},
      {{makeNode(1, 3), makeNode(0, 2)}, kC, "3.142f * -1.0f"},
      {{makeNode(1, 3), makeNode(0, 2)}, kTex, "\\pi \\times -1."},
      {{makeNode(3, 8), x0, makeNode(0, 10), makeNode(0, 7)}, kPy,
       "np.where(data[\"x0\"] <= (1.500), 0.500 , 0 )"},
      {{makeNode(3, 9), x0, x1, makeNode(0, 7)}, kInfix,
       " tertiarycut (  x0 ,  x1 ,  d0  )"},
  };
  // Streaming the expected text tags each failure with its case, since the loop has no index.
  for (const Case& c : cases)
    EXPECT_EQ(f.render(c.program, c.language), c.expected) << c.expected;
}

TEST(ExpressionRenderer, ComplexLeavesAndWrappers) {
  // Six decimals, and the complex table adds conjugate and swap before neg, which moves add to
  // index 6; the assertion stops the cases from running against a shifted table.
  const Fixture f(true, 6);
  // Table: 0 ephemeral, 1 class, 2 PI, 3 conjugate, 4 swap, 5 neg, 6 add, 7 sub, 8 d0, ...
  ASSERT_EQ(f.table[6].name, "add");
  const Node x0 = variableNode(0);
  struct Case {
    std::vector<std::uint32_t> program;
    OutputLanguage language;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{makeNode(0, 1, 3)}, kC, "complexNum(3.0f)"},
      {{makeNode(0, 1, 3)}, kPy, "complex(3.0)"},
      {{makeNode(0, 1, 3)}, kR, "as.complex(3.0)"},
      {{makeNode(0, 1, 3)}, kTex, "\\overline{3}"},
      {{makeNode(0, 0, 0)}, kC, "complexNum(0.000000f)"},
      {{makeNode(0, 0, kMaxIntValue)}, kTex, "\\overline{1.000000}"},
      {{x0}, kTex, "\\overline{x0}"},
      {{x0}, kPy, "data[\"x0\"]"},
      {{makeNode(0, 2)}, kC, "complexNum(3.141593f)"},
      {{makeNode(0, 2)}, kTex, "\\overline{\\pi}"},
      {{makeNode(0, 8)}, kR, "as.complex(0.500000 )"},
      {{makeNode(2, 6), x0, makeNode(0, 2)}, kPy, "(data[\"x0\"] + complex(3.141593))"},
      {{makeNode(1, 4), x0}, kTex, "i\\left({\\overline{x0}}\\right)^{*}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.render(c.program, c.language), c.expected) << c.expected;
}

TEST(ExpressionRenderer, ProgramsThatDoNotFitTheTableAreRefused) {
  const Fixture f;
  const std::vector<std::vector<std::uint32_t>> bad = {
      {makeNode(0, 100)},                          // past the table
      {variableNode(5)},                           // past the inputs
      {makeNode(2, 4), variableNode(0)},           // missing operand
      {variableNode(0), variableNode(1)},          // two expressions
  };
  // Each bad program must throw std::out_of_range from both renderProgram and renderInfix; a
  // second complete expression after the first counts as not fitting, just as a missing operand
  // does.
  for (const auto& program : bad) {
    EXPECT_THROW(f.render(program, kC), std::out_of_range);
    EXPECT_THROW(f.render(program, kInfix), std::out_of_range);
  }
}

}  // namespace
}  // namespace tessavar
