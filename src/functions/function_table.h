#pragma once
// FunctionTable: the ordered Operation records of one output. A record's position is the index
// stored in program nodes, the case number of the device interpreter and the row the renderers
// look up, so positions depend on which entries are enabled, never on names.
//
// Built and read on the run's worker thread only; read-only between rebuilds.
#include <cstdint>
#include <vector>

#include "functions/operation.h"

namespace tessavar {

// The run settings a table is built from.
struct FunctionTableSettings {
  std::uint32_t zerothFunctions = 0;
  std::uint32_t unaryFunctions = 0;
  std::uint32_t binaryFunctions = 7;
  bool useComplex = false;
  std::int32_t nanValue = 0;
  std::vector<float> dummyValues;
  std::int32_t errorPrecision = 6;
};

class FunctionTable {
 public:
  // n records present, arity k: appended only while n + k <= 125, so positions 126 and 127 stay
  // free for the pass-through node and input variables.
  static constexpr std::int32_t kAdmissionLimit = 125;

  // Appends a copy when the admission rule allows it; otherwise drops it without a word.
  void addOperation(const Operation& record);

  // Empties the table and resets maxArity.
  void clear();

  // Clears, then adds in this order: the two constant terminals and the enabled named constants;
  // the unary and binary tables (real or complex) filtered by their masks; in real mode the
  // conditional pair when nanValue != 0; one constant per dummy value; and, with cut values, the
  // cut pair followed by one constant per cut value.
  void build(const FunctionTableSettings& settings, const std::vector<float>& cutValues);

  const std::vector<Operation>& records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  const Operation& operator[](std::size_t position) const { return records_[position]; }
  // Largest arity among the records; 0 for a table of constants only.
  std::int32_t maxArity() const { return maxArity_; }

 private:
  std::vector<Operation> records_;
  std::int32_t maxArity_ = 0;
};

}  // namespace tessavar
