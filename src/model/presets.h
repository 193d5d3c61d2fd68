#pragma once
// Presets: named settings for common cases, offered beside the defaults of a new project
// (`tessavar project new --preset NAME`, the Project menu's "New from preset", `tessavar fit`
// and the fit API). Each is a list of FIELD=VALUE assignments over the defaults, so it reads as
// the command line writes settings; every value lies inside the settings dialogs' ranges.
//
// Thread rules: constant data and pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "project/settings_fields.h"

namespace tessavar::model {

struct Preset {
  std::string_view name;
  std::string_view purpose;                // one line for the menu, the manual and --help
  std::vector<std::string_view> settings;  // FIELD=VALUE over the defaults
};

// quick, balanced, thorough, then their classification variants.
const std::vector<Preset>& presets();
// The preset of that name, or null.
const Preset* findPreset(std::string_view name);
// "quick, balanced, ..." for messages.
std::string presetNameList();
// The defaults with the preset's settings applied.
SettingsBlock presetBlock(const Preset& preset);

}  // namespace tessavar::model
