#include "app/cli_run_output.h"

#include <cmath>
#include <cstdio>

#include "model/formula_text.h"
#include "model/model_files.h"
#include "project/output_language.h"
#include "project/project_data.h"

namespace tessavar {

const char* const kLanguageFileStems[5] = {"infix", "c", "python", "r", "latex"};

namespace {

// Shortest text that reads back as the same float.
std::string number(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::string figure(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// "training 0.99, held-out 0.98", or the training figure alone when there is no holdout.
std::string pair(double training, double holdout) {
  std::string text = "training " + (std::isnan(training) ? std::string("-") : figure(training));
  return text + (std::isnan(holdout) ? " (no held-out rows)" : ", held-out " + figure(holdout));
}

std::string statisticsCsv() {
  const auto view = ProjectData::instance().viewStatistics();
  std::string text = "generation,training,holdout\n";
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
  for (std::size_t i = 0; i < view.actual.size(); ++i) {
    text += std::to_string(i) + "," + number(view.actual[i]) + "," +
            (i < view.predicted.size() ? number(view.predicted[i]) : std::string()) + "\n";
  }
  return text;
}

}  // namespace

std::string chosenFormulaText(const model::ModelReport& report) {
  if (report.empty()) return {};
  const model::PrefixModel& chosen = report.chosenModel();
  std::string text = "Formula (the first " + std::to_string(chosen.stages) + " of " +
                     std::to_string(report.prefixes.size()) + " stages, " +
                     std::to_string(chosen.size) + " nodes):\n";
  for (std::size_t t = 0; t < chosen.scores.size(); ++t) {
    const std::string target =
        t < report.targetNames.size() ? report.targetNames[t] : "target" + std::to_string(t);
    text += target + " = " +
            model::plainFormula(model::predictionFormula(report, chosen, t), report.inputNames) +
            "\n";
  }
  if (report.link == model::Link::Identity)
    text += "R^2: " + pair(chosen.r2Training, chosen.r2Holdout) + "\n";
  else
    text += "Accuracy: " + pair(chosen.accuracyTraining, chosen.accuracyHoldout) +
            "; AUC: " + pair(chosen.aucTraining, chosen.aucHoldout) + "\n";
  return text;
}

bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     const model::ModelReport& report, const BoostRecord& record,
                     std::string& error) {
  ProjectData& project = ProjectData::instance();
  std::vector<model::OutputFile> files;
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const OutputLanguage language = kAllLanguages[i];
    const std::string stem = kLanguageFileStems[i];
    files.push_back({"code_" + stem + ".txt", project.copyCode(language)});
    files.push_back({"boost_" + stem + ".txt", project.copyBoostCode(language)});
  }
  if (!report.empty()) {
    auto formula = model::formulaFiles(report, static_cast<std::size_t>(report.chosen));
    files.insert(files.end(), formula.begin(), formula.end());
  }
  if (!record.inputNames.empty() || !record.targetNames.empty()) {
    auto boost = model::boostModelFiles(record);
    files.insert(files.end(), boost.begin(), boost.end());
  }
  std::string logText;
  for (const std::string& line : log) logText += line + "\n";
  files.push_back({"statistics.csv", statisticsCsv()});
  files.push_back({"bestfit.csv", bestFitCsv()});
  files.push_back({"run.log", logText});
  error = model::writeOutputFiles(folder, files);
  return error.empty();
}

}  // namespace tessavar
