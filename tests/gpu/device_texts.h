#pragma once
// Every device text of the function tables compiled for the host (generated at build time by
// generator/device_texts_generator.cpp): the reference the processor backend is checked against.
// Gauss texts carry 2*pi with 6 decimals; the conditional pair comes for markers 999 and -999.
#include <math.h>

#include <string_view>
#include <vector>

#include "gpu/kernels/device_prelude.cuh"
#include "gpu/kernels/complex_number.cuh"

namespace tessavar::testing {

struct RealDeviceText {
  std::string_view name;
  int arity;
  std::string_view text;  // guarded, as in the interpreter core
  float (*evaluate)(float, float, float);
};

struct ComplexDeviceText {
  std::string_view name;
  int arity;
  std::string_view text;
  complexNum (*evaluate)(complexNum, complexNum, complexNum);
};

const std::vector<RealDeviceText>& realDeviceTexts();
const std::vector<ComplexDeviceText>& complexDeviceTexts();

}  // namespace tessavar::testing
