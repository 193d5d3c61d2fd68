// The exported Python, C++ and R models are run on a small data set and compared with the
// engine's arithmetic, computed here: boost b = base, b += M * (lr * form(program)) per stage,
// then the metric's output link.
#include "export/model_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "external_tools.h"
#include "export/model_code.h"
#include "project/format_fixed.h"
#include "project/metric.h"
#include "project/random_source.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using Value = std::complex<float>;
using testing::available;
using testing::parseTable;
const auto run = testing::runCommand;

// Positions in each per-language text array: fill puts the plain C text at 1, Python at 2 and R at
// 3, so these three slots are the ones the exported C++, Python and R runs check.
constexpr std::size_t kC = 1, kPython = 2, kR = 3;

// What a program reads: the row's inputs, the stage's hidden outputs, the mode.
struct Env {
  // Points at a row of the test's own table, which lives longer than any evaluation that reads it.
  const std::vector<float>* row;
  // Values of the current stage's hidden outputs in program order, so a program named __h__n reads
  // hidden[n].
  std::vector<Value> hidden;
  bool complexMode;
  // Only used in complex mode: a value above marker - 0.5 reads as the imaginary unit, and a
  // marker of 0 turns the check off; with marker 999 an input of 999 becomes i.
  float marker;
};

// A program with its rendered texts (per language) and its value as the engine computes it.
struct Prog {
  // One text per language in the layout that fill builds, indexed by kC, kPython and kR.
  std::array<std::string, kLanguageCount> text;
  std::function<Value(const Env&)> eval;
};

// Slots 0 and 4 hold the C text wrapped as i(...) and l(...); slots 1 to 3 hold the C, Python and
// R texts as given.
std::array<std::string, kLanguageCount> fill(const std::string& c, const std::string& python,
                                             const std::string& r) {
  return {"i(" + c + ")", c, python, r, "l(" + c + ")"};
}

// Replaces the first "{}" with a and a second one, if present, with b; for example sub("({} +
// {})", "x", "y") gives "(x + y)". The pattern must hold at least one "{}", because replace at
// npos throws std::out_of_range.
std::string sub(std::string pattern, const std::string& a, const std::string& b = "") {
  const std::size_t i = pattern.find("{}");
  pattern.replace(i, 2, a);
  const std::size_t j = pattern.find("{}");
  if (j != std::string::npos) pattern.replace(j, 2, b);
  return pattern;
}

Prog var(const std::string& name, int index) {
  Prog p;
  p.text = fill("data[\"" + name + "\"][row]", "data[\"" + name + "\"]", "data$" + name);
  // A prefix test: rfind starting at 0 matches only when the name starts with "__h__", so h0 reads
  // the hidden value and not the input column.
  const bool hiddenRef = name.rfind("__h__", 0) == 0;
  p.eval = [=](const Env& e) -> Value {
    if (hiddenRef) return e.hidden[static_cast<std::size_t>(index)];
    const float x = (*e.row)[static_cast<std::size_t>(index)];
    // In complex mode the missing marker becomes the imaginary unit rather than a number, matching
    // how the exported code is expected to read missing inputs.
    if (e.complexMode && e.marker > 0 && x > e.marker - 0.5f) return Value(0.0f, 1.0f);
    return Value(x, 0.0f);
  };
  return p;
}

Prog cst(float v, bool complexMode) {
  // The texts print the constant with six decimals, and the engine value is parsed back from that
  // same text, so the printed and computed constants agree.
  const std::string t = formatFixed(v, 6);
  Prog p;
  // Real constants are padded with spaces; complex ones are wrapped in each language's complex
  // constructor.
  p.text = complexMode ? fill("complexNum(" + t + "f)", "complex(" + t + ")", "as.complex(" + t + ")")
                       : fill(" " + t + "f ", " " + t + " ", " " + t + " ");
  const float value = std::stof(t);
  p.eval = [=](const Env&) { return Value(value, 0.0f); };
  return p;
}

