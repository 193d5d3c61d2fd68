#pragma once
// What the settings dialogs allow for each run setting: slider ranges, the known metric values
// and the mask bits that have a function-table entry. A project file is accepted only when every
// stored setting lies inside these; the command line checks what it writes against them too.
#include <cstdint>
#include <string>
#include <string_view>

#include "project/settings_fields.h"

namespace tessavar {

// Integer slider of a dialog (both ends included).
struct IntSettingRange {
  std::int32_t SettingsBlock::*member;
  std::string_view name;
  std::int32_t min, max;
};

// Fields that accept any value of their type are not listed: nanValue, the booleans, the
// dummy values; the masks, metric and learningRate have checks of their own below.
inline constexpr IntSettingRange kIntSettingRanges[] = {
    {&SettingsBlock::standardPopulation, "standardPopulation", 128, 12800},
    {&SettingsBlock::initialPopulation, "initialPopulation", 128, 12800},
    {&SettingsBlock::tournamentSize, "tournamentSize", 2, 16},
    {&SettingsBlock::minProgramSize, "minProgramSize", 3, 50},
    {&SettingsBlock::maxProgramSize, "maxProgramSize", 3, 50},
    {&SettingsBlock::mutation, "mutation", 0, 100},
    {&SettingsBlock::crossover, "crossover", 0, 100},
    {&SettingsBlock::errorPrecision, "errorPrecision", 1, 15},
    {&SettingsBlock::worstFitness, "worstFitness", 1, 15},
    {&SettingsBlock::columnPercentage, "columnPercentage", 1, 100},
    {&SettingsBlock::rowPercentage, "rowPercentage", 1, 100},
    {&SettingsBlock::generations, "generations", 8, 4096},
    {&SettingsBlock::gpuIndex, "gpuIndex", 0, 3},
    {&SettingsBlock::hiddenCount, "hiddenCount", 0, 128},
    {&SettingsBlock::targetCount, "targetCount", 1, 64},
    {&SettingsBlock::tileWidth, "tileWidth", 0, 9},
    {&SettingsBlock::boostRounds, "boostRounds", 1, 5000},
    {&SettingsBlock::holdout, "holdout", 0, 50},
    {&SettingsBlock::bins, "bins", 2, 256},
};

// The bits of each mask that have an entry in the Functions dialog (zeroth 0..28, unary 0..30,
// binary 0..19); the others are "reserved".
inline constexpr std::uint32_t kZerothFunctionBits = 0x1FFFFFFFu;
inline constexpr std::uint32_t kUnaryFunctionBits = 0x7FFFFFFFu;
inline constexpr std::uint32_t kBinaryFunctionBits = 0x000FFFFFu;

inline constexpr float kMinLearningRate = 0.001f;
inline constexpr float kMaxLearningRate = 1.0f;

// Empty when the field holds a value the dialogs allow; otherwise one phrase saying why not, such
// as "generations 5 is outside 8..4096". Fields without a limit always pass.
std::string checkSetting(const SettingsBlock& block, const SettingsMember& member);

// The first problem of the whole block in field order, or empty. The dialogs' coupling rules
// (initialPopulation >= standardPopulation and the like) are not checked here.
std::string checkSettings(const SettingsBlock& block);

}  // namespace tessavar
