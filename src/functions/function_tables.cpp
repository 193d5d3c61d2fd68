/*
 * Turns rows into Operation records. makeOperation expands the 2*pi and threshold markers in every
 * text of a row. The constant makers build zero-arity records whose texts are the value formatted
 * by formatFixed at the run's precision, with suffixes or brackets per language.
 */
#include "functions/function_tables.h"

#include <utility>

#include "project/format_fixed.h"

namespace tessavar {
namespace {

void replaceAll(std::string& text, std::string_view marker, std::string_view replacement) {
  // An empty marker would be found at every position and the loop would never end, so it is
  // refused.
  if (marker.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains the marker
  // is not expanded again.
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + replacement.size()))
    text.replace(at, marker.size(), replacement);
}

std::string expand(std::string_view text, std::string_view twoPi, std::string_view threshold) {
  std::string out(text);
  replaceAll(out, kTwoPiMarker, twoPi);
  replaceAll(out, kThresholdMarker, threshold);
  return out;
}

}  // namespace

std::string twoPiText(int precision) { return formatFixed(kTwoPi, precision); }

std::string conditionalThreshold(std::int32_t nanValue) {
  // Widened so that the extreme markers do not overflow.
  const std::int64_t m = nanValue;
  // Moves the marker one step toward zero: nanValue 5 gives "4", and nanValue -5 gives "-4".
  return std::to_string(m > 0 ? m - 1 : m + 1);
}

Operation makeOperation(const OperationRow& row, std::int32_t arity, int precision,
                        std::string_view threshold) {
  const std::string twoPi = twoPiText(precision);
  // The Operation constructor takes latex before r, the reverse of the row's field order. Each
  // text is expanded on its own with the same 2*pi string and the same threshold.
  return Operation(arity, std::string(row.name), expand(row.cuda, twoPi, threshold),
                   expand(row.c, twoPi, threshold), expand(row.python, twoPi, threshold),
                   expand(row.latex, twoPi, threshold), expand(row.r, twoPi, threshold));
}

Operation makeNamedConstant(const NamedConstantRow& row, int precision) {
  const std::string f = formatFixed(row.value, precision);
  const std::string latex = row.latex.empty() ? f : std::string(row.latex);
  return Operation(0, std::string(row.name), f + "f", f + "f", f, latex, f);
}

Operation makeDummyConstant(std::size_t position, float value, int precision) {
  const std::string f = formatFixed(value, precision);
  std::string name = "d";
  name += std::to_string(position);
  return Operation(0, std::move(name), f + "f", f + "f ", f + " ", f + " ", f + " ");
}

Operation makeCutConstant(float value, int precision) {
  const std::string f = formatFixed(value, precision);
  return Operation(0, f, f + "f", "(" + f + "f)", "(" + f + ")", "{" + f + "}", "(" + f + ")");
}

Operation ephemeralTerminal() { return Operation(0, "ephemeral", "AS_FLOAT( NODE )", "", "", "", ""); }

Operation classTerminal() { return Operation(0, "class", "AS_INT( NODE )", "", "", "", ""); }

}  // namespace tessavar
