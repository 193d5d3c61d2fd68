/*
 * Helpers the command files share. Float values become JSON, with the non-finite ones spelled as
 * strings. The settings block is listed field by field through each field's member pointer, and
 * the function masks are turned back into names. A project is read into the Settings singleton,
 * with failures thrown as CommandError, and text is written to standard output. The JSON helpers
 * only build values, while readProjectForCommand resets and then fills the shared Settings, so
 * anything that reads Settings afterwards sees the project just read.
 */
#include "app/cli_support.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "project/binary_file.h"
#include "project/metric.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// Merges several lambdas into one visitor, so std::visit can dispatch on the type of each field's
// member pointer; the deduction guide that follows lets Overload{...} be written without template
// arguments.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// NaN and both infinities become strings because JSON has no literal for them, so a reader must
// accept both kinds, e.g. 1.5f gives 1.5 and -INFINITY gives "-inf".
FloatJson floatToJson(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

void appendFloat(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    // std::to_chars with no format gives the shortest text that reads back to the same float, e.g.
    // 0.1f gives 0.1.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

std::string jsonString(std::string_view text) {
  // Dumps compactly (indent -1) with ASCII escaping off, so non-ASCII text stays UTF-8 and invalid
  // bytes are replaced instead of throwing.
  return FloatJson(std::string(text)).dump(-1, ' ', false, FloatJson::error_handler_t::replace);
}

FloatJson settingsToJson(const SettingsBlock& block, const std::string& dataFile) {
  FloatJson out = FloatJson::object();
  // The visitor picks its overload by the member's type; a variant alternative with no matching
  // overload would stop std::visit from compiling.
  for (const SettingsField& f : kSettingsFields) {
    std::visit(
        Overload{
            [&](std::int32_t SettingsBlock::*m) { out[std::string(f.name)] = block.*m; },
            [&](std::uint32_t SettingsBlock::*m) { out[std::string(f.name)] = block.*m; },
            [&](bool SettingsBlock::*m) { out[std::string(f.name)] = block.*m; },
            [&](float SettingsBlock::*m) { out[std::string(f.name)] = floatToJson(block.*m); },
            [&](std::vector<float> SettingsBlock::*m) {
              FloatJson list = FloatJson::array();
              for (const float v : block.*m) list.push_back(floatToJson(v));
              out[std::string(f.name)] = std::move(list);
            },
        },
        f.member);
  }
  // Added after the loop, so in the ordered map it always comes last.
  out["dataFile"] = dataFile;
  return out;
}

FloatJson settingNamesToJson(const SettingsBlock& block) {
  FloatJson out = FloatJson::object();
  out["metric"] = std::string(metricName(block.metric));
  // Stays empty when no entry of kMetrics has the block's metric value.
  out["metricLabel"] = "";
  for (const auto& m : kMetrics)
    if (m.value == block.metric) out["metricLabel"] = std::string(m.label);
  const std::pair<const char*, FunctionTab> masks[] = {{"zerothFunctions", FunctionTab::Zeroth},
                                                       {"unaryFunctions", FunctionTab::Unary},
                                                       {"binaryFunctions", FunctionTab::Binary}};
  for (const auto& [field, tab] : masks) {
    const std::uint32_t mask = tab == FunctionTab::Zeroth  ? block.zerothFunctions
                               : tab == FunctionTab::Unary ? block.unaryFunctions
                                                           : block.binaryFunctions;
    FloatJson names = FloatJson::array();
    for (const FunctionBit& b : functionBits(tab))
      if (mask & (1u << b.bit)) names.push_back(std::string(b.name));
    out[field] = std::move(names);
  }
  return out;
}

bool readProjectForCommand(const std::string& path) {
  Settings& settings = Settings::instance();
  settings.resetToDefaults();
  std::error_code ignored;
  // A missing path or a directory gets the plain open error here rather than a refusal reason from
  // the reader.
  if (!std::filesystem::is_regular_file(path, ignored) || !std::ifstream(path, std::ios::binary))
    throw CommandError("Could not open project: " + path);
  std::string why;
  switch (settings.readProjectFileChecked(path, &why)) {
    case ProjectReadResult::Complete:
      return true;
    case ProjectReadResult::Short:
      return false;
    case ProjectReadResult::Refused:
      break;
  }
  // Reached only for Refused, with why holding the reader's reason.
  throw CommandError("not a project file: " + path + " (" + why + ")");
}

void writeOutput(std::string_view text) {
  // Any short write, a failed newline or a failed flush (a closed pipe, for one) becomes a
  // CommandError instead of passing silently.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
    throw CommandError("could not write the output");
}

}  // namespace tessavar
