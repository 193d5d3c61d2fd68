// `tessavar run` as a user runs it: exit statuses, the files of --out, the printed model,
// reproducible seeds, Ctrl+C, and exported models that recompute the engine's predictions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// The first bytes of a PNG picture (NUL bytes included).
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06";

namespace fs = std::filesystem;
using clitest::lines;
using clitest::quote;
using clitest::Result;
using clitest::runProgram;
using clitest::slurp;

std::string binary() { return std::string(TESSAVAR_BINARY_DIR) + "/tessavar"; }

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessavar_cli_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // y = x0 * x1 + x0 on 150 rows: a formula +, - and * can express.
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::ofstream csv(dir / "data.csv");
    csv << "x0,x1,y\n";
    for (int i = 0; i < 150; ++i) {
      const float a = std::round(u(g) * 1e3f) / 1e3f, b = std::round(u(g) * 1e3f) / 1e3f;
      csv << a << "," << b << "," << a * b + a + std::sin(3.0f * b) << "\n";
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  // A project beside data.csv; `change` edits the settings before the file is written.
  std::string project(const std::string& name, const std::function<void(Settings&)>& change = {}) {
    Settings& s = Settings::instance();
    s.resetToDefaults();
    s.setDataFile("data.csv");
    s.setInitialPopulation(200);
    s.setStandardPopulation(200);
    s.setGenerations(10);
    s.setBoostRounds(3);
    if (change) change(s);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(s.writeProjectFile(path));
    return path;
  }

  Result run(const std::vector<std::string>& args) { return runProgram(binary(), args, dir); }

  fs::path dir;
};

TEST_F(CliRun, BadArgumentsAndUnreadableFilesExitWithTwo) {
  const std::string good = project("good.tvp");
  std::ofstream(dir / "damaged.tvp") << "no project";
  const std::vector<std::vector<std::string>> cases = {
      {"run"},
      {"run", (dir / "missing.tvp").string()},
      {"run", (dir / "damaged.tvp").string()},
      {"run", good, "--data", (dir / "missing.csv").string()},
      {"run", good, "--language", "java"},
      {"run", good, "--device", "gpu"},
      {"run", good, "--threads", "0"},
      {"run", good, "--seed", "seven"},
      {"run", good, "--native", "maybe"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("tessavar: "), std::string::npos) << r.err;
  }
}

// A project whose settings lie outside the dialogs' ranges is not a project the workbench
// opens, so the command line refuses it before anything runs.
TEST_F(CliRun, ProjectOutsideTheDialogsRangesIsRefused) {
  const Result r = run({"run", project("bad.tvp", [](Settings& s) { s.setTournamentSize(0); })});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "tessavar: cannot read project file '" + (dir / "bad.tvp").string() +
                       "' (tournamentSize 0 is outside 2..16)\n");
}

