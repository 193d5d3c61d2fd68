// Generated kernel source: every line the defines block, the interpreter core and the prepared
// kernel text produce, for the settings that decide them.
#include "gpu/kernel_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/function_tables.h"
#include "functions/operation.h"
#include "functions/packed_node.h"
#include "project/metric.h"

namespace tessavar {
namespace {

// Counts every match, overlapping ones included, because each search resumes one character past
// the previous hit rather than past its end; text without a match gives zero.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

// Keeps the text through its first newline; with no newline, find returns npos, npos + 1 wraps to
// zero and the result is empty, which no expected line equals.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(KernelDefines, CompleteBlockForTenNodeProgramsHiddenOutputsAndThreeTargets) {
  const std::string expected =
      "#define LEAST_SQUARE_ERROR_TANH\n"
      "#define NUM_HIDDEN 2\n"
      "#define NUM_CLASSES 3\n"
      "#define MAX_TREE_SIZE 10\n"
      "#define MAX_FLOAT 3.40282e+38f\n"
      "#define LEARNINGRATE 0.10000000149011612f\n"
      "#define TOP       ( stack[stack_top] )\n"
      "#define POP       ( stack[stack_top--] )\n"
      "#define PUSH(arity, exp) stack[stack_top + 1 - arity] = (exp); stack_top += 1 - arity;\n"
      "#define PUSH_1( exp ) stack[stack_top] = (exp);\n"
      "#define PUSH_2( exp ) stack[stack_top - 1] = (exp); --stack_top;\n"
      "#define PUSH_3( exp ) stack[stack_top - 2] = (exp); stack_top -= 2;\n"
      "#define ARG(n) (stack[stack_top - n])\n"
      "#define STACK_SIZE 7\n"
      "#define NODE program[op]\n";
  // The second argument is the program size plus one, so 11 yields MAX_TREE_SIZE 10 and STACK_SIZE
  // 7, as in the stack-size table; 0.1f appears as its exact float value with seventeen decimals.
  EXPECT_EQ(kernelDefines(LEAST_SQUARE_ERROR_TANH, 11, 2, 3, 0.1f), expected);
}

TEST(KernelDefines, MetricNameLineForEveryMetricValue) {
  struct Case {
    std::int32_t metric;
    const char* line;
  };
  // Each single-bit value names its own macro; no bit, two bits, an unknown bit or a negative
  // value all fall back to ABSOLUTE_ERROR.
  const Case cases[] = {
      {1, "#define ABSOLUTE_ERROR\n"},
      {2, "#define LEAST_SQUARE_ERROR\n"},
      {4, "#define MSPE\n"},
      {8, "#define MSLE\n"},
      {16, "#define ABSOLUTE_ERROR_TANH\n"},
      {32, "#define LEAST_SQUARE_ERROR_TANH\n"},
      {64, "#define MSPE_TANH\n"},
      {128, "#define MSLE_TANH\n"},
      {256, "#define LOG_ERROR\n"},
      {512, "#define LOG_REG_ERROR_MSE\n"},
      {1024, "#define LOG_REG_ERROR_MAE\n"},
      {0, "#define ABSOLUTE_ERROR\n"},     // no bit
      {3, "#define ABSOLUTE_ERROR\n"},     // two bits
      {2048, "#define ABSOLUTE_ERROR\n"},  // unknown bit
      {-1, "#define ABSOLUTE_ERROR\n"},
  };
  // The metric name is always the block's first line; every other argument is held fixed.
  for (const auto& c : cases)
    EXPECT_EQ(firstLine(kernelDefines(c.metric, 51, 0, 1, 1.0f)), c.line) << "metric " << c.metric;
}

TEST(KernelDefines, StackSizeInSinglePrecision) {
  struct Case {
    std::int32_t maxProgramSize;
    int stack;
  };
  // Pairs of maximum program size and the stack slots the kernel declares for it: 10 nodes need 7
  // slots, while sizes 1 and 2 both need 1.
  const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {10, 7}, {50, 34}, {100, 67}, {1000, 667}};
  for (const auto& c : cases) {
    EXPECT_EQ(stackSize(c.maxProgramSize), c.stack) << "s = " << c.maxProgramSize;
    // The block is given the size plus one and prints MAX_TREE_SIZE as one less than its argument,
    // so both lines of the pair can be checked in the same block.
    const std::string block = kernelDefines(ABSOLUTE_ERROR, c.maxProgramSize + 1, 0, 1, 1.0f);
    EXPECT_NE(block.find("\n#define MAX_TREE_SIZE " + std::to_string(c.maxProgramSize) + "\n"),
              std::string::npos);
    EXPECT_NE(block.find("\n#define STACK_SIZE " + std::to_string(c.stack) + "\n"),
              std::string::npos);
  }
  // A nonsensical size still yields a usable declaration instead of a division by zero.
  EXPECT_EQ(stackSize(0), 1);
}