// The templates are ordered C, Python, R, and each is filled with both operands' texts for that
// language; eval computes both operands on the same environment.
Prog binary(const Prog& a, const Prog& b, const std::array<std::string, 3>& templates,
            std::function<Value(Value, Value, bool)> op) {
  Prog p;
  p.text = fill(sub(templates[0], a.text[kC], b.text[kC]), sub(templates[1], a.text[kPython], b.text[kPython]),
                sub(templates[2], a.text[kR], b.text[kR]));
  p.eval = [=](const Env& e) { return op(a.eval(e), b.eval(e), e.complexMode); };
  return p;
}

Prog add(const Prog& a, const Prog& b) {
  return binary(a, b, {"({} + {})", "({} + {})", "({} + {})"}, [](Value x, Value y, bool c) {
    // In real mode the imaginary parts are dropped and only the real parts are added in float.
    return c ? x + y : Value(x.real() + y.real(), 0.0f);
  });
}
Prog mul(const Prog& a, const Prog& b) {
  return binary(a, b, {"{} * {}", "{} * {}", "{} * {}"}, [](Value x, Value y, bool c) {
    return c ? x * y : Value(x.real() * y.real(), 0.0f);
  });
}
Prog less(const Prog& a, const Prog& b) {  // real mode only
  // The result is 1 or 0 in every mode, and each language's template turns the comparison into a
  // number: a ternary in C, multiplication by 1. in Python and R.
  return binary(a, b, {"(({} < {})?1.0f:0.0f)", "({} < {})*1.", "(({} < {})*1.)"},
                [](Value x, Value y, bool) { return Value(x.real() < y.real() ? 1.0f : 0.0f, 0.0f); });
}
Prog sine(const Prog& a) {  // real mode only
  Prog p;
  p.text = fill("sin(" + a.text[kC] + ")", "np.sin(" + a.text[kPython] + ")", "sin(" + a.text[kR] + ")");
  p.eval = [=](const Env& e) { return Value(std::sin(a.eval(e).real()), 0.0f); };
  return p;
}
// std::sqrt of a complex value gives the principal root, so a negative real argument such as x0 +
// 0.5 with x0 = -1.5 gives an imaginary result.
Prog root(const Prog& a) {  // complex mode only
  Prog p;
  p.text = fill("sqrt(" + a.text[kC] + ")", "np.sqrt(" + a.text[kPython] + ")", "sqrt(" + a.text[kR] + ")");
  p.eval = [=](const Env& e) { return std::sqrt(a.eval(e)); };
  return p;
}

// The printed values (textBaseScores, textRate) are kept apart from the engine's exact values
// (exactBase, multipliers, lr); boostTexts never uses the multipliers, so they reach an exported
// model only through facts.stageMultipliers.
struct ExportCase {
  std::string name;
  ModelFacts facts;
  std::vector<float> textBaseScores;    // what the texts print
  float textRate;                       // rate printed in the texts
  // Each stage lists hiddenCount programs first, then one per target, in the order
  // enginePredictions reads them.
  std::vector<std::vector<Prog>> stages;  // per stage, one program per output (hidden first)
  std::vector<float> exactBase;         // the engine's boost start per target
  std::vector<float> multipliers;       // the engine's M per stage
  float lr;                             // the engine's learning rate
};

