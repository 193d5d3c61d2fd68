#pragma once
// What the processor backend reads from a complete kernel source: the generated defines, the
// interpreter core and the prepared kernel text. Each case of the core is mapped to a native
// operation by exact text match against the device texts of the function tables, so a source
// the backend cannot run exactly is refused instead of guessed at.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/processor_ops.h"

namespace tessavar::processor {

struct CaseEntry {
  OpKind kind = OpKind::Variable;
  int arity = 0;
  float parameter = 0;  // Constant: value; Gauss: divisor; conditional pair: threshold
};

struct ModuleLayout {
  std::int32_t metric = 1;  // Metric value, or kLogLeastSquareError
  int numHidden = 0;
  int numClasses = 1;
  int maxTreeSize = 1;
  float maxFloat = 3.40282e38f;
  float learningRate = 1;
  bool softmax = false;
  bool normalizeRows = false;
  bool complex = false;
  bool hasMissing = false;
  bool missingGreater = true;  // MISSING(x) is x > threshold, else x < threshold
  float missingThreshold = 0;
  std::vector<float> weights;  // numClasses values
  std::array<std::optional<CaseEntry>, 128> cases;
};

// Parses a complete source; on failure returns nothing and says why in `error`.
std::optional<ModuleLayout> parseModuleSource(std::string_view source, std::string* error);

// The operation of one case text (guard included) for a case of the given arity, or nothing
// when the text is not one the backend knows.
std::optional<CaseEntry> resolveCaseText(std::string_view text, int arity, bool complex);

}  // namespace tessavar::processor
