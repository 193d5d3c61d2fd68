#pragma once
// What `tessavar run --out DIR` writes after a run: the last code texts, runnable models,
// statistics, best fit and the log.
#include <string>
#include <vector>

namespace tessavar {

// File stem per language: infix, c, python, r, latex (index = languageIndex).
extern const char* const kLanguageFileStems[5];

// Writes into `folder` (which exists): code_<language>.txt and boost_<language>.txt for the five
// languages, model.py / model.cpp / model.R, statistics.csv (generation,training,holdout),
// bestfit.csv (index,actual,predicted) and run.log (`log`, oldest first). False with `error`
// set when a file cannot be written.
bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     std::string& error);

}  // namespace tessavar