TEST(KernelDefines, LearningRateIsTheFloatWithSeventeenDecimals) {
  struct Case {
    float rate;
    const char* text;
  };
  // Each text is the float widened to double and written with seventeen decimals, so 0.1f and
  // 0.01f show their binary rounding while 0.5f is exact.
  const Case cases[] = {
      {1.0f, "1.00000000000000000"},
      {0.1f, "0.10000000149011612"},
      {0.5f, "0.50000000000000000"},
      {0.01f, "0.00999999977648258"},
      {0.0f, "0.00000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(learningRateText(c.rate), c.text);
    // In the block the same text gets an f suffix, making it a single-precision literal.
    EXPECT_NE(kernelDefines(ABSOLUTE_ERROR, 11, 0, 1, c.rate)
                  .find(std::string("\n#define LEARNINGRATE ") + c.text + "f\n"),
              std::string::npos);
  }
}

TEST(PrepareKernelText, LeadingLinesFollowTargetsComplexModeAndMarker) {
  struct Case {
    bool useComplex;
    std::int32_t nanValue;
    bool softmax;
    bool normalize;
    std::int32_t targets;
    const char* prefix;
  };
  // The leading lines come in a fixed order: NORMALIZEROWS, SOFTMAX, then MISSING only in complex
  // mode with a nonzero marker. The MISSING threshold lies half a unit toward zero from the
  // marker, so 5 gives > 4.5 and -5 gives < -4.5.
  const Case cases[] = {
      // One target never normalises or applies soft-max.
      {false, 0, true, true, 1, "#define NORMALIZEROWS false\n#define SOFTMAX false\n"},
      {false, 0, true, true, 2, "#define NORMALIZEROWS true\n#define SOFTMAX true\n"},
      {false, 0, true, false, 3, "#define NORMALIZEROWS false\n#define SOFTMAX true\n"},
      {false, 0, false, true, 3, "#define NORMALIZEROWS true\n#define SOFTMAX false\n"},
      // The real template has no missing-value handling.
      {false, 5, false, false, 1, "#define NORMALIZEROWS false\n#define SOFTMAX false\n"},
      {true, 5, false, false, 1,
       "#define NORMALIZEROWS false\n#define SOFTMAX false\n"
       "#define MISSING(expr) (expr > 4.500000f)\n"},
      {true, -5, false, false, 1,
       "#define NORMALIZEROWS false\n#define SOFTMAX false\n"
       "#define MISSING(expr) (expr < -4.500000f)\n"},
      {true, 999, true, true, 2,
       "#define NORMALIZEROWS true\n#define SOFTMAX true\n"
       "#define MISSING(expr) (expr > 998.500000f)\n"},
      {true, 0, false, false, 1, "#define NORMALIZEROWS false\n#define SOFTMAX false\n"},
  };
  for (const auto& c : cases) {
    // storedKernelText picks the complex or the real template by mode.
    const std::string text(storedKernelText(c.useComplex));
    const std::string prepared =
        prepareKernelText(text, "1.000000", c.useComplex, c.nanValue, c.softmax, c.normalize,
                          c.targets);
    const std::string prefix = c.prefix;
    ASSERT_EQ(prepared.substr(0, prefix.size()), prefix)
        << "complex " << c.useComplex << " nan " << c.nanValue << " targets " << c.targets;
    // Any MISSING define must come from the leading lines alone, so the stored text itself may
    // never contain one.
    EXPECT_EQ(occurrences(prepared, "#define MISSING"), occurrences(prefix, "#define MISSING"));
    // What follows the leading lines is the stored text with the weights in place.
    const std::size_t grown = 2 * (std::string("1.000000").size() - std::string("XXX_001").size());
    EXPECT_EQ(prepared.size(), prefix.size() + text.size() + grown);
  }
}

TEST(PrepareKernelText, WeightsReplaceEveryPlaceholder) {
  for (const bool useComplex : {false, true}) {
    const std::string text(storedKernelText(useComplex));
    // Both templates declare the weight array twice, so one formatted list fills both places.
    ASSERT_EQ(occurrences(text, "const static float WEIGHTS[NUM_CLASSES] = {XXX_001};"), 2u);
    const std::string weights = formatWeights({1.0f, 2.5f});
    EXPECT_EQ(weights, "1.000000, 2.500000");
    const std::string prepared = prepareKernelText(text, weights, useComplex, 0, false, false, 2);
    EXPECT_EQ(occurrences(prepared, "XXX_001"), 0u);
    EXPECT_EQ(occurrences(prepared,
                          "const static float WEIGHTS[NUM_CLASSES] = {1.000000, 2.500000};"),
              2u);
  }
  // Each weight is written with six decimals and joined by a comma and space; an empty list gives
  // the empty string.
  EXPECT_EQ(formatWeights({0.25f, 1e6f, -3.0f}), "0.250000, 1000000.000000, -3.000000");
  EXPECT_EQ(formatWeights({}), "");
}

TEST(StoredKernelTexts, DefineEntryPointsAndDifferOnlyWhereComplexValuesNeedIt) {
  const std::string real(realKernelTemplate());
  const std::string complex(complexKernelText());
  for (const auto* text : {&real, &complex}) {
    for (const char* entry : {"void quorvexerror(", "void quorvexdelta(", "void quorvexoptimize("})
      EXPECT_EQ(occurrences(*text, entry), 1u) << entry;
    // The texts are compiled as given, so they must not pull in any header.
    EXPECT_EQ(text->find("#include"), std::string::npos) << "the texts compile without headers";
    EXPECT_NE(text->find("#ifndef ERROR_METRIC"), std::string::npos);
  }
  EXPECT_NE(real.find("#define PUSH_0( value ) stack[++stack_top] = float(value);"),
            std::string::npos);
  EXPECT_NE(real.find("#define CREATE_STACK float stack[STACK_SIZE]; int stack_top = -1;"),
            std::string::npos);
  // The real template carries neither the complex type nor missing-value handling; only the
  // complex text has these.
  EXPECT_EQ(real.find("complexNum"), std::string::npos);
  EXPECT_EQ(real.find("MISSING"), std::string::npos);
  EXPECT_NE(complex.find("#define PUSH_0( value ) stack[++stack_top] = complexNum(value);"),
            std::string::npos);
  EXPECT_NE(complex.find("#ifdef MISSING"), std::string::npos);
  EXPECT_NE(complex.find("} complexNum;"), std::string::npos);
}

// ---- interpreter core ----------------------------------------------------------------------

std::vector<Operation> realTable(std::uint32_t unaryMask, std::uint32_t binaryMask) {
  // The ephemeral and class terminals always sit at table indices 0 and 1, which is why cases 0
  // and 1 read the node payload as float and int. Selected rows follow the static tables' order,
  // not the order of their mask bits.
  std::vector<Operation> table{ephemeralTerminal(), classTerminal()};
  for (const auto& row : kRealUnaryTable)
    if (unaryMask & (1u << row.bit)) table.push_back(makeOperation(row, 1, 6));
  for (const auto& row : kRealBinaryTable)
    if (binaryMask & (1u << row.bit)) table.push_back(makeOperation(row, 2, 6));
  return table;
}

// The node list as the node table lays it out: variables, then entries by arity.
std::vector<Node> flatNodes(const std::vector<Operation>& table, std::uint32_t variables) {
  std::vector<Node> nodes;
  // Variables come first and produce no case in the core, as every expected string shows. After
  // them, entries are grouped by arity 0 through 3, keeping table order within each arity.
  for (std::uint32_t v = 0; v < variables; ++v) nodes.push_back(variableNode(v));
  for (std::int32_t arity = 0; arity <= 3; ++arity)
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].arity == arity)
        nodes.push_back(makeNode(static_cast<std::uint32_t>(arity), static_cast<std::uint32_t>(i)));
  return nodes;
}

