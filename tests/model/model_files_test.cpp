// The output files of a real run's chosen formula: formula.txt parses with sympy and reproduces
// model.py on rows; model.py, model.cpp and model.R compute the formula layer's own predictions;
// front.csv has its columns, one row per point of the front, and formulas sympy parses.
#include "model/model_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "../engine/run_test_support.h"
#include "export_runner.h"
#include "model/formula_text.h"
#include "model/model_builder.h"
#include "model/record_evaluation.h"
#include "model_test_support.h"
#include "project/metric.h"

namespace tessavar::model {
namespace {

namespace fs = std::filesystem;
using testing::Tool;

// One parameterized run: the defaults give one least-squares target with holdout setting 25, and
// each instance overrides only the fields it names.
struct FilesCase {
  const char* name;
  std::int32_t metric = LEAST_SQUARE_ERROR;
  std::int32_t targets = 1;
  bool complex = false;
  bool softmax = false;
  bool normalize = false;
  std::int32_t holdout = 25;
};

// gtest calls this to print a parameter in failure messages, so a case shows by its name rather
// than as raw bytes.
void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

// Reads the whole file into a string; a file that cannot be opened yields an empty string, so the
// size assertions that follow fail instead of crashing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on newlines; a trailing newline adds no empty last line, so "a\nb\n" gives two lines,
// which is what the per-target count of formula.txt relies on.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fields of one CSV line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and each unquoted comma opens
  // another: "a,,b" gives three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A doubled quote inside quotes is one literal quote: "a""b" becomes a"b, and the index skips
    // the second quote.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

class ModelFiles : public ::testing::TestWithParam<FilesCase> {};

// Runs the real search for one case, writes both file sets into a fresh directory, then checks
// each file's shape and that each generated model reproduces the in-process predictions on every
// training and held-out row.
TEST_P(ModelFiles, FormulaFrontAndModelsOfARealRun) {
  const FilesCase& c = GetParam();
  const bool classes = isLogMetric(c.metric);
  // 240 rows of two inputs in [0.5, 2.5]; x0 is at least 0.5, so the log argument is always
  // positive.
  const Rows rows = testing::formulaRows(240, 2, 0.5f, 2.5f, [&](const std::vector<float>& x) {
    const float v = std::log(x[0] + 1.0f) + x[0] * x[1] - 2.0f;
    if (!classes) {
      std::vector<float> t{v};
      if (c.targets == 2) t.push_back(x[1] - x[0]);
      return t;
    }
    // Two class targets are one-hot on the sign of v: v > 0 gives {1, 0}, otherwise {0, 1}.
    if (c.targets == 2) return std::vector<float>{v > 0 ? 1.0f : 0.0f, v > 0 ? 0.0f : 1.0f};
    return std::vector<float>{v > 0 ? 1.0f : 0.0f};
  });
  // The column name "rate 2" holds a space, which each generated file has to carry through.
  testing::useTestProject(rows, {"x0", "rate 2", "y", "z"});
  Settings& s = Settings::instance();
  s.setMetric(c.metric);
  s.setTargetCount(c.targets);
  s.setUseComplex(c.complex);
  s.setSoftmax(c.softmax);
  s.setNormalize(c.normalize);
  s.setRebase(true);
  s.setHoldout(c.holdout);
  s.setUnaryFunctions((1u << 8) | (1u << 16));  // log, sin
  s.setBinaryFunctions(0b1111u);
  s.setBoostRounds(3);
  s.setGenerations(6);
  s.setLearningRate(0.5f);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  // On an error the run's last output line is printed with the failure.
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  const BoostRecord record = lastRunRecord();
  const ModelReport report = buildModelReport(record, {}, {});
  ASSERT_FALSE(report.empty());

  // The directory name holds the process id and the case name, so parallel processes and cases
  // never share it; remove_all clears a leftover from an earlier run.
  const fs::path dir = fs::temp_directory_path() /
                       ("tessavar_model_files_" + std::to_string(getpid()) + "_" + c.name);
  fs::remove_all(dir);
  const auto chosen = static_cast<std::size_t>(report.chosen);
  // writeOutputFiles returns an empty string on success and a message otherwise; both file sets go
  // into the same directory.
  ASSERT_EQ(writeOutputFiles(dir, formulaFiles(report, chosen)), "");
  ASSERT_EQ(writeOutputFiles(dir, boostModelFiles(record)), "");
  for (const char* name : {"formula.txt", "front.csv", "formula.tex", "model.py", "model.cpp",
                           "model.R", "boost_model.py", "boost_model.cpp", "boost_model.R"})
    EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
  // No name may end up containing ".partial", so a file left half-written under such a name fails
  // the test.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);

  // formula.txt: one line per target.
  const auto formulas = linesOf(slurp(dir / "formula.txt"));
  ASSERT_EQ(formulas.size(), static_cast<std::size_t>(c.targets));

  // front.csv: the columns, one row per point of the front by size.
  const auto front = linesOf(slurp(dir / "front.csv"));
  // One header line plus one line per point of the front.
  ASSERT_EQ(front.size(), report.front.size() + 1);
  EXPECT_EQ(front[0], "stages,size,training_error,holdout_error,r2_training,r2_holdout,formula");
  int lastSize = -1;
  for (std::size_t i = 1; i < front.size(); ++i) {
    const auto fields = csvFields(front[i]);
    ASSERT_EQ(fields.size(), 7u) << front[i];
    // Stages must lie between 1 and the number of prefixes, and sizes must never drop from one row
    // to the next.
    const int stages = std::stoi(fields[0]), size = std::stoi(fields[1]);
    EXPECT_GE(stages, 1);
    EXPECT_LE(stages, static_cast<int>(report.prefixes.size()));
    EXPECT_GE(size, lastSize);
    lastSize = size;
    EXPECT_FALSE(fields[2].empty());
    // Holdout columns are empty exactly when the holdout is 0, r2 columns are empty for
    // classification, and r2_holdout is empty if either holds.
    EXPECT_EQ(fields[3].empty(), c.holdout == 0);
    EXPECT_EQ(fields[4].empty(), classes);
    EXPECT_EQ(fields[5].empty(), classes || c.holdout == 0);
    EXPECT_FALSE(fields[6].empty());
  }

  // The rows every model is run on: the run's training and held-out rows.
  Rows all = record.trainingRows;
  all.insert(all.end(), record.holdoutRows.begin(), record.holdoutRows.end());
  testing::writeInputs(dir, report.inputNames, all);
  const auto targets = static_cast<std::size_t>(c.targets);
  // Value of target t on row r sits at t * N + r; with N = 240, target 1 of row 5 is at 245.
  std::vector<float> layer;  // the formula layer's predictions, target-major
  {
    // The chosen prefix's predictions, as doubles per row and target, are narrowed to float to
    // match what the tools return.
    const auto p = predict(report, report.prefixes[chosen], all);
    layer.resize(targets * all.size());
    for (std::size_t r = 0; r < all.size(); ++r)
      for (std::size_t t = 0; t < targets; ++t)
        layer[t * all.size() + r] = static_cast<float>(p[r][t]);
  }
  for (Tool tool : {Tool::Python, Tool::Cpp, Tool::R}) {
    // A missing interpreter or compiler fails the test rather than skipping it.
    ASSERT_TRUE(testing::toolAvailable(tool)) << testing::toolName(tool);
    const char* file = tool == Tool::Python ? "model.py"
                       : tool == Tool::Cpp  ? "model.cpp"
                                            : "model.R";
    const char* entry = tool == Tool::Python ? "predict"
                        : tool == Tool::Cpp  ? "tessavar_formula_predict"
                                             : "tessavar_formula";
    const auto ran = testing::runModel(tool, dir, file, entry, report.inputNames.size(), targets);
    ASSERT_TRUE(ran.failure.empty()) << testing::toolName(tool) << ": " << ran.failure;
    ASSERT_EQ(ran.values.size(), all.size());
    // Relative tolerance 1e-6; counts NaNs where the reference is a number and values beyond the
    // tolerance.
    const auto a = testing::compare(layer, ran.values, targets, 1e-6);
    EXPECT_EQ(a.nanWhereNumber, 0u) << testing::toolName(tool) << " " << a.firstBad;
    EXPECT_EQ(a.beyond, 0u) << testing::toolName(tool) << " " << a.firstBad;
  }

  // formula.txt with sympy, the symbols from model.py: the same numbers as model.py, and every
  // formula of front.csv parses.
  std::ofstream(dir / "sympy_check.py")
      << "import csv, importlib.util, numpy, sympy\n"
         "numpy.seterr(all='ignore')\n"
         "spec = importlib.util.spec_from_file_location('m', 'model.py')\n"
         "m = importlib.util.module_from_spec(spec)\nspec.loader.exec_module(m)\n"
         "syms = [sympy.Symbol(s) for s in m.SYMBOLS]\n"
         "local = {s.name: s for s in syms}\n"
         "rows = list(csv.reader(open('data.csv')))\n"
         "data = {n: numpy.array([float(r[j]) for r in rows[1:]]) for j, n in enumerate(rows[0])}\n"
         "expected = numpy.asarray(m.predict(data), dtype=numpy.float64).reshape(len(rows) - 1, "
         "-1)\n"
         "worst = 0.0\n"
         "for t, line in enumerate(open('formula.txt')):\n"
         "    f = sympy.lambdify(syms, sympy.sympify(line, locals=local), modules='numpy')\n"
         "    got = numpy.real(f(*[data[n].astype(numpy.complex128 if "
      << (c.complex ? "True" : "False")
      << " else numpy.float64) for n in m.INPUTS]))\n"
         "    got = numpy.broadcast_to(got, expected[:, t].shape)\n"
         "    d = numpy.abs(got - expected[:, t]) / numpy.maximum(1.0, numpy.abs(expected[:, t]))\n"
         "    worst = max(worst, float(numpy.nanmax(d)))\n"
         "    assert not numpy.any(numpy.isnan(got) & ~numpy.isnan(expected[:, t])), line\n"
         "for row in list(csv.reader(open('front.csv')))[1:]:\n"
         "    sympy.sympify(row[6], locals=local)\n"
         "print(worst)\n";
  // Running inside the directory lets the script's relative names resolve; 2>&1 sends a Python
  // traceback into out as well.
  const std::string out =
      testing::runCommand("cd '" + dir.string() + "' && /usr/bin/python3 sympy_check.py 2>&1");
  // rfind at position 0 matches only at the start, so this rejects output that begins with FAILED;
  // the next line reads the printed worst relative difference.
  ASSERT_EQ(out.rfind("FAILED", 0), std::string::npos) << out;
  // sympy and model.py sum the soft-max's exponentials in their own orders: a few 1e-10 apart.
  EXPECT_LT(std::strtod(out.c_str(), nullptr), 1e-8) << out;
  // Reached only when no ASSERT returned early; the remove_all at the start clears whatever an
  // earlier failure left.
  fs::remove_all(dir);
}

// Column names that need escapes or symbols in every language: quotes, a backslash, a space,
// a non-ASCII letter, a keyword. The boosted and the formula models run in Python, C++ and R.
TEST(ModelFilesNames, NamesThatNeedEscapesRunInEveryLanguage) {
  // Quotes, a backslash, a space, a non-ASCII letter and the Python keyword lambda, one per input.
  const std::vector<std::string> names = {"a \"quoted\" name", "back\\slash", "x 1", "température",
                                          "lambda"};
  // The five generated names are replaced by the awkward ones, with learning rate 0.5.
  BoostRecord record = testing::emptyRecord(5);
  record.inputNames = names;
  record.learningRate = 0.5f;
  using K = processor::OpKind;
  // Prefix order reads Add(Mul(v0, v1), Sub(Sin(v2), Div(v3, v4))), that is x0*x1 + sin(x2) -
  // x3/x4.
  RecordedProgram program = {testing::op(K::Add, 2), testing::op(K::Mul, 2), testing::var(0),
                             testing::var(1),        testing::op(K::Sub, 2), testing::op(K::Sin, 1),
                             testing::var(2),        testing::op(K::Div, 2), testing::var(3),
                             testing::var(4)};
  record.stages.push_back(testing::stage({program}));

  ModelReport report;
  report.inputNames = names;
  report.targetNames = {"the \"target\""};
  PrefixModel prefix;
  prefix.stages = 1;
  const auto x = [](int i) { return Expr::input(i); };
  // The same function as the program: x0*x1 + sin(x2) + (-1)*x3*x4^-1.
  prefix.scores = {Expr::call(
      Fn::Add, {Expr::call(Fn::Mul, {x(0), x(1)}), Expr::call(Fn::Sin, {x(2)}),
                Expr::call(Fn::Mul, {Expr::constant(-1.0), x(3),
                                     Expr::call(Fn::Pow, {x(4), Expr::constant(-1.0)})})})};
  report.prefixes = {prefix};
  // A front of the single prefix, which is also the chosen one.
  report.front = {0};
  report.chosen = 0;

  const fs::path dir =
      fs::temp_directory_path() / ("tessavar_model_names_" + std::to_string(getpid()));
  fs::remove_all(dir);
  ASSERT_EQ(writeOutputFiles(dir, formulaFiles(report, 0)), "");
  ASSERT_EQ(writeOutputFiles(dir, boostModelFiles(record)), "");
  // 20 rows of five inputs in [0.5, 2.0], seed 9; the lower bound keeps the divisor x4 away from
  // zero.
  const Rows rows = testing::uniformRows(20, 5, 0.5f, 2.0f, 9);
  testing::writeInputs(dir, names, rows);
  std::vector<float> formula(rows.size());
  const auto predicted = predict(report, report.prefixes[0], rows);
  for (std::size_t r = 0; r < rows.size(); ++r) formula[r] = static_cast<float>(predicted[r][0]);
  // Applying the record's one stage in process gives the reference predictions for the boost_model
  // files.
  RecordEvaluator engine(record, rows);
  engine.addStage();
  for (Tool tool : {Tool::Python, Tool::Cpp, Tool::R}) {
    const bool py = tool == Tool::Python, cpp = tool == Tool::Cpp;
    const auto a = testing::runModel(tool, dir,
                                     py    ? "model.py"
                                     : cpp ? "model.cpp"
                                           : "model.R",
                                     py    ? "predict"
                                     : cpp ? "tessavar_formula_predict"
                                           : "tessavar_formula",
                                     names.size(), 1);
    ASSERT_TRUE(a.failure.empty()) << testing::toolName(tool) << ": " << a.failure;
    // The formula files use tolerance 1e-6, the boosted files a looser 1e-5.
    EXPECT_EQ(testing::compare(formula, a.values, 1, 1e-6).beyond, 0u) << testing::toolName(tool);
    const auto b = testing::runModel(tool, dir,
                                     py    ? "boost_model.py"
                                     : cpp ? "boost_model.cpp"
                                           : "boost_model.R",
                                     py ? "predict" : "tessavar_predict", names.size(), 1);
    ASSERT_TRUE(b.failure.empty()) << testing::toolName(tool) << ": " << b.failure;
    EXPECT_EQ(testing::compare(engine.predictions(), b.values, 1, 1e-5).beyond, 0u)
        << testing::toolName(tool);
  }
  fs::remove_all(dir);
}

// With a regular file where the output directory should be, the error names the first output path
// that could not be written.
TEST(ModelFilesNames, WritingIntoAFileFailsWithAMessageNamingIt) {
  const fs::path blocker =
      fs::temp_directory_path() / ("tessavar_blocker_" + std::to_string(getpid()));
  // Creates the regular file that blocks the directory.
  std::ofstream(blocker) << "x";
  const std::string error = writeOutputFiles(blocker, {{"formula.txt", "x0\n"}});
  EXPECT_EQ(error, "cannot write '" + (blocker / "formula.txt").string() + "'");
  fs::remove(blocker);
}

// The lambda turns each case name into the test-name suffix, so names must be letters, digits and
// underscores only, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Runs, ModelFiles,
                         ::testing::Values(FilesCase{.name = "regression"},
                                           FilesCase{.name = "regression_without_holdout",
                                                     .holdout = 0},
                                           FilesCase{.name = "classification", .metric = LOG_ERROR},
                                           FilesCase{.name = "softmax_two_targets",
                                                     .metric = LOG_ERROR,
                                                     .targets = 2,
                                                     .softmax = true,
                                                     .normalize = true},
                                           FilesCase{.name = "complex", .complex = true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessavar::model
