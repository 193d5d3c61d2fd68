/*
 * Fills a FunctionTable from the row tables. build clears the table, appends the two terminals,
 * then offers the named constants, the unary and binary rows, the conditional pair and the cut
 * pair. offerRows filters each row by its mask bit. addOperation applies the admission limit and
 * tracks maxArity.
 */
#include "functions/function_table.h"

#include <string>

#include "functions/function_tables.h"

namespace tessavar {
namespace {

// A negative bit passes whatever the mask holds. Bits of 32 and up are refused before the shift,
// so the shift never reaches the width of the type. Example: with the default binary mask 7, bits
// 0, 1 and 2 pass, giving add, sub and mul.
bool enabled(std::uint32_t mask, int bit) {
  return bit < 0 || (bit < 32 && ((mask >> bit) & 1u) != 0);
}

template <std::size_t N>
void offerRows(FunctionTable& table, const std::array<OperationRow, N>& rows, std::uint32_t mask,
               std::int32_t arity, int precision, std::string_view threshold = {}) {
  for (const OperationRow& row : rows)
    if (enabled(mask, row.bit)) table.addOperation(makeOperation(row, arity, precision, threshold));
}

}  // namespace

void FunctionTable::addOperation(const Operation& record) {
  const auto n = static_cast<std::int64_t>(records_.size());
  // The limit counts the records already present. At n = 124 an arity-1 record gets in (124 + 1 =
  // 125), but an arity-2 one is dropped (126). A dropped record leaves no gap, so later records
  // fill the position it would have held.
  if (record.arity < 0 || n + record.arity > kAdmissionLimit) return;
  records_.push_back(record);
  if (record.arity > maxArity_) maxArity_ = record.arity;
}

void FunctionTable::clear() {
  records_.clear();
  maxArity_ = 0;
}

void FunctionTable::build(const FunctionTableSettings& s, const std::vector<float>& cutValues) {
  clear();
  const int precision = s.errorPrecision;

  addOperation(ephemeralTerminal());
  addOperation(classTerminal());
  for (const NamedConstantRow& row : kNamedConstants)
    if (enabled(s.zerothFunctions, row.bit)) addOperation(makeNamedConstant(row, precision));

  if (s.useComplex) {
    offerRows(*this, kComplexUnaryTable, s.unaryFunctions, 1, precision);
    offerRows(*this, kComplexBinaryTable, s.binaryFunctions, 2, precision);
  } else {
    offerRows(*this, kRealUnaryTable, s.unaryFunctions, 1, precision);
    offerRows(*this, kRealBinaryTable, s.binaryFunctions, 2, precision);
    if (s.nanValue != 0)
      offerRows(*this, kConditionalPair, ~0u, 3, precision, conditionalThreshold(s.nanValue));
  }

  for (std::size_t k = 0; k < s.dummyValues.size(); ++k)
    addOperation(makeDummyConstant(k, s.dummyValues[k], precision));

  if (!cutValues.empty()) {
    offerRows(*this, s.useComplex ? kComplexCutPair : kRealCutPair, ~0u, 3, precision);
    for (float value : cutValues) addOperation(makeCutConstant(value, precision));
  }
}

}  // namespace tessavar
