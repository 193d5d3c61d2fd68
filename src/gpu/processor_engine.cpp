#include "gpu/processor_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "gpu/native_engine.h"
#include "gpu/processor_complex.h"
#include "gpu/processor_ops.h"
#include "project/metric.h"

namespace tessavar::processor {

namespace {

// Sections: buffers; value kinds; the per-thread workspace and program compilation; batches;
// the three kernels.

constexpr int kBlockThreads = 1024;
constexpr int kGroups = kBlockThreads / kBatch;  // row groups of one block's partial sums

// ---- buffers ----

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
class Aligned {
 public:
  Aligned() = default;
  explicit Aligned(std::size_t count) { resize(count); }
  void resize(std::size_t count) {
    const std::size_t bytes = ((std::max<std::size_t>(count, 1) * sizeof(T)) + 63) / 64 * 64;
    data_.reset(static_cast<T*>(std::aligned_alloc(64, bytes)));
    if (!data_) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_.get()), 0, bytes);
    count_ = count;
  }
  T* data() const { return data_.get(); }
  T& operator[](std::size_t i) const { return data_.get()[i]; }
  std::size_t size() const { return count_; }

 private:
  std::unique_ptr<T, FreeDeleter> data_;
  std::size_t count_ = 0;
};

// ---- value kinds ----

template <class T>
struct Values;

template <>
struct Values<float> {
  using Kernel = RealKernel;
  static Kernel kernel(OpKind k) { return realKernels().ops[static_cast<int>(k)]; }
  static void markNonFinite(std::int32_t* d, const float* v, bool first) {
    realKernels().markNonFinite(d, v, first);
  }
  static void hidden(float* out, const float* v, bool useTanh) {
    realKernels().hiddenOutput(out, v, useTanh);
  }
  static void realPart(float* out, const float* v) { std::memcpy(out, v, sizeof(float) * kBatch); }
  // The last program's value stays put until the next batch: no copy needed.
  static constexpr bool kRealInPlace = true;
  static float constant(float x) { return x; }
  static float input(const ModuleLayout&, float x) { return x; }
};

template <>
struct Values<complexNum> {
  using Kernel = ComplexKernel;
  static Kernel kernel(OpKind k) { return complexKernels()[static_cast<int>(k)]; }
  static void markNonFinite(std::int32_t* d, const complexNum* v, bool first) {
    complexMarkNonFinite(d, v, first);
  }
  static void hidden(complexNum* out, const complexNum* v, bool useTanh) {
    complexHiddenOutput(out, v, useTanh);
  }
  static void realPart(float* out, const complexNum* v) {
    for (int j = 0; j < kBatch; ++j) out[j] = v[j].real;
  }
  static constexpr bool kRealInPlace = false;
  static complexNum constant(float x) { return complexNum(x); }
  // INPUT_VALUE: the missing-value marker enters as the imaginary unit.
  static complexNum input(const ModuleLayout& layout, float x) {
    if (layout.hasMissing && (layout.missingGreater ? x > layout.missingThreshold
                                                : x < layout.missingThreshold))
      return complexNum(0.0f, 1.0f);
    return complexNum(x);
  }
};

// ---- launch data ----

// The data of one launch, column-major and padded to whole batches.
template <class T>
struct LaunchData {
  const ModuleLayout* layout = nullptr;
  std::size_t numPoints = 0;
  std::size_t padded = 0;  // numPoints rounded up to kBatch
  std::size_t xDim = 0;
  Aligned<T> x;            // xDim columns of `padded` inputs
  Aligned<float> y;        // numClasses columns
  Aligned<float> boost;    // numClasses columns
  bool useTanhHidden = false;
  bool boostZero = false;  // every base value is +0: no boosting

  void prepare(const ModuleLayout& s, const LaunchBuffers& b, std::size_t n, std::size_t dims) {
    layout = &s;
    numPoints = n;
    xDim = dims;
    padded = (n + kBatch - 1) / kBatch * kBatch;
    const auto classes = static_cast<std::size_t>(s.numClasses);
    x.resize(xDim * padded);
    y.resize(classes * padded);
    boost.resize(classes * padded);
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t k = 0; k < xDim; ++k)
        x[k * padded + r] = Values<T>::input(s, b.x[r * xDim + k]);
    for (std::size_t t = 0; t < classes; ++t) {
      std::memcpy(y.data() + t * padded, b.y + t * n, n * sizeof(float));
      std::memcpy(boost.data() + t * padded, b.boost + t * n, n * sizeof(float));
    }
    useTanhHidden = isTanhForm(s.metric);
    boostZero = everyBitZero(b.boost, classes * n);
  }
};

