#pragma once
// Model code texts: the current best model per output and the boosted model, in the five
// output languages. Pure functions over rendered program texts; the run keeps the state
// (outputCode, outputBoostCode) and publishes the results through ProjectData.
//
// Per-language arrays are indexed by languageIndex(), i.e. Infix, C, Python, R, Latex.
// Outputs are numbered hidden outputs first, then targets.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "project/output_language.h"

namespace tessavar {

// Per language, one text per output.
using OutputTexts = std::array<std::vector<std::string>, kLanguageCount>;
// One text per language.
using LanguageTexts = std::array<std::string, kLanguageCount>;

// The order in which the five texts go to setCode and setBoostCode.
inline constexpr std::array<OutputLanguage, kLanguageCount> kPublishOrder = {
    OutputLanguage::Infix, OutputLanguage::C, OutputLanguage::Python, OutputLanguage::Latex,
    OutputLanguage::R};

// Separator appended to every boosted text before a stage's term.
inline constexpr const char* kStageSeparator = " +\n";

// Name under which target programs see hidden output n: "__h__" n.
std::string hiddenName(int n);

// How target program texts refer to hidden output n in each language.
std::string hiddenReference(OutputLanguage language, int n);

// Replaces every whole reference to a hidden output in one target text by that hidden
// output's text (wrapped in the language's tanh call in the tanh form). One pass over the
// original text: inserted texts are never searched again.
std::string inlineHiddenOutputs(const std::string& targetText, OutputLanguage language,
                                const std::vector<std::string>& hiddenTexts, bool tanhForm);

struct ReportedCode {
  OutputTexts outputCode;       // per output, targets with hidden outputs inlined
  LanguageTexts accumulated;    // per language, every output's own text, "\n" between outputs
};

// The generation's code: `rendered` holds each output's rendered best program per language
// (all five vectors of the same length, hiddenCount + targetCount).
ReportedCode reportCode(const OutputTexts& rendered, int hiddenCount, bool tanhForm);

// The boosted model's starting texts: the base value of each output. `baseScores` is empty
// when the run has none (Rebase off); such a target, like every hidden output, starts at
// 0.000000 whatever `precision` is.
OutputTexts initBoostCode(int hiddenCount, int targetCount, const std::vector<float>& baseScores,
                          int precision);

// Appends kStageSeparator to every text.
void appendStageSeparator(OutputTexts& boostCode);

// Appends a stage's term (weight `rate` for targets, 1 for hidden outputs) built from the
// last reported outputCode.
void appendBoostStage(OutputTexts& boostCode, const OutputTexts& outputCode, int hiddenCount,
                      float rate, int precision, bool tanhForm, bool useComplex);

// Per language, the outputs' boosted texts joined with "\n".
LanguageTexts joinBoostCode(const OutputTexts& boostCode);

// Hands the five texts to `store(language, text)` in kPublishOrder.
template <class Store>
void publishInOrder(const LanguageTexts& texts, Store&& store) {
  for (OutputLanguage language : kPublishOrder)
    store(language, texts[static_cast<std::size_t>(languageIndex(language))]);
}

}  // namespace tessavar
