#pragma once
// Running the language tools (compilers, python3, Rscript) from export tests.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tessavar::testing {

// Standard output of a shell command; prefixed with "FAILED(status): " when it exits non-zero.
inline std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) output = "FAILED(" + std::to_string(status) + "): " + output;
  return output;
}

inline bool available(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Comma-separated numbers, one row per line.
inline std::vector<std::vector<double>> parseTable(const std::string& text) {
  std::vector<std::vector<double>> table;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<double> values;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) values.push_back(std::strtod(field.c_str(), nullptr));
    table.push_back(values);
  }
  return table;
}

}  // namespace tessavar::testing
