#pragma once
// OutputEvolver: the evolution engine of one output (one program slot of every individual).
// It owns the output's function table, the node table programs are drawn from, the genetic
// operators and the best-program buffer.
//
// Layout it works on: a program slot is slotStride() = maxProgramSize + 1 words (word 0 the node
// count n, words 1..n the nodes in prefix order); slot c of individual i starts at word
// (i * outputs + c) * slotStride. Each evolver touches only its own slot c.
//
// Thread rules: no locks. The run's engine thread builds, draws and breeds; nothing else
// touches an evolver while a run is active. Drawing operations take the generator explicitly;
// by default the process-wide one (only the engine thread draws from it during a run).
//
// Sections: construction; tables; random programs; breeding; best program; text forms.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "functions/function_table.h"
#include "functions/packed_node.h"
#include "project/output_language.h"
#include "project/random_source.h"

namespace tessavar {

// Output number -> the input names that output may use (the run's tile sets).
using FeatureSets = std::map<std::int32_t, std::vector<std::string>>;

struct EvolverSettings {
  bool useComplex = false;
  std::int32_t outputs = 1;  // hidden outputs + targets
  std::int32_t slot = 0;     // this evolver's output number c
  std::int32_t minProgramSize = 3;
  std::int32_t maxProgramSize = 10;
  std::uint32_t zerothFunctions = 0;
  std::uint32_t unaryFunctions = 0;
  std::uint32_t binaryFunctions = 7;
  std::int32_t crossover = 95;  // percent
  std::int32_t mutation = 5;    // percent
  std::int32_t tournamentSize = 8;
  bool keepBestProgram = false;
  float worstFitnessValue = 1e10f;
  std::vector<float> dummyValues;
  std::int32_t errorPrecision = 6;
  std::int32_t nanValue = 0;
};

class OutputEvolver {
 public:
  static constexpr std::int32_t integerLow = 0;
  static constexpr std::int32_t integerHigh = 10;

  // ---- Construction ----
  // Throws quorvexexception with the first failing check, in this order: "Max Tree Size is less
  // than Min Tree Size", "Please add some functions", "CrossOver Probability should be between 0
  // and 100", "Mutation Probability should be between 0 and 100", "Tournament Size must be
  // greater than 0". The function table stays empty until buildFunctionTable.
  explicit OutputEvolver(const EvolverSettings& settings);

  // ---- Tables ----
  // Rebuilds the function table and then the node table. The feature filter is cleared when
  // tableKey < 0 or featureSets is empty, else it is featureSets.at(tableKey) (std::out_of_range
  // "invalid map<K, T> key" when missing). Resets the best-program buffer. Throws
  // quorvexexception "Please add some functions" when programs longer than one node are
  // allowed but the table has no operation to build them from.
  void buildFunctionTable(std::int32_t tableKey, const FeatureSets& featureSets,
                          const std::vector<std::string>& inputNames,
                          const std::vector<float>& cutValues);
  // Buckets by arity (admitted variables first in bucket 0), the flat node list, the range of
  // every arity, noUnary and the variable maps. Called by buildFunctionTable.
  void buildNodeTable(const std::vector<std::string>& inputNames);

  const FunctionTable& functionTable() const { return table_; }
  const std::vector<Operation>& records() const { return table_.records(); }
  const std::vector<Node>& flatNodes() const { return flatNodes_; }
  bool noUnary() const { return noUnary_; }
  std::int32_t maxArity() const { return table_.maxArity(); }
  const std::vector<std::string>& inputNames() const { return inputNames_; }
  const std::vector<float>& cutValues() const { return cutValues_; }
  const std::set<std::string>& featureFilter() const { return featureFilter_; }
  // List positions of the admitted inputs, in admission order (dense number -> position).
  const std::vector<std::uint32_t>& admittedInputs() const { return denseToPosition_; }
  // Dense variable number of a list position, or -1 when that input is not admitted.
  std::int32_t denseVariable(std::uint32_t position) const;
  // Flat-list range [first, last] of arity k (0 <= k <= maxArity()).
  std::pair<std::uint32_t, std::uint32_t> arityRange(std::int32_t k) const;

