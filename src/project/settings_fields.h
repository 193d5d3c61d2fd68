/*
 * Lists every run setting once as an X-macro row giving its type, name, accessor stem, default and
 * whether its setter marks the project dirty. Expanding that row list yields the SettingsBlock
 * members with their defaults, the named kSettingsFields array, and the getters and setters that
 * Settings generates. A second list names the same 39 fields in the engine interface's slot order,
 * and Settings::snapshot expands it to copy each field through its setter. The project file keeps
 * its own order in kProjectFileFields, so a new setting needs a row in both lists here, an entry
 * there if it is stored, and a higher kSettingsFieldCount.
 */
#pragma once
// The run-setting fields, once: every accessor, the snapshot, the defaults, the command line's
// field names and the project file walk this table.
#include <cstdint>
#include <vector>

// X(type, name, Name, default, marksDirty) in field order. `Name` forms getName/setName.
// The dummy-value setter alone leaves the unsaved-changes flag as it is.
#define TESSAVAR_SETTINGS_FIELDS(X)                                      \
  X(std::int32_t, standardPopulation, StandardPopulation, 256, true)     \
  X(std::int32_t, initialPopulation, InitialPopulation, 256, true)       \
  X(std::int32_t, tournamentSize, TournamentSize, 8, true)               \
  X(std::int32_t, minProgramSize, MinProgramSize, 3, true)               \
  X(std::int32_t, maxProgramSize, MaxProgramSize, 10, true)              \
  X(std::int32_t, mutation, Mutation, 5, true)                           \
  X(std::int32_t, crossover, Crossover, 95, true)                        \
  X(std::int32_t, errorPrecision, ErrorPrecision, 6, true)               \
  X(std::int32_t, worstFitness, WorstFitness, 10, true)                  \
  X(std::int32_t, columnPercentage, ColumnPercentage, 100, true)         \
  X(std::int32_t, rowPercentage, RowPercentage, 100, true)               \
  X(std::int32_t, generations, Generations, 16, true)                    \
  X(bool, optimize, Optimize, false, true)                               \
  X(bool, optimizeAuc, OptimizeAuc, false, true)                         \
  X(bool, aggressive, Aggressive, false, true)                           \
  X(bool, maximalCertainty, MaximalCertainty, false, true)               \
  X(bool, keepBestProgram, KeepBestProgram, false, true)                 \
  X(bool, balanceWeights, BalanceWeights, false, true)                   \
  X(bool, rebase, Rebase, false, true)                                   \
  X(bool, normalize, Normalize, false, true)                             \
  X(bool, softmax, Softmax, false, true)                                 \
  X(bool, stratify, Stratify, false, true)                               \
  X(std::vector<float>, dummyValues, DummyValues, {}, false)             \
  X(std::int32_t, nanValue, NanValue, 0, true)                           \
  X(std::int32_t, gpuIndex, GpuIndex, 0, true)                           \
  X(std::int32_t, metric, Metric, 2, true)                               \
  X(std::int32_t, hiddenCount, HiddenCount, 0, true)                     \
  X(std::int32_t, targetCount, TargetCount, 1, true)                     \
  X(std::int32_t, tileWidth, TileWidth, 0, true)                         \
  X(std::uint32_t, zerothFunctions, ZerothFunctions, 0, true)            \
  X(std::uint32_t, unaryFunctions, UnaryFunctions, 0, true)              \
  X(std::uint32_t, binaryFunctions, BinaryFunctions, 7, true)            \
  X(bool, useComplex, UseComplex, false, true)                           \
  X(std::int32_t, boostRounds, BoostRounds, 16, true)                    \
  X(float, learningRate, LearningRate, 1.0f, true)                       \
  X(std::int32_t, holdout, Holdout, 0, true)                             \
  X(bool, mi, Mi, false, true)                                           \
  X(std::int32_t, bins, Bins, 2, true)                                   \
  X(bool, pearson, Pearson, false, true)

