/*
 * Tests the text assembly that turns rendered per-language expressions into a model report.
 * reportCode takes the texts of hidden outputs and targets, with the hidden count as its second
 * argument. It replaces each __h__N reference in a target with hidden output N's text, optionally
 * wrapped in tanh, and keeps an accumulated listing of the un-inlined lines. The boost builders
 * run in order: initBoostCode writes base values, then appendStageSeparator and appendBoostStage
 * are called once per stage to add weighted terms. joinBoostCode then merges outputs per language,
 * and publishInOrder hands each language's text to a callback.
 */
#include "export/model_code.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessavar {
namespace {

// Turns a language into its position in the per-language arrays used by OutputTexts, ReportedCode
// and LanguageTexts.
std::size_t at(OutputLanguage language) { return static_cast<std::size_t>(languageIndex(language)); }

// Rendered texts for outputs whose program is a single variable named by `names`, in each
// language's variable form.
OutputTexts variableModel(const std::vector<std::string>& names) {
  // Each language's list gets one entry per name in the same order, so index i is output i in
  // every language.
  OutputTexts texts;
  for (const auto& name : names) {
    texts[at(OutputLanguage::Infix)].push_back(" " + name + " ");
    texts[at(OutputLanguage::C)].push_back("data[\"" + name + "\"][row]");
    texts[at(OutputLanguage::Python)].push_back("data[\"" + name + "\"]");
    texts[at(OutputLanguage::R)].push_back("data$" + name);
    texts[at(OutputLanguage::Latex)].push_back("{" + name + "}");
  }
  return texts;
}

TEST(ReportCode, SingleTargetIsItsOwnTextWithoutLineFeed) {
  const OutputTexts rendered = variableModel({"x0"});
  // With zero hidden outputs the sole output is a target and there is nothing to inline.
  const ReportedCode code = reportCode(rendered, 0, false);
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    EXPECT_EQ(code.accumulated[l], rendered[l][0]);
    EXPECT_EQ(code.outputCode[l], rendered[l]);
  }
}

TEST(ReportCode, HiddenOutputsAreInlinedIntoTargetsButShownByName) {
  // Hidden 0 = x0, hidden 1 = x1, target = hidden 0 + hidden 1 (written per language).
  OutputTexts rendered = variableModel({"x0", "x1"});
  // Indexed by l directly, so the entries must follow language index order, the order the strings
  // show: Infix, C, Python, R, LaTeX.
  const std::array<std::string, kLanguageCount> target = {
      " add ( __h__0 ,  __h__1  )", "(data[\"__h__0\"][row] + data[\"__h__1\"][row])",
      "(data[\"__h__0\"] + data[\"__h__1\"])", "(data$__h__0 + data$__h__1)",
      "\\left({__h__0} + {__h__1}\\right)"};
  for (std::size_t l = 0; l < kLanguageCount; ++l) rendered[l].push_back(target[l]);

  struct Case {
    bool tanhForm;
    std::array<std::string, kLanguageCount> expected;
  };
  // The replaced span differs by language: Infix and LaTeX swap just the name, so ' __h__0 '
  // becomes '  x0  ' and {__h__0} becomes {{x0}}, while C, Python and R replace the whole data
  // reference, so data["__h__0"][row] becomes data["x0"][row]. In tanh form the inserted text is
  // wrapped, e.g. Infix ' x0 ' goes in as 'tanh( x0 )'.
  const Case cases[] = {
      {false,
       {" add (  x0  ,   x1   )", "(data[\"x0\"][row] + data[\"x1\"][row])",
        "(data[\"x0\"] + data[\"x1\"])", "(data$x0 + data$x1)",
        "\\left({{x0}} + {{x1}}\\right)"}},
      {true,
       {" add ( tanh( x0 ) ,  tanh( x1 )  )",
        "(tanhf(data[\"x0\"][row]) + tanhf(data[\"x1\"][row]))",
        "(np.tanh(data[\"x0\"]) + np.tanh(data[\"x1\"]))", "(tanh(data$x0) + tanh(data$x1))",
        "\\left({tanh({x0})} + {tanh({x1})}\\right)"}},
  };
  for (const auto& c : cases) {
    // The hidden count 2 puts the target at index 2.
    const ReportedCode code = reportCode(rendered, 2, c.tanhForm);
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
      SCOPED_TRACE(std::string(kLanguageLabels[l]) + (c.tanhForm ? " tanh" : " plain"));
      EXPECT_EQ(code.outputCode[l][2], c.expected[l]);
      // Hidden outputs keep their own texts; the accumulated text shows the un-inlined lines.
      EXPECT_EQ(code.outputCode[l][0], rendered[l][0]);
      EXPECT_EQ(code.accumulated[l], rendered[l][0] + "\n" + rendered[l][1] + "\n" + target[l]);
    }
  }
}