// ---- workspace and program compilation ----

template <class T>
struct Ref {
  const T* base = nullptr;
  std::size_t rel = 0;  // 1 for data columns, which move with the batch
  bool fixed = false;   // the same values in every batch (constants and what is made of them)
  const T* at(std::size_t r0) const { return base + rel * r0; }
};

template <class T>
struct Instr {
  typename Values<T>::Kernel fn;
  float k;
  T* out;
  Ref<T> in[3];
  OpKind kind;
};

template <class T>
struct SlotCode {
  std::size_t begin = 0, end = 0;  // instructions
  Ref<T> root;
  bool valid = false;
  bool lastFusable = false;  // the last instruction is + - * or / and gives the value
};

template <class T>
struct Workspace {
  Workspace(const ModuleLayout& layout, const LaunchData<T>& data)
      : scratch(static_cast<std::size_t>(layout.maxTreeSize + 1) * kBatch),
        constants(static_cast<std::size_t>(layout.maxTreeSize) *
                  static_cast<std::size_t>(layout.numHidden + layout.numClasses) * kBatch),
        hidden(static_cast<std::size_t>(std::max(layout.numHidden, 1)) * kBatch),
        zeros(kBatch),
        raw(static_cast<std::size_t>(layout.numClasses) * kBatch),
        metricScratch(static_cast<std::size_t>(layout.numClasses + 2) * kBatch),
        pe(kBlockThreads),
        dodgy(kBatch),
        eTmp(static_cast<std::size_t>(layout.numClasses) * kBatch),
        vTmp(static_cast<std::size_t>(layout.numClasses) * kBatch),
        data(&data) {
    const std::size_t outputs = static_cast<std::size_t>(layout.numHidden + layout.numClasses);
    instrs.reserve(outputs * static_cast<std::size_t>(layout.maxTreeSize));
    slots.resize(outputs);
    stack.reserve(static_cast<std::size_t>(layout.maxTreeSize) + 1);
    constantValues.reserve(outputs * static_cast<std::size_t>(layout.maxTreeSize));
    const auto classes = static_cast<std::size_t>(layout.numClasses);
    rawColumn.assign(classes, raw.data());
    boostColumns.assign(classes, nullptr);
    yColumns.assign(classes, nullptr);
    eColumns.assign(classes, nullptr);
    vColumns.assign(classes, nullptr);
    for (std::size_t t = 0; t < classes; ++t) {
      eColumns[t] = eTmp.data() + t * kBatch;
      vColumns[t] = vTmp.data() + t * kBatch;
    }
  }

  Aligned<T> scratch;
  Aligned<T> constants;
  Aligned<T> hidden;
  Aligned<T> zeros;
  Aligned<float> raw;
  Aligned<float> metricScratch;
  Aligned<float> pe;
  Aligned<std::int32_t> dodgy;
  Aligned<float> eTmp, vTmp;
  const LaunchData<T>* data;
  std::vector<Instr<T>> instrs;
  std::vector<SlotCode<T>> slots;
  std::vector<Ref<T>> stack;
  std::vector<T> constantValues;
  std::vector<const float*> rawColumn;  // where each target's value of the batch lies
  std::vector<const float*> boostColumns, yColumns;
  const float* unchecked = nullptr;  // see MetricBatch
  bool uncheckedOnly = false;
  const Instr<T>* fusedLast = nullptr;  // see runBatch
  std::vector<float*> eColumns, vColumns;

  // A column holding `value`, shared by equal constants of the individual.
  Ref<T> constantColumn(T value) {
    for (std::size_t i = 0; i < constantValues.size(); ++i)
      if (std::memcmp(&constantValues[i], &value, sizeof(T)) == 0)
        return {constants.data() + i * kBatch, 0, true};
    T* column = newConstantColumn(value);
    for (int j = 0; j < kBatch; ++j) column[j] = value;
    return {column, 0, true};
  }
  // A column for constant values, filled by the caller with `value` in every row.
  T* newConstantColumn(const T& value) {
    const std::size_t i = constantValues.size();
    constantValues.push_back(value);
    return constants.data() + i * kBatch;
  }

