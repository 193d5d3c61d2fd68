/*
 * Gathers the files a finished run leaves behind, first in memory and then on disk. runOutputFiles
 * asks ProjectData for the last code texts in each language. It adds the formula files of one
 * report prefix and the boosted model's files when there is something to put in them. It then
 * renders the statistics and best-fit series as CSV and joins the log lines. writeRunOutputs hands
 * that list to writeOutputFiles and turns its error text into a boolean.
 */
#include "model/run_outputs.h"

#include <cstdio>

#include "project/output_language.h"
#include "project/project_data.h"

namespace tessavar::model {

// Index i must name the same language as kAllLanguages[i], since runOutputFiles pairs them by
// position.
const char* const kLanguageFileStems[5] = {"infix", "c", "python", "r", "latex"};

namespace {

// Shortest text that reads back as the same float.
std::string number(float value) {
  char buffer[32];
  // Nine significant digits are enough for any float to read back unchanged; for example 0.1f
  // prints as 0.100000001.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::string statisticsCsv() {
  const auto view = ProjectData::instance().viewStatistics();
  std::string text = "generation,training,holdout\n";
  // Rows follow the training series, and a generation or holdout value missing at that index
  // leaves its column empty (a row like "3,0.5,").
  for (std::size_t i = 0; i < view.training.size(); ++i) {
    text += (i < view.x.size() ? number(view.x[i]) : std::string()) + "," +
            number(view.training[i]) + "," +
            (i < view.holdout.size() ? number(view.holdout[i]) : std::string()) + "\n";
  }
  return text;
}

std::string bestFitCsv() {
  const auto view = ProjectData::instance().viewBestFit();
  std::string text = "index,actual,predicted\n";
  // Rows follow the actual series; a missing prediction at that index leaves the last column
  // empty.
  for (std::size_t i = 0; i < view.actual.size(); ++i) {
    text += std::to_string(i) + "," + number(view.actual[i]) + "," +
            (i < view.predicted.size() ? number(view.predicted[i]) : std::string()) + "\n";
  }
  return text;
}

}  // namespace

std::vector<OutputFile> runOutputFiles(const std::vector<std::string>& log,
                                       const ModelReport& report, std::size_t prefix,
                                       const BoostRecord& record) {
  ProjectData& project = ProjectData::instance();
  std::vector<OutputFile> files;
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const OutputLanguage language = kAllLanguages[i];
    const std::string stem = kLanguageFileStems[i];
    files.push_back({"code_" + stem + ".txt", project.copyCode(language)});
    files.push_back({"boost_" + stem + ".txt", project.copyBoostCode(language)});
  }
  // A prefix past the end of report.prefixes is skipped quietly rather than treated as an error.
  if (!report.empty() && prefix < report.prefixes.size()) {
    auto formula = formulaFiles(report, prefix);
    files.insert(files.end(), formula.begin(), formula.end());
  }
  // A record with neither input nor target names gets no boosted-model files.
  if (!record.inputNames.empty() || !record.targetNames.empty()) {
    auto boost = boostModelFiles(record);
    files.insert(files.end(), boost.begin(), boost.end());
  }
  std::string logText;
  for (const std::string& line : log) logText += line + "\n";
  files.push_back({"statistics.csv", statisticsCsv()});
  files.push_back({"bestfit.csv", bestFitCsv()});
  files.push_back({"run.log", logText});
  return files;
}

bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     const ModelReport& report, std::size_t prefix, const BoostRecord& record,
                     std::string& error) {
  // writeOutputFiles reports success as an empty error string, which is what the boolean result
  // tests.
  error = writeOutputFiles(folder, runOutputFiles(log, report, prefix, record));
  return error.empty();
}

}  // namespace tessavar::model
