#pragma once
// The packed program node: one 32-bit word, arity in bits 31..29, index in 28..22 (0..125 a
// function-table position, 126 the pass-through node, 127 an input variable), payload in 21..0.
//
// A program slot is slotStride = maxProgramSize + 1 words: word 0 the node count n, words 1..n the
// nodes in prefix order. An individual is `outputs` consecutive slots (hidden outputs, then
// targets); a population is individuals back to back.
#include <cstdint>

namespace tessavar {

using Node = std::uint32_t;

inline constexpr std::uint32_t kMaxIntValue = 4194303;  // 2^22 - 1, also COMPACT_RANGE
inline constexpr std::uint32_t kPassThroughIndex = 126;
inline constexpr std::uint32_t kVariableIndex = 127;
inline constexpr Node kPassThroughNode = 0x3F800000u;  // arity 1, index 126
inline constexpr Node kVariableBase = 0x1FC00000u;     // arity 0, index 127
inline constexpr int kMaxTableSize = 126;               // positions 0..125

constexpr std::uint32_t nodeArity(Node n) { return (n & 0xE0000000u) >> 29; }
constexpr std::uint32_t nodeIndex(Node n) { return (n & 0x1FC00000u) >> 22; }
constexpr std::uint32_t nodeValue(Node n) { return n & 0x3FFFFFu; }
constexpr Node makeNode(std::uint32_t arity, std::uint32_t index, std::uint32_t value = 0) {
  return (arity << 29) | (index << 22) | (value & 0x3FFFFFu);
}
constexpr Node variableNode(std::uint32_t position) { return kVariableBase | position; }

// The value of an "ephemeral" float constant: payload / 4194303 in single precision.
constexpr float ephemeralValue(Node n) {
  return static_cast<float>(nodeValue(n)) * 1.0f / static_cast<float>(kMaxIntValue);
}

}  // namespace tessavar