// The engine's prediction per row and target.
std::vector<std::vector<float>> enginePredictions(const ExportCase& c,
                                                  const std::vector<std::vector<float>>& rows) {
  // For each row the boost starts at exactBase. Each stage first evaluates the hidden programs, so
  // the target programs of that stage can read them, and then adds multipliers[s] * lr * value to
  // each target. The log link and the normalization are applied last.
  const ModelFacts& f = c.facts;
  const bool tanhForm = isTanhForm(f.metric);
  const auto targets = static_cast<std::size_t>(f.targetCount);
  const auto hidden = static_cast<std::size_t>(f.hiddenCount);
  std::vector<std::vector<float>> result;
  for (const auto& row : rows) {
    std::vector<float> b = c.exactBase;
    for (std::size_t s = 0; s < c.stages.size(); ++s) {
      // The environment is rebuilt for every stage, so h0 always refers to the hidden output of
      // the same stage.
      Env env{&row, {}, f.useComplex, f.missingMarker};
      for (std::size_t n = 0; n < hidden; ++n) {
        const Value v = c.stages[s][n].eval(env);
        // With a tanh-form metric the hidden value is squashed: complex tanh in complex mode, real
        // tanh of the real part otherwise.
        env.hidden.push_back(!tanhForm ? v : f.useComplex ? std::tanh(v) : Value(std::tanh(v.real()), 0.0f));
      }
      for (std::size_t t = 0; t < targets; ++t) {
        const float val = c.stages[s][hidden + t].eval(env).real();
        // Only the real part of a target program is kept. For example, lr 0.3 and val 2 give raw
        // 0.6, and with a stage multiplier of 0.5 the boost grows by 0.3.
        const float raw = c.lr * (tanhForm ? std::tanh(val) : val);
        b[t] = b[t] + c.multipliers[s] * raw;
      }
    }
    if (isLogMetric(f.metric))
      for (float& v : b) {
        // The boost is clamped to [-60, 60] before exp, so a boost of 100 is used as 60 and exp
        // cannot overflow.
        const float k = std::fmax(-60.0f, std::fmin(60.0f, v));
        // Softmax with more than one target keeps exp(k) for the normalization below; otherwise
        // the sigmoid is used, held in [1e-30, 1], so k = 0 gives 0.5.
        v = f.softmax && targets > 1 ? std::exp(k)
                                     : std::fmax(1e-30f, std::fmin(1.0f, 1.0f / (1.0f + std::exp(-k))));
      }
    // Dividing the exp values by their sum gives softmax probabilities; a single target is never
    // divided.
    if (f.normalize && targets > 1) {
      float sum = 0.0f;
      for (float v : b) sum += v;
      for (float& v : b) v = v / sum;
    }
    result.push_back(b);
  }
  return result;
}

// The boosted texts the run would hold, built with the model-code functions.
OutputTexts boostTexts(const ExportCase& c) {
  const ModelFacts& f = c.facts;
  // The start texts carry the printed base scores with six digits, not exactBase.
  OutputTexts boost = initBoostCode(f.hiddenCount, f.targetCount, c.textBaseScores, 6);
  for (const auto& stage : c.stages) {
    OutputTexts rendered;
    // Turns the programs into per-language lists: rendered[l] holds each program's text in
    // language l, hidden outputs first.
    for (const Prog& p : stage)
      for (std::size_t l = 0; l < kLanguageCount; ++l) rendered[l].push_back(p.text[l]);
    const ReportedCode code = reportCode(rendered, f.hiddenCount, isTanhForm(f.metric));
    appendStageSeparator(boost);
    // Each stage is appended after a separator, with textRate as the printed rate and the same six
    // digits.
    appendBoostStage(boost, code.outputCode, f.hiddenCount, c.textRate, 6, isTanhForm(f.metric),
                     f.useComplex);
  }
  return boost;
}

// Tries the system interpreter first and then the one on PATH; an empty result means neither can
// import numpy, and the Python runner is left out.
std::string pythonWithNumpy() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (available(std::string(python) + " -c 'import numpy'")) return python;
  return "";
}

class ModelExportRun : public ::testing::TestWithParam<int> {};

