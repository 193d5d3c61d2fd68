/*
 * Turns a packed program (word 0 is the node count, then the nodes in prefix order) into text for
 * one output language. renderInfix walks the nodes forward, writing each node's token and keeping
 * a count of unfilled operand slots per open operation to place commas and closing brackets.
 * renderProgram walks them backward with a string stack, so each operation finds its operands
 * already rendered and fills its language template, a fmt format string, with them. Node index 0
 * renders an ephemeral float, index 1 an integer node value, kVariableIndex an input name, and
 * other indices an entry of the function table. Malformed programs end in std::out_of_range.
 */
#include "export/expression_renderer.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "functions/packed_node.h"
#include "project/format_fixed.h"

namespace tessavar {
namespace {

const Operation& operationOf(Node node, const std::vector<Operation>& table) {
  const std::uint32_t index = nodeIndex(node);
  // An index past the table is refused rather than read.
  if (index >= table.size()) throw std::out_of_range("Program node outside the function table");
  return table[index];
}

const std::string& columnOf(Node node, const std::vector<std::string>& inputNames) {
  const std::uint32_t v = nodeValue(node);
  if (v >= inputNames.size()) throw std::out_of_range("Program variable outside the input list");
  return inputNames[v];
}

std::string infixToken(Node node, const std::vector<Operation>& table,
                       const std::vector<std::string>& inputNames, int precision) {
  // Operations print their table name; the brackets and commas around their operands come from
  // renderInfix.
  switch (nodeIndex(node)) {
    case 0:
      return " " + formatFixed(ephemeralValue(node), precision) + " ";
    case 1:
      return " " + std::to_string(nodeValue(node)) + " ";
    case kPassThroughIndex:
      return " ";
    case kVariableIndex:
      return " " + columnOf(node, inputNames) + " ";
    default:
      return " " + operationOf(node, table).name + " ";
  }
}

const std::string& templateFor(const Operation& op, OutputLanguage language) {
  switch (language) {
    case OutputLanguage::C: return op.cTemplate;
    case OutputLanguage::Python: return op.pythonTemplate;
    case OutputLanguage::R: return op.rTemplate;
    default: return op.latexTemplate;
  }
}

// Language column of the leaf tables: C, Python, R, LaTeX.
int column(OutputLanguage language) {
  switch (language) {
    case OutputLanguage::C: return 0;
    case OutputLanguage::Python: return 1;
    case OutputLanguage::R: return 2;
    default: return 3;
  }
}

std::string leafText(Node node, OutputLanguage language, const std::vector<Operation>& table,
                     const std::vector<std::string>& inputNames, int precision, bool complex) {
  // Indexes the open/close arrays below, so their order must stay C, Python, R, LaTeX.
  const int col = column(language);
  switch (nodeIndex(node)) {
    case 0: {
      const std::string v = formatFixed(ephemeralValue(node), precision);
      if (complex) {
        // With complex output each literal is wrapped in the language's complex constructor; in C
        // the float suffix sits inside the wrapper's closing text.
        static const char* const open[] = {"complexNum(", "complex(", "as.complex(", "\\overline{"};
        static const char* const close[] = {"f)", ")", ")", "}"};
        return open[col] + v + close[col];
      }
      return " " + v + (col == 0 ? "f " : " ");
    }
    case 1: {
      const std::string n = std::to_string(nodeValue(node));
      if (complex) {
        static const char* const open[] = {"complexNum(", "complex(", "as.complex(", "\\overline{"};
        static const char* const close[] = {".0f)", ".0)", ".0)", "}"};
        return open[col] + n + close[col];
      }
      return " " + n + (col == 0 ? ".0f " : ".0 ");
    }
    case kVariableIndex: {
      const std::string& name = columnOf(node, inputNames);
      switch (col) {
        case 0: return "data[\"" + name + "\"][row]";
        case 1: return "data[\"" + name + "\"]";
        case 2: return "data$" + name;
        default: return complex ? "\\overline{" + name + "}" : "{" + name + "}";
      }
    }
    default: {
      const std::string& t = templateFor(operationOf(node, table), language);
      if (!complex) return t;
      // Complex mode wraps the whole operation template, placeholders included, so the operands
      // are substituted inside the wrapper.
      static const char* const open[] = {"complexNum(", "complex(", "as.complex(", "\\overline{"};
      static const char* const close[] = {")", ")", ")", "}"};
      return open[col] + t + close[col];
    }
  }
}

}  // namespace

std::string renderInfix(const std::uint32_t* program, const std::vector<Operation>& table,
                        const std::vector<std::string>& inputNames, int precision) {
  const std::uint32_t n = program[0];
  std::string out;
  // Operand slots still open per enclosing operation, innermost last.
  std::vector<std::uint32_t> open;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const Node node = program[i];
    out += infixToken(node, table, inputNames, precision);
    if (nodeArity(node) > 0) {
      out += "( ";
      open.push_back(nodeArity(node));
      continue;
    }
    // Example for [3, add, x, y] with add of arity 2: add writes " add ( " and opens [2]; x drops
    // it to 1 and writes ", "; y drops it to 0, writes " )" and pops.
    while (!open.empty()) {
      if (--open.back() > 0) {
        out += ", ";
        break;
      }
      out += " )";
      open.pop_back();
    }
    // A leaf that closes every open operation before the last node means trailing nodes belong to
    // no expression.
    if (open.empty() && i != n) throw std::out_of_range("Program ends before its last node");
  }
  if (!open.empty()) throw std::out_of_range("Program ends inside an operation");
  return out;
}

