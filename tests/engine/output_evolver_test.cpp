/*
 * Exercises the program evolver: construction validates the settings, buildFunctionTable builds
 * the node table and the admitted inputs for one feature-set key, and growth, initialisation,
 * crossover, mutation, tournament and breeding must all leave programs well formed. A population
 * is a flat array of uint32 words. Each output has a slot of slotStride words, a size word
 * followed by that many nodes in prefix order, and slotOffset(i) finds individual i's slot for the
 * configured output. Every test builds the table before growing or breeding, and wellFormed is the
 * shared check on each program produced.
 */
#include "engine/output_evolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

EvolverSettings defaults() { return EvolverSettings{}; }

// A program slot is well formed: 1 <= n <= maxSize, the arity sum closes exactly at node n, every
// node is a table entry with the table's arity, an admitted variable, or the pass-through node
// (only where the table has no unary operation), and constants carry valid payloads.
::testing::AssertionResult wellFormed(const OutputEvolver& e, const std::uint32_t* program,
                                      std::int32_t minSize, std::int32_t maxSize) {
  // Word 0 is the node count n; the nodes are words 1 to n.
  const std::uint32_t n = program[0];
  if (n < 1 || n > static_cast<std::uint32_t>(maxSize) || n < static_cast<std::uint32_t>(minSize))
    return ::testing::AssertionFailure() << "size " << n;
  std::int64_t sum = 0;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const Node node = program[i];
    const std::uint32_t index = nodeIndex(node);
    const std::uint32_t arity = nodeArity(node);
    if (index == kVariableIndex) {
      // A variable counts only if denseVariable maps its input to an admitted position rather than
      // -1.
      if (arity != 0 || e.denseVariable(nodeValue(node)) < 0)
        return ::testing::AssertionFailure() << "bad variable at " << i;
    } else if (index == kPassThroughIndex) {
      if (node != kPassThroughNode || !e.noUnary())
        return ::testing::AssertionFailure() << "unexpected pass-through at " << i;
    } else {
      if (index >= e.records().size() ||
          static_cast<std::int32_t>(arity) != e.records()[index].arity)
        return ::testing::AssertionFailure() << "bad operation at " << i;
      // Table entry 1 may carry a value of at most 10; entries above 1 carry none. The payloads of
      // entry 0 are checked by the callers.
      if (index == 1 && nodeValue(node) > 10) return ::testing::AssertionFailure() << "class value";
      if (index > 1 && nodeValue(node) != 0) return ::testing::AssertionFailure() << "payload";
    }
    // Running sum of arity - 1: a prefix tree closes when the sum first reaches -1. E.g. for
    // add(x, y) the sums are +1, 0, -1, reaching -1 exactly at the last node.
    sum += static_cast<std::int64_t>(arity) - 1;
    // Reaching -1 before node n would leave trailing nodes outside the tree.
    if (sum < 0 && i != n) return ::testing::AssertionFailure() << "closes early at " << i;
  }
  if (sum != -1) return ::testing::AssertionFailure() << "arity sum " << sum;
  return ::testing::AssertionSuccess();
}

