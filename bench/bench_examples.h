#pragma once
// What the benchmarks that run whole projects share: the example projects, loaded as the window
// loads them, and waiting for a started run to end.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "data/csv_reader.h"
#include "engine/run_context.h"
#include "project/project_data.h"
#include "project/settings.h"

namespace tessavar::bench {

inline const std::filesystem::path kExamples =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "examples";

// examples/<name>.tvp and its data file into Settings and ProjectData.
inline void loadExample(const std::string& name) {
  Settings& settings = Settings::instance();
  settings.readProjectFile((kExamples / (name + ".tvp")).string());
  CsvData data;
  readCsvFile((kExamples / settings.getDataFile()).string(), data, {});
  ProjectData::instance().setColumnNames(std::move(data.columnNames));
  ProjectData::instance().setRows(std::move(data.rows));
}

// Waits until the engine thread of a started run has ended, and ends the run.
inline void waitForRun() {
  RunContext& context = RunContext::instance();
  while (context.run.engineActive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  context.stopRun();
}

}  // namespace tessavar::bench
