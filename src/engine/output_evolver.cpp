/*
 * Evolves one output's programs: the constructor checks the settings, buildFunctionTable fills the
 * function table and then the node table that every random draw reads, and breed writes the next
 * generation's slot from the current one through tournaments, crossover and two kinds of mutation.
 * Programs are count-prefixed prefix sequences, and each node's arity drives both growth and
 * subtree measurement. The best-program buffer is cleared on each table rebuild and, with
 * keepBestProgram, copied into child 0 of each generation. Construction and then
 * buildFunctionTable must come before any drawing, since randomNode throws on an empty node table.
 */
#include "engine/output_evolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "export/expression_renderer.h"
#include "gpu/kernel_source.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

// Crossover redraws until the child fits; after this many draws it falls back to exchanging the
// whole programs, so a call always ends.
constexpr int kMaxCrossoverDraws = 10000;

// Uniform integer in [a, b) by the single-precision recipe, kept below b: u * (b - a) + a can
// round up to b itself when a is large.
std::int32_t drawBelow(Generator& g, std::int32_t a, std::int32_t b) {
  return std::min(uniformInt(g, a, b), b - 1);
}

// A 1-based position in 1..size-1 (1 for a one-node program): the last node is never chosen.
std::uint32_t drawPosition(Generator& g, std::uint32_t size) {
  if (size <= 1) return 1;
  return static_cast<std::uint32_t>(drawBelow(g, 1, static_cast<std::int32_t>(size)));
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------------

OutputEvolver::OutputEvolver(const EvolverSettings& s) : settings_(s) {
  if (static_cast<std::uint32_t>(s.maxProgramSize) < static_cast<std::uint32_t>(s.minProgramSize))
    throw quorvexexception("Max Tree Size is less than Min Tree Size");
  // A program has at least one node; a minimum of 0 means 1.
  minSize_ = std::max<std::int32_t>(1, s.minProgramSize);
  maxSize_ = s.maxProgramSize;
  // Repeated with the raised minimum: min 0 and max 0 pass the first test but fail here, since 1 >
  // 0.
  if (maxSize_ < minSize_) throw quorvexexception("Max Tree Size is less than Min Tree Size");
  // Summed in 64 bits so that three large masks cannot wrap to 0 and slip past the check.
  const std::uint64_t maskSum = std::uint64_t{s.zerothFunctions} + s.unaryFunctions + s.binaryFunctions;
  if (maskSum == 0) throw quorvexexception("Please add some functions");
  // The cast turns a negative percentage into a large value, so it fails the same test as one
  // above 100.
  if (static_cast<std::uint32_t>(s.crossover) > 100)
    throw quorvexexception("CrossOver Probability should be between 0 and 100");
  if (static_cast<std::uint32_t>(s.mutation) > 100)
    throw quorvexexception("Mutation Probability should be between 0 and 100");
  if (s.tournamentSize == 0) throw quorvexexception("Tournament Size must be greater than 0");
  // Needs maxSize_ already set, because the buffer is sized by slotStride().
  resetBest();
}

// ---- Tables -----------------------------------------------------------------------------------

void OutputEvolver::buildFunctionTable(std::int32_t tableKey, const FeatureSets& featureSets,
                                       const std::vector<std::string>& inputNames,
                                       const std::vector<float>& cutValues) {
  cutValues_ = cutValues;
  inputNames_ = inputNames;
  featureFilter_.clear();
  // A negative key or no feature sets leaves the filter empty, which admits every input in
  // buildNodeTable.
  if (tableKey >= 0 && !featureSets.empty()) {
    const auto it = featureSets.find(tableKey);
    if (it == featureSets.end()) throw std::out_of_range("invalid map<K, T> key");
    featureFilter_.insert(it->second.begin(), it->second.end());
  }

  FunctionTableSettings ts;
  ts.zerothFunctions = settings_.zerothFunctions;
  ts.unaryFunctions = settings_.unaryFunctions;
  ts.binaryFunctions = settings_.binaryFunctions;
  ts.useComplex = settings_.useComplex;
  ts.nanValue = settings_.nanValue;
  ts.dummyValues = settings_.dummyValues;
  ts.errorPrecision = settings_.errorPrecision;
  table_.build(ts, cutValues_);
  // The node table reads the function table's records and maxArity, so it has to be built after
  // table_.
  buildNodeTable(inputNames_);
  // Saved program nodes hold record indices of the old table, which the rebuild may change.
  resetBest();

  // Constants alone cannot make a program of two or more nodes. Sizes above one arise from the
  // initial sizes (min..max-1, or min when equal) and from subtree mutation (up to max-1).
  const bool longerProgramsPossible = minSize_ > 1 || maxSize_ > 2;
  // With min 1 and max 2 every program has one node, so a table of constants alone passes; min 1
  // and max 3 throws here.
  if (table_.maxArity() == 0 && longerProgramsPossible)
    throw quorvexexception("Please add some functions");
}

void OutputEvolver::buildNodeTable(const std::vector<std::string>& inputNames) {
  const std::int32_t maxArity = table_.maxArity();
  // A record's arity is the bucket index, so buckets run over arities 0..maxArity.
  std::vector<std::vector<Node>> buckets(static_cast<std::size_t>(maxArity) + 1);

  positionToDense_.assign(inputNames.size(), -1);
  denseToPosition_.clear();
  // Inputs past position kMaxIntValue are left out and keep -1 in positionToDense_.
  for (std::size_t p = 0; p < inputNames.size() && p <= kMaxIntValue; ++p) {
    // With a filter, only named inputs are admitted, numbered densely in list order: inputs a, b,
    // c with filter {a, c} map a to 0, c to 1 and b to -1.
    if (!featureFilter_.empty() && featureFilter_.count(inputNames[p]) == 0) continue;
    positionToDense_[p] = static_cast<std::int32_t>(denseToPosition_.size());
    denseToPosition_.push_back(static_cast<std::uint32_t>(p));
    buckets[0].push_back(variableNode(static_cast<std::uint32_t>(p)));
  }
  const auto& records = table_.records();
  for (std::size_t j = 0; j < records.size(); ++j) {
    const auto arity = static_cast<std::uint32_t>(records[j].arity);
    buckets[arity].push_back(makeNode(arity, static_cast<std::uint32_t>(j)));
  }

  flatNodes_.clear();
  first_.assign(buckets.size(), 0);
  last_.assign(buckets.size(), 0);
  for (std::size_t k = 0; k < buckets.size(); ++k) {
    if (buckets[k].empty()) {
      // Bucket 0 always holds the two constant terminals, so k > 0 here.
      first_[k] = first_[k - 1];
      last_[k] = last_[k - 1];
      continue;
    }
    first_[k] = static_cast<std::uint32_t>(flatNodes_.size());
    flatNodes_.insert(flatNodes_.end(), buckets[k].begin(), buckets[k].end());
    last_[k] = static_cast<std::uint32_t>(flatNodes_.size() - 1);
  }
  // Set only when there are binary or higher operations but no unary one.
  noUnary_ = maxArity >= 2 && buckets[1].empty();
}

std::int32_t OutputEvolver::denseVariable(std::uint32_t position) const {
  return position < positionToDense_.size() ? positionToDense_[position] : -1;
}

std::pair<std::uint32_t, std::uint32_t> OutputEvolver::arityRange(std::int32_t k) const {
  const auto i = static_cast<std::size_t>(k);
  // at() throws std::out_of_range for k outside 0..maxArity.
  return {first_.at(i), last_.at(i)};
}

// ---- Random programs --------------------------------------------------------------------------

Node OutputEvolver::pickFlat(std::uint32_t first, std::uint32_t last, Generator& g) const {
  const auto a = static_cast<std::int32_t>(first);
  const auto b = static_cast<std::int32_t>(last) + 1;
  // b is last + 1 so last itself can be drawn; max keeps the index at or above first.
  return flatNodes_[static_cast<std::size_t>(std::max(a, drawBelow(g, a, b)))];
}

Node OutputEvolver::materialise(Node node, Generator& g) const {
  // Indices 0 and 1 are the constant terminals and get a fresh value here; variables and
  // operations pass through unchanged.
  switch (nodeIndex(node)) {
    case 0:  // fresh float constant 0..4194302
      return makeNode(0, 0, static_cast<std::uint32_t>(
                                std::max(0, drawBelow(g, 0, static_cast<std::int32_t>(kMaxIntValue)))));
    case 1:
      // The drawn integer, in integerLow..integerHigh, is ORed into the template node taken from
      // the flat list.
      return node | static_cast<std::uint32_t>(
                        std::max(integerLow, drawBelow(g, integerLow, integerHigh + 1)));
    default:
      return node;
  }
}

Node OutputEvolver::randomNode(std::int32_t lo, std::int32_t hi, Generator& g) const {
  const std::int32_t maxArity = table_.maxArity();
  // With no unary operations, a request from arity 1 moves up to maxArity: lo 1, hi 1 with
  // maxArity 2 returns the pass-through node instead of a constant reached through the copied
  // arity-1 range.
  if (noUnary_ && lo == 1) {
    lo = maxArity;
    if (hi < lo) return kPassThroughNode;
  }
  lo = std::max(lo, 0);
  const std::int32_t h = std::min(hi, maxArity);
  // Throws when the node table is empty or no arity lies in the clamped range.
  if (flatNodes_.empty() || lo > h) throw quorvexexception("Please add some functions");
  return materialise(pickFlat(first_[static_cast<std::size_t>(lo)], last_[static_cast<std::size_t>(h)], g), g);
}

void OutputEvolver::growProgram(Node* nodes, std::int32_t n, Generator& g) const {
  // open counts the subtree places still to fill; the root starts at 1 and each node adds its
  // arity minus one, so the program is complete when open reaches 0.
  std::int32_t open = 1;
  std::int32_t remaining = n;
  const std::int32_t maxArity = table_.maxArity();
  while (remaining > 0) {
    Node node;
    // When the remaining nodes are only just enough to close the open places, or more than one
    // place is open, arity is capped at remaining - open so the program can still close; with one
    // open place and nodes to spare, an operation is forced so the program does not end early.
    // With binary operations only and n 3, this draws an operation and then two terminals.
    if (open == remaining || open > 1) {
      const std::int32_t k = std::min(maxArity, remaining - open);
      node = materialise(pickFlat(first_[0], last_[static_cast<std::size_t>(k)], g), g);
    } else {
      node = randomNode(1, remaining - 1, g);
    }
    *nodes++ = node;
    open += static_cast<std::int32_t>(nodeArity(node)) - 1;
    --remaining;
  }
}

void OutputEvolver::initPopulation(std::uint32_t* population, std::uint32_t count,
                                   Generator& g) const {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t* program = population + slotOffset(i);
    // Sizes are drawn from minSize_..maxSize_-1, so maxSize_ occurs only when it equals minSize_;
    // min 3 and max 10 give 3..9.
    const std::int32_t n = maxSize_ == minSize_ ? minSize_ : drawBelow(g, minSize_, maxSize_);
    program[0] = static_cast<std::uint32_t>(n);
    growProgram(program + 1, n, g);
  }
}

