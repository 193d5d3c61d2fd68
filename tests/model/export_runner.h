#pragma once
// Running generated models with the languages' own tools in tests: a Python module's
// predict(data), a C++ file's tessavar_predict / tessavar_formula_predict, an R function, each
// fed the same rows from a CSV file and printing one line of predictions per row.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../export/external_tools.h"

namespace tessavar::testing {

namespace fs = std::filesystem;

enum class Tool { Python, Cpp, R };

inline const char* toolName(Tool tool) {
  return tool == Tool::Python ? "python" : tool == Tool::Cpp ? "c++" : "R";
}

inline bool toolAvailable(Tool tool) {
  switch (tool) {
    case Tool::Python:
      return available("/usr/bin/python3 -c 'import numpy'");
    case Tool::Cpp:
      return available("c++ --version");
    case Tool::R:
      return available("Rscript --version");
  }
  return false;
}

// Writes `rows` (the first `inputs` values of each) as data.csv with a header of `names`.
inline void writeInputs(const fs::path& dir, const std::vector<std::string>& names,
                        const std::vector<std::vector<float>>& rows) {
  std::ofstream csv(dir / "data.csv");
  for (std::size_t j = 0; j < names.size(); ++j) {
    // Quoted as CSV quotes: every field in quotes, quotes inside doubled.
    std::string field = "\"";
    for (char c : names[j]) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv << (j ? "," : "") << field << "\"";
  }
  csv << "\n";
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < names.size(); ++j) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(row[j]));
      csv << (j ? "," : "") << text;
    }
    csv << "\n";
  }
}

struct ToolRun {
  std::vector<std::vector<double>> values;  // per row, one value per target
  std::string failure;                      // the tool's output when it failed
};

// Runs the model file `file` (in `dir`, beside data.csv) with `tool`. `entry` names the function:
// Python predict, C++ tessavar_predict (float) or tessavar_formula_predict (double), R
// tessavar_predict or tessavar_formula.
inline ToolRun runModel(Tool tool, const fs::path& dir, const std::string& file,
                        const std::string& entry, std::size_t inputs, std::size_t targets) {
  std::string command;
  if (tool == Tool::Python) {
    std::ofstream(dir / "run_model.py")
        << "import csv, importlib.util, sys\nimport numpy as np\n"
           "spec = importlib.util.spec_from_file_location('m', sys.argv[1])\n"
           "m = importlib.util.module_from_spec(spec)\nspec.loader.exec_module(m)\n"
           "rows = list(csv.reader(open(sys.argv[2])))\n"
           "data = {n: np.array([float(r[j]) for r in rows[1:]]) for j, n in enumerate(rows[0])}\n"
           "p = np.asarray(m."
        << entry
        << "(data), dtype=np.float64)\n"
           "p = p.reshape(len(rows) - 1, -1)\n"
           "for r in p:\n    print(','.join('%.17g' % v for v in r))\n";
    command = "cd '" + dir.string() + "' && /usr/bin/python3 run_model.py '" + file + "' data.csv";
  } else if (tool == Tool::Cpp) {
    const bool formula = entry == "tessavar_formula_predict";
    const char* type = formula ? "double" : "float";
    std::ofstream(dir / "main.cpp")
        << "#include <cstdio>\n#include <cstdlib>\n#include <cstring>\n#include <vector>\n"
           "extern \"C\" void "
        << entry << "(const " << type << "* inputs, " << type
        << "* out);\n"
           "int main() {\n  std::FILE* f = std::fopen(\"data.csv\", \"r\");\n"
           "  char line[65536];\n  if (!std::fgets(line, sizeof line, f)) return 1;\n"
           "  std::vector<"
        << type << "> in(" << std::max<std::size_t>(inputs, 1) << "), out(" << targets
        << ");\n"
           "  while (std::fgets(line, sizeof line, f)) {\n"
           "    char* p = line;\n"
           "    for (std::size_t j = 0; j < "
        << inputs
        << "; ++j) { in[j] = std::strtod(p, &p); if (*p == ',') ++p; }\n"
           "    "
        << entry
        << "(in.data(), out.data());\n"
           "    for (std::size_t t = 0; t < out.size(); ++t) std::printf(t ? \",%.17g\" : "
           "\"%.17g\", (double)out[t]);\n"
           "    std::printf(\"\\n\");\n  }\n}\n";
    command = "cd '" + dir.string() + "' && c++ -std=c++17 -O2 -o model_" + entry + " '" + file +
              "' main.cpp && ./model_" + entry;
  } else {
    std::ofstream(dir / "run_model.R")
        << "args <- commandArgs(trailingOnly = TRUE)\nsource(args[1])\n"
           "data <- read.csv(args[2], check.names = FALSE)\n"
           "p <- as.matrix("
        << entry
        << "(data))\n"
           "if (ncol(p) == 1 && nrow(data) != nrow(p)) p <- t(p)\n"
           "for (r in seq_len(nrow(p))) cat(paste(sprintf('%.17g', p[r, ]), collapse = ','), "
           "'\\n', sep = '')\n";
    command = "cd '" + dir.string() + "' && Rscript run_model.R '" + file + "' data.csv";
  }
  ToolRun result;
  const std::string output = runCommand(command + " 2>&1");
  if (output.rfind("FAILED", 0) == 0) {
    result.failure = output.substr(0, 4000);
    return result;
  }
  for (auto& row : parseTable(output)) result.values.push_back(row);
  return result;
}

// Agreement at the scale of the values: |a - b| <= relative * max(|a|, |b|, mean |engine|).
struct Agreement {
  std::size_t compared = 0;
  std::size_t beyond = 0;          // finite engine value, export further than the tolerance
  std::size_t nanWhereNumber = 0;  // finite engine value, non-finite export
  double worst = 0;                // largest relative difference seen
  std::string firstBad;
};

// engine: target-major predictions (t * rows + r); exported: per row, per target.
inline Agreement compare(const std::vector<float>& engine,
                         const std::vector<std::vector<double>>& exported, std::size_t targets,
                         double relative) {
  Agreement a;
  const std::size_t n = exported.size();
  for (std::size_t t = 0; t < targets; ++t) {
    double scale = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < n; ++r)
      if (std::isfinite(engine[t * n + r])) {
        scale += std::fabs(engine[t * n + r]);
        ++count;
      }
    scale = count ? scale / static_cast<double>(count) : 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      const double e = engine[t * n + r];
      if (!std::isfinite(e)) continue;
      ++a.compared;
      const double x = t < exported[r].size() ? exported[r][t] : NAN;
      if (!std::isfinite(x)) {
        ++a.nanWhereNumber;
        if (a.firstBad.empty())
          a.firstBad = "row " + std::to_string(r) + " target " + std::to_string(t) + ": engine " +
                       std::to_string(e) + ", export " + std::to_string(x);
        continue;
      }
      const double size = std::max({std::fabs(e), std::fabs(x), scale});
      const double d = size > 0 ? std::fabs(e - x) / size : 0.0;
      a.worst = std::max(a.worst, d);
      if (d > relative) {
        ++a.beyond;
        if (a.firstBad.empty()) {
          char text[160];
          std::snprintf(text, sizeof text, "row %zu target %zu: engine %.9g, export %.9g", r, t, e,
                        x);
          a.firstBad = text;
        }
      }
    }
  }
  return a;
}

}  // namespace tessavar::testing
