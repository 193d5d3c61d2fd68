#pragma once
// The files a finished run leaves for its users (`tessavar run --out`, the window's exports):
//   formula.txt   one line per target: the model's prediction formula in sympy syntax
//                 (formulaSymbols for the input names; probabilities for classification)
//   front.csv     stages,size,training_error,holdout_error,r2_training,r2_holdout,formula: one
//                 row per prefix on the accuracy-versus-size front, by size; empty cells where a
//                 value does not exist (no holdout, no R^2 for classification); the formula in
//                 formula.txt's syntax, a tuple of one formula per target for several targets
//   formula.tex   the prediction formulas in LaTeX, one display per target
//   model.py, model.cpp, model.R                the model's runnable forms (formula_code.h)
//   boost_model.py, boost_model.cpp, boost_model.R   the full boosted model (boost_export.h)
//
// Usage: writeOutputFiles(dir, formulaFiles(report, report.chosen)) and
// writeOutputFiles(dir, boostModelFiles(record)); a window that shows another prefix passes its
// position instead of report.chosen.
//
// Thread rules: pure functions, except writeOutputFiles, which writes to the file system.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/boost_record.h"
#include "model/model_report.h"

namespace tessavar::model {

struct OutputFile {
  std::string name;  // file name inside the output folder
  std::string text;
};

// formula.txt, front.csv, formula.tex, model.py, model.cpp and model.R of prefix `prefix` (a
// position in report.prefixes). Nothing when the report is empty.
std::vector<OutputFile> formulaFiles(const ModelReport& report, std::size_t prefix);

// boost_model.py, boost_model.cpp and boost_model.R of a run record.
std::vector<OutputFile> boostModelFiles(const BoostRecord& record);

// The texts one by one.
std::string formulaText(const ModelReport& report, std::size_t prefix);
std::string frontCsv(const ModelReport& report);
std::string formulaTex(const ModelReport& report, std::size_t prefix);

// Writes every file into `folder` (created when missing). Each file is written beside its final
// name and renamed into place, so none is ever left half-written. Returns an empty string, or a
// one-line message naming the file that could not be written.
std::string writeOutputFiles(const std::filesystem::path& folder,
                             const std::vector<OutputFile>& files);

}  // namespace tessavar::model