TEST(ReportCode, ReferencesMatchWholeNamesOnly) {
  // Eleven hidden outputs h0..h10 with distinct texts; the target refers to 1, 10 and 0.
  std::vector<std::string> hiddenNames;
  // The names run v0 to v10, so __h__1 is a prefix of __h__10 and each reference must still
  // resolve to its own number.
  for (int n = 0; n < 11; ++n) hiddenNames.push_back("v" + std::to_string(n));
  OutputTexts rendered = variableModel(hiddenNames);
  const std::array<std::string, kLanguageCount> target = {
      " f ( __h__1 ,  __h__10 ,  __h__0  )",
      "f(data[\"__h__1\"][row], data[\"__h__10\"][row], data[\"__h__0\"][row])",
      "f(data[\"__h__1\"], data[\"__h__10\"], data[\"__h__0\"])",
      "f(data$__h__1, data$__h__10, data$__h__0)", "f({__h__1}, {__h__10}, {__h__0})"};
  for (std::size_t l = 0; l < kLanguageCount; ++l) rendered[l].push_back(target[l]);
  const std::array<std::string, kLanguageCount> expected = {
      " f (  v1  ,   v10  ,   v0   )",
      "f(data[\"v1\"][row], data[\"v10\"][row], data[\"v0\"][row])",
      "f(data[\"v1\"], data[\"v10\"], data[\"v0\"])", "f(data$v1, data$v10, data$v0)",
      "f({{v1}}, {{v10}}, {{v0}})"};
  // Eleven hidden outputs put the target at index 11.
  const ReportedCode code = reportCode(rendered, 11, false);
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    SCOPED_TRACE(kLanguageLabels[l]);
    EXPECT_EQ(code.outputCode[l][11], expected[l]);
    // If only the quoted name were replaced in C, the hidden text's own [row] would follow the
    // reference's, giving [row][row].
    EXPECT_EQ(code.outputCode[l][11].find("[row][row]"), std::string::npos);
  }
}

TEST(ReportCode, InsertedTextIsLiteralAndNotSearchedAgain) {
  // A hidden text that itself looks like a reference, and format-like braces.
  const std::vector<std::string> hidden = {"data$__h__1 {}", "{0:}$&"};
  // Reference 0 inserts hidden[0], which looks like data$__h__1 yet is not replaced again;
  // reference 1 inserts '{0:}$&' verbatim, with no format or regex substitution; __h__2 has no
  // hidden text and is left; __h__1x is not a whole name and is left.
  EXPECT_EQ(inlineHiddenOutputs("data$__h__0 - data$__h__1 - data$__h__2 - data$__h__1x",
                                OutputLanguage::R, hidden, false),
            "data$__h__1 {} - {0:}$& - data$__h__2 - data$__h__1x");
  // A bare name inside a longer name is left alone in Infix.
  EXPECT_EQ(inlineHiddenOutputs(" a__h__0  __h__0 ", OutputLanguage::Infix, hidden, false),
            " a__h__0  data$__h__1 {} ");
}

TEST(BoostCode, BaseValuesPerOutputAndLanguage) {
  struct Case {
    std::vector<float> baseScores;
    int precision;
    std::vector<std::string> values;  // per output: hidden first
  };
  // With no base scores every output gets 0.000000 at six decimals whatever the precision; with
  // base scores, hidden outputs still get 0.000000 and targets get their score at the given
  // precision, so an explicit 0 becomes 0.000.
  const Case cases[] = {
      {{}, 3, {"0.000000", "0.000000", "0.000000"}},  // no base scores (Rebase off)
      {{0.0f}, 3, {"0.000"}},                         // a base score that happens to be 0
      {{-1.0986123f}, 3, {"0.000000", "-1.099"}},
      {{0.25f, 2.0f}, 6, {"0.250000", "2.000000"}},
  };
  for (const auto& c : cases) {
    // Without base scores two targets are assumed, so the first case has 3 - 2 = 1 hidden output;
    // otherwise each base score is one target, e.g. the third case has 1 target and 1 hidden.
    const int targets = c.baseScores.empty() ? 2 : static_cast<int>(c.baseScores.size());
    const int hidden = static_cast<int>(c.values.size()) - targets;
    const OutputTexts boost = initBoostCode(hidden, targets, c.baseScores, c.precision);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(boost[at(OutputLanguage::Infix)][i], "Base Score: " + c.values[i]);
      EXPECT_EQ(boost[at(OutputLanguage::C)][i], c.values[i] + "f");
      EXPECT_EQ(boost[at(OutputLanguage::Python)][i], c.values[i]);
      EXPECT_EQ(boost[at(OutputLanguage::R)][i], c.values[i]);
      EXPECT_EQ(boost[at(OutputLanguage::Latex)][i], c.values[i]);
    }
  }
}