// The order here is the order of the test parameters 0 to 3.
std::vector<ExportCase> cases() {
  std::vector<ExportCase> all;
  // The indices are the column positions in each data row; h0's index 0 is the first entry of
  // Env::hidden.
  const Prog x0 = var("x0", 0), x1 = var("x1", 1), x2 = var("x2", 2);
  const Prog h0 = var("__h__0", 0);
  const std::vector<std::string> inputs = {"x0", "x1", "x2"};
  {
    ExportCase c;
    c.name = "real_plain_text_weights";
    c.facts.metric = LEAST_SQUARE_ERROR;
    c.facts.inputNames = inputs;
    c.facts.targetNames = {"y"};
    c.textBaseScores = {0.5f};
    c.textRate = 0.5f;
    c.stages = {{add(mul(x0, x1), cst(0.25f, false))},
                {add(sine(x0), mul(less(x1, x0), x2))}};
    c.exactBase = {0.5f};
    c.multipliers = {1.0f, 1.0f};
    c.lr = 0.5f;
    all.push_back(c);
  }
  {
    ExportCase c;
    c.name = "log_loss_hidden_exact_scales";
    c.facts.metric = LOG_ERROR;
    c.facts.hiddenCount = 1;
    c.facts.inputNames = inputs;
    c.facts.targetNames = {"class"};
    c.textBaseScores = {-1.0986123f};
    c.textRate = 0.3f;
    // Each stage is {hidden, target}; the third stage's target h0 + h0 doubles that stage's hidden
    // value.
    c.stages = {{mul(x0, x1), add(h0, sine(x1))},
                {sine(x2), mul(h0, cst(2.5f, false))},
                {add(x0, x2), add(h0, h0)}};
    c.facts.baseScores = {-1.0986123f};
    c.facts.learningRate = 0.3f;
    c.facts.stageMultipliers = {1.0f, 0.5f, 0.25f};
    c.exactBase = c.facts.baseScores;
    c.multipliers = c.facts.stageMultipliers;
    c.lr = 0.3f;
    all.push_back(c);
  }
  {
    ExportCase c;
    c.name = "softmax_normalize_three_targets";
    c.facts.metric = LOG_REG_ERROR_MSE;
    c.facts.softmax = true;
    c.facts.normalize = true;
    c.facts.targetCount = 3;
    c.facts.inputNames = inputs;
    c.facts.targetNames = {"a", "b", "c"};
    c.textBaseScores = {0.1f, -0.2f, 0.3f};
    c.textRate = 1.0f;
    // Three targets and no hidden outputs, so each stage has exactly three programs, one per
    // target.
    c.stages = {{x0, mul(x1, x2), cst(0.75f, false)}, {sine(x1), x2, less(x0, x1)}};
    c.exactBase = {0.1f, -0.2f, 0.3f};
    c.multipliers = {1.0f, 1.0f};
    c.lr = 1.0f;
    all.push_back(c);
  }
  {
    ExportCase c;
    c.name = "complex_tanh_hidden_missing";
    c.facts.metric = LEAST_SQUARE_ERROR_TANH;
    c.facts.useComplex = true;
    // This matches the 999 written into x2 at row generation, so those rows take the
    // imaginary-unit path in var.
    c.facts.missingMarker = 999.0f;
    c.facts.hiddenCount = 1;
    c.facts.inputNames = inputs;
    c.facts.targetNames = {"y"};
    // The printed start is empty while the engine starts at 0.
    c.textBaseScores = {};
    c.textRate = 0.75f;
    // root(x0 + 0.5) is imaginary for x0 below -0.5, and the marker rows make x2 equal to i, so
    // both complex paths are used.
    c.stages = {{root(add(x0, cst(0.5f, true))), add(mul(h0, x2), cst(0.25f, true))},
                {mul(x2, x2), add(root(x0), h0)}};
    c.exactBase = {0.0f};
    c.multipliers = {1.0f, 1.0f};
    c.lr = 0.75f;
    all.push_back(c);
  }
  return all;
}