// S(name, Name): the accessor pairs of IEngineSettings in their virtual-slot order, which
// departs from the field order from gpuIndex on. Types come from SettingsBlock.
#define TESSAVAR_ENGINE_SETTINGS_SLOTS(S)            \
  S(standardPopulation, StandardPopulation)          \
  S(initialPopulation, InitialPopulation)            \
  S(tournamentSize, TournamentSize)                  \
  S(minProgramSize, MinProgramSize)                  \
  S(maxProgramSize, MaxProgramSize)                  \
  S(mutation, Mutation)                              \
  S(crossover, Crossover)                            \
  S(errorPrecision, ErrorPrecision)                  \
  S(worstFitness, WorstFitness)                      \
  S(columnPercentage, ColumnPercentage)              \
  S(rowPercentage, RowPercentage)                    \
  S(generations, Generations)                        \
  S(optimize, Optimize)                              \
  S(optimizeAuc, OptimizeAuc)                        \
  S(aggressive, Aggressive)                          \
  S(maximalCertainty, MaximalCertainty)              \
  S(keepBestProgram, KeepBestProgram)                \
  S(balanceWeights, BalanceWeights)                  \
  S(rebase, Rebase)                                  \
  S(normalize, Normalize)                            \
  S(softmax, Softmax)                                \
  S(stratify, Stratify)                              \
  S(dummyValues, DummyValues)                        \
  S(gpuIndex, GpuIndex)                              \
  S(zerothFunctions, ZerothFunctions)                \
  S(unaryFunctions, UnaryFunctions)                  \
  S(binaryFunctions, BinaryFunctions)                \
  S(useComplex, UseComplex)                          \
  S(nanValue, NanValue)                              \
  S(metric, Metric)                                  \
  S(hiddenCount, HiddenCount)                        \
  S(targetCount, TargetCount)                        \
  S(tileWidth, TileWidth)                            \
  S(boostRounds, BoostRounds)                        \
  S(learningRate, LearningRate)                      \
  S(holdout, Holdout)                                \
  S(mi, Mi)                                          \
  S(bins, Bins)                                      \
  S(pearson, Pearson)

namespace tessavar {

// The 39 run settings in field order, with their defaults.
struct SettingsBlock {
// Each row becomes a member initialised to its default, so SettingsBlock{} as resetToDefaults uses
// it holds every default and an empty dummy-value list. The defaulted operator== compares all 39
// members, the vector element by element, so two blocks that differ only in one dummy value are
// unequal.
#define TESSAVAR_BLOCK_MEMBER(type, name, Name, def, dirty) type name = def;
  TESSAVAR_SETTINGS_FIELDS(TESSAVAR_BLOCK_MEMBER)
#undef TESSAVAR_BLOCK_MEMBER

  bool operator==(const SettingsBlock&) const = default;
};

// Must equal the number of rows, because kSettingsFields is sized by it: an extra row fails to
// compile, while a count above the rows leaves trailing entries value-initialised. Of the 39
// fields, 13 are bool and one is the dummy-value vector, which leaves 25 four-byte fields. That
// gives the project file a fixed part of 25 × 4 + 13 = 113 bytes.
inline constexpr int kSettingsFieldCount = 39;

}  // namespace tessavar

#include <array>
#include <string_view>
#include <variant>

namespace tessavar {

// One field of the block as data, for code that walks the fields by name (command line).
using SettingsMember = std::variant<std::int32_t SettingsBlock::*, std::uint32_t SettingsBlock::*,
                                    bool SettingsBlock::*, float SettingsBlock::*,
                                    std::vector<float> SettingsBlock::*>;

// Describes one field as data: its name as spelled in the table, and a member pointer whose
// variant alternative carries the type. The project-file visitors switch on that alternative to
// pick i32, u32, u8 or f32, and they skip the vector alternative.
struct SettingsField {
  std::string_view name;
  SettingsMember member;
};

// Built by stringizing each row's name, in the table's order rather than the project file's or the
// engine slots'. fieldName finds an entry by comparing member pointers and returns the first
// match. Each row names a distinct member, so that match is the only one.
inline const std::array<SettingsField, kSettingsFieldCount> kSettingsFields = {{
#define TESSAVAR_FIELD_ENTRY(type, name, Name, def, dirty) {#name, &SettingsBlock::name},
    TESSAVAR_SETTINGS_FIELDS(TESSAVAR_FIELD_ENTRY)
#undef TESSAVAR_FIELD_ENTRY
}};

}  // namespace tessavar
