#include "model/fit.h"

namespace tessavar::model {

std::vector<std::string> fitPresetNames() {
  return {"quick",
          "balanced",
          "thorough",
          "quick-classification",
          "balanced-classification",
          "thorough-classification"};
}

FitResult fitTable(const FitData&, const FitOptions&) { throw FitError("fitTable: not yet built"); }

std::vector<double> predictFitted(const std::string&, const float*, std::size_t, std::size_t) {
  throw FitError("predictFitted: not yet built");
}

std::size_t fittedInputCount(const std::string&) { throw FitError("not a fitted model"); }
std::size_t fittedTargetCount(const std::string&) { throw FitError("not a fitted model"); }

}  // namespace tessavar::model
