#include "app/cli_run_output.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/run_control.h"
#include "export/model_export.h"
#include "project/output_language.h"
#include "project/project_data.h"
#include "project/quorvex_exception.h"

namespace tessavar {

const char* const kLanguageFileStems[5] = {"infix", "c", "python", "r", "latex"};

namespace {

bool writeText(const std::filesystem::path& path, const std::string& text, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    error = "cannot write '" + path.string() + "'";
    return false;
  }
  return true;
}

// Shortest text that reads back as the same float.
std::string number(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::string statisticsCsv() {
  const auto view = ProjectData::instance().viewStatistics();
  std::string text = "generation,training,holdout\n";
  for (std::size_t i = 0; i < view.training.size(); ++i) {
    text += (i < view.x.size() ? number(view.x[i]) : std::string()) + "," +
            number(view.training[i]) + "," +
            (i < view.holdout.size() ? number(view.holdout[i]) : std::string()) + "\n";
  }
  return text;
}

std::string bestFitCsv() {
  const auto view = ProjectData::instance().viewBestFit();
  std::string text = "index,actual,predicted\n";
  for (std::size_t i = 0; i < view.actual.size(); ++i) {
    text += std::to_string(i) + "," + number(view.actual[i]) + "," +
            (i < view.predicted.size() ? number(view.predicted[i]) : std::string()) + "\n";
  }
  return text;
}

// model.py, model.cpp and model.R of the last run's boosted model.
bool writeRunnableModels(const std::string& folder, std::string& error) {
  const OutputTexts boostCode = lastRunBoostCode();
  if (boostCode[0].empty()) return true;  // no run got as far as a model
  try {
    writeModelFiles(folder, exportModel(boostCode, lastRunModelFacts()));
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace

bool writeRunOutputs(const std::string& folder, const std::vector<std::string>& log,
                     std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir(folder);
  ProjectData& project = ProjectData::instance();
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const OutputLanguage language = kAllLanguages[i];
    const std::string stem = kLanguageFileStems[i];
    if (!writeText(dir / ("code_" + stem + ".txt"), project.copyCode(language), error) ||
        !writeText(dir / ("boost_" + stem + ".txt"), project.copyBoostCode(language), error))
      return false;
  }
  std::string logText;
  for (const std::string& line : log) logText += line + "\n";
  return writeRunnableModels(folder, error) &&
         writeText(dir / "statistics.csv", statisticsCsv(), error) &&
         writeText(dir / "bestfit.csv", bestFitCsv(), error) &&
         writeText(dir / "run.log", logText, error);
}

}  // namespace tessavar
