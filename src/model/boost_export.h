#pragma once
// The runnable exports of a run's full boosted model: boost_model.py (numpy), boost_model.cpp
// (a C entry point) and boost_model.R, generated from the run record (the programs themselves,
// the constants as the floats the engine used, the multipliers), not from the view texts.
//
// What they compute is what the engine computed, step by step:
//   - inputs rounded to the run's errorPrecision decimals as the run rounded its data;
//   - every operation in single precision in the device text's own order (pow2 is x*x, mean is
//     (a+b)/2, gauss is exp(-0.5*(x*x))/sqrt(2 pi), ...), NaN when an operand is not finite
//     (the device's guard), denormal results flushed to zero (the processor backend's mode);
//   - per stage, a row on which any program (hidden or target) is not finite is a failed row:
//     the stage adds multiplier * MAX_FLOAT there, as the engine's boost vectors hold it;
//     elsewhere multiplier * (lr * term), term the target's value in the metric's stage form;
//   - the output link of the kernels: the boost itself for the regression metrics, the clamped
//     logistic function (or exp of the clamped boost with softmax over several targets) for the
//     classification metrics, then the row normalisation with several targets.
// Python computes in numpy float32 and C++ in float with the C library's float functions; R has
// doubles only, so every operation is computed in double and rounded to float (exact for the
// arithmetic, within an ulp for the other functions). Functions of different libraries may
// differ by an ulp or two; only a program that amplifies that much (a difference of nearly
// equal values used as a divisor, say) departs visibly from the engine.
//
// Thread rules: pure functions of the record.
#include "engine/boost_record.h"
#include "model/runnable_code.h"

namespace tessavar::model {

// boost_model.py: predict(data), data mapping input names to columns (a dict of arrays or a
// pandas DataFrame); one prediction per row, or one column per target.
// boost_model.cpp: tessavar_predict(const float* inputs, float* out) over one row of inputs in
// input order, and tessavar_predict_row(const float* const* columns, long row, float* out).
// boost_model.R: tessavar_predict(data), a vector or a matrix with one column per target.
// An empty record (no folded stage) gives models of the base scores alone.
RunnableCode boostModelCode(const BoostRecord& record);

}  // namespace tessavar::model