TEST(OutputEvolverConstruction, ValidatesInOrder) {
  struct Case {
    std::int32_t minSize, maxSize;
    std::uint32_t zeroth, unary, binary;
    std::int32_t crossover, mutation, tournament;
    const char* message;  // nullptr: constructs
  };
  // Fields are min size, max size, the zeroth, unary and binary masks, crossover, mutation and
  // tournament. The second case breaks every rule but reports only the size, and each later case
  // fixes one more rule, so the messages show the order of the checks: sizes, functions,
  // crossover, mutation, tournament.
  const std::vector<Case> cases = {
      {3, 10, 0, 0, 7, 95, 5, 8, nullptr},
      {11, 10, 0, 0, 0, 200, 200, 0, "Max Tree Size is less than Min Tree Size"},
      {-1, 10, 0, 0, 7, 95, 5, 8, "Max Tree Size is less than Min Tree Size"},  // unsigned compare
      {0, 0, 0, 0, 7, 95, 5, 8, "Max Tree Size is less than Min Tree Size"},    // no room for a node
      {3, 10, 0, 0, 0, 200, 200, 0, "Please add some functions"},
      {3, 10, 1, 0, 0, 101, 200, 0, "CrossOver Probability should be between 0 and 100"},
      {3, 10, 0, 1, 0, -1, 5, 8, "CrossOver Probability should be between 0 and 100"},
      {3, 10, 0, 0, 1, 100, 101, 0, "Mutation Probability should be between 0 and 100"},
      {3, 10, 0, 0, 1, 0, 100, 0, "Tournament Size must be greater than 0"},
      {5, 5, 0, 0, 1, 0, 0, 1, nullptr},
      {0, 1, 0, 0, 1, 0, 0, 1, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EvolverSettings s = defaults();
    s.minProgramSize = c.minSize;
    s.maxProgramSize = c.maxSize;
    s.zerothFunctions = c.zeroth;
    s.unaryFunctions = c.unary;
    s.binaryFunctions = c.binary;
    s.crossover = c.crossover;
    s.mutation = c.mutation;
    s.tournamentSize = c.tournament;
    if (c.message == nullptr) {
      EXPECT_NO_THROW(OutputEvolver{s}) << "case " << i;
      continue;
    }
    try {
      OutputEvolver e(s);
      ADD_FAILURE() << "case " << i << " constructed";
    } catch (const quorvexexception& ex) {
      EXPECT_STREQ(ex.what(), c.message) << "case " << i;
    }
  }
}

TEST(OutputEvolverTables, FeatureFilterSelectsAdmittedInputs) {
  OutputEvolver e(defaults());
  const std::vector<std::string> inputs = {"a", "b", "c", "d"};
  const FeatureSets sets = {{0, {"d", "b"}}, {2, {"zz"}}};

  // Key 0 admits d and b. The admitted inputs come back as list positions in ascending order, {1,
  // 3}, whatever the order of the set.
  e.buildFunctionTable(0, sets, inputs, {});
  EXPECT_EQ(e.admittedInputs(), (std::vector<std::uint32_t>{1, 3}));
  // denseVariable maps an input position to its index among the admitted inputs, or -1 when it is
  // not admitted.
  EXPECT_EQ(e.denseVariable(1), 0);
  EXPECT_EQ(e.denseVariable(3), 1);
  EXPECT_EQ(e.denseVariable(0), -1);
  // Variables keep their list position; constants and operations follow in table order.
  EXPECT_EQ(e.flatNodes(), (std::vector<Node>{variableNode(1), variableNode(3), makeNode(0, 0),
                                              makeNode(0, 1), makeNode(2, 2), makeNode(2, 3),
                                              makeNode(2, 4)}));
  // arityRange gives the first and last flatNodes positions of an arity, both inclusive. Arity 0
  // spans 0 to 3, the two variables and two constants; arity 2 spans 4 to 6.
  EXPECT_EQ(e.arityRange(0), std::make_pair(0u, 3u));
  EXPECT_EQ(e.arityRange(1), std::make_pair(0u, 3u));  // empty bucket takes the range below
  EXPECT_EQ(e.arityRange(2), std::make_pair(4u, 6u));
  EXPECT_TRUE(e.noUnary());

  // A filter that admits nothing leaves the constants alone in bucket 0.
  e.buildFunctionTable(2, sets, inputs, {});
  EXPECT_TRUE(e.admittedInputs().empty());
  EXPECT_EQ(e.arityRange(0), std::make_pair(0u, 1u));

  // With no sets, any key, here -1 or 5, admits every input.
  for (std::int32_t key : {-1, 5}) {
    const FeatureSets none;
    e.buildFunctionTable(key, none, inputs, {});  // no sets: no filter
    EXPECT_EQ(e.admittedInputs().size(), 4u);
  }
  // The negative key -3 admits every input even though sets exist.
  e.buildFunctionTable(-3, sets, inputs, {});
  EXPECT_EQ(e.admittedInputs().size(), 4u);

  // A non-negative key that the non-empty sets lack fails in the map lookup with
  // std::out_of_range; the message checked is the standard library's own.
  try {
    e.buildFunctionTable(1, sets, inputs, {});
    ADD_FAILURE() << "missing key accepted";
  } catch (const std::out_of_range& ex) {
    EXPECT_STREQ(ex.what(), "invalid map<K, T> key");
  }
}

TEST(OutputEvolverTables, ConstantOnlyTablesAreRefusedWhenProgramsNeedOperations) {
  EvolverSettings s = defaults();
  s.zerothFunctions = 1u << 15;
  s.binaryFunctions = 0;
  s.unaryFunctions = 1u << 31;  // no entry behind this bit
  OutputEvolver e(s);
  // A table of constants only is refused when the program sizes call for operations.
  try {
    e.buildFunctionTable(-1, {}, {"x"}, {});
    ADD_FAILURE() << "table without operations accepted";
  } catch (const quorvexexception& ex) {
    EXPECT_STREQ(ex.what(), "Please add some functions");
  }
  // One-node programs need no operation.
  s.minProgramSize = 1;
  s.maxProgramSize = 2;
  OutputEvolver single(s);
  single.buildFunctionTable(-1, {}, {"x"}, {});
  std::vector<std::uint32_t> population(20 * single.slotStride());
  Generator g(3);
  single.initPopulation(population.data(), 20, g);
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(population[i * single.slotStride()], 1u);
}

TEST(OutputEvolverGrowth, PassThroughFillsLoneSlotsWithoutUnaryOperations) {
  struct Case {
    bool ternary;  // adds the conditional pair
    std::int32_t n;
    std::vector<std::uint32_t> arities;  // expected arity of each node, pass-through marked 9
  };
  // Expected arity of each node for the default table, which has binary but no unary operations; 9
  // marks a pass-through. Two nodes cannot form a binary tree, so a pass-through wraps the
  // variable. With ternary nodes, four nodes fit, and three become two pass-throughs over a
  // variable.
  const std::vector<Case> cases = {
      {false, 1, {0}},
      {false, 2, {9, 0}},
      {false, 3, {2, 0, 0}},
      {true, 3, {9, 9, 0}},
      {true, 4, {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EvolverSettings s = defaults();
    s.nanValue = c.ternary ? 99 : 0;
    OutputEvolver e(s);
    e.buildFunctionTable(-1, {}, {"x", "y"}, {});
    ASSERT_TRUE(e.noUnary());
    Generator g(11);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<Node> nodes(static_cast<std::size_t>(c.n));
      e.growProgram(nodes.data(), c.n, g);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::uint32_t a = nodes[i] == kPassThroughNode ? 9 : nodeArity(nodes[i]);
        ASSERT_EQ(a, c.arities[i]) << "n=" << c.n << " node " << i;
      }
    }
  }
  // With binary and ternary operations, binary ones appear only where several slots are open.
  EvolverSettings s = defaults();
  s.nanValue = 7;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"x"}, {});
  EXPECT_EQ(e.randomNode(1, 1), kPassThroughNode);
  Generator g(5);
  for (int trial = 0; trial < 500; ++trial) EXPECT_EQ(nodeArity(e.randomNode(1, 5, g)), 3u);
}

