#pragma once
// The process-wide random source: one 32-bit Mersenne Twister.
//
// Thread rules: the engine thread is its main user. Any other thread that draws (the Dummy
// Values dialog, run set-up on the interface thread) holds lockGenerator() for its draws, and
// the engine holds it around each of its steps, so two threads never draw at once.
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

namespace tessavar {

using Generator = std::mt19937;

// Created on first use, seeded with a hardware random number XOR (seconds since 1970 +
// monotonic microseconds), unless seedGenerator ran first.
Generator& processGenerator();

// Makes runs reproducible on one machine: reseeds the process-wide generator and the source
// of the stratified samplers' seeds (hardwareSeed).
void seedGenerator(std::uint64_t seed);

// The seed given to seedGenerator, if any.
std::optional<std::uint64_t> generatorSeed();

// A fresh seed for a generator of the same kind: the hardware random source, or, after
// seedGenerator, the next value of a sequence derived from that seed.
std::uint32_t hardwareSeed();

// Held while drawing from a thread other than the engine's.
std::unique_lock<std::mutex> lockGenerator();

// Uniform in [0, 1) with 24-bit resolution: (x >> 8) * 2^-24.
inline float uniform01(Generator& g) {
  return static_cast<float>(g() >> 8) * (1.0f / 16777216.0f);
}

// Uniform integer in [a, b): the truncation of u * (b - a) + a, in single precision.
inline std::int32_t uniformInt(Generator& g, std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(uniform01(g) * static_cast<float>(b - a) + static_cast<float>(a));
}

// True with probability p: p exceeds a 53-bit uniform built from two draws.
inline bool bernoulli(Generator& g, double p) {
  const std::uint64_t hi = g() >> 5, lo = g() >> 6;  // 27 + 26 bits
  const double u = static_cast<double>((hi << 26) | lo) * (1.0 / 9007199254740992.0);
  return p > u;
}

}  // namespace tessavar
