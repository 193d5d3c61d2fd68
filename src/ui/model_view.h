#pragma once
// The "Model" view: the formula the formula layer made of the last run (ModelState). The model
// shown (at first the chosen prefix of stages) in readable notation with the CSV's column names,
// one line per target, or in LaTeX while the tool bar's code language is "Latex"; for
// classification, the probability through the output link of the scores. Beside it the model's R^2
// on the training and holdout rows (accuracy and AUC for classification), its stages and size, and
// a plot of the accuracy-versus-size front: every prefix faint, the front marked, the shown model
// ringed. Clicking a point shows that prefix; "Show Chosen" goes back. "Export Model..." writes the
// files `tessavar run --out` writes (model/run_outputs.h), with the shown prefix's formula files,
// into a folder the user picks. Placeholders while there is no report, and a line while it is being
// built.
//
// UI thread only. The view reads ModelState's snapshot and the selected language; what it
// keeps itself is the shown prefix (reset to the chosen one for every new report).
#include <cstddef>
#include <string>
#include <vector>

#include "model/model_report.h"

namespace tessavar {

void drawModelView();

// The export flow of pending action ExportModelAction: a folder dialog, then the run's files
// with the formula files of the prefix that was shown when "Export Model..." was pressed (run.log
// holds the log lines the window keeps), and a log line saying where they went
// ("Model Exported - <folder>") or why not ("Could not export model: <reason>").
void drawModelExportFlow();

// Position in the report's prefixes of the model the view shows; -1 without a report.
int shownModelPrefix();

// The formula of prefix `prefix`, one line per target: "<target> = <formula>" (plain notation
// or LaTeX). Classification: the probability through the output link of the scores, with one
// target "P(<target> = 1) = 1/(1 + exp(-s)), s = <formula>"; with several a line "P(t) = ..."
// first, then one "s(<target>) = <formula>" per target.
std::vector<std::string> modelFormulaLines(const model::ModelReport& report, std::size_t prefix,
                                           bool latex);

// A line broken for a box `width` pixels wide (the current font): after top-level sum terms,
// continuation lines indented; a term wider than the box stays whole.
std::vector<std::string> wrapFormula(const std::string& line, float width);

// "R^2: training 0.9991, holdout 0.9987"; classification: accuracy and AUC. "-" for a value
// that does not exist.
std::string modelQualityText(const model::ModelReport& report, std::size_t prefix);

// The view's own state back to the start. For tests.
void resetModelView();

}  // namespace tessavar