TEST(OutputEvolverGrowth, ConstantsAndSizesOfTheInitialPopulation) {
  EvolverSettings s = defaults();
  s.unaryFunctions = 0x3FFFFFFu;
  s.minProgramSize = 4;
  s.maxProgramSize = 9;
  // Three outputs with slot 1 evolved: initPopulation must write only slot 1 of each individual.
  s.outputs = 3;
  s.slot = 1;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"x", "y", "z"}, {});
  const std::uint32_t count = 4000;
  // Every word starts as a marker so that any untouched word can be detected.
  std::vector<std::uint32_t> population(count * 3 * e.slotStride(), 0xDEADBEEFu);
  Generator g(2024);
  e.initPopulation(population.data(), count, g);
  std::set<std::uint32_t> sizes;
  bool sawClassTen = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Other slots untouched.
    EXPECT_EQ(population[(i * 3) * e.slotStride()], 0xDEADBEEFu);
    const std::uint32_t* program = population.data() + e.slotOffset(i);
    // Sizes run from min 4 up to max - 1 = 8, and never reach 9.
    ASSERT_TRUE(wellFormed(e, program, 4, 8));
    sizes.insert(program[0]);
    for (std::uint32_t k = 1; k <= program[0]; ++k) {
      // Constants of entry 0 draw values below kMaxIntValue; among 4000 programs, some constant of
      // entry 1 reaches the value 10.
      if (nodeIndex(program[k]) == 0) EXPECT_LT(nodeValue(program[k]), kMaxIntValue);
      if (nodeIndex(program[k]) == 1 && nodeValue(program[k]) == 10) sawClassTen = true;
    }
  }
  EXPECT_EQ(sizes, (std::set<std::uint32_t>{4, 5, 6, 7, 8}));
  EXPECT_TRUE(sawClassTen);

  // With min and max equal, each program has exactly that size.
  s.minProgramSize = s.maxProgramSize = 7;
  OutputEvolver fixed(s);
  fixed.buildFunctionTable(-1, {}, {"x"}, {});
  fixed.initPopulation(population.data(), 100, g);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(population[fixed.slotOffset(i)], 7u);
}

