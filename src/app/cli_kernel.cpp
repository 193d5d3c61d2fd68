// tessavar kernel FILE.tvp [--data CSV] [--ptx]: the complete CUDA source the first boosting
// stage of a project compiles (all input columns enabled, no cut values), or with --ptx the
// PTX NVRTC makes of it.
//
// Weights: 1 per target, as every run without "Balance Weights" uses. With "Balance Weights"
// they are computed from the data like the run does, but over all rows: a run with a holdout
// computes them over its random training rows, so its weights may differ slightly.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_support.h"
#include "data/csv_reader.h"
#include "engine/boosting.h"
#include "engine/output_evolver.h"
#include "engine/run_settings.h"
#include "gpu/kernel_compiler.h"
#include "gpu/kernel_source.h"
#include "gpu/nvrtc.h"
#include "project/format_fixed.h"
#include "project/quorvex_exception.h"
#include "project/settings.h"

namespace tessavar {
namespace {

struct KernelOptions {
  std::string project;
  std::string data;
  bool ptx = false;
};

// The error weights text of the run's set-up, computed over every row of the data.
std::string balancedWeights(const SettingsBlock& s, const std::string& dataPath) {
  CsvData csv;
  if (dataPath.empty())
    throw CommandError("\"Balance Weights\" is set: the weights need the data (use --data CSV)");
  if (!readCsvFile(dataPath, csv, {}) || csv.rows.empty() || csv.rows.front().empty())
    throw CommandError("Could not read data: " + dataPath);
  const auto columns = static_cast<std::int32_t>(csv.rows.front().size());
  if (s.targetCount < 1 || s.targetCount >= columns)
    throw CommandError("the data has " + std::to_string(columns) + " columns, too few for " +
                       std::to_string(s.targetCount) + " target(s) and an input");
  for (auto& row : csv.rows) {
    if (row.size() != csv.rows.front().size())
      throw CommandError("rows of different lengths in " + dataPath);
    for (float& v : row) v = static_cast<float>(roundDecimals(v, s.errorPrecision));
  }
  RunSettings run;
  run.inputCount = columns - s.targetCount;
  run.targetCount = s.targetCount;
  run.hiddenCount = s.hiddenCount;
  run.metric = s.metric;
  run.errorPrecision = s.errorPrecision;
  run.balanceWeights = s.balanceWeights;
  run.rebase = s.rebase;
  run.softmax = s.softmax;
  run.normalize = s.normalize;
  BoostData data;
  data.trainingRows = std::move(csv.rows);
  return computeBaseScores(run, data, [](const std::string&) {});
}

std::string firstStageSource(const SettingsBlock& s, const std::string& dataPath) {
  EvolverSettings e;
  e.useComplex = s.useComplex;
  e.outputs = s.hiddenCount + s.targetCount;
  e.slot = 0;
  e.minProgramSize = s.minProgramSize;
  e.maxProgramSize = s.maxProgramSize;
  e.zerothFunctions = s.zerothFunctions;
  e.unaryFunctions = s.unaryFunctions;
  e.binaryFunctions = s.binaryFunctions;
  e.crossover = s.crossover;
  e.mutation = s.mutation;
  e.tournamentSize = s.tournamentSize;
  e.keepBestProgram = s.keepBestProgram;
  e.dummyValues = s.dummyValues;
  e.errorPrecision = s.errorPrecision;
  e.nanValue = s.nanValue;

  std::string core;
  try {
    // Input variables have no case of their own, so the core does not depend on the inputs.
    OutputEvolver first(e);
    first.buildFunctionTable(-1, {}, {}, {});
    core = first.interpreterCore();
  } catch (const quorvexexception& error) {
    throw CommandError(error.what());
  }

  std::string weights;
  if (s.balanceWeights) {
    weights = balancedWeights(s, dataPath);
  } else {
    weights = formatWeights(std::vector<float>(static_cast<std::size_t>(std::max(s.targetCount, 0)), 1.0f));
  }
  const std::string prepared = prepareKernelText(storedKernelText(s.useComplex), weights,
                                                 s.useComplex, s.nanValue, s.softmax, s.normalize,
                                                 s.targetCount);
  // The run compiles with its working learning rate: the setting rounded to errorPrecision.
  const auto rate = static_cast<float>(roundDecimals(s.learningRate, s.errorPrecision));
  return assembleKernelSource(s.metric, s.maxProgramSize + 1, s.hiddenCount, s.targetCount, rate,
                              core, prepared);
}

void runKernel(const KernelOptions& o) {
  Settings& settings = Settings::instance();
  settings.resetToDefaults();
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(o.project, ignored) ||
      !std::ifstream(o.project, std::ios::binary))
    throw CommandError("Could not open project: " + o.project);
  if (!settings.readProjectFile(o.project))
    throw CommandError("project file is incomplete or damaged: " + o.project);
  const SettingsBlock block = settings.copyBlock();
  if (block.targetCount < 1) throw CommandError("targetCount must be at least 1");
  if (block.hiddenCount < 0) throw CommandError("hiddenCount must not be negative");

  const std::string dataPath = o.data.empty() ? settings.getDataFile() : o.data;
  const std::string source = firstStageSource(block, dataPath);
  if (!o.ptx) {
    writeOutput(source);
    return;
  }

  Nvrtc& nvrtc = Nvrtc::instance();
  if (!nvrtc.available()) throw CommandError(nvrtc.loadMessage());
  const PtxResult result = compileToPtx(source, nvrtc);
  if (!result.ok) {
    if (!result.log.empty()) writeOutput(result.log);
    std::fprintf(stderr, "tessavar: %s\n", result.failedStep.c_str());
    throw CLI::RuntimeError(1);
  }
  writeOutput(result.ptx);
}

}  // namespace

void registerKernelCommand(CLI::App& app) {
  auto o = std::make_shared<KernelOptions>();
  auto* kernel = app.add_subcommand(
      "kernel", "Print the CUDA source the first boosting stage of a project compiles");
  kernel->add_option("project", o->project, "Project file (.tvp)")->required();
  kernel->add_option("--data", o->data,
                     "CSV data file (default: the project's data file); needed only for "
                     "\"Balance Weights\"");
  kernel->add_flag("--ptx", o->ptx, "Compile with NVRTC and print the PTX instead");
  kernel->callback([o] { runKernel(*o); });
}

}  // namespace tessavar
