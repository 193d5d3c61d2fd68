/*
 * Holds a fixed table of named presets, each a list of FIELD=VALUE strings, and answers lookups
 * over it by name. presetBlock turns a preset into settings by starting from a default-constructed
 * SettingsBlock and applying the preset's assignments in order through applyAssignment.
 */
#include "model/presets.h"

#include "functions/setting_names.h"

namespace tessavar::model {

namespace {

// Chosen by measurement with bench/preset_targets.py (the manual lists the figures and why).
// What all share: division, a held-out fifth of the rows to choose the formula on, and the best
// program kept from one generation to the next.
#define TESSAVAR_REGRESSION_FUNCTIONS \
  "binaryFunctions=add,sub,mul,div", "unaryFunctions=pow2,sqrt,sin", "zerothFunctions=PI,ONE,TWO"
// The classification presets use a smaller function set than regression: the same four binary
// functions, the unaryFunctions value shown here and the single constant ONE.
#define TESSAVAR_CLASSIFICATION_FUNCTIONS \
  "binaryFunctions=add,sub,mul,div", "unaryFunctions=0", "zerothFunctions=ONE"

// There are six presets in three sizes. Each larger size raises population, generations and boost
// rounds together. The regression presets use MSE; the classification ones use Log Loss with
// rebase, softmax and normalize turned on.
const std::vector<Preset> kPresets = {
    {"quick",
     "a first formula in seconds",
     {TESSAVAR_REGRESSION_FUNCTIONS, "standardPopulation=1000", "initialPopulation=1000",
      "generations=60", "boostRounds=6", "maxProgramSize=16", "holdout=20", "metric=MSE",
      "learningRate=1", "keepBestProgram=true"}},
    {"balanced",
     "the default of tessavar fit and the Python estimators: under a minute",
     {TESSAVAR_REGRESSION_FUNCTIONS, "standardPopulation=2000", "initialPopulation=2000",
      "generations=100", "boostRounds=10", "maxProgramSize=16", "holdout=20", "metric=MSE",
      "learningRate=1", "keepBestProgram=true"}},
    {"thorough",
     "a longer search: a minute or more",
     {TESSAVAR_REGRESSION_FUNCTIONS, "standardPopulation=4000", "initialPopulation=4000",
      "generations=200", "boostRounds=16", "maxProgramSize=20", "holdout=20", "metric=MSE",
      "learningRate=1", "keepBestProgram=true"}},
    {"quick-classification",
     "0/1 targets (one-hot classes): seconds",
     {TESSAVAR_CLASSIFICATION_FUNCTIONS, "standardPopulation=500", "initialPopulation=500",
      "generations=20", "boostRounds=4", "maxProgramSize=8", "holdout=20", "metric=Log Loss",
      "learningRate=1", "keepBestProgram=true", "rebase=true", "softmax=true", "normalize=true"}},
    {"balanced-classification",
     "0/1 targets (one-hot classes): under a minute",
     {TESSAVAR_CLASSIFICATION_FUNCTIONS, "standardPopulation=1000", "initialPopulation=1000",
      "generations=40", "boostRounds=8", "maxProgramSize=8", "holdout=20", "metric=Log Loss",
      "learningRate=1", "keepBestProgram=true", "rebase=true", "softmax=true", "normalize=true"}},
    {"thorough-classification",
     "0/1 targets (one-hot classes): a longer search",
     {TESSAVAR_CLASSIFICATION_FUNCTIONS, "standardPopulation=2000", "initialPopulation=2000",
      "generations=80", "boostRounds=12", "maxProgramSize=12", "holdout=20", "metric=Log Loss",
      "learningRate=1", "keepBestProgram=true", "rebase=true", "softmax=true", "normalize=true"}},
};

#undef TESSAVAR_REGRESSION_FUNCTIONS
#undef TESSAVAR_CLASSIFICATION_FUNCTIONS

}  // namespace

// The table's order is the order callers see.
const std::vector<Preset>& presets() { return kPresets; }

// Exact, case-sensitive comparison; an unknown name gives null.
const Preset* findPreset(std::string_view name) {
  for (const Preset& p : kPresets)
    if (p.name == name) return &p;
  return nullptr;
}

std::string presetNameList() {
  std::string list;
  // A separator goes before every name but the first, giving "quick, balanced, thorough, ...".
  for (const Preset& p : kPresets) list += (list.empty() ? "" : ", ") + std::string(p.name);
  return list;
}

SettingsBlock presetBlock(const Preset& preset) {
  SettingsBlock block;
  // applyAssignment also needs a data-file string; whatever it puts there is discarded.
  std::string dataFile;
  for (std::string_view assignment : preset.settings) applyAssignment(block, dataFile, assignment);
  return block;
}

}  // namespace tessavar::model