TEST_P(ModelExportRun, ExportedModelsReproduceTheEngine) {
  // The cases are rebuilt on every run and GetParam picks one by index.
  const ExportCase c = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.name);

  // Inputs: x0 in [-2, 2], x1 in [0.1, 3], x2 in {0, 1, 2}; x2 = 999 (missing) on some rows.
  Generator g(42);
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 48; ++r) {
    float x2 = static_cast<float>(uniformInt(g, 0, 3));
    // The marker is set only in cases that define one; it lands on rows 3, 10, 17, 24, 31, 38 and
    // 45 of the 48.
    if (c.facts.missingMarker != 0.0f && r % 7 == 3) x2 = 999.0f;
    rows.push_back({uniform01(g) * 4.0f - 2.0f, 0.1f + uniform01(g) * 2.9f, x2});
  }
  const auto expected = enginePredictions(c, rows);

  // The process id and the case name keep concurrent runs and cases apart; remove_all clears
  // anything left by an earlier run with the same name.
  const fs::path dir = fs::temp_directory_path() /
                       ("tessavar_export_" + std::to_string(getpid()) + "_" + c.name);
  fs::remove_all(dir);
  const auto files = writeModelFiles(dir, exportModel(boostTexts(c), c.facts));
  // The C++ driver, the Python script and the R command below load model.cpp, model (as a Python
  // module) and model.R from this directory.
  ASSERT_EQ(files.size(), 3u);
  {
    std::ofstream csv(dir / "data.csv");
    csv << "x0,x1,x2\n";
    char line[128];
    for (const auto& row : rows) {
      // Nine significant digits read back as exactly the same float, so the exported models see
      // the same inputs as enginePredictions.
      std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g\n", row[0], row[1], row[2]);
      csv << line;
    }
  }
  {
    std::ofstream driver(dir / "driver.cpp");
    // The driver skips the header line with fgets, reads three floats per line until fscanf fails,
    // and prints each target with %.9g, separated by commas.
    driver << "#include \"model.cpp\"\n#include <cstdio>\n#include <cstdlib>\n"
              "int main() {\n  FILE* f = std::fopen(\"data.csv\", \"r\");\n  char line[256];\n"
              "  if (!std::fgets(line, sizeof line, f)) return 1;\n"
              "  float in[3];\n  while (std::fscanf(f, \"%f,%f,%f\", &in[0], &in[1], &in[2]) == 3) {\n"
              "    float out[kTessavarTargetCount];\n    tessavar_predict(in, out);\n"
              "    for (int t = 0; t < kTessavarTargetCount; ++t) std::printf(t ? \",%.9g\" : \"%.9g\", out[t]);\n"
              "    std::printf(\"\\n\");\n  }\n  return 0;\n}\n";
  }
  {
    std::ofstream script(dir / "run_model.py");
    // The script builds float32 columns keyed by the header names, asserts that predict keeps
    // float32, and reshapes the result to one line per data row.
    script << "import sys\nimport numpy as np\n"
              "sys.path.insert(0, '.')\nimport model\n"
              "lines = open('data.csv').read().split()\nnames = lines[0].split(',')\n"
              "values = np.array([[float(v) for v in l.split(',')] for l in lines[1:]], dtype=np.float32)\n"
              "data = {n: values[:, i] for i, n in enumerate(names)}\n"
              "p = np.asarray(model.predict(data))\nassert p.dtype == np.float32, p.dtype\n"
              "p = p.reshape(len(values), -1)\n"
              "for row in p:\n    print(','.join(repr(float(v)) for v in row))\n";
  }
  // Every command starts by changing into the case directory, so the relative file names resolve.
  const std::string in = "cd '" + dir.string() + "' && ";

  struct Runner {
    std::string label;
    std::string command;
    double tolerance;  // relative, with an absolute floor of the same size
  };
  std::vector<Runner> runners;
  if (available("g++ --version"))
    runners.push_back({"C++", in + "g++ -std=c++17 -O2 -ffp-contract=off -Wall -Werror -Wno-unused-function "
                                   "driver.cpp -o driver 2>&1 && ./driver",
                       c.facts.useComplex ? 1e-4 : 0.0});
  const std::string python = pythonWithNumpy();
  if (!python.empty())
    runners.push_back({"Python", in + python + " run_model.py 2>&1", c.facts.useComplex ? 1e-4 : 2e-6});
  if (available("Rscript --version"))
    runners.push_back({"R", in + "Rscript -e \"source('model.R'); d <- read.csv('data.csv'); "
                                 "p <- as.matrix(tessavar_predict(d)); "
                                 "write.table(format(p, digits = 17), stdout(), sep = ',', "
                                 "row.names = FALSE, col.names = FALSE, quote = FALSE)\" 2>&1",
                       c.facts.useComplex ? 1e-4 : 1e-5});
  // The test only fails on mismatches; with no tool installed it is skipped rather than passed
  // silently.
  if (runners.empty()) GTEST_SKIP() << "no compiler or interpreter to run the exports";

  for (const auto& runner : runners) {
    SCOPED_TRACE(runner.label);
    const std::string output = run(runner.command);
    const auto table = parseTable(output);
    // The runner's whole output is attached so compile or interpreter errors show up when the row
    // count is wrong.
    ASSERT_EQ(table.size(), rows.size()) << output;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(table[r].size(), expected[r].size()) << output;
      for (std::size_t t = 0; t < expected[r].size(); ++t) {
        const double want = expected[r][t];
        // The tolerance is relative above magnitude 1 and absolute below it: with 1e-5, want 3
        // gives a bound of 3e-5 and want 0.2 gives 1e-5.
        const double bound = runner.tolerance * std::max(1.0, std::fabs(want));
        // Printed with nine digits, so a float reads back exactly.
        EXPECT_NEAR(static_cast<float>(table[r][t]), want, bound) << "row " << r << " target " << t;
      }
    }
  }
  // Python computes in float32 unless a template forces float64.
  if (!std::getenv("TESSAVAR_KEEP_EXPORT")) fs::remove_all(dir);
}

