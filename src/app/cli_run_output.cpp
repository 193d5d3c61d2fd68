#include "app/cli_run_output.h"

#include <cmath>
#include <cstdio>

#include "model/formula_text.h"

namespace tessavar {

namespace {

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

}  // namespace tessavar