  // Variable v: a data column, or in a target program of a model with hidden outputs, hidden
  // output v. A variable beyond the inputs reads zeros rather than another row's memory.
  Ref<T> variable(std::uint32_t v, bool readsHidden, const ModuleLayout& layout) {
    if (readsHidden)
      return v < static_cast<std::uint32_t>(layout.numHidden)
                 ? Ref<T>{hidden.data() + v * kBatch, 0}
                 : Ref<T>{zeros.data(), 0, true};
    if (v < data->xDim) return {data->x.data() + v * data->padded, 1};
    return {zeros.data(), 0, true};
  }

  // Turns the individual's programs into instruction lists. A program that is not well formed
  // (size outside 1..MAX_TREE_SIZE, an operation short of operands) is marked invalid; its rows
  // count as non-finite, where the device would read undefined stack values.
  void compile(const ModuleLayout& layout, const std::uint32_t* individual) {
    instrs.clear();
    constantValues.clear();
    const auto stride = static_cast<std::size_t>(layout.maxTreeSize) + 1;
    for (int cl = 0; cl < layout.numHidden + layout.numClasses; ++cl) {
      SlotCode<T>& code = slots[static_cast<std::size_t>(cl)];
      code.begin = instrs.size();
      code.valid = false;
      const std::uint32_t* slot = individual + static_cast<std::size_t>(cl) * stride;
      const std::uint32_t n = slot[0];
      const bool readsHidden = layout.numHidden > 0 && cl >= layout.numHidden;
      if (n >= 1 && n <= static_cast<std::uint32_t>(layout.maxTreeSize)) {
        code.valid = compileProgram(layout, slot + 1, n, readsHidden);
        if (code.valid) code.root = stack.back();
      }
      if (!code.valid) instrs.resize(code.begin);
      code.end = instrs.size();
      code.lastFusable = false;
      if (code.valid && code.end > code.begin) {
        const Instr<T>& last = instrs[code.end - 1];
        code.lastFusable = code.root.base == last.out &&
                           (last.kind == OpKind::Add || last.kind == OpKind::Sub ||
                            last.kind == OpKind::Mul || last.kind == OpKind::Div);
      }
    }
  }

  bool compileProgram(const ModuleLayout& layout, const std::uint32_t* program, std::uint32_t n,
                      bool readsHidden) {
    stack.clear();
    for (int op = static_cast<int>(n) - 1; op >= 0; --op) {
      const std::uint32_t node = program[op];
      const std::uint32_t index = (node & 0x1FC00000u) >> 22;
      const std::uint32_t payload = node & 0x3FFFFFu;
      const auto& entry = layout.cases[index];
      if (!entry) {
        stack.push_back(variable(payload, readsHidden, layout));
        continue;
      }
      switch (entry->kind) {
        case OpKind::Ephemeral:
          // AS_FLOAT: payload * SCALE_FACTOR / COMPACT_RANGE in single precision
          stack.push_back(constantColumn(Values<T>::constant(
              static_cast<float>(payload) * 1.0f / static_cast<float>(4194303))));
          continue;
        case OpKind::ClassConstant:
          stack.push_back(constantColumn(Values<T>::constant(static_cast<float>(payload))));
          continue;
        case OpKind::Constant:
          stack.push_back(constantColumn(Values<T>::constant(entry->parameter)));
          continue;
        case OpKind::PassThrough:
          if (stack.empty()) return false;
          continue;
        default:
          break;
      }
      const auto arity = static_cast<std::size_t>(entry->arity);
      if (stack.size() < arity || arity == 0 || arity > 3) return false;
      const auto fn = Values<T>::kernel(entry->kind);
      if (fn == nullptr) return false;
      Instr<T> ins{fn, entry->parameter, nullptr, {}, entry->kind};
      bool fixed = true;
      for (std::size_t a = 0; a < arity; ++a) {
        ins.in[a] = stack[stack.size() - 1 - a];
        fixed = fixed && ins.in[a].fixed;
      }
      for (std::size_t a = arity; a < 3; ++a) ins.in[a] = {zeros.data(), 0, true};
      stack.resize(stack.size() - arity);
      if (fixed) {
        // Operands that are the same in every row: the operation runs once, here, on the same
        // values it would meet in every batch, and its column serves every batch. (The kernels
        // are lane by lane, so every row of the column holds the same value.)
        T* column = constants.data() + constantValues.size() * kBatch;
        fn(column, ins.in[0].base, ins.in[1].base, ins.in[2].base, ins.k);
        newConstantColumn(column[0]);
        stack.push_back({column, 0, true});
        continue;
      }
      ins.out = scratch.data() + stack.size() * kBatch;
      stack.push_back({ins.out, 0});
      instrs.push_back(ins);
    }
    return !stack.empty();
  }

