// The runnable exports of a finished run compute, for every row, the prediction the engine
// itself made (its best-fit series), in Python/numpy and in C++.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/model_export.h"
#include "project/metric.h"
#include "run_test_support.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;

// Tries each interpreter in turn, running it with an import of numpy and all output discarded, and
// returns the first one whose exit status is zero; an empty string means none worked, and the test
// then skips.
std::string pythonWithNumpy() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import numpy' > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return {};
}

// Reads one number per non-empty line; strtod gives 0 for a line it cannot parse, so such a line
// still counts toward the size compared with the engine's row count.
std::vector<double> readNumbers(const fs::path& path) {
  std::vector<double> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

// One parameter set of the export test; the defaults describe a one-target least-square run of
// three stages at learning rate 0.5, so each case below names only what differs.
struct ExportCase {
  const char* name;
  std::int32_t metric = LEAST_SQUARE_ERROR;
  std::int32_t hidden = 0;
  std::int32_t targets = 1;
  bool complex = false;
  bool softmax = false;
  bool normalize = false;
  bool rebase = false;
  std::uint32_t unary = 0;
  std::int32_t stages = 3;
  float learningRate = 0.5f;
  bool exact = false;  // a target the functions express exactly: the run ends at the threshold
};

// Builds 120 rows of three inputs in [-2, 2] with v = x0*x1 + sin(2*x2) - 0.25, or just x0*x1 when
// exact; e.g. x = (1, 1, 0) gives v = 0.75, which a log metric turns into class 1, or the pair {1,
// 0} with two targets.
Rows rowsFor(const ExportCase& c) {
  const bool classes = isLogMetric(c.metric);
  return testing::formulaRows(120, 3, -2.0f, 2.0f, [&](const std::vector<float>& x) {
    const float v = c.exact ? x[0] * x[1] : x[0] * x[1] + std::sin(2.0f * x[2]) - 0.25f;
    if (!classes) {
      std::vector<float> t{v};
      // Inserted in front so v stays the last target, the one both exports print.
      if (c.targets == 2) t.insert(t.begin(), x[0] - x[2]);
      return t;
    }
    if (c.targets == 2) return std::vector<float>{v > 0 ? 1.0f : 0.0f, v > 0 ? 0.0f : 1.0f};
    return std::vector<float>{v > 0 ? 1.0f : 0.0f};
  });
}

class RunExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(RunExport, PythonAndCppModelsReproduceTheEnginesPredictions) {
  const ExportCase& c = GetParam();
  const std::string python = pythonWithNumpy();
  if (python.empty() || std::system("c++ --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs python3 with numpy and a C++ compiler";

  const Rows rows = rowsFor(c);
  testing::useTestProject(rows, testing::columnNamesFor(3, static_cast<std::size_t>(c.targets)));
  Settings& s = Settings::instance();
  s.setMetric(c.metric);
  s.setHiddenCount(c.hidden);
  s.setTargetCount(c.targets);
  s.setUseComplex(c.complex);
  s.setSoftmax(c.softmax);
  s.setNormalize(c.normalize);
  s.setRebase(c.rebase);
  s.setUnaryFunctions(c.unary);
  s.setBoostRounds(c.stages);
  s.setLearningRate(c.learningRate);
  s.setGenerations(10);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  // Either every stage ran to its end, or (exact target) the threshold ended the run early and
  // the cut-short stage was still folded after its own final evaluation.
  const auto lastComplete = std::count(run.lines.begin(), run.lines.end(),
                                       "Generation Complete: " + std::to_string(c.stages * 10 - 1));
  // With ten generations per stage the final line is "Generation Complete: " followed by
  // stages*10-1, e.g. 29 for three stages; an exact case must end before it.
  EXPECT_EQ(lastComplete, c.exact ? 0 : 1);

  std::vector<float> engine;
  {
    // The view is held only inside this block, and its series is copied out before the export
    // runs.
    const auto view = ProjectData::instance().viewBestFit();
    engine = view.predicted;
  }
  ASSERT_EQ(engine.size(), rows.size());

  // Each case gets its own directory under the build tree, emptied first so outputs of an earlier
  // run are never compared.
  const fs::path dir = fs::path(TESSAVAR_BINARY_DIR) / "run_export_test" / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The Python script and the compile below load model.py and model.cpp from this directory.
  writeModelFiles(dir, exportModel(lastRunBoostCode(), lastRunModelFacts()));
  {
    std::ofstream inputs(dir / "inputs.csv");
    // Only the three inputs, comma-separated, as both np.loadtxt and the driver's scanf read them.
    for (const auto& row : rows) inputs << row[0] << "," << row[1] << "," << row[2] << "\n";
  }

  // The script loads model.py by path, reads the inputs as float32 (ndmin=2 keeps a one-row file
  // two-dimensional), passes one column array per name in INPUTS, keeps the last column when there
  // are several targets, and prints 9 significant digits, enough to round-trip a float.
  std::ofstream(dir / "run.py") << "import importlib.util, sys\n"
                                   "import numpy as np\n"
                                   "spec = importlib.util.spec_from_file_location('model', sys.argv[1])\n"
                                   "m = importlib.util.module_from_spec(spec)\n"
                                   "spec.loader.exec_module(m)\n"
                                   "x = np.loadtxt(sys.argv[2], delimiter=',', ndmin=2, dtype=np.float32)\n"
                                   "p = np.asarray(m.predict({n: x[:, i] for i, n in enumerate(m.INPUTS)}))\n"
                                   "p = p[:, -1] if p.ndim == 2 else p\n"
                                   "print('\\n'.join('%.9g' % v for v in p))\n";
  // Run through the shell so the output can be redirected to python.out; a non-zero status fails
  // the assertion and prints the command.
  const std::string py = python + " " + (dir / "run.py").string() + " " + (dir / "model.py").string() +
                         " " + (dir / "inputs.csv").string() + " > " + (dir / "python.out").string();
  ASSERT_EQ(std::system(py.c_str()), 0) << py;

  // The driver sizes its output buffer to the target count, reads rows until scanf no longer
  // matches three floats, and prints the last output, like the Python script's last column.
  std::ofstream(dir / "main.cpp")
      << "#include <cstdio>\n#include <vector>\n"
         "extern \"C\" void tessavar_predict(const float* inputs, float* out);\n"
         "int main() { float x[3]; std::vector<float> out("
      << c.targets
      << ");\n"
         "  while (std::scanf(\"%f,%f,%f\", &x[0], &x[1], &x[2]) == 3) {\n"
         "    tessavar_predict(x, out.data()); std::printf(\"%.9g\\n\", out.back()); }\n}\n";
  // -ffp-contract=off stops the compiler from fusing multiplies and adds, so each step is rounded
  // separately; && skips the run when the build fails.
  const std::string cc = "c++ -std=c++17 -O1 -ffp-contract=off -o " + (dir / "model").string() + " " +
                         (dir / "model.cpp").string() + " " + (dir / "main.cpp").string() +
                         " && " + (dir / "model").string() + " < " + (dir / "inputs.csv").string() +
                         " > " + (dir / "cpp.out").string();
  ASSERT_EQ(std::system(cc.c_str()), 0) << cc;

  // The tolerance is relative above magnitude 1: 2e-4 * max(1, |engine|) gives 0.01 for a
  // prediction of 50 and 2e-4 for one of 0.3.
  for (const char* output : {"python.out", "cpp.out"}) {
    const auto exported = readNumbers(dir / output);
    ASSERT_EQ(exported.size(), engine.size()) << output;
    for (std::size_t r = 0; r < engine.size(); ++r)
      ASSERT_NEAR(exported[r], engine[r], 2e-4 * std::max(1.0, std::fabs(double(engine[r]))))
          << output << " row " << r;
  }
}

// Shown in test listings instead of the bytes of the case.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

// The last argument names each instance after its case name, so test listings show, e.g.,
// RunExport/complex.
INSTANTIATE_TEST_SUITE_P(
    Models, RunExport,
    ::testing::Values(
        ExportCase{.name = "real_stages"},
        ExportCase{.name = "real_unary", .unary = 0b11, .stages = 2, .learningRate = 0.3f},
        ExportCase{.name = "hidden_tanh", .metric = LEAST_SQUARE_ERROR_TANH, .hidden = 2},
        ExportCase{.name = "hidden_plain", .hidden = 1, .stages = 2},
        ExportCase{.name = "complex", .complex = true},
        ExportCase{.name = "complex_hidden", .metric = ABSOLUTE_ERROR_TANH, .hidden = 1,
                   .complex = true, .stages = 2},
        ExportCase{.name = "log_loss", .metric = LOG_ERROR, .rebase = true},
        ExportCase{.name = "softmax_two_targets", .metric = LOG_ERROR, .targets = 2,
                   .softmax = true, .normalize = true, .rebase = true, .stages = 2},
        ExportCase{.name = "two_targets", .targets = 2, .stages = 2, .learningRate = 1.0f},
        ExportCase{.name = "early_threshold", .stages = 4, .learningRate = 1.0f, .exact = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessavar
