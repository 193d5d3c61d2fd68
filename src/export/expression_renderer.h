#pragma once
// A program as text: the "Infix" function-call form and the C, Python, R and LaTeX code forms.
//
// `program` is a count-prefixed node array (word 0 = n >= 1, words 1..n the nodes in prefix
// order), drawn under `table`; variable nodes index `inputNames`. Constants are printed with
// `precision` decimals. Pure functions, callable from any thread.
//
// A program that does not fit its table (an index past the table or a variable past the input
// list, a malformed node sequence) raises std::out_of_range instead of reading past the end.
#include <cstdint>
#include <string>
#include <vector>

#include "functions/operation.h"
#include "project/output_language.h"

namespace tessavar {

std::string renderInfix(const std::uint32_t* program, const std::vector<Operation>& table,
                        const std::vector<std::string>& inputNames, int precision);

// language: C, Python, R or Latex (Infix is rendered by renderInfix and also accepted here).
std::string renderProgram(const std::uint32_t* program, OutputLanguage language,
                          const std::vector<Operation>& table,
                          const std::vector<std::string>& inputNames, int precision,
                          bool useComplex);

}  // namespace tessavar
