/*
 * Tests how FunctionTable::build turns the zeroth, unary and binary bit masks, the complex flag,
 * the missing-value marker, the dummy values and the cut values into an ordered list of records
 * and a maximum arity. Each table starts with the ephemeral and class entries; the listed entries
 * follow, and after them the late entries in build order: the conditional pair, the dummy values,
 * the cut pair and then the cut constants. Other tests cover the admission rule that caps the
 * table near position 125, the rendered texts per target language at a given precision, the
 * consistency of the static operation tables, and the dialog labels per bit.
 */
#include "functions/function_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/function_tables.h"

namespace tessavar {
namespace {

// Record names in table position order.
std::vector<std::string> names(const FunctionTable& t) {
  std::vector<std::string> out;
  for (const auto& r : t.records()) out.push_back(r.name);
  return out;
}

// Builds a table from the settings and the cut values; by default there are no cut values.
FunctionTable built(FunctionTableSettings s, std::vector<float> cuts = {}) {
  FunctionTable t;
  t.build(s, cuts);
  return t;
}

FunctionTableSettings masks(std::uint32_t zeroth, std::uint32_t unary, std::uint32_t binary,
                            bool complex = false) {
  FunctionTableSettings s;
  s.zerothFunctions = zeroth;
  s.unaryFunctions = unary;
  s.binaryFunctions = binary;
  s.useComplex = complex;
  return s;
}

using Names = std::vector<std::string>;

// Each case gives the expected names and maximum arity. The unary mask 3 sets neg (bit 0) and pow2
// (bit 1) but lists pow2 first, and complex mode adds conjugate and swap even with an empty unary
// mask.
TEST(FunctionTableBuild, PositionsFollowListedOrderNotBitOrder) {
  struct Case {
    FunctionTableSettings settings;
    Names expected;
    std::int32_t maxArity;
  };
  const std::vector<Case> cases = {
      {masks(0, 0, 1), {"ephemeral", "class", "add"}, 2},
      {masks(0, 0, 1, true), {"ephemeral", "class", "conjugate", "swap", "add"}, 2},
      {masks(0, 0, 7), {"ephemeral", "class", "add", "sub", "mul"}, 2},
      {masks(0, 3, 0), {"ephemeral", "class", "pow2", "neg"}, 1},
      {masks(0, 0, 0), {"ephemeral", "class"}, 0},
      // Bit 29 of the zeroth mask is reserved.
      {masks((1u << 15) | (1u << 29), 0, 0), {"ephemeral", "class", "PI"}, 0},
      // Complex mode has no step/ceil/round/floor/not and no remainder/and/or/xor; unary bit 31
      // and binary bits 20.. are never entries.
      {masks(0, 0x7C000000u | 0x80000000u, 0xF0000u | 0xFFF00000u, true),
       {"ephemeral", "class", "conjugate", "swap"}, 1},
      {masks(0, 0x80000000u, 0xFFF00000u), {"ephemeral", "class"}, 0},
      // Complex binary order: add, sub, mul, pow come before div.
      {masks(0, 0, 0x8Fu, true), {"ephemeral", "class", "conjugate", "swap", "add", "sub", "mul", "pow", "div"}, 2},
      {masks(0, 0, 0xF8u), {"ephemeral", "class", "div", "pow", "mean", "atan", "atanh"}, 2},
      {masks(0, (1u << 30) | (1u << 5) | (1u << 28) | (1u << 27) | (1u << 29), 0),
       {"ephemeral", "class", "not", "round", "floor", "abs", "ceil"}, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FunctionTable t = built(cases[i].settings);
    EXPECT_EQ(names(t), cases[i].expected) << "case " << i;
    EXPECT_EQ(t.maxArity(), cases[i].maxArity) << "case " << i;
  }
}

TEST(FunctionTableBuild, LateEntriesComeInBuildOrder) {
  // Zeroth bit 7 is E, unary bit 0 is neg and binary bit 0 is add.
  FunctionTableSettings s = masks(1u << 7, 1u << 0, 1u << 0);
  s.nanValue = 999;
  s.dummyValues = {0.5f, -1.25f};
  s.errorPrecision = 3;
  const FunctionTable t = built(s, {12.5f, 2.0f});
  // After the listed entries: the conditional pair from nanValue, the dummies d0 and d1, the cut
  // pair, then each cut value with errorPrecision 3 decimals, kept in the given order 12.5, 2.0.
  // The ternary pairs raise maxArity to 3.
  EXPECT_EQ(names(t), (Names{"ephemeral", "class", "E", "neg", "add", "tertiarycut", "tertiarycut",
                             "d0", "d1", "tertiarycut", "tertiarycut", "12.500", "2.000"}));
  EXPECT_EQ(t.maxArity(), 3);
  // Conditional pair with t = 998, then the cut pair.
  EXPECT_EQ(t[5].cudaTemplate, nonFiniteGuard(3) + "(ARG(0) <= 998.0f)?ARG(1):ARG(2)");
  EXPECT_EQ(t[6].cudaTemplate, nonFiniteGuard(3) + "(ARG(0) > 998.0f)?ARG(1):ARG(2)");
  EXPECT_EQ(t[5].rTemplate, "ifelse(rep(1.,NROW(data))*({0:} <= 998),{1:},{2:})");
  EXPECT_EQ(t[6].pythonTemplate, "np.where({0:} > 998, {1:}, {2:} )");
  EXPECT_EQ(t[9].cTemplate, "({0:} <= {1:})?{2:}:0.0f");
  EXPECT_EQ(t[10].cudaTemplate, nonFiniteGuard(3) + "(ARG(0)>ARG(1))?ARG(2):0.0f");
  // Complex mode: no conditional pair, complex cut pair.
  s.useComplex = true;
  const FunctionTable c = built(s, {1.0f});
  EXPECT_EQ(names(c), (Names{"ephemeral", "class", "E", "conjugate", "swap", "neg", "add", "d0",
                             "d1", "tertiarycut", "tertiarycut", "1.000"}));
  EXPECT_EQ(c[9].latexTemplate, "where(abs({0:}) <= abs({1:}), {2:}, 0 )");
  EXPECT_EQ(c[10].pythonTemplate, "np.where(np.abs({0:}) > np.abs({1:}), {2:}, 0 )");
}

TEST(FunctionTableBuild, ConditionalThresholdFollowsMarkerSign) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {999, "998"}, {-999, "-998"}, {1, "0"}, {-1, "0"},
      {2147483647, "2147483646"}, {-2147483647 - 1, "-2147483647"}};
  for (const auto& [m, t] : cases) {
    FunctionTableSettings s = masks(0, 0, 1);
    s.nanValue = m;
    const FunctionTable table = built(s);
    // Ephemeral, class, add and the two conditional entries.
    ASSERT_EQ(table.size(), 5u) << m;
    EXPECT_EQ(table[3].cTemplate, "({0:} <= " + t + ")?{1:}:{2:}") << m;
    EXPECT_EQ(table[4].cudaTemplate, nonFiniteGuard(3) + "(ARG(0) > " + t + ".0f)?ARG(1):ARG(2)");
  }
  EXPECT_EQ(built(masks(0, 0, 1)).size(), 3u);  // nanValue 0 adds nothing
}

// An entry is admitted only when the current size plus its arity is at most 125; a rejected entry
// changes neither the size nor maxArity.
TEST(FunctionTableAdmission, EntriesBeyondTheLimitAreDropped) {
  FunctionTable t;
  const Operation constant(0, "k", "1.0f", "", "", "", "");
  const Operation unary(1, "u", "x", "{}", "{}", "{}", "{}");
  const Operation binary(2, "b", "x", "{}{}", "{}{}", "{}{}", "{}{}");
  const Operation ternary(3, "t", "x", "{}{}{}", "{}{}{}", "{}{}{}", "{}{}{}");
  for (int i = 0; i < 124; ++i) t.addOperation(constant);
  ASSERT_EQ(t.size(), 124u);
  t.addOperation(binary);  // 124 + 2 > 125
  t.addOperation(ternary);
  EXPECT_EQ(t.size(), 124u);
  EXPECT_EQ(t.maxArity(), 0);
  t.addOperation(unary);  // 124 + 1
  EXPECT_EQ(t.size(), 125u);
  EXPECT_EQ(t.maxArity(), 1);
  t.addOperation(constant);  // 125 + 0
  EXPECT_EQ(t.size(), 126u);
  t.addOperation(constant);
  // A constant at size 126 gives 126 + 0 > 125, so it is rejected, while the one at size 125 fit.
  EXPECT_EQ(t.size(), 126u);
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.maxArity(), 0);
}

