// tessavar run FILE.tvp: runs a project to a formula without a window, through the same Start
// action and engine the window uses, then the formula layer. Log lines go to standard error as
// they are added; the boosted model and then the chosen formula go to standard output at the
// end.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/cli_islands.h"
#include "app/cli_run_output.h"
#include "data/csv_reader.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "gpu/native_engine.h"
#include "model/model_builder.h"
#include "model/run_outputs.h"
#include "project/output_language.h"
#include "project/project_data.h"
#include "project/quorvex_exception.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

struct RunOptions {
  std::string project;
  std::string data;
  std::optional<std::uint64_t> seed;
  std::string device = "auto";
  int threads = 0;
  std::string native;  // empty: TESSAVAR_NATIVE or auto
  std::string out;
  std::string language = "python";
  IslandOptions islands;
};

std::optional<OutputLanguage> parseLanguage(const std::string& name) {
  static const std::map<std::string, OutputLanguage> names = {{"infix", OutputLanguage::Infix},
                                                              {"c", OutputLanguage::C},
                                                              {"python", OutputLanguage::Python},
                                                              {"r", OutputLanguage::R},
                                                              {"latex", OutputLanguage::Latex}};
  const auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// A relative data path is tried as given, then beside the project file.
std::string locateData(const std::string& path, const std::string& project) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty() || fs::path(path).is_absolute() || fs::exists(path, ec)) return path;
  const fs::path beside = fs::path(project).parent_path() / path;
  return fs::exists(beside, ec) ? beside.string() : path;
}

// The files --out holds while the run goes on: the boosted model after the last folded stage,
// the code texts, statistics, best fit and the log so far. An island run writes them after every
// stage, so that a run cut short by a lost rank leaves its finished stages on disk.
void writeStageOutputs(const std::string& folder) {
  const auto newestFirst = ProjectData::instance().copyLog();
  const std::vector<std::string> log(newestFirst.rbegin(), newestFirst.rend());
  std::string error;
  if (!model::writeRunOutputs(folder, log, model::ModelReport{}, 0, BoostRecord{}, error))
    std::fprintf(stderr, "tessavar: %s\n", error.c_str());
}

