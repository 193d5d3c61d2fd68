#pragma once
// Literals of the generated texts: numbers that read back as the value they were printed from,
// and strings quoted for Python, C++ and R alike.
//
// Thread rules: pure functions.
#include <string>
#include <vector>

namespace tessavar::model {

// A float as the shortest decimal that reads back as the same float ("0.1", "3.14159274",
// "1e-07"); "nan", "inf" and "-inf" for the special values.
std::string floatDigits(float value);
// A double as the shortest decimal that reads back as the same double ("0.13", "2.5").
std::string doubleDigits(double value);

// A double-quoted literal valid in C++, Python and R: backslash escapes for quotes, backslashes
// and control characters.
std::string quotedString(const std::string& text);
// Quoted strings joined by ", ".
std::string quotedList(const std::vector<std::string>& texts);

}  // namespace tessavar::model
