#pragma once
// The files a finished run leaves in a folder, as `tessavar run --out DIR` writes them and the
// window's "Export Model..." does: the last code texts, the formula files and runnable models of
// one prefix of the formula layer's report (the chosen one, or the one the window shows), the
// full boosted model, statistics, best fit and the log.
//
// Thread rules: reads ProjectData through its accessors (the code texts, statistics and best
// fit of the last run); call it after the run has ended.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/boost_record.h"
#include "model/model_files.h"
#include "model/model_report.h"

namespace tessavar::model {

// File stem per language: infix, c, python, r, latex (index = languageIndex).
extern const char* const kLanguageFileStems[5];

// code_<language>.txt and boost_<language>.txt for the five languages; formula.txt, front.csv,
// formula.tex and model.py / model.cpp / model.R of prefix `prefix` (a position in
// report.prefixes; nothing when the report is empty); boost_model.py / .cpp / .R of the record
// (when the run got as far as its set-up); statistics.csv (generation,training,holdout),
// bestfit.csv (index,actual,predicted) and run.log (`log`, oldest first).
std::vector<OutputFile> runOutputFiles(const std::vector<std::string>& log,
                                       const ModelReport& report, std::size_t prefix,
                                       const BoostRecord& record);

// Writes runOutputFiles into `folder` (created when missing); every file is written whole or not
// at all. False with `error` set (one line) when a file cannot be written.
bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     const ModelReport& report, std::size_t prefix, const BoostRecord& record,
                     std::string& error);

}  // namespace tessavar::model
