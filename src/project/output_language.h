#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tessavar {

// The five forms a model is shown and exported in. Every per-language array is indexed by the
// bit position of the value, in this order.
enum class OutputLanguage : std::uint32_t { Infix = 1, C = 2, Python = 4, R = 8, Latex = 16 };

inline constexpr std::size_t kLanguageCount = 5;
inline constexpr std::array<OutputLanguage, kLanguageCount> kAllLanguages = {
    OutputLanguage::Infix, OutputLanguage::C, OutputLanguage::Python, OutputLanguage::R,
    OutputLanguage::Latex};
inline constexpr std::array<std::string_view, kLanguageCount> kLanguageLabels = {
    "Infix", "C", "Python", "R", "Latex"};

// Index 0..4 of a language value, or -1 for anything that is not exactly one of the five bits.
constexpr int languageIndex(std::uint32_t value) {
  for (std::size_t i = 0; i < kLanguageCount; ++i)
    if (value == static_cast<std::uint32_t>(kAllLanguages[i])) return static_cast<int>(i);
  return -1;
}
constexpr int languageIndex(OutputLanguage language) {
  return languageIndex(static_cast<std::uint32_t>(language));
}

}  // namespace tessavar
