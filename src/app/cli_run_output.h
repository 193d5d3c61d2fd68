#pragma once
// What `tessavar run` shows after a run: the chosen formula on standard output. The files of
// --out DIR are written by model/run_outputs.h, which the window's exports share.
#include <string>

#include "model/model_report.h"

namespace tessavar {

// The chosen formula for standard output: a heading with its stage count and size, one line
// "target = formula" per target in plain notation, and its R^2 (classification: accuracy and
// AUC) on the training and held-out rows. Empty for an empty report.
std::string chosenFormulaText(const model::ModelReport& report);

}  // namespace tessavar