TEST(BoostCode, StageTermsPerFormAndLanguage) {
  struct Case {
    bool useComplex, tanhForm;
    std::array<std::string, kLanguageCount> target;  // after the base value and separator
  };
  // Infix shows the bare program with no weight; the others scale it by the weight at the given
  // precision (0.5 at 2 decimals is 0.50), and complex mode takes the real part before tanh.
  const Case cases[] = {
      {false, false, {"X", "0.50f*(X)", "0.50*(X)", "0.50*(X)", "0.50\\times\\left(X\\right)"}},
      {false, true,
       {"X", "0.50f*tanhf(X)", "0.50*np.tanh(X)", "0.50*tanh(X)",
        "0.50\\times tanh\\left(X\\right)"}},
      {true, false, {"X", "0.50f*(X).real", "0.50*np.real(X)", "0.50*Re(X)", "0.50\\times Re(X)"}},
      {true, true,
       {"X", "0.50f*tanhf((X).real)", "0.50*np.tanh(np.real(X))", "0.50*tanh(Re(X))",
        "0.50\\times tanh(Re(X))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.useComplex) + std::to_string(c.tanhForm));
    OutputTexts code;
    for (auto& texts : code) texts = {"H", "X"};
    // One hidden output and one target, no base scores, two decimals; appendBoostStage gets the
    // same hidden count of 1.
    OutputTexts boost = initBoostCode(1, 1, {}, 2);
    appendStageSeparator(boost);
    appendBoostStage(boost, code, 1, 0.5f, 2, c.tanhForm, c.useComplex);
    const OutputTexts start = initBoostCode(1, 1, {}, 2);
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
      SCOPED_TRACE(kLanguageLabels[l]);
      // Each stage adds ' +\n' and its term after the base value.
      EXPECT_EQ(boost[l][1], start[l][1] + " +\n" + c.target[l]);
      // The hidden output's term always carries the weight 1.
      std::string hiddenTerm = c.target[l];
      // The first four characters are the weight 0.50 in every language but Infix, which shows no
      // weight.
      if (l != at(OutputLanguage::Infix)) hiddenTerm.replace(0, 4, "1.00");
      hiddenTerm.replace(hiddenTerm.find('X'), 1, "H");
      EXPECT_EQ(boost[l][0], start[l][0] + " +\n" + hiddenTerm);
    }
  }
}

TEST(BoostCode, TwoStagesJoinedAndPublishedInOrder) {
  OutputTexts boost = initBoostCode(0, 2, {}, 3);
  for (const char* program : {"P1", "P2"}) {
    OutputTexts code;
    for (auto& texts : code) texts = {std::string(program) + "a", std::string(program) + "b"};
    appendStageSeparator(boost);
    appendBoostStage(boost, code, 0, 0.5f, 3, false, false);
  }
  // joinBoostCode keeps each output's base value and terms linked by ' +\n' and puts the outputs
  // one after another, separated by a single '\n'.
  const LanguageTexts joined = joinBoostCode(boost);
  EXPECT_EQ(joined[at(OutputLanguage::C)],
            "0.000000f +\n0.500f*(P1a) +\n0.500f*(P2a)\n0.000000f +\n0.500f*(P1b) +\n0.500f*(P2b)");
  EXPECT_EQ(joined[at(OutputLanguage::Infix)],
            "Base Score: 0.000000 +\nP1a +\nP2a\nBase Score: 0.000000 +\nP1b +\nP2b");

  std::vector<std::pair<OutputLanguage, std::string>> stored;
  // publishInOrder calls the callback once per language, in the order below, which puts LaTeX
  // before R.
  publishInOrder(joined, [&](OutputLanguage language, const std::string& text) {
    stored.emplace_back(language, text);
  });
  const std::vector<OutputLanguage> order = {OutputLanguage::Infix, OutputLanguage::C,
                                             OutputLanguage::Python, OutputLanguage::Latex,
                                             OutputLanguage::R};
  ASSERT_EQ(stored.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(stored[i].first, order[i]);
    EXPECT_EQ(stored[i].second, joined[at(order[i])]);
  }
}

}  // namespace
}  // namespace tessavar