  // Runs all programs of the compiled individual over the batch at r0: dodgy marks rows with a
  // non-finite program value, raw holds the real part of every target program's value.
  // fuseLast: a lone program's last operation, when + - * or /, is left to the metric stage
  // (fusedLast), which computes it as it sums the errors.
  void runBatch(const ModuleLayout& layout, std::size_t r0, bool fuseLast = false) {
    std::int32_t* d = dodgy.data();
    const int outputs = layout.numHidden + layout.numClasses;
    unchecked = nullptr;
    uncheckedOnly = false;
    fusedLast = nullptr;
    for (int cl = 0; cl < outputs; ++cl) {
      const SlotCode<T>& code = slots[static_cast<std::size_t>(cl)];
      if (!code.valid) {
        for (int j = 0; j < kBatch; ++j) d[j] = -1;
        unchecked = nullptr;
        uncheckedOnly = false;
        return;
      }
      std::size_t end = code.end;
      if (fuseLast && outputs == 1 && code.lastFusable) fusedLast = &instrs[--end];
      for (std::size_t i = code.begin; i < end; ++i) {
        const Instr<T>& ins = instrs[i];
        ins.fn(ins.out, ins.in[0].at(r0), ins.in[1].at(r0), ins.in[2].at(r0), ins.k);
      }
      const T* value = code.root.at(r0);
      if constexpr (Values<T>::kRealInPlace) {
        // The last program's value is checked by the metric stage as it reads it.
        if (cl == outputs - 1) {
          rawColumn[static_cast<std::size_t>(cl - layout.numHidden)] = value;
          unchecked = value;
          uncheckedOnly = outputs == 1;
          continue;
        }
      }
      Values<T>::markNonFinite(d, value, cl == 0);
      if (cl < layout.numHidden) {
        Values<T>::hidden(hidden.data() + static_cast<std::size_t>(cl) * kBatch, value,
                          data->useTanhHidden);
      } else {
        const auto t = static_cast<std::size_t>(cl - layout.numHidden);
        Values<T>::realPart(raw.data() + t * kBatch, value);
        rawColumn[t] = raw.data() + t * kBatch;
      }
    }
  }

  // The metric stage's view of the batch at r0.
  MetricBatch metricBatch(const ModuleLayout& layout, std::size_t r0, float lr) {
    const MetricColumns columns{data->y.data(), data->boost.data(), data->padded, data->numPoints,
                                data->boostZero};
    MetricBatch m = metricBatchAt(layout, columns, r0, lr, yColumns.data(), boostColumns.data());
    m.raw = rawColumn.data();
    m.dodgy = dodgy.data();
    m.unchecked = unchecked;
    m.uncheckedOnly = uncheckedOnly;
    m.scratch = metricScratch.data();
    return m;
  }
};

// E[b] from a block's partial sums: the tree reduction, then the mean.
float reduceBlock(float* pe, std::size_t numPoints, float maxFloat) {
  for (int s = kBlockThreads / 2; s > 0; s >>= 1) {
    // The two halves do not overlap: the step vectorises.
    float* __restrict low = pe;
    const float* __restrict high = pe + s;
    for (int i = 0; i < s; ++i) low[i] += high[i];
  }
  const float total = pe[0];
  if (std::isnan(total) || !std::isfinite(total)) return maxFloat;
  return total / static_cast<float>(numPoints);
}

// ---- the kernels ----

template <class T>
class Launch {
 public:
  Launch(const ModuleLayout& layout, const LaunchBuffers& b, std::size_t numPoints, std::size_t xDim,
         tbb::task_arena& arena)
      : layout_(layout), buffers_(b), arena_(arena) {
    data_.prepare(layout, b, numPoints, xDim);
  }

