#pragma once
// The complex operations of the processor backend: the device texts of the complex function
// table over the complex number library of the kernel text (the same header the device
// compiles), applied to columns of kBatch values.
#include "gpu/kernels/device_prelude.cuh"
#include <math.h>
#include "gpu/kernels/complex_number.cuh"
#include "gpu/processor_ops.h"

namespace tessavar::processor {

using ComplexKernel = void (*)(complexNum* out, const complexNum* a, const complexNum* b,
                               const complexNum* c, float k);

// Null for operations the complex table does not have.
const ComplexKernel* complexKernels();

// HIDDENOUTPUT in complex mode: the complex tanh for the tanh-form metrics, else a copy.
void complexHiddenOutput(complexNum* out, const complexNum* v, bool useTanh);
// dodgy[j] = -1 where v[j] has a NaN or infinite part; others unchanged, or 0 when `first`.
void complexMarkNonFinite(std::int32_t* dodgy, const complexNum* v, bool first);

}  // namespace tessavar::processor
