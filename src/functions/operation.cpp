/*
 * Builds function-table entries: the constructor stores a name and one expression template per
 * target language, and prefixes the CUDA template with a guard that tests each ARG operand with
 * isfinite before the expression runs.
 */
#include "functions/operation.h"

#include <array>
#include <utility>

namespace tessavar {

const std::string& nonFiniteGuard(std::int32_t arity) {
  static const std::array<std::string, 4> guards = {
      "",
      "(!isfinite(ARG(0)))?__int_as_float(0x7fffffff):",
      "(!isfinite(ARG(0))||!isfinite(ARG(1)))?__int_as_float(0x7fffffff):",
      "(!isfinite(ARG(0))||!isfinite(ARG(1))||!isfinite(ARG(2)))?__int_as_float(0x7fffffff):",
  };
  // Arities outside 1..3, including 0 and negatives, select index 0, the empty guard; for example,
  // arity 5 gets no prefix.
  return guards[(arity >= 1 && arity <= 3) ? static_cast<std::size_t>(arity) : 0];
}

Operation::Operation(std::int32_t arity_, std::string name_, std::string cuda, std::string c,
                     std::string python, std::string latex, std::string r)
    : arity(arity_),
      name(std::move(name_)),
      cudaTemplate(nonFiniteGuard(arity_) + cuda),
      cTemplate(std::move(c)),
      pythonTemplate(std::move(python)),
      rTemplate(std::move(r)),
      latexTemplate(std::move(latex)) {}

}  // namespace tessavar