std::uint32_t OutputEvolver::subtreeLength(const std::uint32_t* program, std::uint32_t position) {
  const std::uint32_t n = program[0];
  std::int64_t sum = 0;
  std::uint32_t length = 0;
  // Sums arity minus one per node until the sum first reaches -1; from a binary operation followed
  // by two terminals the sums are 1, 0, -1, giving length 3.
  for (std::uint32_t i = position; i <= n; ++i) {
    sum += static_cast<std::int64_t>(nodeArity(program[i])) - 1;
    ++length;
    if (sum == -1) break;
  }
  return length;
}

// ---- Breeding ---------------------------------------------------------------------------------

std::uint32_t OutputEvolver::tournament(const std::uint32_t* population, std::uint32_t count,
                                        const float* fitness, const std::uint32_t* matingPool,
                                        Generator& g) const {
  const auto draw = [&] {
    return static_cast<std::uint32_t>(std::max(0, drawBelow(g, 0, static_cast<std::int32_t>(count))));
  };
  // Only the first contestant is read through matingPool; the later ones are direct population
  // indices.
  std::uint32_t winner = matingPool[draw()];
  for (std::int32_t t = 1; t < settings_.tournamentSize; ++t) {
    const std::uint32_t c = draw();
    const float fc = fitness[c];
    const float fw = fitness[winner];
    // Fitness within 1e-10 counts as a tie, which goes to the program with the smaller node count
    // in word 0.
    if (fc < fw ||
        (std::fabs(static_cast<double>(fc) - fw) <= 1e-10 &&
         population[slotOffset(c)] < population[slotOffset(winner)]))
      winner = c;
  }
  return winner;
}