std::string renderProgram(const std::uint32_t* program, OutputLanguage language,
                          const std::vector<Operation>& table,
                          const std::vector<std::string>& inputNames, int precision,
                          bool useComplex) {
  if (language == OutputLanguage::Infix) return renderInfix(program, table, inputNames, precision);
  const std::uint32_t n = program[0];
  std::vector<std::string> stack;
  // Unsigned loop ending at 1; with n = 0 it does not run and the empty stack fails the final
  // check.
  for (std::uint32_t i = n; i >= 1; --i) {
    const Node node = program[i];
    const std::uint32_t index = nodeIndex(node);
    std::uint32_t k = 0;
    const std::string* t = nullptr;
    if (index == kPassThroughIndex) {
      static const std::string passThrough = "{}";
      t = &passThrough;
      k = 1;
    } else if (index != kVariableIndex && index > 1) {
      const Operation& op = operationOf(node, table);
      k = static_cast<std::uint32_t>(op.arity);
      t = &templateFor(op, language);
    }
    if (k == 0) {
      stack.push_back(leafText(node, language, table, inputNames, precision, useComplex));
      continue;
    }
    // Templates take at most three operands, and each one must already be on the stack.
    if (k > 3 || stack.size() < k) throw std::out_of_range("Program operation without operands");
    // The top of the stack is operand 0.
    std::string a0 = std::move(stack.back());
    stack.pop_back();
    std::string text;
    if (k == 1) {
      // Example for [3, add, x, y]: y is pushed, then x, so add pops x as {0} and y as {1},
      // restoring the prefix order.
      text = fmt::format(fmt::runtime(*t), a0);
    } else {
      std::string a1 = std::move(stack.back());
      stack.pop_back();
      if (k == 2) {
        text = fmt::format(fmt::runtime(*t), a0, a1);
      } else {
        std::string a2 = std::move(stack.back());
        stack.pop_back();
        text = fmt::format(fmt::runtime(*t), a0, a1, a2);
      }
    }
    stack.push_back(std::move(text));
  }
  // More than one entry left means several independent expressions rather than one program.
  if (stack.size() != 1) throw std::out_of_range("Program is not a single expression");
  return std::move(stack.back());
}

}  // namespace tessavar
