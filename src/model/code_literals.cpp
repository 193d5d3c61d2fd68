/*
 * Renders numbers and strings as literals for generated source text. floatDigits and doubleDigits
 * print with %g at rising precision until the text parses back to the exact value. quotedString
 * escapes each byte so that one literal reads the same in C++, Python and R, and quotedList joins
 * such literals.
 */
#include "model/code_literals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessavar::model {

namespace {

std::string special(double value) {
  if (std::isnan(value)) return "nan";
  return value > 0 ? "inf" : "-inf";
}

}  // namespace

std::string floatDigits(float value) {
  if (!std::isfinite(value)) return special(value);
  char buffer[48];
  // Tries 1 to 9 significant digits and stops at the first text that strtof reads back as the same
  // float, so 0.1f stops at "0.1". Nine digits always suffice for a float.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string doubleDigits(double value) {
  if (!std::isfinite(value)) return special(value);
  char buffer[48];
  // Seventeen digits always suffice for a double.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string quotedString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Octal: always three digits, so a following character cannot extend the escape.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + quotedString(texts[i]);
  return out;
}

}  // namespace tessavar::model