void OutputEvolver::crossover(const std::uint32_t* recipient, const std::uint32_t* donor,
                              std::uint32_t* child, Generator& g) const {
  const std::uint32_t r = recipient[0];
  const std::uint32_t d = donor[0];
  const auto fits = [&](std::int64_t size) { return size >= minSize_ && size <= maxSize_; };
  // Each draw cuts both programs and keeps the first child whose size lies within
  // minSize_..maxSize_; r 7 with a 3-node subtree replaced by a 5-node donor subtree gives 9.
  for (int draw = 0; draw < kMaxCrossoverDraws; ++draw) {
    const std::uint32_t p = drawPosition(g, r);
    const std::uint32_t q = drawPosition(g, d);
    const std::uint32_t lr = subtreeLength(recipient, p);
    const std::uint32_t ld = subtreeLength(donor, q);
    const std::int64_t size = std::int64_t{r} - lr + ld;
    if (!fits(size)) continue;
    // The child is built from the recipient before p, the donor's subtree, then the recipient
    // after its own subtree; the copies write into child while reading the parents, so the buffers
    // must be distinct.
    std::uint32_t* out = std::copy(recipient + 1, recipient + p, child + 1);
    out = std::copy(donor + q, donor + q + ld, out);
    std::copy(recipient + p + lr, recipient + r + 1, out);
    child[0] = static_cast<std::uint32_t>(size);
    return;
  }
  // Replacing the whole recipient by the whole donor is always among the draws.
  const std::uint32_t* whole = fits(d) ? donor : recipient;
  // The copied length is capped at maxSize_ so that the child fits its slot.
  std::copy(whole, whole + std::min<std::uint32_t>(whole[0], static_cast<std::uint32_t>(maxSize_)) + 1, child);
  child[0] = std::min<std::uint32_t>(whole[0], static_cast<std::uint32_t>(maxSize_));
}

