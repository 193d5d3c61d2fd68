// tessavar functions FILE.tvp: prints the function table that a run of the project would build
// (the first output's table, positions as the device and the exported code use them) as JSON.
// tessavar functions --bits: the bit, name and dialog label of every function-mask bit.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_support.h"
#include "data/csv_reader.h"
#include "engine/output_evolver.h"
#include "project/settings.h"

namespace tessavar {
namespace {

struct FunctionsOptions {
  std::string file;
  std::vector<std::string> inputs;
  bool inputsGiven = false;
  std::vector<float> cuts;
  bool bits = false;
};

// The project's input columns: the data file's column names without the trailing target
// columns, or none when the data file cannot be read. A relative data path is tried as given,
// then beside the project file, as opening the project does.
std::vector<std::string> projectInputs(const std::string& projectFile, const std::string& dataFile,
                                       std::int32_t targetCount) {
  if (dataFile.empty()) return {};
  CsvData data;
  std::error_code ignored;
  std::string path = dataFile;
  const std::filesystem::path beside = std::filesystem::path(projectFile).parent_path() / dataFile;
  if (std::filesystem::path(dataFile).is_relative() && !std::filesystem::exists(dataFile, ignored) &&
      std::filesystem::exists(beside, ignored))
    path = beside.string();
  if (!readCsvFile(path, data, {})) return {};
  std::vector<std::string> names = std::move(data.columnNames);
  const auto targets = static_cast<std::size_t>(std::max(0, targetCount));
  names.resize(names.size() > targets ? names.size() - targets : 0);
  return names;
}

void printFunctions(const FunctionsOptions& o) {
  if (!readProjectForCommand(o.file))
    throw CommandError("project file is incomplete or damaged: " + o.file);
  const Settings& settings = Settings::instance();
  const SettingsBlock b = settings.copyBlock();

  EvolverSettings s;
  s.useComplex = b.useComplex;
  s.outputs = std::max(1, b.hiddenCount + b.targetCount);
  s.slot = 0;
  s.minProgramSize = b.minProgramSize;
  s.maxProgramSize = b.maxProgramSize;
  s.zerothFunctions = b.zerothFunctions;
  s.unaryFunctions = b.unaryFunctions;
  s.binaryFunctions = b.binaryFunctions;
  s.crossover = b.crossover;
  s.mutation = b.mutation;
  s.tournamentSize = b.tournamentSize;
  s.keepBestProgram = b.keepBestProgram;
  s.dummyValues = b.dummyValues;
  s.errorPrecision = b.errorPrecision;
  s.nanValue = b.nanValue;

  const std::vector<std::string> inputs =
      o.inputsGiven ? o.inputs : projectInputs(o.file, settings.getDataFile(), b.targetCount);
  // Construction and table building fail with the run's own messages.
  OutputEvolver evolver(s);
  evolver.buildFunctionTable(-1, {}, inputs, o.cuts);

  FloatJson entries = FloatJson::array();
  const auto& records = evolver.records();
  for (std::size_t j = 0; j < records.size(); ++j) {
    const Operation& op = records[j];
    FloatJson entry = FloatJson::object();
    entry["position"] = j;
    entry["name"] = op.name;
    entry["arity"] = op.arity;
    entry["cuda"] = op.cudaTemplate;
    entry["c"] = op.cTemplate;
    entry["python"] = op.pythonTemplate;
    entry["r"] = op.rTemplate;
    entry["latex"] = op.latexTemplate;
    entries.push_back(std::move(entry));
  }
  FloatJson out = FloatJson::object();
  out["maxArity"] = evolver.maxArity();
  out["noUnary"] = evolver.noUnary();
  out["entries"] = std::move(entries);
  // The inputs programs may use; a variable's value is its position here.
  out["inputs"] = evolver.inputNames();
  writeOutput(out.dump(2, ' ', false, FloatJson::error_handler_t::replace));
}

// The three masks bit by bit, so a mask can be written from the names it should hold.
void printBits() {
  FloatJson out = FloatJson::object();
  const std::pair<const char*, FunctionTab> masks[] = {{"zerothFunctions", FunctionTab::Zeroth},
                                                       {"unaryFunctions", FunctionTab::Unary},
                                                       {"binaryFunctions", FunctionTab::Binary}};
  for (const auto& [field, tab] : masks) {
    FloatJson bits = FloatJson::array();
    for (const FunctionBit& b : functionBits(tab)) {
      FloatJson entry = FloatJson::object();
      entry["bit"] = b.bit;
      entry["value"] = 1u << b.bit;
      entry["name"] = std::string(b.name);
      entry["label"] = std::string(b.label);
      entry["complex"] = b.complex;
      bits.push_back(std::move(entry));
    }
    out[field] = std::move(bits);
  }
  writeOutput(out.dump(2, ' ', false, FloatJson::error_handler_t::replace));
}

}  // namespace

void registerFunctionsCommand(CLI::App& app) {
  auto o = std::make_shared<FunctionsOptions>();
  auto* cmd = app.add_subcommand(
      "functions",
      "Print the function table a run of the project would build, as JSON (maxArity, noUnary, "
      "entries with position, name, arity and the cuda, c, python, r and latex texts, and the "
      "inputs); with --bits instead, what each bit of the three function masks means");
  auto* file = cmd->add_option("file", o->file, "Project file (.tvp)");
  auto* bits = cmd->add_flag("--bits", o->bits,
                             "Print, for each function mask (zerothFunctions, unaryFunctions, "
                             "binaryFunctions), every bit that has an entry: bit, value, name, "
                             "Functions-dialog label and whether it has a complex form");
  bits->excludes(file);
  auto* inputs = cmd->add_option(
      "--inputs", o->inputs,
      "Input names, comma separated. Default: the column names of the project's data file "
      "(a relative path also beside the project file) without its target columns (the last "
      "targetCount); no inputs when that file cannot be read. Inputs do not change the table, only the variables programs may use");
  inputs->delimiter(',');
  cmd->add_option("--cuts", o->cuts,
                  "Cut values, comma separated: adds the two cut entries and one constant per "
                  "value at the end of the table")
      ->delimiter(',');
  cmd->callback([o, inputs] {
    if (o->bits) return printBits();
    if (o->file.empty()) throw CommandError("functions needs a project file (or --bits)");
    o->inputsGiven = inputs->count() > 0;
    printFunctions(*o);
  });
}

}  // namespace tessavar