TEST(OutputEvolverOperators, SubtreeLength) {
  // add(neg(x), mul(y, z)) in prefix order.
  const std::uint32_t program[] = {6, makeNode(2, 2), makeNode(1, 3), variableNode(0),
                                   makeNode(2, 4), variableNode(1), variableNode(2)};
  // Pairs of (position, subtree length), with positions counted from 1 after the size word. The
  // root spans all 6 nodes, the unary node 2, and the second binary node 3.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {1, 6}, {2, 2}, {3, 1}, {4, 3}, {5, 1}, {6, 1}};
  for (const auto& [position, length] : cases)
    EXPECT_EQ(OutputEvolver::subtreeLength(program, position), length) << position;
  // A cut-off program never reads past its size word.
  const std::uint32_t truncated[] = {2, makeNode(2, 2), variableNode(0), variableNode(1)};
  // The root needs two children but the size word says 2, so the length stops at the program's
  // end.
  EXPECT_EQ(OutputEvolver::subtreeLength(truncated, 1), 2u);
}

TEST(OutputEvolverOperators, StepTerminal) {
  EvolverSettings s = defaults();
  OutputEvolver e(s);
  const FeatureSets sets = {{0, {"b", "d", "e"}}};
  e.buildFunctionTable(0, sets, {"a", "b", "c", "d", "e"}, {});
  struct Case {
    Node start;
    std::set<Node> allowed;  // outcomes over both coin sides
  };
  // Integer constants step by one, and at the ends 0 and kMaxIntValue they can only move inward.
  // Constants of entry 1 stay within 0 to 10 in the same way.
  const std::vector<Case> cases = {
      {makeNode(0, 0, kMaxIntValue), {makeNode(0, 0, kMaxIntValue - 1)}},
      {makeNode(0, 0, 0), {makeNode(0, 0, 1)}},
      {makeNode(0, 0, 1), {makeNode(0, 0, 2)}},
      {makeNode(0, 0, 500), {makeNode(0, 0, 499), makeNode(0, 0, 501)}},
      {makeNode(0, 1, 10), {makeNode(0, 1, 9)}},
      {makeNode(0, 1, 0), {makeNode(0, 1, 1)}},
      {makeNode(0, 1, 4), {makeNode(0, 1, 3), makeNode(0, 1, 5)}},
      // Variables step between admitted inputs only: positions 1, 3, 4.
      {variableNode(1), {variableNode(3)}},
      {variableNode(3), {variableNode(1), variableNode(4)}},
      {variableNode(4), {variableNode(3)}},
  };
  Generator g(77);
  for (const Case& c : cases) {
    std::set<Node> seen;
    for (int trial = 0; trial < 200; ++trial) {
      Node node = c.start;
      e.stepTerminal(node, g);
      seen.insert(node);
    }
    EXPECT_EQ(seen, c.allowed) << std::hex << c.start;
  }
  // A single admitted input stays where it is.
  OutputEvolver one(s);
  one.buildFunctionTable(-1, {}, {"only"}, {});
  Node v = variableNode(0);
  one.stepTerminal(v, g);
  EXPECT_EQ(v, variableNode(0));
}