TEST(FunctionTableAdmission, ManyCutValuesNeverPassPosition125) {
  // Every listed bit set: 29 zeroth, 31 unary and 20 binary entries, the negative marker adds the
  // conditional pair, and there are 20 dummies.
  FunctionTableSettings s = masks(0x1FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFu);
  s.nanValue = -5;
  s.dummyValues.assign(20, 1.0f);
  std::vector<float> cuts(200);
  for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i] = static_cast<float>(i);
  const FunctionTable t = built(s, cuts);
  // The cut constants take positions 106 to 125, so only the cut values 0 to 19 of the 200 are
  // kept.
  EXPECT_EQ(t.size(), 126u);
  // 2 + 29 + 31 + 20 + 2 + 20 = 104 records before the cut pair.
  EXPECT_EQ(t[104].name, "tertiarycut");
  // Six decimals, the precision used when errorPrecision is left unset in these settings.
  EXPECT_EQ(t[106].name, "0.000000");
  EXPECT_EQ(t[125].name, "19.000000");
  // A full table with the unary mask only: the last unary entries are dropped in turn.
  FunctionTableSettings big = masks(0x1FFFFFFFu, 0, 0);
  big.dummyValues.assign(90, 0.0f);
  // 2 + 29 zeroth entries + 90 dummies.
  EXPECT_EQ(built(big).size(), 121u);
}

