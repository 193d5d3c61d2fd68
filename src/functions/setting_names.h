#pragma once
// The run settings by name: FIELD=VALUE assignments as the command line, the presets and the
// fit API take them, and the names of the function-mask bits.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "functions/function_tables.h"
#include "project/settings_fields.h"

namespace tessavar {

// An assignment that names no field or whose value does not parse: one line.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One bit of a function mask: its entry's name (as `tessavar functions` prints it), its label in
// the Functions dialog, and whether the entry has a complex-number form.
struct FunctionBit {
  int bit;
  std::string_view name;
  std::string_view label;
  bool complex;
};
// The bits that have an entry, in bit order.
std::vector<FunctionBit> functionBits(FunctionTab tab);

// Applies one FIELD=VALUE assignment; FIELD is a settings field name or "dataFile". The masks
// also take comma-separated function names, the metric its name or its dialog label.
// Throws SettingError for an unknown field or a value that does not parse.
void applyAssignment(SettingsBlock& block, std::string& dataFile, std::string_view assignment);

}  // namespace tessavar