TEST(OutputEvolverOperators, CrossoverRespectsBoundsAndStructure) {
  EvolverSettings s = defaults();
  s.unaryFunctions = 0xFFu;
  s.minProgramSize = s.maxProgramSize = 9;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"x", "y"}, {});
  Generator g(99);
  std::vector<std::uint32_t> a(e.slotStride()), b(e.slotStride()), child(e.slotStride());
  for (int trial = 0; trial < 3000; ++trial) {
    a[0] = b[0] = 9;
    e.growProgram(a.data() + 1, 9, g);
    e.growProgram(b.data() + 1, 9, g);
    // Min and max are both 9, so crossing two programs of size 9 must give a child of size 9.
    e.crossover(a.data(), b.data(), child.data(), g);
    ASSERT_TRUE(wellFormed(e, child.data(), 9, 9));
  }
  // Crossover of one-node programs exchanges the single node.
  EvolverSettings small = defaults();
  small.minProgramSize = 1;
  OutputEvolver tiny(small);
  tiny.buildFunctionTable(-1, {}, {"x", "y"}, {});
  const std::uint32_t r[] = {1, variableNode(0)}, d[] = {1, variableNode(1)};
  std::uint32_t out[11] = {};
  tiny.crossover(r, d, out, g);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], variableNode(1));
}

