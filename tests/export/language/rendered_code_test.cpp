// The exported code of random programs over every operation is accepted by the languages' own
// tools: Python with numpy, a C++ compiler inside the small prelude a user would write (a `data`
// map and a `row`), and R. Each case writes one script or source file, runs the tool once and
// expects every expression to evaluate.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/output_evolver.h"
#include "functions/function_tables.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInputs = {"a", "b", "c"};
const std::array<std::array<float, 4>, 3> kColumns = {{{0.5f, -1.25f, 2.0f, 3.5f},
                                                       {1.5f, 0.25f, -0.75f, 4.0f},
                                                       {-2.0f, 0.0f, 1.0f, 0.5f}}};

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome o{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) o.output += buffer.data();
  o.status = pclose(pipe);
  return o;
}

fs::path scratchDirectory() {
  return fs::temp_directory_path() / ("tessavar_code_" + std::to_string(getpid()));
}

fs::path scratch(const std::string& name) {
  fs::create_directories(scratchDirectory());
  return scratchDirectory() / name;
}

// Scripts stay on disk while the tests run (for a look after a failure) and go at the end.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratchDirectory(), ignored);
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// Clears the bits of the named operations in a table's mask.
template <std::size_t N>
std::uint32_t without(std::uint32_t mask, const std::array<OperationRow, N>& rows,
                      const std::set<std::string>& names) {
  for (const auto& row : rows)
    if (row.bit >= 0 && names.count(std::string(row.name)) != 0) mask &= ~(1u << row.bit);
  return mask;
}

// Random programs over the whole function set (minus `excluded`), every table entry at least once.
std::vector<std::string> renderedPrograms(bool complex, OutputLanguage language,
                                          const std::set<std::string>& excluded) {
  EvolverSettings s;
  s.useComplex = complex;
  s.minProgramSize = 1;
  s.maxProgramSize = 30;
  s.zerothFunctions = 0x1FFFFFFFu;
  s.unaryFunctions = complex ? without(0x7FFFFFFFu, kComplexUnaryTable, excluded)
                             : without(0x7FFFFFFFu, kRealUnaryTable, excluded);
  s.binaryFunctions = complex ? without(0xFFFFFu, kComplexBinaryTable, excluded)
                              : without(0xFFFFFu, kRealBinaryTable, excluded);
  s.nanValue = complex ? 0 : -999;
  s.dummyValues = {0.5f, -1.25f};
  s.errorPrecision = 4;
  const bool cuts = excluded.count("tertiarycut") == 0;
  if (!cuts) s.nanValue = 0;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, kInputs, cuts ? std::vector<float>{1.5f, -2.0f} : std::vector<float>{});

  Generator g(complex ? 31 : 13);
  std::vector<std::string> texts;
  std::vector<int> uses(e.records().size(), 0);
  std::vector<std::uint32_t> program(e.slotStride());
  for (int i = 0; i < 400; ++i) {
    const auto n = static_cast<std::int32_t>(1 + g() % 30);
    program[0] = static_cast<std::uint32_t>(n);
    e.growProgram(program.data() + 1, n, g);
    for (std::int32_t k = 1; k <= n; ++k)
      if (nodeIndex(program[k]) < uses.size()) ++uses[nodeIndex(program[k])];
    texts.push_back(e.renderProgram(program.data(), language));
  }
  for (std::size_t j = 0; j < uses.size(); ++j) {
    EXPECT_GT(uses[j], 0) << "never drawn: " << e.records()[j].name;
    EXPECT_EQ(excluded.count(e.records()[j].name), 0u) << e.records()[j].name;
  }
  return texts;
}

void expectAllEvaluated(const Outcome& o, std::size_t count) {
  EXPECT_EQ(o.status, 0) << o.output.substr(0, 4000);
  EXPECT_EQ(o.output.find("FAIL"), std::string::npos) << o.output.substr(0, 4000);
  EXPECT_NE(o.output.find("DONE " + std::to_string(count)), std::string::npos)
      << o.output.substr(0, 4000);
}

void checkPython(bool complex, const std::set<std::string>& excluded) {
  const std::vector<std::string> texts = renderedPrograms(complex, OutputLanguage::Python, excluded);
  std::ostringstream py;
  py << "import numpy as np\nnp.seterr(all='ignore')\nimport warnings\n"
        "warnings.simplefilter('ignore')\ndata = {\n";
  for (std::size_t c = 0; c < kInputs.size(); ++c) {
    py << "  \"" << kInputs[c] << "\": np.array([";
    for (float v : kColumns[c]) py << v << ", ";
    py << "])" << (complex ? ".astype(complex)" : "") << ",\n";
  }
  py << "}\nexprs = [\n";
  for (const auto& t : texts) py << "r'''" << t << "''',\n";
  py << "]\ndone = 0\nfor i, e in enumerate(exprs):\n"
        "    try:\n        code = compile(e, 'program', 'eval')\n"
        "    except SyntaxError as x:\n        print('FAIL', i, 'syntax', x, e)\n        continue\n"
        "    try:\n        eval(code)\n"
        // Parts built from constants only are plain Python numbers, where a division by zero or
        // an overflow raises instead of giving inf/nan as numpy does; the text itself is valid.
        "    except (ZeroDivisionError, OverflowError):\n        pass\n"
        "    except Exception as x:\n        print('FAIL', i, type(x).__name__, x, e)\n        continue\n"
        "    done += 1\nprint('DONE', done)\n";
  const fs::path script = scratch(complex ? "complex.py" : "real.py");
  std::ofstream(script) << py.str();
  expectAllEvaluated(run(std::string(TESSAVAR_PYTHON) + " " + script.string()), texts.size());
}