  // quorvexerror: individuals 0..blocks-1; one task per individual, or per (individual, row
  // group) when there are too few individuals to keep the threads busy.
  void error(std::size_t blocks, std::size_t wordsPerIndividual) {
    const std::size_t batches = data_.padded / kBatch;
    const bool split = blocks < 2 * static_cast<std::size_t>(arena_.max_concurrency()) &&
                       batches > 1;
    Aligned<float> shared(split ? blocks * kBlockThreads : 1);
    Workspaces workspaces([&] { return Workspace<T>(layout_, data_); });
    const std::size_t units = split ? blocks * kGroups : blocks;
    // One real target program scored by the absolute or squared error: its last operation can
    // run inside the metric stage.
    const bool fuse = Values<T>::kRealInPlace && layout_.numHidden == 0 &&
                      layout_.numClasses == 1 && !layout_.normalizeRows &&
                      (layout_.metric == ABSOLUTE_ERROR || layout_.metric == LEAST_SQUARE_ERROR);
    arena_.execute([&] {
      tbb::parallel_for(std::size_t{0}, units, [&](std::size_t u) {
        FlushDenormals flush;
        Workspace<T>& w = workspaces.local();
        const std::size_t b = split ? u / kGroups : u;
        w.compile(layout_, buffers_.pop + b * wordsPerIndividual);
        float* pe = split ? shared.data() + b * kBlockThreads : w.pe.data();
        if (!split) std::memset(pe, 0, sizeof(float) * kBlockThreads);
        const std::size_t first = split ? u % kGroups : 0;
        const std::size_t step = split ? kGroups : 1;
        for (std::size_t batch = first; batch < batches; batch += step) {
          const std::size_t r0 = batch * kBatch;
          w.runBatch(layout_, r0, fuse);
          accumulate(w, r0, layout_.learningRate, pe);
        }
        if (!split) buffers_.e[b] = reduceBlock(pe, data_.numPoints, layout_.maxFloat);
      });
    });
    if (split)
      for (std::size_t b = 0; b < blocks; ++b)
        buffers_.e[b] = reduceBlock(shared.data() + b * kBlockThreads, data_.numPoints,
                                    layout_.maxFloat);
  }

  // quorvexoptimize: one individual under `blocks` learning rates. The programs' values do not
  // depend on the rate, so each batch is evaluated once and scored for every rate.
  void optimize(std::size_t blocks, std::size_t popSize) {
    const std::size_t batches = data_.padded / kBatch;
    std::vector<float> rates(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (popSize > 1) {
        const float pert = static_cast<float>(b) / static_cast<float>(popSize - 1);
        rates[b] = layout_.learningRate * (1.0f - pert);
      } else {
        rates[b] = layout_.learningRate;
      }
    }
    Aligned<float> shared(blocks * kBlockThreads);
    Workspaces workspaces([&] { return Workspace<T>(layout_, data_); });
    arena_.execute([&] {
      tbb::parallel_for(std::size_t{0}, std::size_t{kGroups}, [&](std::size_t g) {
        FlushDenormals flush;
        Workspace<T>& w = workspaces.local();
        w.compile(layout_, buffers_.pop);
        for (std::size_t batch = g; batch < batches; batch += kGroups) {
          const std::size_t r0 = batch * kBatch;
          w.runBatch(layout_, r0);
          for (std::size_t b = 0; b < blocks; ++b)
            accumulate(w, r0, rates[b], shared.data() + b * kBlockThreads);
        }
      });
    });
    for (std::size_t b = 0; b < blocks; ++b)
      buffers_.e[b] = reduceBlock(shared.data() + b * kBlockThreads, data_.numPoints,
                                  layout_.maxFloat);
  }

  // quorvexdelta: rows 0..rows-1 of one individual.
  void delta(std::size_t rows) {
    const std::size_t batches = (rows + kBatch - 1) / kBatch;
    const std::size_t n = data_.numPoints;
    Workspaces workspaces([&] { return Workspace<T>(layout_, data_); });
    arena_.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, batches, 8), [&](const tbb::blocked_range<std::size_t>& range) {
            FlushDenormals flush;
            Workspace<T>& w = workspaces.local();
            w.compile(layout_, buffers_.pop);
            for (std::size_t batch = range.begin(); batch < range.end(); ++batch) {
              const std::size_t r0 = batch * kBatch;
              w.runBatch(layout_, r0);
              MetricBatch m = w.metricBatch(layout_, r0, layout_.learningRate);
              const std::size_t count = std::min<std::size_t>(kBatch, rows - r0);
              m.e = w.eColumns.data();
              m.v = w.vColumns.data();
              kernels_.deltas(m);
              for (std::size_t t = 0; t < static_cast<std::size_t>(layout_.numClasses); ++t) {
                std::memcpy(buffers_.e + r0 + n * t, w.eColumns[t], count * sizeof(float));
                std::memcpy(buffers_.v + r0 + n * t, w.vColumns[t], count * sizeof(float));
              }
            }
          });
    });
  }

 private:
  using Workspaces = tbb::enumerable_thread_specific<Workspace<T>>;

  void accumulate(Workspace<T>& w, std::size_t r0, float lr, float* blockPe) {
    MetricBatch m = w.metricBatch(layout_, r0, lr);
    m.pe = blockPe + r0 % kBlockThreads;
    if (w.fusedLast != nullptr) {
      if constexpr (Values<T>::kRealInPlace) {
        const Instr<T>& last = *w.fusedLast;
        kernels_.accumulateFused(m, last.kind, last.in[0].at(r0), last.in[1].at(r0));
        return;
      }
    }
    kernels_.accumulate(m);
  }

  const ModuleLayout& layout_;
  const LaunchBuffers& buffers_;
  tbb::task_arena& arena_;
  LaunchData<T> data_;
  const RealKernelTable& kernels_ = realKernels();
};

