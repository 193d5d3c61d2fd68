// tessavar inspect FILE.csv [--all]: imports a CSV file as the workbench does and prints the
// result as one JSON object; the import's log lines go to standard error. A file that yields no
// rows is an error, as it leaves the workbench's data set unchanged.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/cli_support.h"
#include "data/csv_reader.h"

namespace tessavar {
namespace {

constexpr std::size_t kShownRows = 20;

void logLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void inspect(const std::string& path, bool all) {
  CsvData data;
  if (!readCsvFile(path, data, [](std::string line) { logLine(line); }))
    throw CommandError("Could not open data file: " + path);
  if (!hasUsableRows(data)) throw CommandError(noRowsMessage(path));
  logLine(importSummary(data.rows.size(), data.columnNames.size(), data.droppedRows));
  logLine("Data Loaded - " + path);

  std::string out = "{\n  \"columns\": [";
  for (std::size_t i = 0; i < data.columnNames.size(); ++i) {
    if (i) out += ", ";
    out += jsonString(data.columnNames[i]);
  }
  out += "],\n  \"rowCount\": " + std::to_string(data.rows.size()) + ",\n  \"rows\": [";
  const std::size_t shown = all ? data.rows.size() : std::min(kShownRows, data.rows.size());
  for (std::size_t r = 0; r < shown; ++r) {
    out += r ? ",\n    [" : "\n    [";
    const auto& row = data.rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out += ", ";
      appendFloat(out, row[c]);
    }
    out += ']';
    if (out.size() > (1u << 20)) {  // stream large outputs
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
        throw CommandError("could not write the output");
      out.clear();
    }
  }
  out += shown ? "\n  ]\n}" : "]\n}";
  writeOutput(out);
}

}  // namespace

void registerInspectCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("inspect", "Import a CSV file as the workbench does and print it as JSON");
  auto path = std::make_shared<std::string>();
  auto all = std::make_shared<bool>(false);
  cmd->add_option("file", *path, "CSV data file")->required();
  cmd->add_flag("--all", *all, "Print every row (default: the first 20)");
  cmd->callback([path, all] { inspect(*path, *all); });
}

}  // namespace tessavar