void OutputEvolver::pointMutation(std::uint32_t* program, Generator& g) const {
  // A chosen operation is replaced by one of the same arity, so the shape of the tree stays valid.
  Node& node = program[drawPosition(g, program[0])];
  const auto k = static_cast<std::int32_t>(nodeArity(node));
  if (k >= 1) {
    node = randomNode(k, k, g);
  } else if (bernoulli(g, 0.5)) {
    stepTerminal(node, g);
  } else {
    node = randomNode(0, 0, g);
  }
}

void OutputEvolver::subtreeMutation(std::uint32_t* program, Generator& g) const {
  const auto size = static_cast<std::int32_t>(program[0]);
  const std::uint32_t p = drawPosition(g, program[0]);
  const auto length = static_cast<std::int32_t>(subtreeLength(program, p));
  // lo and hi bound the new subtree so the program stays within the size limits; size 8, min 3,
  // max 10 and an old subtree of 3 give 1..5, and the draw takes 1..4, for new sizes 6..9.
  const std::int32_t lo = std::max(1, minSize_ + length - size);
  const std::int32_t hi = length + maxSize_ - size;
  if (hi < lo) return;  // only a program larger than maxSize gets here; leave it alone
  const std::int32_t t = hi == lo ? lo : drawBelow(g, lo, hi);
  const std::int32_t newSize = size - length + t;
  // Move the nodes after the old subtree so that the new one fits.
  std::memmove(program + p + t, program + p + length,
               static_cast<std::size_t>(size + 1 - static_cast<std::int32_t>(p) - length) * sizeof(std::uint32_t));
  // Word 0 is set before growProgram, which writes only the t nodes starting at p.
  program[0] = static_cast<std::uint32_t>(newSize);
  growProgram(program + p, t, g);
}

void OutputEvolver::stepTerminal(Node& node, Generator& g) const {
  const bool up = bernoulli(g, 0.5);
  // upper holds the node's bits outside kMaxIntValue and v its value, so only the value changes.
  const std::uint32_t upper = node & ~kMaxIntValue;
  const std::uint32_t v = nodeValue(node);
  switch (nodeIndex(node)) {
    case 0: {
      std::uint32_t next;
      // Float constants step by one in the drawn direction and turn back at an end; going down
      // from 0 or 1 gives 1 or 2.
      if (up) next = v < kMaxIntValue ? v + 1 : v - 1;
      else next = v >= 2 ? v - 1 : v + 1;
      node = upper | next;
      return;
    }
    case 1: {
      const auto iv = static_cast<std::int32_t>(v);
      std::int32_t next = iv;
      if (up) {
        // Integers stay in integerLow..integerHigh and turn back at a bound, so 10 stepping up
        // becomes 9.
        if (iv < integerHigh) next = iv + 1;
        else if (iv > integerLow) next = iv - 1;
      } else {
        if (iv > integerLow) next = iv - 1;
        else if (iv < integerHigh) next = iv + 1;
      }
      node = upper | static_cast<std::uint32_t>(next);
      return;
    }
    case kVariableIndex: {
      // Variables step through the admitted inputs in dense order, so a step never reaches a
      // filtered-out input; with one admitted input the node stays as it is.
      const std::int32_t e = denseVariable(v);
      if (e < 0) {  // not an input of this table: draw a fresh terminal
        node = randomNode(0, 0, g);
        return;
      }
      const auto m = static_cast<std::int32_t>(denseToPosition_.size());
      std::int32_t next = e;
      if (up) {
        if (e < m - 1) next = e + 1;
        else if (e > 0) next = e - 1;
      } else {
        if (e > 0) next = e - 1;
        else if (m > 1) next = e + 1;
      }
      node = upper | denseToPosition_[static_cast<std::size_t>(next)];
      return;
    }
    default:
      // Any other terminal is replaced by a fresh terminal.
      node = randomNode(0, 0, g);
  }
}