TEST(InterpreterCore, BinaryOnlyTableStartsWithThePassThroughCase) {
  // A binary mask of 1 selects add alone, so the table holds three entries and add becomes case 2.
  const auto table = realTable(0, 1);  // ephemeral, class, add
  // The true flag adds the leading case 126, which rewrites the top of the stack with itself. The
  // name is then followed by a single space; without that case, two spaces follow, as in the next
  // test.
  EXPECT_EQ(interpreterCore(flatNodes(table, 3), true, table),
            "#define INTERPRETER_CORE case 126: PUSH_1(ARG(0)) break; case 0: PUSH_0(AS_FLOAT( NODE "
            ")) break; case 1: PUSH_0(AS_INT( NODE )) break; case 2: "
            "PUSH_2((!isfinite(ARG(0))||!isfinite(ARG(1)))?__int_as_float(0x7fffffff):(ARG(0) + "
            "ARG(1))) break;\n");
}

TEST(InterpreterCore, UnaryTableHasTwoSpacesAndNoPassThrough) {
  const auto table = realTable(0b11, 1);  // pow2 (bit 1) before neg (bit 0), then add
  const std::string core = interpreterCore(flatNodes(table, 2), false, table);
  // Each operation of the function tables is wrapped so that any non-finite argument pushes the
  // NaN pattern 0x7fffffff instead of computing.
  EXPECT_EQ(core,
            "#define INTERPRETER_CORE  case 0: PUSH_0(AS_FLOAT( NODE )) break; case 1: "
            "PUSH_0(AS_INT( NODE )) break; case 2: "
            "PUSH_1((!isfinite(ARG(0)))?__int_as_float(0x7fffffff):(ARG(0)*ARG(0))) break; "
            "case 3: PUSH_1((!isfinite(ARG(0)))?__int_as_float(0x7fffffff):(-ARG(0))) break; "
            "case 4: PUSH_2((!isfinite(ARG(0))||!isfinite(ARG(1)))?__int_as_float(0x7fffffff):"
            "(ARG(0) + ARG(1))) break;\n");
  EXPECT_EQ(core.find("case 126"), std::string::npos);
}

