#pragma once
// Runnable exports of a boosted model: a Python module (numpy), a C++ source with a C entry
// point over one row, and an R function, each computing the prediction the engine makes for
// every target from the same boosted-model texts.
//
// The prediction per target t: b = base score, then for every folded stage
// b = b + M * (lr * term), where term is the stage's program (hidden outputs inlined) passed
// through the stage form (identity, tanh, real part, tanh of the real part). Then the output
// link of the metric: the boost itself for the regression metrics; for the classification
// metrics the clamped logistic of b, or exp(clamp(b, -60, 60)) with softmax over several
// targets; with normalize over several targets each value is divided by the row's sum.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/model_code.h"

namespace tessavar {

// Facts of the run that the texts do not carry.
struct ModelFacts {
  std::int32_t metric = 2;  // LEAST_SQUARE_ERROR
  bool softmax = false;
  bool normalize = false;
  std::int32_t targetCount = 1;
  std::int32_t hiddenCount = 0;
  bool useComplex = false;
  float missingMarker = 0.0f;  // nanValue; complex mode turns marked inputs into 1i
  std::vector<std::string> inputNames;   // every input column, data order
  std::vector<std::string> targetNames;  // targetCount names
  // Optional exact values. Without them the digits of the texts are used (base scores and
  // stage weights printed with the run's precision).
  std::vector<float> baseScores;        // the boost vectors' start value per target
  float learningRate = 0.0f;            // the run's (rounded) learning rate; 0 = unknown
  std::vector<float> stageMultipliers;  // M of every folded stage, in order
};

struct ExportedModel {
  std::string python;  // model.py: predict(data)
  std::string cpp;     // model.cpp: tessavar_predict_row / tessavar_predict
  std::string r;       // model.R: tessavar_predict(data)
};

// boostCode: per language, one boosted text per output (hidden outputs first), as the run
// keeps them. Only the targets' texts are used; their hidden references are already inlined.
ExportedModel exportModel(const OutputTexts& boostCode, const ModelFacts& facts);

// Splits the published boosted texts (outputs joined with "\n") back into one text per
// output. Program texts hold no line feeds, and every output has the same number of stages,
// so the lines divide evenly. Returns empty vectors when they do not.
OutputTexts splitBoostCode(const LanguageTexts& joined, int outputCount);

// Writes model.py, model.cpp and model.R into `directory` (created if needed) and returns
// their paths. Throws quorvexexception naming the file that could not be written.
std::vector<std::filesystem::path> writeModelFiles(const std::filesystem::path& directory,
                                                   const ExportedModel& model);

}  // namespace tessavar
