// Every entry of the function tables, rendered by the expression renderer, must run in the
// exported models: the C++ file compiles with its prelude, the Python module and the R function
// evaluate, and the three agree wherever the table's templates mean the same operation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/expression_renderer.h"
#include "external_tools.h"
#include "export/model_code.h"
#include "export/model_export.h"
#include "functions/function_table.h"
#include "functions/packed_node.h"
#include "project/metric.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using testing::available;
using testing::parseTable;
using testing::runCommand;

// Pairs the exported model with one label per target, in target order, so a differing column can
// be named.
struct TemplateModel {
  std::vector<std::string> names;  // operation name per target
  ExportedModel model;
};

// One target per table entry (the constant terminals aside): the entry applied to x0, x1, x2.
TemplateModel templateModel(bool useComplex) {
  // Every bit is set so that the table holds every entry the build allows; nanValue equals the
  // missing marker given to the export below.
  FunctionTableSettings settings;
  settings.zerothFunctions = 0x1FFFFFFFu;
  settings.unaryFunctions = 0xFFFFFFFFu;
  settings.binaryFunctions = 0xFFFFFFFFu;
  settings.useComplex = useComplex;
  settings.nanValue = 999;
  settings.dummyValues = {1.5f};
  FunctionTable table;
  // 0.5 is the cut constant and 1.5 the dummy value.
  table.build(settings, {0.5f});

  const std::vector<std::string> inputs = {"x0", "x1", "x2"};
  OutputTexts rendered;
  TemplateModel result;
  // Entries 0 and 1 are left out, so target t is table entry t + 2.
  for (std::size_t i = 2; i < table.size(); ++i) {
    const auto arity = static_cast<std::uint32_t>(table[i].arity);
    // A binary entry i gives {3, makeNode(2, i), x0, x1}; a zero-arity entry gives just {1,
    // makeNode(0, i)}, a program with no inputs.
    std::vector<std::uint32_t> program = {arity + 1, makeNode(arity, static_cast<std::uint32_t>(i))};
    for (std::uint32_t k = 0; k < arity; ++k) program.push_back(variableNode(k));
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
      const OutputLanguage language = kAllLanguages[l];
      rendered[l].push_back(language == OutputLanguage::Infix
                                ? renderInfix(program.data(), table.records(), inputs, 6)
                                : renderProgram(program.data(), language, table.records(), inputs,
                                                6, useComplex));
    }
    // The index is appended so that entries sharing a name still get distinct target labels.
    result.names.push_back(table[i].name + "/" + std::to_string(i));
  }
  ModelFacts facts;
  facts.metric = LEAST_SQUARE_ERROR;
  facts.useComplex = useComplex;
  facts.missingMarker = 999.0f;
  facts.targetCount = static_cast<std::int32_t>(result.names.size());
  facts.inputNames = inputs;
  facts.targetNames = result.names;
  // No hidden outputs and no base scores, then one plain stage of weight 1.0, so each target is
  // its base value plus the entry's own text; reportCode with zero hidden outputs has nothing to
  // inline.
  OutputTexts boost = initBoostCode(0, facts.targetCount, {}, 6);
  appendStageSeparator(boost);
  appendBoostStage(boost, reportCode(rendered, 0, false).outputCode, 0, 1.0f, 6, false, useComplex);
  result.model = exportModel(boost, facts);
  return result;
}

class TemplateExport : public ::testing::TestWithParam<bool> {};

