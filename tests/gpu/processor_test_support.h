#pragma once
// Shared by the processor backend tests: function tables, random well-formed populations, data,
// the complete kernel source, and a processor device with the module loaded.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "functions/function_table.h"
#include "functions/packed_node.h"
#include "gpu/kernel_set.h"
#include "gpu/kernel_source.h"
#include "gpu/processor_device.h"
#include "kernel_reference.h"

namespace tessavar::testing {

// The function sets the tests draw programs from: + - * /; and sin cos exp log sqrt tanh; every
// function (with three named constants and two dummy values).
enum class Functions { Arithmetic, Transcendental, Everything };

inline FunctionTableSettings settingsFor(Functions f, bool complex = false) {
  FunctionTableSettings s;
  s.useComplex = complex;
  s.errorPrecision = 6;
  s.binaryFunctions = 0xF;
  if (f == Functions::Transcendental)
    s.unaryFunctions = (1u << 16) | (1u << 17) | (1u << 11) | (1u << 8) | (1u << 4) | (1u << 21);
  if (f == Functions::Everything) {
    s.zerothFunctions = (1u << 15) | (1u << 7) | (1u << 0);
    s.unaryFunctions = 0x7FFFFFFF;
    s.binaryFunctions = 0xFFFFF;
    s.dummyValues = {0.5f, -1.25f};
  }
  return s;
}

// The function table behind a test configuration, with the node codes the core is built from.
struct TestTable {
  FunctionTable table;
  std::vector<Node> nodes;  // one code per entry
  bool noUnary = false;
  std::vector<std::vector<Node>> byArity;  // operation codes by arity (index 0 unused)
  std::vector<Node> constants;             // zero-arity codes (payload filled in when drawn)
};

inline TestTable makeTable(const FunctionTableSettings& settings,
                           const std::vector<float>& cutValues = {}) {
  TestTable t;
  t.table.build(settings, cutValues);
  t.byArity.resize(4);
  for (std::size_t i = 0; i < t.table.size(); ++i) {
    const auto arity = static_cast<std::uint32_t>(t.table[i].arity);
    const Node code = makeNode(arity, static_cast<std::uint32_t>(i));
    t.nodes.push_back(code);
    if (arity == 0)
      t.constants.push_back(code);
    else
      t.byArity[arity].push_back(code);
  }
  t.noUnary = t.byArity[1].empty() && (!t.byArity[2].empty() || !t.byArity[3].empty());
  return t;
}

// A random well-formed program of exactly n nodes (prefix order) over `inputs` variables.
inline std::vector<Node> randomProgram(const TestTable& t, std::uint32_t inputs, int n,
                                       std::mt19937& g) {
  std::vector<Node> program;
  int open = 1;
  int remaining = n;
  auto pick = [&](const std::vector<Node>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(g)];
  };
  while (remaining > 0) {
    // Arity k keeps the program closable: open + k - 1 <= remaining - 1, and a lone open slot
    // with room left must take an operation.
    std::vector<int> arities;
    for (int k = 0; k <= 3; ++k) {
      if (open + k - 1 > remaining - 1) continue;
      if (remaining > 1 && open + k - 1 < 1) continue;
      if (k > 0 && t.byArity[static_cast<std::size_t>(k)].empty()) continue;
      arities.push_back(k);
    }
    if (arities.empty()) {
      // Only binary/ternary operations and one slot with too little room: the pass-through.
      program.push_back(kPassThroughNode);
      --remaining;
      continue;
    }
    const int k = arities[std::uniform_int_distribution<std::size_t>(0, arities.size() - 1)(g)];
    Node node;
    if (k == 0) {
      const bool variable = inputs > 0 && std::bernoulli_distribution(0.6)(g);
      if (variable) {
        node = variableNode(std::uniform_int_distribution<std::uint32_t>(0, inputs - 1)(g));
      } else {
        node = pick(t.constants);
        if (nodeIndex(node) == 0)
          node |= std::uniform_int_distribution<std::uint32_t>(0, kMaxIntValue - 1)(g);
        else if (nodeIndex(node) == 1)
          node |= std::uniform_int_distribution<std::uint32_t>(0, 10)(g);
      }
    } else {
      node = pick(t.byArity[static_cast<std::size_t>(k)]);
    }
    program.push_back(node);
    open += k - 1;
    --remaining;
  }
  return program;
}