// Runs the four cases built by cases(), indices 0 to 3.
INSTANTIATE_TEST_SUITE_P(Cases, ModelExportRun, ::testing::Range(0, 4));

TEST(ModelExport, SplitsPublishedTextsBackIntoOutputs) {
  // One hidden and two target outputs, base scores for the two targets, three digits.
  OutputTexts boost = initBoostCode(1, 2, {0.5f, 0.25f}, 3);
  for (int s = 0; s < 2; ++s) {
    OutputTexts code;
    // Every language gets the same three texts per stage: the hidden h{s}, then targets a{s} and
    // b{s}.
    for (auto& texts : code) texts = {"h" + std::to_string(s), "a" + std::to_string(s), "b" + std::to_string(s)};
    appendStageSeparator(boost);
    appendBoostStage(boost, code, 1, 0.5f, 3, false, false);
  }
  // A join followed by a split with the argument 3 must give back exactly the boosted texts; with
  // 4 the first slot comes back empty.
  const OutputTexts split = splitBoostCode(joinBoostCode(boost), 3);
  EXPECT_EQ(split, boost);
  EXPECT_TRUE(splitBoostCode(joinBoostCode(boost), 4)[0].empty());
}

TEST(ModelExport, HeaderStatesThePredictionAndNamesAreQuoted) {
  ModelFacts facts;
  facts.metric = LOG_ERROR;
  // A double quote and a backslash, which the C++ text must escape as checked below.
  facts.inputNames = {"a \"quoted\" name", "back\\slash"};
  facts.targetNames = {"y"};
  OutputTexts boost = initBoostCode(0, 1, {}, 6);
  const ExportedModel model = exportModel(boost, facts);
  EXPECT_NE(model.python.find("the probability 1 / (1 + exp(-min(max(b, -60), 60)))"), std::string::npos);
  EXPECT_NE(model.cpp.find("\"a \\\"quoted\\\" name\", \"back\\\\slash\""), std::string::npos);
  EXPECT_NE(model.r.find("tessavar_predict <- function(data)"), std::string::npos);
  // Writing into a path that is a file fails with a message naming it.
  const fs::path blocker = fs::temp_directory_path() / ("tessavar_blocker_" + std::to_string(getpid()));
  // A plain file at the target path, so writeModelFiles cannot use it as a directory and must
  // throw.
  std::ofstream(blocker) << "x";
  try {
    writeModelFiles(blocker, model);
    ADD_FAILURE() << "expected an error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot write"), std::string::npos);
  }
  fs::remove(blocker);
}

}  // namespace
}  // namespace tessavar
