/*
 * Formats floats in fixed notation and rounds doubles to a number of decimals.
 */
#include "project/format_fixed.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace tessavar {

std::string formatFixed(float value, int decimals) {
  if (decimals < 0) decimals = 0;
  char small[64];
  const int n = std::snprintf(small, sizeof small, "%.*f", decimals, static_cast<double>(value));
  // snprintf returns the untruncated length, so longer output is printed again into a buffer of
  // exactly that size.
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(n));
  // Large magnitudes print many digits before the point.
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), "%.*f", decimals, static_cast<double>(value));
  return std::string(big.data(), static_cast<std::size_t>(n));
}

double roundDecimals(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  const double sign = value < 0 ? -1.0 : 1.0;
  // Example: -1.25 with 1 digit gives floor(12.5 + 0.5) / 10 = 1.3, and the sign makes it -1.3.
  return sign * std::floor(std::fabs(value) * scale + 0.5) / scale;
}

}  // namespace tessavar