void OutputEvolver::breed(const std::uint32_t* current, std::uint32_t* next,
                          std::uint32_t currentCount, std::uint32_t nextCount,
                          const float* fitness, const std::uint32_t* matingPool, Generator& g) {
  std::uint32_t start = 0;
  // With keepBestProgram the saved best fills child 0 and breeding starts at 1; without it the
  // buffer is cleared each generation.
  if (settings_.keepBestProgram) {
    // An empty buffer (no saveBest since the last rebuild) carries nothing over.
    if (best_[0] > 0 && nextCount > 0) {
      copyBest(next + slotOffset(0));
      start = 1;
    }
  } else {
    resetBest();
  }
  if (currentCount == 0) return;  // no parents to draw from
  const double crossoverChance = settings_.crossover / 100.0;
  const double mutationChance = settings_.mutation / 100.0;
  // Mutations are point mutations about two times in three and subtree mutations otherwise.
  const double pointChance = static_cast<double>(2.0f / 3.0f);
  for (std::uint32_t i = start; i < nextCount; ++i) {
    std::uint32_t* child = next + slotOffset(i);
    if (bernoulli(g, crossoverChance)) {
      const std::uint32_t p = tournament(current, currentCount, fitness, matingPool, g);
      const std::uint32_t q = tournament(current, currentCount, fitness, matingPool, g);
      // Program q is the recipient and program p the donor.
      crossover(current + slotOffset(q), current + slotOffset(p), child, g);
    } else {
      const std::uint32_t* parent =
          current + slotOffset(tournament(current, currentCount, fitness, matingPool, g));
      // Without crossover the child is a copy of one tournament winner, including its size word.
      std::copy(parent, parent + parent[0] + 1, child);
    }
    // Mutation follows either path, so a crossed-over child can also mutate.
    if (bernoulli(g, mutationChance)) {
      if (bernoulli(g, pointChance)) pointMutation(child, g);
      else subtreeMutation(child, g);
    }
  }
}

// ---- Best program -----------------------------------------------------------------------------

void OutputEvolver::resetBest() {
  // Zero fill makes word 0 zero, which breed reads as an empty buffer.
  best_.assign(slotStride(), 0);
  bestFitness_ = settings_.worstFitnessValue;
}

void OutputEvolver::saveBest(const std::uint32_t* program, float fitness) {
  // Truncated to maxSize_ nodes so that it fits the slot-sized buffer.
  const std::uint32_t n = std::min<std::uint32_t>(program[0], static_cast<std::uint32_t>(maxSize_));
  std::copy(program + 1, program + n + 1, best_.begin() + 1);
  best_[0] = n;
  bestFitness_ = fitness;
}

void OutputEvolver::copyBest(std::uint32_t* destination) const {
  // Copies the size word and the nodes it counts, not the whole slot.
  std::copy(best_.begin(), best_.begin() + best_[0] + 1, destination);
}

// ---- Text forms -------------------------------------------------------------------------------

std::string OutputEvolver::renderInfix(const std::uint32_t* program) const {
  return ::tessavar::renderInfix(program, table_.records(), inputNames_, settings_.errorPrecision);
}

std::string OutputEvolver::renderProgram(const std::uint32_t* program,
                                         OutputLanguage language) const {
  return ::tessavar::renderProgram(program, language, table_.records(), inputNames_,
                                   settings_.errorPrecision, settings_.useComplex);
}

std::string OutputEvolver::interpreterCore() const {
  return ::tessavar::interpreterCore(flatNodes_, noUnary_, table_.records());
}

}  // namespace tessavar