// Many random settings: every program drawn, crossed or mutated over several generations stays
// well formed and within the size bounds.
TEST(OutputEvolverOperators, RandomBreedingKeepsProgramsWellFormed) {
  // A separate generator draws the settings, so each round's settings repeat from run to run.
  Generator settingsDraw(424242);
  const auto draw = [&](std::uint32_t n) { return static_cast<std::uint32_t>(settingsDraw() % n); };
  for (int round = 0; round < 60; ++round) {
    EvolverSettings s = defaults();
    s.useComplex = draw(3) == 0;
    s.outputs = static_cast<std::int32_t>(1 + draw(3));
    s.slot = static_cast<std::int32_t>(draw(static_cast<std::uint32_t>(s.outputs)));
    s.minProgramSize = static_cast<std::int32_t>(1 + draw(8));
    // One round in three has max equal to min; the others set max up to 44 above min.
    s.maxProgramSize = s.minProgramSize + static_cast<std::int32_t>(draw(3) == 0 ? 0 : draw(45));
    // The zeroth mask keeps its low 29 bits, or is cleared on half of the draws.
    s.zerothFunctions = static_cast<std::uint32_t>(settingsDraw()) & 0x1FFFFFFFu & (draw(2) ? ~0u : 0u);
    s.unaryFunctions = draw(3) == 0 ? 0u : static_cast<std::uint32_t>(settingsDraw());
    s.binaryFunctions = draw(4) == 0 ? 0u : static_cast<std::uint32_t>(settingsDraw()) | 1u;
    // If both masks came out 0, one binary bit is set so that construction finds functions.
    if (s.unaryFunctions == 0 && s.binaryFunctions == 0) s.binaryFunctions = 1u << draw(16);
    s.crossover = static_cast<std::int32_t>(draw(101));
    s.mutation = static_cast<std::int32_t>(draw(101));
    s.tournamentSize = static_cast<std::int32_t>(1 + draw(8));
    s.keepBestProgram = draw(2) == 0;
    s.nanValue = draw(3) == 0 ? -999 : 0;
    s.dummyValues.assign(draw(4), 0.25f);
    OutputEvolver e(s);
    std::vector<std::string> inputs;
    for (std::uint32_t k = 0, n = draw(6); k < n; ++k) inputs.push_back("x" + std::to_string(k));
    FeatureSets sets;
    // Now and then a feature set under key 0 admits only the first input; otherwise key -1 applies
    // no filter.
    if (!inputs.empty() && draw(3) == 0) sets[0] = {inputs.front()};
    std::vector<float> cuts;
    if (draw(2) == 0) cuts = {0.5f, 1.5f};
    e.buildFunctionTable(sets.empty() ? -1 : 0, sets, inputs, cuts);

    const std::uint32_t count = 40 + draw(100);
    const std::size_t words = count * static_cast<std::size_t>(s.outputs) * e.slotStride();
    std::vector<std::uint32_t> current(words), next(words);
    std::vector<float> fitness(count);
    std::vector<std::uint32_t> pool(count);
    Generator g(static_cast<std::uint32_t>(round));
    e.initPopulation(current.data(), count, g);
    // Initial sizes stay below maxProgramSize unless min equals max, so the bound is max - 1, or
    // min when that is larger.
    const std::int32_t top = std::max(s.maxProgramSize - 1, s.minProgramSize);
    for (std::uint32_t i = 0; i < count; ++i)
      ASSERT_TRUE(wellFormed(e, current.data() + e.slotOffset(i), s.minProgramSize, top)) << round;
    for (int generation = 0; generation < 8; ++generation) {
      for (std::uint32_t i = 0; i < count; ++i) {
        // Random fitness values and pool entries drive selection; only the shape of the children
        // is checked.
        fitness[i] = static_cast<float>(g() % 1000) / 10.0f;
        pool[i] = static_cast<std::uint32_t>(g() % count);
      }
      // One pool member is saved as best. With keepBestProgram on, breed must put the saved
      // program into child slot 0.
      e.saveBest(current.data() + e.slotOffset(pool[0]), fitness[pool[0]]);
      e.breed(current.data(), next.data(), count, count, fitness.data(), pool.data(), g);
      for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(wellFormed(e, next.data() + e.slotOffset(i), s.minProgramSize, s.maxProgramSize))
            << "round " << round << " generation " << generation << " child " << i;
      if (s.keepBestProgram) {
        const auto& best = e.bestProgram();
        EXPECT_TRUE(std::equal(best.begin(), best.begin() + best[0] + 1,
                               next.begin() + static_cast<std::ptrdiff_t>(e.slotOffset(0))));
      }
      // The children become the parents of the next generation.
      std::swap(current, next);
    }
  }
}

TEST(OutputEvolverOperators, MutationsStayInBounds) {
  EvolverSettings s = defaults();
  s.unaryFunctions = 0x7FFFFFFFu;
  s.binaryFunctions = 0xFFFFFu;
  s.nanValue = 5;
  s.minProgramSize = 3;
  s.maxProgramSize = 12;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"a", "b", "c"}, {2.0f});
  Generator g(8);
  std::vector<std::uint32_t> program(e.slotStride());
  for (int trial = 0; trial < 20000; ++trial) {
    // Sizes from 3 to 12 are grown, and then one of the two mutations is applied; the result must
    // stay within 3 to 12.
    const auto n = static_cast<std::int32_t>(3 + g() % 10);
    program[0] = static_cast<std::uint32_t>(n);
    e.growProgram(program.data() + 1, n, g);
    if (trial % 2 == 0) e.pointMutation(program.data(), g);
    else e.subtreeMutation(program.data(), g);
    ASSERT_TRUE(wellFormed(e, program.data(), 3, 12)) << trial;
  }
}

