/*
 * Keeps one lazily built State that holds the process-wide generator, the optional seed and a
 * second generator for derived seeds, and every public function here reaches it through state().
 * seedGenerator reseeds both generators and records the seed. After that, hardwareSeed draws from
 * the derived generator instead of the hardware source. lockGenerator hands out its own separate
 * mutex for callers to hold around their draws, and none of these functions takes that mutex
 * themselves.
 */
#include "project/random_source.h"

#include <chrono>

namespace tessavar {
namespace {

std::mutex& creationMutex() {
  static std::mutex m;
  return m;
}

struct State {
  Generator generator;
  std::optional<std::uint64_t> seed;
  Generator seedSequence;  // derived seeds after seedGenerator
};

State& state() {
  static State* s = [] {
    std::lock_guard<std::mutex> guard(creationMutex());
    auto* fresh = new State;  // intentionally never destroyed: threads may draw during exit
    std::random_device device;
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const auto mono = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    fresh->generator.seed(device() ^ static_cast<std::uint32_t>(wall + mono));
    return fresh;
  }();
  return *s;
}

}  // namespace

Generator& processGenerator() { return state().generator; }

void seedGenerator(std::uint64_t seed) {
  State& s = state();
  // Both halves of the 64-bit seed feed the sequence, so two seeds that differ only in their high
  // word still give different streams.
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
  s.generator.seed(sequence);
  std::seed_seq derived{static_cast<std::uint32_t>(seed ^ 0x9E3779B9u),
                        static_cast<std::uint32_t>(seed >> 32), 0x5EEDu};
  s.seedSequence.seed(derived);
  s.seed = seed;
}

std::optional<std::uint64_t> generatorSeed() { return state().seed; }

std::uint32_t hardwareSeed() {
  State& s = state();
  // Without a seed this is a fresh hardware draw, so sampler seeds are repeatable only after
  // seedGenerator has run.
  if (s.seed) return s.seedSequence();
  std::random_device device;
  return device();
}

std::unique_lock<std::mutex> lockGenerator() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

}  // namespace tessavar