TEST_P(TemplateExport, EveryTableEntryRunsInEveryExport) {
  const bool useComplex = GetParam();
  const TemplateModel m = templateModel(useComplex);
  ASSERT_GT(m.names.size(), 40u);

  // The process id and mode suffix keep concurrent runs and the two instantiations in separate
  // directories, and any left-over directory is removed before writing.
  const fs::path dir = fs::temp_directory_path() /
                       ("tessavar_templates_" + std::to_string(getpid()) + (useComplex ? "_c" : "_r"));
  fs::remove_all(dir);
  writeModelFiles(dir, m.model);
  // x0 in (0, 1), x1 in (1, 2), x2 in (-1, 1): inside the domain of every entry.
  // Halves for the rounding entries, a quotient above one half for remainder.
  const std::vector<std::array<float, 3>> rows = {{0.5f, 1.5f, -0.5f},
                                                  {0.9f, 1.1f, 0.5f},
                                                  {0.75f, 1.75f, 0.25f},
                                                  {0.125f, 1.125f, -0.875f},
                                                  {0.49999997f, 1.9f, 0.0f}};
  {
    std::ofstream csv(dir / "data.csv");
    csv << "x0,x1,x2\n";
    for (const auto& r : rows) {
      char line[96];
      // %.9g gives nine significant digits, enough for every float to read back as the same value
      // in each language.
      std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g\n", r[0], r[1], r[2]);
      csv << line;
    }
    std::ofstream driver(dir / "driver.cpp");
    // The driver includes model.cpp directly, skips the header line and prints each row's targets
    // as comma-separated %.9g values, the layout parseTable reads.
    driver << "#include \"model.cpp\"\n#include <cstdio>\n"
              "int main() {\n  FILE* f = std::fopen(\"data.csv\", \"r\");\n  char line[256];\n"
              "  if (!std::fgets(line, sizeof line, f)) return 1;\n  float in[3];\n"
              "  static float out[kTessavarTargetCount];\n"
              "  while (std::fscanf(f, \"%f,%f,%f\", &in[0], &in[1], &in[2]) == 3) {\n"
              "    tessavar_predict(in, out);\n"
              "    for (int t = 0; t < kTessavarTargetCount; ++t) std::printf(t ? \",%.9g\" : \"%.9g\", out[t]);\n"
              "    std::printf(\"\\n\");\n  }\n  return 0;\n}\n";
    std::ofstream script(dir / "run_model.py");
    // The Python driver passes predict a dict of float32 columns keyed by header name and prints
    // the repr of each value.
    script << "import sys, warnings\nimport numpy as np\nwarnings.simplefilter('ignore')\n"
              "sys.path.insert(0, '.')\nimport model\n"
              "lines = open('data.csv').read().split()\n"
              "values = np.array([[float(v) for v in l.split(',')] for l in lines[1:]], dtype=np.float32)\n"
              "p = model.predict({n: values[:, i] for i, n in enumerate(lines[0].split(','))})\n"
              "for row in p:\n    print(','.join(repr(float(v)) for v in row))\n";
  }
  // Every command starts in the export directory, so data.csv and the model files are found by
  // their relative names.
  const std::string in = "cd '" + dir.string() + "' && ";
  std::map<std::string, std::string> outputs;
  if (available("g++ --version"))
    outputs["C++"] = runCommand(in + "g++ -std=c++17 -O1 -ffp-contract=off -w driver.cpp -o driver 2>&1 && ./driver");
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (available(std::string(python) + " -c 'import numpy'")) {
      outputs["Python"] = runCommand(in + python + " run_model.py 2>&1");
      break;
    }
  if (available("Rscript --version"))
    outputs["R"] = runCommand(in + "Rscript -e \"source('model.R'); d <- read.csv('data.csv'); "
                                   "p <- suppressWarnings(tessavar_predict(d)); "
                                   "write.table(format(p, digits = 17), stdout(), sep = ',', "
                                   "row.names = FALSE, col.names = FALSE, quote = FALSE)\" 2>&1");
  if (outputs.empty()) GTEST_SKIP() << "no compiler or interpreter to run the exports";

  std::map<std::string, std::vector<std::vector<double>>> tables;
  for (const auto& [label, output] : outputs) {
    tables[label] = parseTable(output);
    // runCommand marks a non-zero exit with a FAILED prefix, and the first 4000 characters of the
    // output are shown when the row count does not match.
    ASSERT_EQ(tables[label].size(), rows.size()) << label << ":\n" << output.substr(0, 4000);
    for (const auto& row : tables[label]) ASSERT_EQ(row.size(), m.names.size()) << label;
  }
  // Entries whose templates disagree between languages by construction of the tables.
  std::set<std::string> disagree;
  // C++ is the reference: without it nothing is compared, and the C++ table is also compared with
  // itself.
  if (tables.count("C++"))
    for (const auto& [label, table] : tables)
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t t = 0; t < m.names.size(); ++t) {
          const double a = tables["C++"][r][t], b = table[r][t];
          // Two NaNs match; otherwise the tolerance is 1e-4 relative to the C++ value with a floor
          // of 1, e.g. 1e-4 absolute for a = 0.3 and 0.1 for a = 1000.
          const bool same = (std::isnan(a) && std::isnan(b)) ||
                            std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(a));
          // The set keeps one entry per language and label however many rows differ, so each
          // mismatch is reported once.
          if (!same) disagree.insert(label + " " + m.names[t]);
        }
  for (const auto& d : disagree) ADD_FAILURE() << "differs from C++: " << d;
  // Setting TESSAVAR_KEEP_EXPORT keeps the files for inspection.
  if (!std::getenv("TESSAVAR_KEEP_EXPORT")) fs::remove_all(dir);
}

// Runs the whole check once in real and once in complex mode, named Real and Complex.
INSTANTIATE_TEST_SUITE_P(Modes, TemplateExport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Complex" : "Real"; });

}  // namespace
}  // namespace tessavar
