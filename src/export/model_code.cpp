#include "export/model_code.h"

#include <algorithm>
#include <cctype>

#include "project/format_fixed.h"

namespace tessavar {

namespace {

std::size_t at(OutputLanguage language) { return static_cast<std::size_t>(languageIndex(language)); }

// Wrapper around an inlined hidden output in the tanh form.
struct Wrap {
  const char* prefix;
  const char* suffix;
};
constexpr std::array<Wrap, kLanguageCount> kTanhWrap = {{
    {"tanh(", ")"},     // Infix
    {"tanhf(", ")"},    // C
    {"np.tanh(", ")"},  // Python
    {"tanh(", ")"},     // R
    {"tanh(", ")"},     // Latex
}};

// Term of a boosting stage around program text X, after the weight: indexed by
// [complex][tanh][language]. Infix terms carry no weight and no wrapper.
constexpr Wrap kStageTerm[2][2][kLanguageCount] = {
    {
        // real, plain
        {{"", ""}, {"f*(", ")"}, {"*(", ")"}, {"*(", ")"}, {"\\times\\left(", "\\right)"}},
        // real, tanh
        {{"", ""},
         {"f*tanhf(", ")"},
         {"*np.tanh(", ")"},
         {"*tanh(", ")"},
         {"\\times tanh\\left(", "\\right)"}},
    },
    {
        // complex, plain
        {{"", ""}, {"f*(", ").real"}, {"*np.real(", ")"}, {"*Re(", ")"}, {"\\times Re(", ")"}},
        // complex, tanh
        {{"", ""},
         {"f*tanhf((", ").real)"},
         {"*np.tanh(np.real(", "))"},
         {"*tanh(Re(", "))"},
         {"\\times tanh(Re(", "))"}},
    },
};

// A character that can continue a hidden output's name, so a match followed (or, for bare
// names, preceded) by one is part of a longer name.
bool continuesName(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Whether the reference text ends the name itself (C and Python close it with a quote).
bool referenceClosed(OutputLanguage language) {
  return language == OutputLanguage::C || language == OutputLanguage::Python;
}

// Whether the reference text is the bare name (nothing in front of it to anchor it).
bool referenceBare(OutputLanguage language) {
  return language == OutputLanguage::Infix || language == OutputLanguage::Latex;
}

}  // namespace

std::string hiddenName(int n) { return "__h__" + std::to_string(n); }

std::string hiddenReference(OutputLanguage language, int n) {
  const std::string name = hiddenName(n);
  switch (language) {
    case OutputLanguage::C:
      return "data[\"" + name + "\"][row]";
    case OutputLanguage::Python:
      return "data[\"" + name + "\"]";
    case OutputLanguage::R:
      return "data$" + name;
    case OutputLanguage::Infix:
    case OutputLanguage::Latex:
      break;
  }
  return name;
}

std::string inlineHiddenOutputs(const std::string& targetText, OutputLanguage language,
                                const std::vector<std::string>& hiddenTexts, bool tanhForm) {
  if (hiddenTexts.empty()) return targetText;
  // Every reference starts with the text up to and including "__h__".
  const std::string marker = hiddenReference(language, 0);
  const std::string lead = marker.substr(0, marker.find("__h__") + 5);
  const Wrap wrap = tanhForm ? kTanhWrap[at(language)] : Wrap{"", ""};
  std::string out;
  out.reserve(targetText.size());
  std::size_t pos = 0;
  while (pos < targetText.size()) {
    const std::size_t hit = targetText.find(lead, pos);
    if (hit == std::string::npos) break;
    // Digits after "__h__" name the hidden output; the longest run of digits is the number,
    // so "__h__10" is output 10 and never output 1 followed by 0.
    std::size_t end = hit + lead.size();
    while (end < targetText.size() && std::isdigit(static_cast<unsigned char>(targetText[end])))
      ++end;
    bool replaced = false;
    if (end > hit + lead.size() && end - (hit + lead.size()) < 10) {
      const int n = std::stoi(targetText.substr(hit + lead.size(), end - hit - lead.size()));
      const std::string reference = hiddenReference(language, n);
      const bool fullText = n >= 0 && static_cast<std::size_t>(n) < hiddenTexts.size() &&
                            targetText.compare(hit, reference.size(), reference) == 0;
      const std::size_t after = hit + reference.size();
      const bool wholeAfter = referenceClosed(language) || after >= targetText.size() ||
                              !continuesName(targetText[after]);
      const bool wholeBefore = !referenceBare(language) || hit == 0 || !continuesName(targetText[hit - 1]);
      if (fullText && wholeAfter && wholeBefore) {
        out.append(targetText, pos, hit - pos);
        out += wrap.prefix;
        out += hiddenTexts[static_cast<std::size_t>(n)];
        out += wrap.suffix;
        pos = after;
        replaced = true;
      }
    }
    if (!replaced) {
      out.append(targetText, pos, hit + lead.size() - pos);
      pos = hit + lead.size();
    }
  }
  out.append(targetText, pos, std::string::npos);
  return out;
}

ReportedCode reportCode(const OutputTexts& rendered, int hiddenCount, bool tanhForm) {
  ReportedCode result{rendered, {}};
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    const auto& texts = rendered[l];
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (k > 0) result.accumulated[l] += '\n';
      result.accumulated[l] += texts[k];
    }
    const std::size_t hidden = std::min(static_cast<std::size_t>(std::max(hiddenCount, 0)), texts.size());
    if (hidden == 0 || hidden == texts.size()) continue;
    const std::vector<std::string> hiddenTexts(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(hidden));
    for (std::size_t k = hidden; k < texts.size(); ++k)
      result.outputCode[l][k] =
          inlineHiddenOutputs(texts[k], kAllLanguages[l], hiddenTexts, tanhForm);
  }
  return result;
}