  const EvolverSettings& settings() const { return settings_; }
  std::int32_t outputs() const { return settings_.outputs; }
  std::int32_t slot() const { return settings_.slot; }
  std::int32_t minSize() const { return minSize_; }
  std::int32_t maxSize() const { return maxSize_; }
  std::size_t slotStride() const { return static_cast<std::size_t>(maxSize_) + 1; }
  // Word offset of this evolver's slot in individual i.
  std::size_t slotOffset(std::size_t individual) const {
    return (individual * static_cast<std::size_t>(settings_.outputs) +
            static_cast<std::size_t>(settings_.slot)) * slotStride();
  }

  // ---- Random programs ----
  // A random node with arity in [lo, hi], constants materialised; the pass-through node when no
  // operation can serve the request because the table has no unary operations.
  Node randomNode(std::int32_t lo, std::int32_t hi, Generator& g = processGenerator()) const;
  // Writes exactly n nodes of a random well-formed program to nodes[0..n-1].
  void growProgram(Node* nodes, std::int32_t n, Generator& g = processGenerator()) const;
  // Fills this evolver's slot of individuals 0..count-1.
  void initPopulation(std::uint32_t* population, std::uint32_t count,
                      Generator& g = processGenerator()) const;
  // Nodes in the subtree starting at 1-based `position` of a count-prefixed program; never runs
  // past the program's last node.
  static std::uint32_t subtreeLength(const std::uint32_t* program, std::uint32_t position);

  // ---- Breeding ----
  // Writes this evolver's slot of next individuals 0..nextCount-1 from the current population.
  void breed(const std::uint32_t* current, std::uint32_t* next, std::uint32_t currentCount,
             std::uint32_t nextCount, const float* fitness, const std::uint32_t* matingPool,
             Generator& g = processGenerator());
  std::uint32_t tournament(const std::uint32_t* population, std::uint32_t count,
                           const float* fitness, const std::uint32_t* matingPool,
                           Generator& g = processGenerator()) const;
  // All three are count-prefixed program slots; child may not alias the parents.
  void crossover(const std::uint32_t* recipient, const std::uint32_t* donor, std::uint32_t* child,
                 Generator& g = processGenerator()) const;
  void pointMutation(std::uint32_t* program, Generator& g = processGenerator()) const;
  void subtreeMutation(std::uint32_t* program, Generator& g = processGenerator()) const;
  void stepTerminal(Node& node, Generator& g = processGenerator()) const;

  // ---- Best program ----
  void saveBest(const std::uint32_t* program, float fitness);
  void copyBest(std::uint32_t* destination) const;
  const std::vector<std::uint32_t>& bestProgram() const { return best_; }
  float bestFitness() const { return bestFitness_; }
  void resetBest();

  // ---- Text forms (of programs drawn under the current table) ----
  std::string renderInfix(const std::uint32_t* program) const;
  std::string renderProgram(const std::uint32_t* program, OutputLanguage language) const;
  // The device interpreter core of the current tables.
  std::string interpreterCore() const;

 private:
  Node materialise(Node node, Generator& g) const;
  Node pickFlat(std::uint32_t first, std::uint32_t last, Generator& g) const;

  EvolverSettings settings_;
  std::int32_t minSize_ = 1;
  std::int32_t maxSize_ = 1;

  FunctionTable table_;
  std::vector<std::string> inputNames_;
  std::vector<float> cutValues_;
  std::set<std::string> featureFilter_;

  std::vector<Node> flatNodes_;
  std::vector<std::uint32_t> first_, last_;  // per arity 0..maxArity
  bool noUnary_ = false;
  std::vector<std::int32_t> positionToDense_;  // -1 when not admitted
  std::vector<std::uint32_t> denseToPosition_;

  std::vector<std::uint32_t> best_;  // one program slot; size word 0 when empty
  float bestFitness_ = 0.0f;
};

}  // namespace tessavar
