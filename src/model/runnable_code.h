#pragma once
// The three runnable forms of a model, as texts: a Python module, a C++ source with C entry
// points and an R function. What each computes and how it is called is told by the function
// that makes it (boostModelCode, formulaModelCode).
#include <string>

namespace tessavar::model {

struct RunnableCode {
  std::string python;
  std::string cpp;
  std::string r;
};

}  // namespace tessavar::model
