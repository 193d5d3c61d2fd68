/*
 * Checks one stored run setting, or a whole settings block, against the limits the dialogs allow,
 * and returns a readable phrase for the first value that breaks them. checkSettings walks the
 * field list in order and stops at the first non-empty answer from checkSetting. checkSetting
 * tries the integer range table first, then the metric list, the learning-rate bounds and the
 * three function masks; any other member passes. The helpers at the top only format numbers and
 * bit lists for these messages.
 */
#include "project/settings_ranges.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "project/metric.h"

namespace tessavar {
namespace {

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string shortest(float value) {
  char text[32];
  // The general format with no precision gives the shortest text that reads back as the same
  // float, for example 0.001f prints as "0.001". The buffer of 32 characters is enough for any
  // float.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  return std::string(text, result.ptr);
}

std::string checkMask(std::string_view name, std::uint32_t value, std::uint32_t allowed) {
  // Example: binaryFunctions 0x30000000 with allowed bits 0x000FFFFF leaves extra 0x30000000, so
  // the message is "binaryFunctions 0x30000000 sets bits without a function (28,29)".
  const std::uint32_t extra = value & ~allowed;
  if (extra == 0) return {};
  std::string bits;
  for (int bit = 0; bit < 32; ++bit)
    if (extra & (1u << bit)) bits += (bits.empty() ? "" : ",") + std::to_string(bit);
  return std::string(name) + " " + hex(value) + " sets bits without a function (" + bits + ")";
}

}  // namespace

std::string checkSetting(const SettingsBlock& block, const SettingsMember& member) {
  for (const IntSettingRange& range : kIntSettingRanges) {
    // The first table entry whose member pointer equals `member` decides the result, so the checks
    // below never see a field that has a range.
    if (!(member == SettingsMember(range.member))) continue;
    const std::int32_t value = block.*range.member;
    // Both ends are included: tournamentSize accepts 2 and 16 but rejects 1 and 17.
    if (value >= range.min && value <= range.max) return {};
    return std::string(range.name) + " " + std::to_string(value) + " is outside " +
           std::to_string(range.min) + ".." + std::to_string(range.max);
  }
  if (member == SettingsMember(&SettingsBlock::metric)) {
    // The metric must equal one listed value exactly; a sum of two metric values is rejected.
    for (const auto& m : kMetrics)
      if (m.value == block.metric) return {};
    return "metric " + std::to_string(block.metric) + " is not a metric value (1, 2, 4, ... 1024)";
  }
  if (member == SettingsMember(&SettingsBlock::learningRate)) {
    const float rate = block.learningRate;
    // NaN and the infinities fail here, together with values outside 0.001..1.
    if (std::isfinite(rate) && rate >= kMinLearningRate && rate <= kMaxLearningRate) return {};
    return "learningRate " + shortest(rate) + " is outside " + shortest(kMinLearningRate) + ".." +
           shortest(kMaxLearningRate);
  }
  if (member == SettingsMember(&SettingsBlock::zerothFunctions))
    return checkMask("zerothFunctions", block.zerothFunctions, kZerothFunctionBits);
  if (member == SettingsMember(&SettingsBlock::unaryFunctions))
    return checkMask("unaryFunctions", block.unaryFunctions, kUnaryFunctionBits);
  if (member == SettingsMember(&SettingsBlock::binaryFunctions))
    return checkMask("binaryFunctions", block.binaryFunctions, kBinaryFunctionBits);
  // Members with no check of their own, such as the booleans, always pass.
  return {};
}

std::string checkSettings(const SettingsBlock& block) {
  for (const SettingsField& field : kSettingsFields)
    if (std::string problem = checkSetting(block, field.member); !problem.empty()) return problem;
  return {};
}

}  // namespace tessavar
