// Writes every device text of the function tables as host C++ (one function per entry), so the
// tests can compare the processor backend with the very texts the device compiles.
// Usage: device_texts_generator OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "functions/function_tables.h"
#include "functions/operation.h"

namespace {

using namespace tessavar;

// The texts with their markers filled: 2*pi with 6 decimals, thresholds of markers 999 and -999.
std::string fill(std::string_view text, std::string_view threshold) {
  std::string out(text);
  for (auto [marker, value] : {std::pair<std::string_view, std::string>{kTwoPiMarker, twoPiText(6)},
                               {kThresholdMarker, std::string(threshold)}}) {
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker))
      out.replace(at, marker.size(), value);
  }
  return out;
}

void entry(std::ofstream& out, const OperationRow& row, int arity, bool complex,
           std::string_view threshold = "0") {
  const std::string text = nonFiniteGuard(arity) + fill(row.cuda, threshold);
  const char* type = complex ? "complexNum" : "float";
  out << "    {\"" << row.name << "\", " << arity << ", R\"TXT(" << text << ")TXT\", [](" << type
      << " a0, " << type << " a1, " << type << " a2) -> " << type
      << " { (void)a0; (void)a1; (void)a2; return " << type << "(" << text << "); }},\n";
}

template <std::size_t N>
void table(std::ofstream& out, const std::array<OperationRow, N>& rows, int arity, bool complex) {
  for (const auto& row : rows) entry(out, row, arity, complex);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Generated from the function tables by device_texts_generator. Do not edit.\n"
         "#include \"device_texts.h\"\n\n"
         "namespace {\n"
         "inline float __int_as_float(int bits) { float f; __builtin_memcpy(&f, &bits, 4); return f; }\n"
         "}  // namespace\n"
         "#define ARG(n) a##n\n\n"
         "namespace tessavar::testing {\n\n"
         "const std::vector<RealDeviceText>& realDeviceTexts() {\n"
         "  static const std::vector<RealDeviceText> texts = {\n";
  table(out, kRealUnaryTable, 1, false);
  table(out, kRealBinaryTable, 2, false);
  for (std::string_view t : {"998", "-998"}) {
    entry(out, kConditionalPair[0], 3, false, t);
    entry(out, kConditionalPair[1], 3, false, t);
  }
  table(out, kRealCutPair, 3, false);
  out << "  };\n  return texts;\n}\n\n"
         "const std::vector<ComplexDeviceText>& complexDeviceTexts() {\n"
         "  static const std::vector<ComplexDeviceText> texts = {\n";
  table(out, kComplexUnaryTable, 1, true);
  table(out, kComplexBinaryTable, 2, true);
  table(out, kComplexCutPair, 3, true);
  out << "  };\n  return texts;\n}\n\n}  // namespace tessavar::testing\n";
  return out ? 0 : 1;
}
