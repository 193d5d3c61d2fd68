#pragma once
// Helpers shared by the command files: errors, JSON output, the settings fields by name.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "functions/setting_names.h"
#include "project/settings_fields.h"

namespace tessavar {

// A command's failure: runCommandLine prints "tessavar: <message>" as one line on standard error
// and exits with kExitBadInput.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// JSON with single-precision numbers, so a 32-bit value prints in its shortest exact form
// (0.1, not 0.10000000149011612), and with keys in insertion order.
using FloatJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                       std::int64_t, std::uint64_t, float>;

// A float as JSON: a number, or "inf", "-inf", "nan" for the values JSON cannot hold.
FloatJson floatToJson(float value);
// Appends a float in the same form to `out` (for streamed output).
void appendFloat(std::string& out, float value);
// A string as a JSON string literal; invalid UTF-8 bytes are replaced.
std::string jsonString(std::string_view text);

// The 39 settings in field order plus "dataFile".
FloatJson settingsToJson(const SettingsBlock& block, const std::string& dataFile);

// What the numbers of a block mean: the metric's name and label and the names each function
// mask holds, as {"metric": ..., "metricLabel": ..., "zerothFunctions": [...], ...}.
FloatJson settingNamesToJson(const SettingsBlock& block);

// Reads a project into Settings (reset first). True when complete; false when the file ends
// after its fixed fields (Settings then holds what the workbench would load). Throws
// CommandError for a file that cannot be opened or is not a project.
bool readProjectForCommand(const std::string& path);

// Prints the text and a newline to standard output; throws CommandError if that fails.
void writeOutput(std::string_view text);

}  // namespace tessavar
