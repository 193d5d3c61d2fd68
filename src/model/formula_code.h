#pragma once
// The runnable models of one formula (a prefix of a ModelReport, usually the chosen one):
// model.py, model.cpp and model.R. They compute what the formula layer computes for that prefix
// (model::predict): the formula per target in double precision, the engine's non-smooth
// functions with the engine's definitions (NaN where an argument is not finite), then the output
// link: the score itself for regression, the probability for classification (the clamped
// logistic function, or exp of the clamped score with softmax), divided by the row's sum when
// the run normalised its rows. Complex models compute on complex numbers and take the real part.
//
//   model.py: predict(data), data mapping input names to columns (a dict of arrays or a pandas
//             DataFrame); one prediction per row, or one column per target. SYMBOLS lists the
//             symbol of each input as formula.txt writes it.
//   model.cpp: extern "C" void tessavar_formula_predict(const double* inputs, double* out),
//             inputs in input order, one value per target.
//   model.R:  tessavar_formula(data), a vector or a matrix with one column per target.
//
// Thread rules: pure functions.
#include <cstddef>

#include "model/model_report.h"
#include "model/runnable_code.h"

namespace tessavar::model {

RunnableCode formulaModelCode(const ModelReport& report, std::size_t prefix);

}  // namespace tessavar::model