OutputTexts initBoostCode(int hiddenCount, int targetCount, const std::vector<float>& baseScores,
                          int precision) {
  OutputTexts boost;
  for (int i = 0; i < hiddenCount + targetCount; ++i) {
    const int target = i - hiddenCount;
    std::string b = "0.000000";
    if (target >= 0 && static_cast<std::size_t>(target) < baseScores.size())
      b = formatFixed(baseScores[static_cast<std::size_t>(target)], precision);
    boost[at(OutputLanguage::Infix)].push_back("Base Score: " + b);
    boost[at(OutputLanguage::C)].push_back(b + "f");
    boost[at(OutputLanguage::Python)].push_back(b);
    boost[at(OutputLanguage::R)].push_back(b);
    boost[at(OutputLanguage::Latex)].push_back(b);
  }
  return boost;
}

void appendStageSeparator(OutputTexts& boostCode) {
  for (auto& texts : boostCode)
    for (auto& text : texts) text += kStageSeparator;
}

void appendBoostStage(OutputTexts& boostCode, const OutputTexts& outputCode, int hiddenCount,
                      float rate, int precision, bool tanhForm, bool useComplex) {
  const auto& term = kStageTerm[useComplex ? 1 : 0][tanhForm ? 1 : 0];
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    const std::size_t count = std::min(boostCode[l].size(), outputCode[l].size());
    for (std::size_t i = 0; i < count; ++i) {
      if (kAllLanguages[l] == OutputLanguage::Infix) {
        boostCode[l][i] += outputCode[l][i];
        continue;
      }
      const float weight = static_cast<int>(i) < hiddenCount ? 1.0f : rate;
      boostCode[l][i] += formatFixed(weight, precision);
      boostCode[l][i] += term[l].prefix;
      boostCode[l][i] += outputCode[l][i];
      boostCode[l][i] += term[l].suffix;
    }
  }
}

LanguageTexts joinBoostCode(const OutputTexts& boostCode) {
  LanguageTexts joined;
  for (std::size_t l = 0; l < kLanguageCount; ++l)
    for (std::size_t i = 0; i < boostCode[l].size(); ++i) {
      if (i > 0) joined[l] += '\n';
      joined[l] += boostCode[l][i];
    }
  return joined;
}

}  // namespace tessavar
