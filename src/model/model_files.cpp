/*
 * Turns a ModelReport into the files written for one prefix: plain formula lines, the front as
 * CSV, a LaTeX version, and runnable Python, C++ and R code. It also yields the boosted model's
 * own code from a BoostRecord, and writes any such list into a folder. The text builders share
 * sympyLines, which gives one formula per target.
 */
#include "model/model_files.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "model/boost_export.h"
#include "model/code_literals.h"
#include "model/formula_code.h"
#include "model/formula_printer.h"
#include "model/formula_text.h"

namespace tessavar::model {

namespace {

// Non-finite values, such as the NaN holdout error of a run without holdout rows, become empty CSV
// cells.
std::string cell(double v) { return std::isfinite(v) ? doubleDigits(v) : std::string(); }

std::string csvQuoted(const std::string& text) {
  std::string out = "\"";
  // Quotes are doubled as CSV requires, so a"b becomes "a""b"; the whole field is quoted because
  // formulas contain commas.
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string> sympyLines(const ModelReport& report, const PrefixModel& prefix) {
  const std::vector<std::string> symbols = formulaSymbols(report.inputNames);
  std::vector<std::string> lines;
  for (std::size_t t = 0; t < prefix.scores.size(); ++t)
    lines.push_back(sympyFormula(predictionFormula(report, prefix, t), symbols, report.useComplex));
  return lines;
}

std::string targetName(const ModelReport& report, std::size_t t) {
  // Falls back to target0, target1 and so on when fewer names than targets are given.
  return t < report.targetNames.size() ? report.targetNames[t] : "target" + std::to_string(t);
}

}  // namespace

std::string formulaText(const ModelReport& report, std::size_t prefix) {
  std::string text;
  for (const auto& line : sympyLines(report, report.prefixes[prefix])) text += line + "\n";
  return text;
}

std::string frontCsv(const ModelReport& report) {
  std::string text = "stages,size,training_error,holdout_error,r2_training,r2_holdout,formula\n";
  for (std::int32_t position : report.front) {
    const PrefixModel& p = report.prefixes[static_cast<std::size_t>(position)];
    const std::vector<std::string> lines = sympyLines(report, p);
    std::string formula;
    // A single target gives its formula bare; several are joined as one tuple, e.g. (f0, f1), so
    // each front row keeps one formula field.
    if (lines.size() == 1) {
      formula = lines.front();
    } else {
      for (const auto& line : lines) formula += (formula.empty() ? "(" : ", ") + line;
      formula += ")";
    }
    text += std::to_string(p.stages) + "," + std::to_string(p.size) + "," + cell(p.trainingError) +
            "," + cell(p.holdoutError) + "," + cell(p.r2Training) + "," + cell(p.r2Holdout) + "," +
            csvQuoted(formula) + "\n";
  }
  return text;
}

std::string formulaTex(const ModelReport& report, std::size_t prefix) {
  const PrefixModel& p = report.prefixes[prefix];
  std::string text = "% Tessavar: the first " + std::to_string(p.stages) + " of " +
                     std::to_string(report.prefixes.size()) + " boosting stages, " +
                     std::to_string(p.size) + " nodes.\n";
  for (std::size_t t = 0; t < p.scores.size(); ++t)
    text += "\\[ " + detail::latexName(targetName(report, t)) + " = " +
            latexFormula(predictionFormula(report, p, t), report.inputNames) + " \\]\n";
  return text;
}

std::vector<OutputFile> formulaFiles(const ModelReport& report, std::size_t prefix) {
  // An empty report or an out-of-range prefix yields no files at all.
  if (report.empty() || prefix >= report.prefixes.size()) return {};
  const RunnableCode code = formulaModelCode(report, prefix);
  return {{"formula.txt", formulaText(report, prefix)},
          {"front.csv", frontCsv(report)},
          {"formula.tex", formulaTex(report, prefix)},
          {"model.py", code.python},
          {"model.cpp", code.cpp},
          {"model.R", code.r}};
}

std::vector<OutputFile> boostModelFiles(const BoostRecord& record) {
  const RunnableCode code = boostModelCode(record);
  return {
      {"boost_model.py", code.python}, {"boost_model.cpp", code.cpp}, {"boost_model.R", code.r}};
}

std::string writeOutputFiles(const std::filesystem::path& folder,
                             const std::vector<OutputFile>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The error from creating the folder is not checked here; a missing folder shows up as a failed
  // write below.
  fs::create_directories(folder, error);
  for (const OutputFile& file : files) {
    const fs::path path = folder / file.name;
    // Each file is first written to a hidden name carrying the process id, then renamed over the
    // target, so an existing file is replaced only by a fully written one.
    const fs::path partial = folder / ("." + file.name + ".partial-" + std::to_string(getpid()));
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << file.text;
      out.close();
      // Checked after close so that flush failures are caught too; the partial file is removed and
      // the message names the final path.
      if (!out) {
        fs::remove(partial, error);
        return "cannot write '" + path.string() + "'";
      }
    }
    fs::rename(partial, path, error);
    if (error) {
      fs::remove(partial, error);
      return "cannot write '" + path.string() + "'";
    }
  }
  // An empty string means every file was written; on a failure, the files written before it stay
  // in place.
  return {};
}

}  // namespace tessavar::model