// The project file as bytes, for the islands that do not read it themselves.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An island other than the first: takes the project and the rows the first one read.
// 0, or the exit status the first island gave (it printed the message).
int receiveInputs(IslandRuntime& islands, const RunOptions& options) {
  std::string bytes;
  islands.share(bytes, options.islands.rankTimeout);
  ByteReader reader(bytes);
  const auto status = static_cast<int>(reader.u64());
  if (status != 0) return status;
  const std::string project = reader.text();
  std::vector<std::string> names = reader.texts();
  Rows rows = reader.rows();
  const std::uint64_t dropped = reader.u64();
  // A file of our own (created exclusively, never one that another user put in the way).
  namespace fs = std::filesystem;
  std::string copy = (fs::temp_directory_path() / "tessavar-island-XXXXXX").string();
  const int fd = ::mkstemp(copy.data());
  if (fd < 0)
    throw quorvexexception("rank " + std::to_string(islands.rank()) +
                           " cannot write the shared project to a temporary file");
  bool written = true;
  for (std::size_t at = 0; written && at < project.size();) {
    const ssize_t n = ::write(fd, project.data() + at, project.size() - at);
    written = n > 0;
    at += written ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  std::string why = "cannot write a temporary file";
  const bool read = written && Settings::instance().readProjectFileChecked(copy, &why) ==
                                   ProjectReadResult::Complete;
  std::error_code ec;
  fs::remove(copy, ec);
  if (!read)
    throw quorvexexception("rank " + std::to_string(islands.rank()) +
                           " cannot set up the shared project (" + why + ")");
  RunContext& context = RunContext::instance();
  std::unique_lock guard(context.importLock);
  publishData(std::move(names), std::move(rows), static_cast<std::size_t>(dropped));
  return 0;
}

int runProject(const RunOptions& options) {
  // Islands: every rank evolves its own population; the first reads the files, logs and writes.
  IslandRuntime* runtime = islandRuntime();
  IslandRuntime* islands = runtime && runtime->size() > 1 ? runtime : nullptr;
  const int rank = islands ? islands->rank() : 0;
  const bool lead = rank == 0;
  const auto language = parseLanguage(options.language);
  if (!language) {
    std::fprintf(stderr, "tessavar: unknown language '%s'\n", options.language.c_str());
    return kExitBadInput;
  }
  Settings& settings = Settings::instance();
  ProjectData& project = ProjectData::instance();
  LogPrinter printer(isatty(STDERR_FILENO) != 0, !lead, islands);
  // The first island's inputs for the others: a status, then the project and the rows.
  const auto shareStatus = [&](int status) {
    if (!islands || !lead) return status;
    ByteWriter writer;
    writer.u64(static_cast<std::uint64_t>(status));
    if (status == 0) {
      writer.text(fileBytes(options.project));
      writer.texts(project.copyColumnNames());
      writer.rows(project.copyRows());
      writer.u64(0);
    }
    try {
      islands->share(writer.bytes, options.islands.rankTimeout);
    } catch (const quorvexexception& error) {
      std::fprintf(stderr, "tessavar: %s\n", error.what());
      islands->abandon();
      return 1;
    }
    return status;
  };

  if (!options.native.empty())
    processor::setNativeMode(
        processor::parseNativeMode(options.native).value_or(processor::NativeMode::Auto));

  // From here on Ctrl+C asks the run to stop instead of ending the process.
  InterruptScope interrupts;

  if (islands && !lead) {
    try {
      if (const int status = receiveInputs(*islands, options); status != 0) return status;
    } catch (const quorvexexception& error) {
      std::fprintf(stderr, "tessavar: %s\n", error.what());
      islands->abandon();
      return 1;
    }
    if (std::string error = configureRunDevice(options.device, options.threads); !error.empty()) {
      std::fprintf(stderr, "tessavar: rank %d: %s\n", rank, error.c_str());
      islands->abandon();
      return kExitBadInput;
    }
    if (options.seed) seedGenerator(islandSeed(*options.seed, rank));
  } else {
    std::string why;
    if (settings.readProjectFileChecked(options.project, &why) != ProjectReadResult::Complete) {
      if (!why.empty()) why = " (" + why + ")";
      std::fprintf(stderr, "tessavar: cannot read project file '%s'%s\n", options.project.c_str(),
                   why.c_str());
      return shareStatus(kExitBadInput);
    }
    const std::string dataPath =
        locateData(options.data.empty() ? settings.getDataFile() : options.data, options.project);
    if (dataPath.empty()) {
      std::fprintf(stderr, "tessavar: the project names no data file; give one with --data\n");
      return shareStatus(kExitBadInput);
    }
    if (!prepareOutFolder(options.out)) return shareStatus(kExitBadInput);
    if (std::string error = configureRunDevice(options.device, options.threads); !error.empty()) {
      std::fprintf(stderr, "tessavar: %s\n", error.c_str());
      return shareStatus(kExitBadInput);
    }
    if (options.seed) seedGenerator(*options.seed);

    settings.setDataFile(dataPath);
    CsvData data;
    if (!readRunData(dataPath, printer, data)) return shareStatus(kExitBadInput);
    {
      RunContext& context = RunContext::instance();
      std::unique_lock guard(context.importLock);
      publishData(std::move(data.columnNames), std::move(data.rows), data.droppedRows);
    }
    // publishData's two lines, oldest first: the import summary and "Data Loaded - ...".
    const auto importLines = project.copyLog();
    for (std::size_t i = std::min<std::size_t>(2, importLines.size()); i-- > 0;)
      printer.add(importLines[i]);
    printer.flush(false);
    if (const int status = shareStatus(0); status != 0) return status;
  }

  RunContext& context = RunContext::instance();
  if (islands) {
    std::shared_ptr<IslandExchange> exchange = islands->makeExchange(options.islands);
    if (lead && !options.out.empty()) {
      const std::string folder = options.out;
      exchange->stageFolded = [folder] { writeStageOutputs(folder); };
    }
    context.setIslandExchange(std::move(exchange));
  }
  // A launcher that ends this rank (another one failed) leaves about a second: the finished
  // stages are on disk already, so say why and go.
  const auto endedFromOutside = [&] {
    if (!islands || !islands->endedFromOutside()) return;
    printer.flush(false);
    std::fprintf(stderr,
                 "tessavar: rank %d was ended by the launcher (another rank failed or the job "
                 "was cancelled)\n",
                 rank);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
  };

  model::RunHooks hooks = commandRunHooks(printer);
  std::string fault;
  bool differ = false;
  if (islands) {
    hooks.poll = [&printer, &endedFromOutside](bool running) {
      endedFromOutside();
      printer.flush(running);
    };
    hooks.afterRun = [&](const model::RunSession& session) {
      endedFromOutside();
      context.setIslandExchange(nullptr);
      fault = islands->fault();
      // A run that failed on this island alone (an error in its own generations) would leave
      // the others waiting for the rank timeout: it ends at once, and the launcher then ends
      // the others.
      if (fault.empty() && session.started && context.run.endedOnError.load()) {
        printer.flush(false);
        const auto& logged = printer.history();
        const auto stoppedLine = std::find(logged.rbegin(), logged.rend(), std::string("Stopped"));
        fault = stoppedLine != logged.rend() && std::next(stoppedLine) != logged.rend()
                    ? *std::next(stoppedLine)
                    : std::string("the run ended on an error");
      }
      // Every island must end with the same boosted model; a difference is a fault of the run.
      if (fault.empty() && session.started) {
        const BoostRecord& held = session.record;
        std::uint64_t mine =
            digest(held.trainingBoost.data(), held.trainingBoost.size() * sizeof(float));
        mine = digest(held.holdoutBoost.data(), held.holdoutBoost.size() * sizeof(float), mine);
        for (const OutputLanguage l : kAllLanguages) {
          const std::string text = project.copyBoostCode(l);
          mine = digest(text.data(), text.size(), mine);
        }
        try {
          const std::vector<std::uint64_t> all = islands->gather(mine, options.islands.rankTimeout);
          for (std::size_t r = 1; r < all.size() && lead; ++r) {
            if (all[r] == all[0]) continue;
            const std::string line =
                "Islands: rank " + std::to_string(r) + " holds another boosted model than rank 0";
            project.addLog(line);
            printer.add(line);
            differ = true;
          }
        } catch (const quorvexexception& error) {
          fault = error.what();
        }
      }
      if (lead) {
        const double total = session.record.runSeconds, spent = islands->exchangeSeconds();
        const double talk = islands->communicationSeconds();
        const auto share = [total](double part) { return total > 0 ? 100.0 * part / total : 0.0; };
        char line[240];
        std::snprintf(line, sizeof line,
                      "Islands: %d%s, exchange %.3f s of %.3f s (%.1f %%), communication %.3f s "
                      "(%.1f %%)",
                      islands->size(),
                      fault.empty() && !differ ? ", every one holds the same boosted model" : "",
                      spent, total, share(spent), talk, share(talk));
        project.addLog(line);
        printer.add(line);
      }
      printer.flush(false);
      if (!fault.empty()) islands->abandon();  // the lost rank cannot say goodbye
      return lead;                             // the formula layer runs once, on the first island
    };
  }

  const model::RunSession session = model::runToFormula(hooks);
  if (islands && !lead) {
    if (!fault.empty()) {
      std::fprintf(stderr, "tessavar: rank %d: %s\n", rank, fault.c_str());
      return 1;
    }
    return session.failed ? 1 : 0;
  }
  const model::ModelReport& report = session.report;

  const std::string model = project.copyBoostCode(*language);
  std::fputs(model.c_str(), stdout);
  if (!model.empty() && model.back() != '\n') std::fputc('\n', stdout);
  if (const std::string formula = chosenFormulaText(report); !formula.empty())
    std::fprintf(stdout, "\n%s", formula.c_str());
  std::fflush(stdout);

  if (!writeOutFolder(options.out, printer.history(), session)) return 1;
  const auto& logged = printer.history();
  if (!fault.empty() && std::find(logged.begin(), logged.end(), fault) == logged.end())
    std::fprintf(stderr, "tessavar: %s\n", fault.c_str());
  return (session.failed || differ) ? 1 : 0;
}

}  // namespace

void registerRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run a project to a formula without the window");
  run->add_option("project", options->project, "Project file (.tvp)")->required();
  run->add_option("--data", options->data, "CSV data file (default: the project's data file)");
  run->add_option("--seed", options->seed,
                  "Seed of the random source: the same seed on the same machine repeats the run");
  run->add_option("--device", options->device, "Compute device")
      ->check(CLI::IsMember({"auto", "cpu", "cuda"}));
  run->add_option("--threads", options->threads, "Processor threads (default: all)")
      ->check(CLI::Range(1, 1024));
  run->add_option("--native", options->native,
                  "Native code for the processor's scoring: auto (from enough rows), on or off")
      ->check(CLI::IsMember({"auto", "on", "off"}));
  run->add_option("--out", options->out,
                  "Folder for the formula, the front, the code texts, runnable models, "
                  "statistics, best fit and log");
  run->add_option("--language", options->language, "Language of the printed model")
      ->check(CLI::IsMember({"infix", "c", "python", "r", "latex"}));
  // Island runs (tessavar-mpi under a launcher); a process alone has one island.
  run->add_option("--migrate-every", options->islands.migrateEvery,
                  "Island runs: generations between migrations (0: none)")
      ->check(CLI::Range(0, 1 << 30));
  run->add_option("--migrants", options->islands.migrants,
                  "Island runs: programs each island sends to the next in the ring")
      ->check(CLI::Range(0, 1 << 30));
  run->add_option("--rank-timeout", options->islands.rankTimeout,
                  "Island runs: seconds an island waits for another before the run ends")
      ->check(CLI::Range(0.1, 1e7));
  run->callback([options] { throw CLI::RuntimeError(runProject(*options)); });
}

}  // namespace tessavar