// popSize individuals of `outputs` slots; hidden slots read `inputs` columns, target slots read
// the hidden outputs when there are any.
inline std::vector<std::uint32_t> randomPopulation(const TestTable& t, int popSize, int numHidden,
                                                   int numClasses, int maxTreeSize,
                                                   std::uint32_t inputs, std::mt19937& g) {
  const int outputs = numHidden + numClasses;
  const std::size_t stride = static_cast<std::size_t>(maxTreeSize) + 1;
  std::vector<std::uint32_t> pop(static_cast<std::size_t>(popSize) * outputs * stride, 0xDEADBEEFu);
  for (int i = 0; i < popSize; ++i)
    for (int c = 0; c < outputs; ++c) {
      const int n = std::uniform_int_distribution<int>(1, maxTreeSize)(g);
      const std::uint32_t vars =
          (numHidden > 0 && c >= numHidden) ? static_cast<std::uint32_t>(numHidden) : inputs;
      const auto program = randomProgram(t, vars, n, g);
      std::uint32_t* slot = pop.data() + (static_cast<std::size_t>(i) * outputs + c) * stride;
      slot[0] = static_cast<std::uint32_t>(program.size());
      for (std::size_t k = 0; k < program.size(); ++k) slot[k + 1] = program[k];
    }
  return pop;
}

// Rows of `inputs` values followed by `targets` values.
inline std::vector<std::vector<float>> randomRows(std::size_t count, std::uint32_t inputs,
                                                  int targets, bool classification,
                                                  std::mt19937& g) {
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::vector<std::vector<float>> rows(count);
  for (auto& row : rows) {
    for (std::uint32_t k = 0; k < inputs; ++k) row.push_back(value(g));
    for (int t = 0; t < targets; ++t)
      row.push_back(classification ? static_cast<float>(std::bernoulli_distribution(0.4)(g))
                                   : value(g));
  }
  return rows;
}

// A processor device with the module of one configuration loaded.
struct LoadedModule {
  std::unique_ptr<ProcessorDevice> device;
  KernelSet kernels;
  DeviceModule module = nullptr;
  std::string source;
};

inline std::string completeSource(const TestTable& t, std::int32_t metric, int numHidden,
                                  int numClasses, int maxTreeSize, float learningRate,
                                  bool complex, std::int32_t nanValue, bool softmax,
                                  bool normalize, const std::vector<float>& weights) {
  const std::string core = interpreterCore(t.nodes, t.noUnary, t.table.records());
  const std::string text =
      prepareKernelText(storedKernelText(complex), formatWeights(weights), complex, nanValue,
                        softmax, normalize, numClasses);
  return assembleKernelSource(metric, maxTreeSize + 1, numHidden, numClasses, learningRate, core,
                              text);
}

inline LoadedModule loadModule(const std::string& source, int threads = 2) {
  LoadedModule m;
  m.device = std::make_unique<ProcessorDevice>(threads);
  m.source = source;
  if (m.device->moduleLoadData(&m.module, source.c_str()) != 0) return m;
  m.device->moduleGetFunction(&m.kernels.quorvexerror, m.module, "quorvexerror");
  m.device->moduleGetFunction(&m.kernels.quorvexdelta, m.module, "quorvexdelta");
  m.device->moduleGetFunction(&m.kernels.quorvexoptimize, m.module, "quorvexoptimize");
  m.kernels.device = m.device.get();
  return m;
}

// The reference's view of the same data.
inline ReferenceData referenceData(const std::vector<std::vector<float>>& rows,
                                   const std::vector<float>& boost, int numClasses) {
  ReferenceData d;
  d.numPoints = static_cast<std::uint32_t>(rows.size());
  d.xDim = static_cast<std::uint32_t>(rows[0].size()) - static_cast<std::uint32_t>(numClasses);
  for (const auto& row : rows)
    for (std::uint32_t k = 0; k < d.xDim; ++k) d.x.push_back(row[k]);
  d.y.resize(rows.size() * static_cast<std::size_t>(numClasses));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (int t = 0; t < numClasses; ++t) d.y[t * rows.size() + r] = rows[r][d.xDim + t];
  d.boost = boost;
  return d;
}

}  // namespace tessavar::testing