TEST(InterpreterCore, CasesFollowNodeCodeOrderNotListOrder) {
  // A ternary entry at position 2 and a constant at position 3: the constant (arity 0) sorts
  // first, whatever order the list has.
  std::vector<Operation> table{ephemeralTerminal(), classTerminal(),
                               Operation(3, "t", "(ARG(0)<=ARG(1))?ARG(2):0.0f", "", "", "", ""),
                               Operation(0, "PI", "3.141593f", "", "", "", ""),
                               Operation(4, "q", "ARG(3)", "", "", "", "")};
  // The list mixes ternary, arity-4, variable, constant, class and ephemeral nodes. The output
  // still runs case 0, 1, 3 (all arity 0), then 2 (arity 3), then 4; the arity-4 entry uses the
  // generic PUSH and, like the constant, has no finiteness guard.
  const std::vector<Node> nodes{makeNode(3, 2), makeNode(4, 4), variableNode(7), makeNode(0, 3),
                                makeNode(0, 1), makeNode(0, 0)};
  EXPECT_EQ(interpreterCore(nodes, true, table),
            "#define INTERPRETER_CORE case 126: PUSH_1(ARG(0)) break; case 0: PUSH_0(AS_FLOAT( NODE "
            ")) break; case 1: PUSH_0(AS_INT( NODE )) break; case 3: PUSH_0(3.141593f) break; "
            "case 2: PUSH_3((!isfinite(ARG(0))||!isfinite(ARG(1))||!isfinite(ARG(2)))?"
            "__int_as_float(0x7fffffff):(ARG(0)<=ARG(1))?ARG(2):0.0f) break; "
            "case 4: PUSH(4,ARG(3)) break;\n");
}

TEST(InterpreterCore, NodeBeyondTheTableIsRefused) {
  const auto table = realTable(0, 1);
  // Index 9 lies past the three-entry table, so building the core must throw instead of reading
  // outside it.
  const std::vector<Node> nodes{makeNode(2, 9)};
  EXPECT_THROW(interpreterCore(nodes, false, table), std::out_of_range);
}

TEST(AssembleKernelSource, DefinesThenCoreThenPreparedTextWithNothingBetween) {
  const auto table = realTable(0, 7);
  const std::string core = interpreterCore(flatNodes(table, 2), true, table);
  const std::string prepared =
      prepareKernelText(realKernelTemplate(), "1.000000", false, 0, false, false, 1);
  // 21 gives MAX_TREE_SIZE 20. The source is a plain concatenation, and because the core ends with
  // a newline, the prepared text starts on a line of its own.
  const std::string source = assembleKernelSource(MSPE, 21, 0, 1, 1.0f, core, prepared);
  EXPECT_EQ(source, kernelDefines(MSPE, 21, 0, 1, 1.0f) + core + prepared);
  // Thirteen characters are exactly "#define MSPE\n".
  EXPECT_EQ(source.substr(0, 13), "#define MSPE\n");
  EXPECT_NE(source.find("#define NODE program[op]\n#define INTERPRETER_CORE case 126:"),
            std::string::npos);
  EXPECT_NE(source.find("break;\n#define NORMALIZEROWS false\n#define SOFTMAX false\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tessavar
