#pragma once
// Simplification of formula trees.
//
// foldConstants: operations whose arguments are all constants become constants (with the
// engine's definitions of the non-smooth functions), nested sums and products are flattened, and
// zero terms, unit factors and unit exponents go. Safe for complex-mode trees (complex = true).
//
// SumSimplifier: a running sum of terms (a model's base score, then one stage term after the
// other) kept in computer-algebra form, so that every prefix of stages is simplified from the
// previous prefix's work. simplest() tries the forms the library offers (its automatic
// evaluation, the expanded form, the expanded form collected by input, the normal form) and
// returns the one with the fewest nodes. Engine functions the library lacks are functions of our
// own that fold on numeric arguments with the engine's definitions. Real-valued trees only.
//
// Thread rules: the computer-algebra library keeps process-wide state; hold algebraLock() while
// any SumSimplifier exists or works.
#include <memory>
#include <mutex>
#include <optional>

#include "model/expression.h"

namespace tessavar::model {

Expr foldConstants(const Expr& e, bool complex = false);

std::mutex& algebraLock();

class SumSimplifier {
 public:
  explicit SumSimplifier(std::size_t inputCount);
  ~SumSimplifier();
  SumSimplifier(const SumSimplifier&) = delete;
  SumSimplifier& operator=(const SumSimplifier&) = delete;

  // Adds a term to the running sum. False (and the sum unusable from then on) when the library
  // fails on it.
  bool add(const Expr& term);
  // The shortest equivalent form found for the sum so far, constants folded; nothing when the
  // library failed or produced a value it cannot express as a real tree.
  std::optional<Expr> simplest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One expression on its own.
std::optional<Expr> simplify(const Expr& e, std::size_t inputCount);

}  // namespace tessavar::model