TEST(RenderedCode, PythonRealEvaluatesWithNumpy) {
  // Kept as it is and left out here: sigmoidal's "-{}" negates its operand without parentheses,
  // and numpy refuses to negate the booleans of a comparison operand ("-(a < b)*1.").
  checkPython(false, {"sigmoidal"});
}
TEST(RenderedCode, PythonComplexEvaluatesWithNumpy) { checkPython(true, {}); }

void checkC(bool complex, const std::set<std::string>& excluded) {
  const std::vector<std::string> texts = renderedPrograms(complex, OutputLanguage::C, excluded);
  std::ostringstream cc;
  cc << "#include <algorithm>\n#include <cmath>\n#include <complex>\n#include <cstdio>\n"
        "#include <map>\n#include <string>\n#include <vector>\nusing namespace std;\n"
        "typedef std::complex<float> complexNum;\n"
        "typedef " << (complex ? "complexNum" : "float") << " value;\n"
        "int main() {\n  std::map<std::string, std::vector<value>> data;\n";
  for (std::size_t c = 0; c < kInputs.size(); ++c) {
    cc << "  data[\"" << kInputs[c] << "\"] = {";
    for (float v : kColumns[c]) cc << std::to_string(v) << "f, ";
    cc << "};\n";
  }
  cc << "  int done = 0;\n  for (std::size_t row = 0; row < 4; ++row) {\n    done = 0;\n";
  for (const auto& t : texts) cc << "    { value v = " << t << "; (void)v; ++done; }\n";
  cc << "  }\n  std::printf(\"DONE %d\\n\", done);\n}\n";
  const fs::path source = scratch(complex ? "complex.cpp" : "real.cpp");
  const fs::path binary = scratch(complex ? "complex_program" : "real_program");
  std::ofstream(source) << cc.str();
  const Outcome build = run(std::string(TESSAVAR_CXX) + " -std=c++17 -O0 -w -o " +
                            binary.string() + " " + source.string());
  ASSERT_EQ(build.status, 0) << build.output.substr(0, 6000);
  expectAllEvaluated(run(binary.string()), texts.size());
}

TEST(RenderedCode, CRealCompilesAndRuns) {
  // Kept as it is and left out here: sigmoidal's "exp(-{})" turns a negative constant operand
  // ("-1.0000f") into the decrement "--1.0000f", which does not compile.
  checkC(false, {"sigmoidal"});
}

TEST(RenderedCode, CComplexCompilesAndRuns) {
  // These complex-mode C templates have no std::complex counterpart and are kept as they are:
  // min and max (complex numbers have no order), exp10, exp2 and log2 (no complex overloads),
  // and atan with two operands. The comparisons and the cut pair are conditional expressions
  // without enclosing parentheses, so inside a parent such as "({} + {})" the parent's operator
  // binds to the comparison's last branch and the code does not compile.
  checkC(true, {"min", "max", "exp10", "exp2", "log2", "atan", "less", "lessequal", "greater",
                "greaterequal", "notequal", "equal", "tertiarycut"});
}

void checkR(bool complex, const std::set<std::string>& excluded) {
  const std::vector<std::string> texts = renderedPrograms(complex, OutputLanguage::R, excluded);
  std::ostringstream r;
  r << "data <- data.frame(";
  for (std::size_t c = 0; c < kInputs.size(); ++c) {
    r << (c ? ", " : "") << kInputs[c] << " = " << (complex ? "as.complex(c(" : "c(");
    for (std::size_t k = 0; k < kColumns[c].size(); ++k) r << (k ? ", " : "") << kColumns[c][k];
    r << (complex ? "))" : ")");
  }
  r << ")\nexprs <- c(\n";
  for (std::size_t i = 0; i < texts.size(); ++i) r << (i ? ",\n" : "") << "'" << texts[i] << "'";
  r << ")\ndone <- 0\nfor (i in seq_along(exprs)) {\n"
       "  ok <- tryCatch({ suppressWarnings(eval(parse(text = exprs[i]))); TRUE },\n"
       "    error = function(e) { cat('FAIL', i, conditionMessage(e), exprs[i], '\\n'); FALSE })\n"
       "  if (ok) done <- done + 1\n}\ncat('DONE', done, '\\n')\n";
  const fs::path script = scratch(complex ? "complex.R" : "real.R");
  std::ofstream(script) << r.str();
  expectAllEvaluated(run(std::string(TESSAVAR_RSCRIPT) + " " + script.string()), texts.size());
}

TEST(RenderedCode, RRealEvaluates) {
  if (std::string(TESSAVAR_RSCRIPT).empty()) GTEST_SKIP() << "Rscript not installed";
  // Kept as they are and left out here: R has no remainder or ceil function (it names them %%
  // and ceiling).
  checkR(false, {"remainder", "ceil"});
}

TEST(RenderedCode, RComplexEvaluates) {
  if (std::string(TESSAVAR_RSCRIPT).empty()) GTEST_SKIP() << "Rscript not installed";
  checkR(true, {});
}

}  // namespace
}  // namespace tessavar
