#pragma once
#include <string>

namespace tessavar {

// A 32-bit float in fixed-point notation with exactly `decimals` digits after the point,
// as a standard stream prints it with std::fixed (widened to double, rounded by the C library):
// formatFixed(0.5f, 3) == "0.500", formatFixed(3.14159265f, 6) == "3.141593".
std::string formatFixed(float value, int decimals);

// Round to `digits` decimals, halves away from zero, in double precision:
// sign * floor(|x| * 10^digits + 0.5) / 10^digits. Used for data, rates and base scores.
double roundDecimals(double value, int digits);

}  // namespace tessavar