template <class T>
bool run(const ModuleLayout& layout, KernelKind kind, unsigned grid, const LaunchBuffers& b,
         tbb::task_arena& arena) {
  if (b.settingsCount < 3) return false;
  const std::size_t popSize = b.settings[0];
  const std::size_t numPoints = b.settings[1];
  const std::size_t xDim = b.settings[2];
  const auto classes = static_cast<std::size_t>(layout.numClasses);
  const std::size_t words = static_cast<std::size_t>(layout.numHidden + layout.numClasses) *
                            (static_cast<std::size_t>(layout.maxTreeSize) + 1);
  if (b.xCount < numPoints * xDim || b.yCount < numPoints * classes ||
      b.boostCount < numPoints * classes)
    return false;
  if (kind == KernelKind::Delta) {
    const std::size_t rows = std::min(static_cast<std::size_t>(grid) * kBlockThreads, numPoints);
    if (b.popCount < words || b.eCount < numPoints * classes || b.v == nullptr ||
        b.vCount < numPoints * classes)
      return false;
    if (rows == 0) return true;
    Launch<T>(layout, b, numPoints, xDim, arena).delta(rows);
    return true;
  }
  const std::size_t blocks = std::min<std::size_t>(grid, popSize);
  if (b.eCount < blocks) return false;
  if (kind == KernelKind::Error && b.popCount < words * blocks) return false;
  if (kind == KernelKind::Optimize && b.popCount < words) return false;
  if (blocks == 0) return true;
  if (numPoints == 0) {
    // No rows: every partial sum stays 0 and the mean is 0/0.
    for (std::size_t i = 0; i < blocks; ++i) b.e[i] = reduceBlock(std::vector<float>(kBlockThreads).data(), 0, layout.maxFloat);
    return true;
  }
  Launch<T> launch(layout, b, numPoints, xDim, arena);
  if (kind == KernelKind::Error)
    launch.error(blocks, words);
  else
    launch.optimize(blocks, popSize);
  return true;
}

}  // namespace

MetricBatch metricBatchAt(const ModuleLayout& layout, const MetricColumns& columns,
                          std::size_t r0, float lr, const float** yColumns,
                          const float** boostColumns) {
  for (int t = 0; t < layout.numClasses; ++t) {
    const auto tt = static_cast<std::size_t>(t);
    boostColumns[tt] = columns.boost + tt * columns.padded + r0;
    yColumns[tt] = columns.y + tt * columns.padded + r0;
  }
  MetricBatch m;
  m.metric = layout.metric;
  m.numClasses = layout.numClasses;
  m.normalizeRows = layout.normalizeRows;
  m.softmax = layout.softmax;
  m.maxFloat = layout.maxFloat;
  m.lr = lr;
  m.learningRate = layout.learningRate;
  m.count = static_cast<int>(std::min<std::size_t>(kBatch, columns.numPoints - r0));
  m.boost = boostColumns;
  m.y = yColumns;
  m.weights = layout.weights.data();
  m.boostZero = columns.boostZero;
  return m;
}

bool everyBitZero(const float* values, std::size_t count) {
  return std::all_of(values, values + count, [](float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0;
  });
}

bool runKernel(const ModuleLayout& layout, KernelKind kind, unsigned grid, const LaunchBuffers& buffers,
               tbb::task_arena& arena) {
  // Generated machine code where it applies; the interpreter otherwise (native_engine.h).
  if (runNativeKernel(layout, kind, grid, buffers, arena)) return true;
  if (layout.complex) return run<complexNum>(layout, kind, grid, buffers, arena);
  return run<float>(layout, kind, grid, buffers, arena);
}

}  // namespace tessavar::processor
