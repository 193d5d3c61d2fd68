// The generated machine code against the interpreter's column kernels: random programs of every
// real operation, over data with non-finite, huge, tiny and denormal values, reading inputs or
// hidden outputs, with every unroll width (the narrow ones force spills). Values must agree to
// the bit (NaN payloads aside); the functions are the same kernels, called from the code.
#include "gpu/native_codegen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "gpu/processor_module.h"
#include "processor_test_support.h"

namespace tessavar::testing {
namespace {

using processor::kBatch;
using processor::ModuleLayout;
using processor::NativeCompiler;
using processor::NativeShape;

// Programs hold up to 40 nodes; the scratch area below keeps one column per node plus one.
constexpr int kMaxTreeSize = 40;
constexpr std::size_t kInputs = 3;
constexpr int kHidden = 2;
constexpr std::size_t kBatches = 3;
// Each input column is padded to three full batches and x is stored column by column with that
// stride, while hidden outputs hold a single batch per column.
constexpr std::size_t kPadded = kBatches * kBatch;

ModuleLayout layoutFor(const FunctionTableSettings& settings, TestTable& table) {
  // The table is handed back so that programs are drawn from the same operations the parsed layout
  // knows. A parse failure fails the test and returns an empty layout.
  table = makeTable(settings, {0.5f, 2.0f});
  const std::string source =
      completeSource(table, 1, kHidden, 1, kMaxTreeSize, 1.0f, false, 0, false, false, {1.0f});
  std::string error;
  auto layout = processor::parseModuleSource(source, &error);
  EXPECT_TRUE(layout.has_value()) << error;
  return layout.value_or(ModuleLayout{});
}

// Mostly ordinary values, some of every awkward kind.
std::vector<float> awkwardValues(std::size_t count, std::mt19937& g) {
  const float specials[] = {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            0.0f,
                            -0.0f,
                            1e30f,
                            -1e30f,
                            3e38f,
                            1e-39f,
                            -1e-39f,
                            200.0f,
                            1e7f,
                            -123456.0f,
                            0.5f};
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
  std::vector<float> v(count);
  // About 15 percent of values are drawn from the special list, and the rest are uniform in [-3,
  // 3).
  for (float& x : v) x = std::bernoulli_distribution(0.15)(g) ? specials[pick(g)] : value(g);
  return v;
}

// The interpreter's way: every node through its column kernel, a fresh column per result.
std::vector<float> interpret(const ModuleLayout& layout, const std::vector<std::uint32_t>& program,
                             const float* x, const float* hidden, bool readsHidden) {
  // The zeros column stands in for absent operands and for variables past the available count.
  static const std::vector<float> zeros(kBatch, 0.0f);
  std::vector<std::vector<float>> columns;
  columns.reserve(program.size() + 1);
  std::vector<const float*> stack;
  auto filled = [&](float v) {
    columns.emplace_back(kBatch, v);
    return columns.back().data();
  };
  // Nodes are read from last to first, so a prefix program is evaluated as postfix.
  for (int op = static_cast<int>(program.size()) - 1; op >= 0; --op) {
    // The low 22 bits are the payload and bits 22 to 28 the case number, giving 0 to 127; an empty
    // case means a variable.
    const std::uint32_t payload = program[op] & 0x3FFFFFu;
    const auto& entry = layout.cases[(program[op] & 0x1FC00000u) >> 22];
    if (!entry) {
      if (readsHidden)
        stack.push_back(payload < kHidden ? hidden + payload * kBatch : zeros.data());
      else
        stack.push_back(payload < kInputs ? x + payload * kPadded : zeros.data());
      continue;
    }
    switch (entry->kind) {
      case processor::OpKind::Ephemeral:
        // The payload is scaled by 2^22 - 1, so the largest 22-bit payload becomes 1.0.
        stack.push_back(filled(static_cast<float>(payload) * 1.0f / 4194303.0f));
        continue;
      case processor::OpKind::ClassConstant:
        stack.push_back(filled(static_cast<float>(payload)));
        continue;
      case processor::OpKind::Constant:
        stack.push_back(filled(entry->parameter));
        continue;
      // The pass-through leaves the top of the stack as it is.
      case processor::OpKind::PassThrough:
        continue;
      default:
        break;
    }
    const auto arity = static_cast<std::size_t>(entry->arity);
    const float* in[3] = {zeros.data(), zeros.data(), zeros.data()};
    // in[0] is the top of the stack, matching ARG(0) in the kernel text.
    for (std::size_t a = 0; a < arity; ++a) in[a] = stack[stack.size() - 1 - a];
    float* out = filled(0.0f);
    processor::realKernels().ops[static_cast<int>(entry->kind)](out, in[0], in[1], in[2],
                                                                entry->parameter);
    // The operands are replaced by one result column, each in a fresh column so no input is
    // overwritten.
    stack.resize(stack.size() - arity);
    stack.push_back(out);
  }
  return std::vector<float>(stack.back(), stack.back() + kBatch);
}

// Two NaNs match whatever their payloads are; everything else must match bit for bit, so +0 and -0
// differ.
bool sameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct CodegenCase {
  const char* name;
  Functions set;
  bool readsHidden;
  int unroll;  // 0: the generator's choice
  int programs;
};

void PrintTo(const CodegenCase& c, std::ostream* os) { *os << c.name; }

class NativeCodegen : public ::testing::TestWithParam<CodegenCase> {};

TEST_P(NativeCodegen, ProgramValuesMatchTheInterpreterToTheBit) {
  const CodegenCase& c = GetParam();
  if (processor::avx2KernelTable() == nullptr) GTEST_SKIP() << "no AVX2";
  TestTable table;
  const ModuleLayout layout = layoutFor(settingsFor(c.set), table);
  // The seed depends on the unroll width and the hidden flag, so each case draws its own data
  // reproducibly.
  std::mt19937 g(20261217u + static_cast<unsigned>(c.unroll) * 31u + (c.readsHidden ? 7u : 0u));
  const std::vector<float> x = awkwardValues(kInputs * kPadded, g);
  const std::vector<float> hidden = awkwardValues(kHidden * kBatch, g);
  const NativeShape shape{kInputs, kPadded, kHidden};
  // The buffer is sized by the layout's bound; reset before each compile reuses it for the next
  // program.
  NativeCompiler compiler(processor::nativeCodeBound(layout));
  compiler.setUnroll(c.unroll);
  // The 32-byte alignment suits AVX2 loads; the scratch holds one column per node plus one.
  alignas(32) static float scratch[(kMaxTreeSize + 1) * kBatch];
  alignas(32) static const float zeros[kBatch] = {};

  // Denormals are flushed for the whole loop, and the interpreter runs inside that loop too, so
  // both sides see the same handling of tiny values.
  processor::FlushDenormals flush;
  for (int p = 0; p < c.programs; ++p) {
    const int n = std::uniform_int_distribution<int>(1, kMaxTreeSize)(g);
    const auto program =
        randomProgram(table, c.readsHidden ? kHidden + 1 : kInputs + 1, n, g);  // one too many
    compiler.reset();
    const auto native = compiler.compile(layout, shape, program.data(),
                                         static_cast<std::uint32_t>(program.size()), c.readsHidden);
    ASSERT_TRUE(native.valid) << "program " << p;
    for (std::size_t batch = 0; batch < kBatches; ++batch) {
      const float* xAt = x.data() + batch * kBatch;
      const auto want = interpret(layout, program, xAt, hidden.data(), c.readsHidden);
      // The rows are given in bytes: batch 1 spans kBatch*4 up to 2*kBatch*4. The interpreter, by
      // contrast, gets a float pointer offset by the same batch.
      const std::size_t begin = batch * kBatch * sizeof(float);
      const processor::NativeRows rows{nullptr, nullptr, nullptr, begin, begin + kBatch * 4};
      native.fn(x.data(), scratch, hidden.data(), zeros, &rows);
      // The compiler reports which scratch column holds the program's value.
      const float* got = scratch + native.valueColumn * kBatch;
      for (int j = 0; j < kBatch; ++j)
        ASSERT_TRUE(sameFloat(got[j], want[j]))
            << "program " << p << " (" << n << " nodes), batch " << batch << ", row " << j
            << ": native " << got[j] << ", interpreter " << want[j];
    }
  }
}

// An unroll of 0 leaves the width to the generator; width 4 needs more vectors than fit, so values
// spill.
const CodegenCase kCodegenCases[] = {
    // name, set, reads hidden, unroll, programs
    {"ArithmeticChosenWidth", Functions::Arithmetic, false, 0, 300},
    {"ArithmeticOneVector", Functions::Arithmetic, false, 1, 150},
    {"ArithmeticFourVectorsSpilling", Functions::Arithmetic, false, 4, 150},
    {"ArithmeticHiddenInputs", Functions::Arithmetic, true, 2, 100},
    {"EveryOperation", Functions::Everything, false, 0, 300},
    {"EveryOperationSpilling", Functions::Everything, false, 4, 150},
    {"EveryOperationHiddenInputs", Functions::Everything, true, 1, 100},
};

INSTANTIATE_TEST_SUITE_P(Programs, NativeCodegen, ::testing::ValuesIn(kCodegenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The interpreter's verdict on programs that are not well formed: no code, invalid.
TEST(NativeCodegenPrograms, MalformedProgramsAreInvalid) {
  TestTable table;
  const ModuleLayout layout = layoutFor(settingsFor(Functions::Arithmetic), table);
  const Node add = table.byArity[2][0];
  // An empty program, one of 41 nodes against a maximum of 40, and an add with a single operand.
  const std::vector<std::vector<std::uint32_t>> programs = {
      {},                                                             // no nodes
      std::vector<std::uint32_t>(kMaxTreeSize + 1, variableNode(0)),  // longer than the maximum
      {add, variableNode(0)},                                         // an operand short
  };
  NativeCompiler compiler(processor::nativeCodeBound(layout));
  for (const auto& program : programs) {
    compiler.reset();
    EXPECT_FALSE(compiler
                     .compile(layout, NativeShape{kInputs, kPadded, 0}, program.data(),
                              static_cast<std::uint32_t>(program.size()), false)
                     .valid)
        << program.size() << " nodes";
  }
}

}  // namespace
}  // namespace tessavar::testing
