#pragma once
// One entry of a function table: what a program node can be besides an input variable.
#include <cstdint>
#include <string>

namespace tessavar {

class Operation {
 public:
  // Arguments in the order arity, name, CUDA, C, Python, LaTeX, R (LaTeX before R, although the
  // members keep R first). Entries of arity 1..3 get the non-finite guard in front of `cuda`.
  Operation(std::int32_t arity, std::string name, std::string cuda, std::string c,
            std::string python, std::string latex, std::string r);
  virtual ~Operation() = default;
  Operation(const Operation&) = default;
  Operation& operator=(const Operation&) = default;

  std::int32_t arity;
  std::string name;
  std::string cudaTemplate;  // device expression, guarded
  std::string cTemplate;
  std::string pythonTemplate;
  std::string rTemplate;
  std::string latexTemplate;
};

// The guard that yields a quiet NaN when an operand is not finite; empty for arity 0.
const std::string& nonFiniteGuard(std::int32_t arity);

}  // namespace tessavar