TEST(FunctionTableTexts, GuardPrefixAndConstantTexts) {
  // Zeroth bits 0, 7, 15 and 21 give ZERO, E, PI and OMEGA in that listed order, and unary bit 0
  // gives neg.
  FunctionTableSettings s = masks((1u << 15) | (1u << 21) | (1u << 0) | (1u << 7), 1u << 0, 0);
  const FunctionTable t = built(s);
  ASSERT_EQ(names(t), (Names{"ephemeral", "class", "ZERO", "E", "PI", "OMEGA", "neg"}));
  // Ephemeral and class have device texts only; they have no C or LaTeX text.
  EXPECT_EQ(t[0].cudaTemplate, "AS_FLOAT( NODE )");
  EXPECT_EQ(t[1].cudaTemplate, "AS_INT( NODE )");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t[i].cTemplate, "");
    EXPECT_EQ(t[i].latexTemplate, "");
  }
  EXPECT_EQ(t[4].cudaTemplate, "3.141593f");
  EXPECT_EQ(t[4].cTemplate, "3.141593f");
  EXPECT_EQ(t[4].pythonTemplate, "3.141593");
  EXPECT_EQ(t[4].rTemplate, "3.141593");
  EXPECT_EQ(t[4].latexTemplate, "\\pi");
  EXPECT_EQ(t[5].latexTemplate, "0.567143");
  // The unary guard turns a non-finite argument into NaN before negating.
  EXPECT_EQ(t[6].cudaTemplate, "(!isfinite(ARG(0)))?__int_as_float(0x7fffffff):(-ARG(0))");

  s.errorPrecision = 2;
  const FunctionTable p2 = built(s);
  EXPECT_EQ(p2[3].cudaTemplate, "2.72f");
  // ZERO follows the precision in the device text ("0.00f"), but its LaTeX stays "0".
  EXPECT_EQ(p2[2].cudaTemplate, "0.00f");
  EXPECT_EQ(p2[2].latexTemplate, "0");
  s.errorPrecision = 1;
  EXPECT_EQ(built(s)[4].cudaTemplate, "3.1f");
}

TEST(FunctionTableTexts, DummyCutAndGaussTexts) {
  // Unary bit 15 is gauss; the dummies are rendered with errorPrecision 3.
  FunctionTableSettings s = masks(0, 1u << 15, 0);
  s.dummyValues = {0.5f, -1.25f};
  s.errorPrecision = 3;
  FunctionTable t = built(s);
  ASSERT_EQ(names(t), (Names{"ephemeral", "class", "gauss", "d0", "d1"}));
  EXPECT_EQ(t[3].cudaTemplate, "0.500f");
  // The host texts end with a space while the device text does not.
  EXPECT_EQ(t[3].cTemplate, "0.500f ");
  EXPECT_EQ(t[3].pythonTemplate, "0.500 ");
  EXPECT_EQ(t[3].rTemplate, "0.500 ");
  EXPECT_EQ(t[3].latexTemplate, "0.500 ");
  EXPECT_EQ(t[4].cudaTemplate, "-1.250f");
  EXPECT_EQ(t[2].cudaTemplate,
            nonFiniteGuard(1) + "expf(-.5f*(ARG(0)*ARG(0)))/sqrt(6.283f)");
  EXPECT_EQ(t[2].pythonTemplate, "np.exp(-.5*(({0:})*({0:})))/np.sqrt(6.283)");

  s.errorPrecision = 2;
  // The 2π constant inside gauss follows the precision too: 6.283 at 3, 6.28 at 2, 6.283185 at 6.
  EXPECT_EQ(built(s)[2].cTemplate, "exp(-.5f*(({0:})*({0:})))/sqrt(6.28f)");
  s.useComplex = true;
  s.errorPrecision = 6;
  // In complex mode conjugate and swap occupy positions 2 and 3, which moves gauss to position 4.
  const FunctionTable c = built(s);
  EXPECT_EQ(c[4].cudaTemplate, nonFiniteGuard(1) + "exp(-.5f*(ARG(0)*ARG(0)))/sqrt(6.283185f)");
  EXPECT_EQ(c[4].rTemplate, "exp(-.5*(({0:})*({0:})))/sqrt(6.283185)");

  FunctionTableSettings one = masks(0, 0, 1);
  one.errorPrecision = 1;
  const FunctionTable k = built(one, {12.5f});
  ASSERT_EQ(k.size(), 6u);
  EXPECT_EQ(k[5].name, "12.5");
  EXPECT_EQ(k[5].cudaTemplate, "12.5f");
  // A cut constant is wrapped in parentheses in C, Python and R and in braces in LaTeX; the device
  // text is bare.
  EXPECT_EQ(k[5].cTemplate, "(12.5f)");
  EXPECT_EQ(k[5].pythonTemplate, "(12.5)");
  EXPECT_EQ(k[5].rTemplate, "(12.5)");
  EXPECT_EQ(k[5].latexTemplate, "{12.5}");
}