TEST(OutputEvolverBreeding, CopiesOnlyAndKeepBest) {
  EvolverSettings s = defaults();
  s.crossover = 0;
  s.mutation = 0;
  s.keepBestProgram = true;
  // With crossover and mutation at 0, each child is a copy of its tournament winner, and with
  // tournament size 1 that winner is a pool entry.
  s.tournamentSize = 1;
  s.outputs = 2;
  s.slot = 1;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"x", "y"}, {});
  const std::uint32_t count = 30;
  std::vector<std::uint32_t> current(count * 2 * e.slotStride()), next(current.size());
  Generator g(1);
  e.initPopulation(current.data(), count, g);
  std::vector<float> fitness(count, 1.0f);
  // With tournament size 1 every parent is a pool entry.
  std::vector<std::uint32_t> pool(count, 7);
  // Individual 3 is saved as best with fitness 0.5. keepBest puts it in child 0, and every other
  // child copies pool entry 7.
  e.saveBest(current.data() + e.slotOffset(3), 0.5f);
  e.breed(current.data(), next.data(), count, count, fitness.data(), pool.data(), g);
  const auto same = [&](std::uint32_t child, std::uint32_t parent) {
    const std::uint32_t* c = next.data() + e.slotOffset(child);
    const std::uint32_t* p = current.data() + e.slotOffset(parent);
    return std::equal(p, p + p[0] + 1, c);
  };
  EXPECT_TRUE(same(0, 3));
  for (std::uint32_t i = 1; i < count; ++i) EXPECT_TRUE(same(i, 7)) << i;
  EXPECT_EQ(e.bestFitness(), 0.5f);

  // keepBest off: the buffer is emptied by breeding and nothing is carried over.
  s.keepBestProgram = false;
  OutputEvolver plain(s);
  plain.buildFunctionTable(-1, {}, {"x", "y"}, {});
  plain.saveBest(current.data() + plain.slotOffset(3), 0.5f);
  plain.breed(current.data(), next.data(), count, count, fitness.data(), pool.data(), g);
  // With keepBest off, breeding empties the buffer and resets its fitness to worstFitnessValue, so
  // child 0 is an ordinary copy of entry 7.
  EXPECT_EQ(plain.bestProgram()[0], 0u);
  EXPECT_EQ(plain.bestFitness(), s.worstFitnessValue);
  EXPECT_TRUE(same(0, 7));
}

TEST(OutputEvolverBreeding, TournamentPrefersLowerFitnessThenShorterPrograms) {
  EvolverSettings s = defaults();
  s.tournamentSize = 64;
  OutputEvolver e(s);
  e.buildFunctionTable(-1, {}, {"x"}, {});
  const std::uint32_t count = 4;
  std::vector<std::uint32_t> population(count * e.slotStride());
  const std::uint32_t sizes[] = {5, 4, 3, 4};
  for (std::uint32_t i = 0; i < count; ++i) {
    population[e.slotOffset(i)] = sizes[i];
    e.growProgram(population.data() + e.slotOffset(i) + 1, static_cast<std::int32_t>(sizes[i]));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1e-12 is below float precision at 1, so individuals 1 and 2 have exactly equal fitness, and
  // the shorter program decides.
  const std::vector<float> fitness = {2.0f, 1.0f, 1.0f + 1e-12f, nan};
  const std::vector<std::uint32_t> pool(count, 0);
  Generator g(4);
  std::set<std::uint32_t> winners;
  for (int t = 0; t < 200; ++t)
    winners.insert(e.tournament(population.data(), count, fitness.data(), pool.data(), g));
  // 1 and 2 tie within 1e-10; the shorter program 2 wins in either order. NaN never wins.
  EXPECT_EQ(winners, (std::set<std::uint32_t>{2}));
}

}  // namespace
}  // namespace tessavar
