#pragma once
// What `tessavar run` shows and writes after a run: the chosen formula on standard output, and
// with --out DIR the last code texts, the formula files, the runnable models, statistics, best
// fit and the log.
#include <string>
#include <vector>

#include "engine/boost_record.h"
#include "model/model_report.h"

namespace tessavar {

// File stem per language: infix, c, python, r, latex (index = languageIndex).
extern const char* const kLanguageFileStems[5];

// The chosen formula for standard output: a heading with its stage count and size, one line
// "target = formula" per target in plain notation, and its R^2 (classification: accuracy and
// AUC) on the training and held-out rows. Empty for an empty report.
std::string chosenFormulaText(const model::ModelReport& report);

// Writes into `folder` (which exists): code_<language>.txt and boost_<language>.txt for the five
// languages; formula.txt, front.csv, formula.tex and model.py / model.cpp / model.R of the chosen
// formula (when the report has one); boost_model.py / .cpp / .R of the record (when the run got
// as far as its set-up); statistics.csv (generation,training,holdout), bestfit.csv
// (index,actual,predicted) and run.log (`log`, oldest first). Every file is written whole or not
// at all. False with `error` set when a file cannot be written.
bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     const model::ModelReport& report, const BoostRecord& record,
                     std::string& error);

}  // namespace tessavar