TEST(FunctionTableData, EveryRowIsConsistent) {
  // Placeholders match the arity, so rendering never meets a format error; only the two
  // documented markers appear; device texts of operations reference exactly their operands.
  auto check = [](const auto& rows, int arity) {
    for (const OperationRow& row : rows) {
      // Each row is rendered with precision 6 and the threshold text "7".
      const Operation op = makeOperation(row, arity, 6, "7");
      for (const std::string* t : {&op.cTemplate, &op.pythonTemplate, &op.rTemplate, &op.latexTemplate}) {
        EXPECT_EQ(t->find('%'), std::string::npos) << row.name;
        for (int k = 0; k < 3; ++k) {
          const bool uses = t->find("{" + std::to_string(k) + ":}") != std::string::npos;
          // Placeholders beyond the arity must be absent; in the host texts, operands below the
          // arity may be unused.
          if (k >= arity) {
            EXPECT_FALSE(uses) << row.name << " " << *t;
          }
        }
      }
      for (int k = 0; k < 3; ++k) {
        const bool uses = op.cudaTemplate.find("ARG(" + std::to_string(k) + ")") != std::string::npos;
        EXPECT_EQ(uses, k < arity) << row.name;
      }
      // Every device text must start with the guard for its own arity.
      EXPECT_EQ(op.cudaTemplate.rfind(nonFiniteGuard(arity), 0), 0u) << row.name;
    }
  };
  check(kRealUnaryTable, 1);
  check(kComplexUnaryTable, 1);
  check(kRealBinaryTable, 2);
  check(kComplexBinaryTable, 2);
  check(kConditionalPair, 3);
  check(kRealCutPair, 3);
  check(kComplexCutPair, 3);
}

TEST(FunctionTableData, DialogLabelsByBit) {
  const auto zeroth = functionLabels(FunctionTab::Zeroth);
  const auto unary = functionLabels(FunctionTab::Unary);
  const auto binary = functionLabels(FunctionTab::Binary);
  const std::vector<std::string_view> expectZeroth = {
      "0", "1", "2", "3", "-1", "-2", "-3", "e", "1/e", "ln(2)", "log10(e)", "ln(10)",
      "log10(2)", "sqrt(2)", "sqrt(3)", "pi", "1/pi", "2/pi", "pi/2", "pi squared", "pi cubed",
      "omega", "euler", "golden", "catalan", "apery", "khinsin", "glaisher", "mertens"};
  const std::vector<std::string_view> expectUnary = {
      "neg", "pow2", "pow3", "pow4", "sqrt", "abs", "mul2", "div2", "ln", "log2", "log10",
      "exp", "exp2", "exp10", "sigmoidal", "gauss", "sin", "cos", "tan", "sinh", "cosh",
      "tanh", "asin", "acos", "asinh", "acosh", "step", "ceil", "round", "floor", "not"};
  const std::vector<std::string_view> expectBinary = {
      "+", "-", "*", "/", "mean", "atan", "atanh", "a^b", "<", "<=", ">", ">=", "!=", "==",
      "min", "max", "remainder", "and", "or", "xor"};
  // Each tab has 32 bits and unused bits read "reserved". Complex forms exist only for unary bits
  // 0 to 25 (through acosh) and binary bits 0 to 15 (through max), which matches the entries
  // complex mode leaves out in the build tests.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(zeroth[i], i < expectZeroth.size() ? expectZeroth[i] : "reserved") << i;
    EXPECT_EQ(unary[i], i < expectUnary.size() ? expectUnary[i] : "reserved") << i;
    EXPECT_EQ(binary[i], i < expectBinary.size() ? expectBinary[i] : "reserved") << i;
    EXPECT_EQ(hasComplexForm(FunctionTab::Unary, static_cast<int>(i)), i <= 25) << i;
    EXPECT_EQ(hasComplexForm(FunctionTab::Binary, static_cast<int>(i)), i <= 15) << i;
  }
}

}  // namespace
}  // namespace tessavar