// Files that yield no rows leave nothing to run on: one line, status 2, no model.
TEST_F(CliRun, DataWithoutRowsIsAOneLineError) {
  const std::string good = project("good.tvp");
  const std::pair<const char*, std::string> files[] = {
      {"empty.csv", ""},
      {"picture.csv", std::string(kPngStart, sizeof kPngStart - 1)},
      {"text.csv", "name,city\nann,paris\nbob,rome\n"},
      {"lengths.csv", "a,b,c\n1,2\n3,4\n5\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    std::ofstream(dir / name, std::ios::binary) << text;
    const Result r = run({"run", good, "--data", (dir / name).string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "tessavar: No rows could be read from: " + (dir / name).string() + "\n");
  }
}

// A one-column file imports, and Start says plainly what is missing: an input column besides
// the target. The run ends on that error line (status 1) instead of a device failure.
TEST_F(CliRun, ARunEndingOnAnErrorLineExitsWithOne) {
  std::ofstream(dir / "one.csv") << "y\n1\n2\n3\n";
  const Result r = run({"run", project("one.tvp", [](Settings& s) { s.setDataFile("one.csv"); })});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  const auto log = lines(r.err);
  ASSERT_EQ(log.size(), 3u) << r.err;
  EXPECT_EQ(log[0], "Rows Kept: 3 Columns: 1 Rows Dropped: 0");
  EXPECT_EQ(log[1], "Data Loaded - " + (dir / "one.csv").string());
  EXPECT_EQ(log[2],
            "Not enough columns for number of targets: the data have 1 column and 1 target; they "
            "need at least one input column besides the targets");

  // More targets than columns keeps its own message.
  const Result two = run({"run", project("two.tvp", [](Settings& s) {
                            s.setDataFile("one.csv");
                            s.setTargetCount(2);
                          })});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(lines(two.err).back(), "Not enough columns for number of targets");
}

TEST_F(CliRun, OutFolderHoldsTheTextsModelsStatisticsBestFitAndLog) {
  const fs::path out = dir / "results";
  const Result r = run({"run", project("p.tvp"), "--seed", "11", "--threads", "1", "--out",
                        out.string(), "--language", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The printed model is the boosted C text, then the chosen formula with its R^2; the log on
  // standard error is the log file, and the formula layer's choice ends it.
  const std::string boost = slurp(out / "boost_c.txt") + "\n";
  ASSERT_EQ(r.out.substr(0, boost.size()), boost);
  const auto printed = lines(r.out.substr(boost.size()));
  ASSERT_EQ(printed.size(), 4u) << r.out;
  EXPECT_EQ(printed[0], "");
  EXPECT_EQ(printed[1].rfind("Formula (the first ", 0), 0u) << printed[1];
  EXPECT_EQ(printed[2].rfind("y = ", 0), 0u) << printed[2];
  EXPECT_EQ(printed[3].rfind("R^2: training ", 0), 0u) << printed[3];
  EXPECT_NE(printed[3].find("(no held-out rows)"), std::string::npos) << printed[3];
  EXPECT_EQ(r.err, slurp(out / "run.log"));
  const auto log = lines(r.err);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Rows Kept: 150 Columns: 3 Rows Dropped: 0");
  EXPECT_EQ(log[1].rfind("Data Loaded - ", 0), 0u) << log[1];
  EXPECT_NE(std::find(log.begin(), log.end(), "Stopped"), log.end());
  EXPECT_EQ(log.back().rfind("Chosen Model: ", 0), 0u) << log.back();
  for (const char* stem : {"infix", "c", "python", "r", "latex"}) {
    EXPECT_FALSE(slurp(out / (std::string("code_") + stem + ".txt")).empty()) << stem;
    EXPECT_FALSE(slurp(out / (std::string("boost_") + stem + ".txt")).empty()) << stem;
  }
  for (const char* file : {"model.py", "model.cpp", "model.R", "boost_model.py", "boost_model.cpp",
                           "boost_model.R", "formula.txt", "formula.tex"})
    EXPECT_TRUE(fs::file_size(out / file) > 0) << file;
  EXPECT_EQ(lines(slurp(out / "formula.txt")).size(), 1u);
  EXPECT_EQ(lines(slurp(out / "front.csv"))[0],
            "stages,size,training_error,holdout_error,r2_training,r2_holdout,formula");
  const auto statistics = lines(slurp(out / "statistics.csv"));
  ASSERT_EQ(statistics.size(), 1u + 30u);
  EXPECT_EQ(statistics[0], "generation,training,holdout");
  EXPECT_EQ(statistics[30].substr(0, 3), "29,");
  const auto bestFit = lines(slurp(out / "bestfit.csv"));
  ASSERT_EQ(bestFit.size(), 1u + 150u);
  EXPECT_EQ(bestFit[0], "index,actual,predicted");
  EXPECT_EQ(bestFit[150].substr(0, 4), "149,");
}

TEST_F(CliRun, TheSameSeedRepeatsTheRun) {
  const std::string p = project("p.tvp", [](Settings& s) {
    s.setHoldout(20);
    s.setRowPercentage(60);
    s.setColumnPercentage(60);
  });
  const std::string a = (dir / "first").string(), b = (dir / "second").string();
  const Result first =
      run({"run", p, "--seed", "5", "--threads", "1", "--language", "infix", "--out", a});
  const Result second =
      run({"run", p, "--seed", "5", "--threads", "1", "--language", "infix", "--out", b});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.err, second.err);
  // The formula layer too, to the last digit: every prefix's formula and figures.
  for (const char* file : {"front.csv", "formula.txt", "model.py"})
    EXPECT_EQ(slurp(fs::path(a) / file), slurp(fs::path(b) / file)) << file;
}

// Native code scores a generation exactly as the interpreter does: the same run, line by line.
TEST_F(CliRun, NativeCodeAndTheInterpreterGiveTheSameRun) {
  const std::string p = project("p.tvp");
  const std::string a = (dir / "native").string(), b = (dir / "interpreted").string();
  const Result native = run({"run", p, "--seed", "9", "--threads", "2", "--native", "on",
                             "--language", "infix", "--out", a});
  const Result interpreted = run({"run", p, "--seed", "9", "--threads", "2", "--native", "off",
                                  "--language", "infix", "--out", b});
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(native.out, interpreted.out);
  EXPECT_EQ(native.err, interpreted.err);
  for (const char* file : {"front.csv", "formula.txt"})
    EXPECT_EQ(slurp(fs::path(a) / file), slurp(fs::path(b) / file)) << file;
}

// The algebra library orders terms by hashes that change from one process to the next; the
// formulas of the example (and the constants fitted on them) must not.
TEST_F(CliRun, TheSameSeedRepeatsTheFormulasInEveryProcess) {
  const fs::path project = fs::path(TESSAVAR_SOURCE_DIR) / "examples" / "nguyen7.tvp";
  std::string front;
  for (int i = 0; i < 3; ++i) {
    const fs::path out = dir / ("repeat" + std::to_string(i));
    const Result r = run({"run", project.string(), "--seed", "3", "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = slurp(out / "front.csv") + slurp(out / "formula.txt");
    if (i == 0) front = now;
    EXPECT_EQ(now, front) << "run " << i;
  }
}

TEST_F(CliRun, InterruptRunsTheStopSequenceAndStillWritesResults) {
  const std::string p = project("long.tvp", [](Settings& s) {
    s.setGenerations(4096);
    s.setBoostRounds(100);
  });
  const fs::path out = dir / "stopped", err = dir / "stopped.err", status = dir / "status";
  // Interrupt once the run is well under way; the loop is bounded so a broken run fails.
  const std::string script = quote(binary()) + " run " + quote(p) + " --out " +
                             quote(out.string()) + " >/dev/null 2>" + quote(err.string()) +
                             " & pid=$!; i=0; "
                             "while ! grep -q 'Generation Complete: 5$' " +
                             quote(err.string()) +
                             " 2>/dev/null && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done; "
                             "kill -INT $pid; wait $pid; echo $? > " +
                             quote(status.string());
  ASSERT_EQ(std::system(("bash -c " + quote(script)).c_str()), 0);
  EXPECT_EQ(slurp(status), "0\n");
  const auto log = lines(slurp(out / "run.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find(log.begin(), log.end(), "Stopped"), log.end());
  EXPECT_EQ(log.back().rfind("Chosen Model: ", 0), 0u) << log.back();
  EXPECT_GT(lines(slurp(out / "statistics.csv")).size(), 6u);
  EXPECT_EQ(lines(slurp(out / "bestfit.csv")).size(), 151u);  // the cut-short stage was finished
  EXPECT_TRUE(fs::file_size(out / "model.py") > 0);
  EXPECT_TRUE(fs::file_size(out / "boost_model.py") > 0);
}

// The boosted model's Python export recomputes the engine's best fit (every stage folded with
// the full rate, so the last stage's fit is the final boost).
TEST_F(CliRun, ExportedPythonModelRecomputesTheBestFit) {
  if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs /usr/bin/python3 with numpy";
  const fs::path out = dir / "results";
  const Result r = run({"run",
                        project("p.tvp",
                                [](Settings& s) {
                                  s.setUnaryFunctions(1u << 16);  // sin
                                  s.setLearningRate(0.5f);
                                }),
                        "--seed", "3", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ofstream(dir / "check.py")
      << "import csv, importlib.util, sys\nimport numpy as np\n"
         "spec = importlib.util.spec_from_file_location('model', sys.argv[1])\n"
         "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
         "rows = list(csv.DictReader(open(sys.argv[2])))\n"
         "p = m.predict({k: np.array([float(r[k]) for r in rows]) for k in m.INPUTS})\n"
         "fit = [float(r['predicted']) for r in csv.DictReader(open(sys.argv[3]))]\n"
         "scale = sum(abs(b) for b in fit) / len(fit)\n"
         "worst = max(abs(a - b) / max(abs(a), abs(b), scale) for a, b in zip(p, fit))\n"
         "sys.exit(0 if len(fit) == len(rows) and worst < 1e-5 else 1)\n";
  const std::string command = "/usr/bin/python3 " + quote((dir / "check.py").string()) + " " +
                              quote((out / "boost_model.py").string()) + " " +
                              quote((dir / "data.csv").string()) + " " +
                              quote((out / "bestfit.csv").string());
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The bundled regression example end to end: the printed formula, formula.txt read by sympy
// with model.py's symbols gives model.py's values on the example's rows, both fit the data, and
// front.csv's formulas parse.
TEST_F(CliRun, RegressionExampleGivesAFormulaSympyAndTheModelsAgreeOn) {
  if (std::system("/usr/bin/python3 -c 'import numpy, sympy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs /usr/bin/python3 with numpy and sympy";
  const fs::path examples = fs::path(TESSAVAR_SOURCE_DIR) / "examples";
  const fs::path out = dir / "example";
  const Result r =
      run({"run", (examples / "regression.tvp").string(), "--seed", "1", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto printed = lines(r.out);
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[printed.size() - 2].rfind("y = ", 0), 0u) << r.out;
  EXPECT_EQ(printed.back().rfind("R^2: training ", 0), 0u) << r.out;
  std::ofstream(dir / "check.py")
      << "import csv, importlib.util, sys\nimport numpy as np, sympy\n"
         "def load(name):\n"
         "    spec = importlib.util.spec_from_file_location(name, sys.argv[1] + '/' + name + "
         "'.py')\n"
         "    m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m); return m\n"
         "m, b = load('model'), load('boost_model')\n"
         "rows = list(csv.DictReader(open(sys.argv[2])))\n"
         "data = {k: np.array([float(r[k]) for r in rows]) for k in m.INPUTS}\n"
         "y = np.array([float(r['y']) for r in rows])\n"
         "syms = [sympy.Symbol(s) for s in m.SYMBOLS]\n"
         "local = {s.name: s for s in syms}\n"
         "f = sympy.lambdify(syms, sympy.sympify(open(sys.argv[1] + '/formula.txt').readline(), "
         "locals=local))\n"
         "p = m.predict(data)\n"
         "q = np.broadcast_to(f(*[data[n] for n in m.INPUTS]), p.shape)\n"
         "r2 = lambda v: 1 - np.sum((v - y) ** 2) / np.sum((y - y.mean()) ** 2)\n"
         "for row in list(csv.reader(open(sys.argv[1] + '/front.csv')))[1:]:\n"
         "    sympy.sympify(row[6], locals=local)\n"
         "ok = np.max(np.abs(p - q) / np.maximum(1, np.abs(p))) < 1e-9 and r2(p) > 0.99 and "
         "r2(b.predict(data)) > 0.99\n"
         "sys.exit(0 if ok else 1)\n";
  const std::string command = "/usr/bin/python3 " + quote((dir / "check.py").string()) + " " +
                              quote(out.string()) + " " +
                              quote((examples / "regression.csv").string());
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace tessavar
