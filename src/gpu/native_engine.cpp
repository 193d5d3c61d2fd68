#include "gpu/native_engine.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "gpu/native_codegen.h"
#include "gpu/processor_ops.h"
#include "project/metric.h"

namespace tessavar::processor {

namespace {

// Sections: settings and debug lines; the decision; buffers and launch data; the workspace; the
// kernel.

// ---- settings and debug lines ----

constexpr int kBlockThreads = 1024;
constexpr int kGroups = kBlockThreads / kBatch;
constexpr std::size_t kCodeBuffer = std::size_t{1} << 20;  // per thread

std::atomic<int>& modeValue() {
  static std::atomic<int> value = [] {
    NativeMode mode = NativeMode::Auto;
    if (const char* text = std::getenv("TESSAVAR_NATIVE"); text != nullptr && *text != '\0') {
      if (auto parsed = parseNativeMode(text))
        mode = *parsed;
      else
        std::fprintf(stderr, "TESSAVAR_NATIVE must be auto, on or off (not \"%s\"): using auto\n",
                     text);
    }
    return static_cast<int>(mode);
  }();
  return value;
}

std::mutex debugLock;  // guards debugSink
std::function<void(const std::string&)> debugSink;

bool debugFromEnvironment() {
  static const bool on = [] {
    const char* text = std::getenv("TESSAVAR_DEBUG");
    return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
  }();
  return on;
}

// ---- buffers and launch data ----

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Zeroed, 64-byte aligned.
template <class T>
class Aligned {
 public:
  explicit Aligned(std::size_t count) {
    const std::size_t bytes = ((std::max<std::size_t>(count, 1) * sizeof(T)) + 63) / 64 * 64;
    data_.reset(static_cast<T*>(std::aligned_alloc(64, bytes)));
    if (!data_) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_.get()), 0, bytes);
  }
  T* data() const { return data_.get(); }

 private:
  std::unique_ptr<T, FreeDeleter> data_;
};

// The launch's data, column-major and padded to whole batches, as the interpreter lays it out.
struct LaunchData {
  LaunchData(const ModuleLayout& s, const LaunchBuffers& b, std::size_t n, std::size_t dims)
      : numPoints(n),
        padded((n + kBatch - 1) / kBatch * kBatch),
        xDim(dims),
        x(dims * padded),
        y(static_cast<std::size_t>(s.numClasses) * padded),
        boost(static_cast<std::size_t>(s.numClasses) * padded),
        useTanhHidden(isTanhForm(s.metric)),
        boostZero(everyBitZero(b.boost, static_cast<std::size_t>(s.numClasses) * n)) {
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t k = 0; k < xDim; ++k) x.data()[k * padded + r] = b.x[r * xDim + k];
    for (std::size_t t = 0; t < static_cast<std::size_t>(s.numClasses); ++t) {
      std::memcpy(y.data() + t * padded, b.y + t * n, n * sizeof(float));
      std::memcpy(boost.data() + t * padded, b.boost + t * n, n * sizeof(float));
    }
  }
  std::size_t numPoints;
  std::size_t padded;
  std::size_t xDim;
  Aligned<float> x, y, boost;
  bool useTanhHidden;
  bool boostZero;
};

// ---- the workspace ----

// The thread's code buffer, kept from launch to launch: a fresh one costs a page fault per page
// on first use (dear in a virtual machine), and mapping it flushes other processors' address
// caches.
NativeCompiler& threadCompiler(std::size_t bytes) {
  thread_local std::unique_ptr<NativeCompiler> compiler;
  thread_local std::size_t capacity = 0;
  if (!compiler || capacity < bytes) {
    compiler.reset();
    compiler = std::make_unique<NativeCompiler>(bytes);
    capacity = bytes;
  }
  return *compiler;
}

// One thread's code buffer and columns.
struct Workspace {
  Workspace(const ModuleLayout& layout, const LaunchData& d)
      : compiler(threadCompiler(std::max(kCodeBuffer, 2 * nativeCodeBound(layout)))),
        codeBound(nativeCodeBound(layout)),
        scratch(static_cast<std::size_t>(layout.maxTreeSize + 1) * kBatch),
        hidden(static_cast<std::size_t>(std::max(layout.numHidden, 1)) * kBatch),
        zeros(kBatch),
        raw(static_cast<std::size_t>(layout.numClasses) * kBatch),
        metricScratch(static_cast<std::size_t>(layout.numClasses + 2) * kBatch),
        pe(kBlockThreads),
        spare(kBlockThreads),
        dodgy(kBatch),
        data(&d) {
    if (nativeFusesMetric(layout)) {
      metric = NativeMetric{layout.metric, layout.learningRate, layout.weights[0], layout.maxFloat,
                            d.boostZero};
      fused = true;
    }
    const auto outputs = static_cast<std::size_t>(layout.numHidden + layout.numClasses);
    programs.resize(outputs);
    const auto classes = static_cast<std::size_t>(layout.numClasses);
    rawColumn.assign(classes, raw.data());
    boostColumns.assign(classes, nullptr);
    yColumns.assign(classes, nullptr);
  }

  void compile(const ModuleLayout& layout, const std::uint32_t* individual) {
    compiler.makeRoom(codeBound);
    const NativeShape shape{data->xDim, data->padded, layout.numHidden};
    const auto stride = static_cast<std::size_t>(layout.maxTreeSize) + 1;
    for (int cl = 0; cl < layout.numHidden + layout.numClasses; ++cl) {
      const std::uint32_t* slot = individual + static_cast<std::size_t>(cl) * stride;
      const bool readsHidden = layout.numHidden > 0 && cl >= layout.numHidden;
      programs[static_cast<std::size_t>(cl)] = compiler.compile(
          layout, shape, slot + 1, slot[0], readsHidden, fused ? &metric : nullptr);
    }
  }

  // Batches [first, last) of a program compiled with its metric stage, straight into the
  // block's partial sums. False when the batches take the general way (runBatch, accumulate).
  // A call covers rows of one run of 1024 at most (or one batch when the program calls kernels),
  // so that row r's sum is at a fixed distance from r. A batch that is not full runs on a copy of
  // the sums, and only its rows are copied back.
  bool runFused(std::size_t first, std::size_t last, float* blockPe) {
    if (!fused || !programs[0].valid) return false;
    const std::size_t full = std::min(last, data->numPoints / kBatch);
    const NativeProgram& program = programs[0];
    for (std::size_t batch = first; batch < full;) {
      const std::size_t next =
          program.callsKernels ? batch + 1 : std::min(full, (batch / kGroups + 1) * kGroups);
      const NativeRows rows{data->y.data(), data->boost.data(), sumsFrom(blockPe, batch),
                            batch * kBatch * sizeof(float), next * kBatch * sizeof(float)};
      program.fn(data->x.data(), scratch.data(), hidden.data(), zeros.data(), &rows);
      batch = next;
    }
    if (full < last) {
      const std::size_t r0 = full * kBatch;
      std::memcpy(spare.data(), blockPe, sizeof(float) * kBlockThreads);
      const NativeRows rows{data->y.data(), data->boost.data(), sumsFrom(spare.data(), full),
                            r0 * sizeof(float), (r0 + kBatch) * sizeof(float)};
      program.fn(data->x.data(), scratch.data(), hidden.data(), zeros.data(), &rows);
      const std::size_t at = r0 % kBlockThreads;
      std::memcpy(blockPe + at, spare.data() + at, sizeof(float) * (data->numPoints - r0));
    }
    return true;
  }

  // The address that row r of the run of 1024 rows holding `batch` indexes as its sum: the
  // block's sums shifted back by the run's first row (computed as an integer, as it lies outside
  // the array).
  static float* sumsFrom(float* blockPe, std::size_t batch) {
    const std::size_t runStart = batch / kGroups * kBlockThreads;
    return reinterpret_cast<float*>(reinterpret_cast<std::uintptr_t>(blockPe) -
                                    runStart * sizeof(float));
  }

  // As the interpreter's batch: dodgy marks rows with a non-finite program value, raw holds the
  // target programs' values; the last program's value is checked by the metric stage.
  void runBatch(const ModuleLayout& layout, std::size_t r0) {
    std::int32_t* d = dodgy.data();
    const int outputs = layout.numHidden + layout.numClasses;
    const RealKernelTable& kernels = realKernels();
    unchecked = nullptr;
    uncheckedOnly = false;
    for (int cl = 0; cl < outputs; ++cl) {
      const NativeProgram& program = programs[static_cast<std::size_t>(cl)];
      if (!program.valid) {
        for (int j = 0; j < kBatch; ++j) d[j] = -1;
        unchecked = nullptr;
        uncheckedOnly = false;
        return;
      }
      const NativeRows rows{data->y.data(), data->boost.data(), nullptr, r0 * sizeof(float),
                            (r0 + kBatch) * sizeof(float)};
      program.fn(data->x.data(), scratch.data(), hidden.data(), zeros.data(), &rows);
      const float* value = scratch.data() + program.valueColumn * kBatch;
      if (cl == outputs - 1) {
        rawColumn[static_cast<std::size_t>(cl - layout.numHidden)] = value;
        unchecked = value;
        uncheckedOnly = outputs == 1;
        continue;
      }
      kernels.markNonFinite(d, value, cl == 0);
      if (cl < layout.numHidden) {
        kernels.hiddenOutput(hidden.data() + static_cast<std::size_t>(cl) * kBatch, value,
                             data->useTanhHidden);
      } else {
        const auto t = static_cast<std::size_t>(cl - layout.numHidden);
        std::memcpy(raw.data() + t * kBatch, value, sizeof(float) * kBatch);
        rawColumn[t] = raw.data() + t * kBatch;
      }
    }
  }

  void accumulate(const ModuleLayout& layout, std::size_t r0, float* blockPe) {
    const MetricColumns columns{data->y.data(), data->boost.data(), data->padded, data->numPoints,
                                data->boostZero};
    MetricBatch m = metricBatchAt(layout, columns, r0, layout.learningRate, yColumns.data(),
                                  boostColumns.data());
    m.raw = rawColumn.data();
    m.dodgy = dodgy.data();
    m.unchecked = unchecked;
    m.uncheckedOnly = uncheckedOnly;
    m.scratch = metricScratch.data();
    m.pe = blockPe + r0 % kBlockThreads;
    realKernels().accumulate(m);
  }

  NativeCompiler& compiler;
  std::size_t codeBound;
  Aligned<float> scratch, hidden, zeros, raw, metricScratch, pe, spare;
  Aligned<std::int32_t> dodgy;
  const LaunchData* data;
  std::vector<NativeProgram> programs;
  std::vector<const float*> rawColumn, boostColumns, yColumns;
  const float* unchecked = nullptr;
  bool uncheckedOnly = false;
  NativeMetric metric;
  bool fused = false;
};

// E[b] from a block's partial sums: the tree reduction, then the mean.
float reduceBlock(float* pe, std::size_t numPoints, float maxFloat) {
  for (int s = kBlockThreads / 2; s > 0; s >>= 1)
    for (int i = 0; i < s; ++i) pe[i] += pe[i + s];
  const float total = pe[0];
  if (std::isnan(total) || !std::isfinite(total)) return maxFloat;
  return total / static_cast<float>(numPoints);
}

// ---- the kernel ----

// quorvexerror over individuals 0..blocks-1: one task per individual, or per (individual, row
// group) when there are too few individuals to keep the threads busy, as in the interpreter.
void runError(const ModuleLayout& layout, const LaunchBuffers& b, std::size_t blocks,
              std::size_t words, const LaunchData& data, tbb::task_arena& arena) {
  const std::size_t batches = data.padded / kBatch;
  const bool split = blocks < 2 * static_cast<std::size_t>(arena.max_concurrency()) && batches > 1;
  Aligned<float> shared(split ? blocks * kBlockThreads : 1);
  tbb::enumerable_thread_specific<std::unique_ptr<Workspace>> workspaces;
  const std::size_t units = split ? blocks * kGroups : blocks;
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, units, [&](std::size_t u) {
      FlushDenormals flush;
      std::unique_ptr<Workspace>& slot = workspaces.local();
      if (!slot) slot = std::make_unique<Workspace>(layout, data);
      Workspace& w = *slot;
      const std::size_t block = split ? u / kGroups : u;
      w.compile(layout, b.pop + block * words);
      float* pe = split ? shared.data() + block * kBlockThreads : w.pe.data();
      if (!split) std::memset(pe, 0, sizeof(float) * kBlockThreads);
      const std::size_t first = split ? u % kGroups : 0;
      const std::size_t step = split ? kGroups : 1;
      // Without a split, a program with its metric stage takes all rows in one go.
      const bool done = !split && w.runFused(0, batches, pe);
      for (std::size_t batch = first; !done && batch < batches; batch += step) {
        if (w.runFused(batch, batch + 1, pe)) continue;
        const std::size_t r0 = batch * kBatch;
        w.runBatch(layout, r0);
        w.accumulate(layout, r0, pe);
      }
      if (!split) b.e[block] = reduceBlock(pe, data.numPoints, layout.maxFloat);
    });
  });
  if (split)
    for (std::size_t block = 0; block < blocks; ++block)
      b.e[block] =
          reduceBlock(shared.data() + block * kBlockThreads, data.numPoints, layout.maxFloat);
}

}  // namespace

NativeMode nativeMode() { return static_cast<NativeMode>(modeValue().load()); }

void setNativeMode(NativeMode mode) { modeValue().store(static_cast<int>(mode)); }

std::optional<NativeMode> parseNativeMode(std::string_view text) {
  if (text == "auto") return NativeMode::Auto;
  if (text == "on") return NativeMode::On;
  if (text == "off") return NativeMode::Off;
  return std::nullopt;
}

const char* nativeModeName(NativeMode mode) {
  switch (mode) {
    case NativeMode::On:
      return "on";
    case NativeMode::Off:
      return "off";
    default:
      return "auto";
  }
}

void setDebugSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(debugLock);
  debugSink = std::move(sink);
}

void debugLine(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(debugLock);
    if (debugSink) {
      debugSink(text);
      return;
    }
  }
  if (debugFromEnvironment()) std::fprintf(stderr, "debug: %s\n", text.c_str());
}

std::size_t nativeAutoRows(double meanNodes) {
  if (!(meanNodes > kNativeAutoBaseNodes)) return 0;
  return static_cast<std::size_t>(std::ceil(kNativeAutoWork / (meanNodes - kNativeAutoBaseNodes)));
}

NativeDecision decideNative(const ModuleLayout& layout, KernelKind kind, std::size_t numPoints,
                            std::size_t xDim, double meanNodes, NativeMode mode, bool hasAvx2) {
  auto interpreter = [](std::string why) { return NativeDecision{false, std::move(why)}; };
  if (mode == NativeMode::Off) return interpreter("native code is off");
  if (kind != KernelKind::Error)
    return interpreter(kind == KernelKind::Delta
                           ? "native code runs quorvexerror only, not quorvexdelta"
                           : "native code runs quorvexerror only, not quorvexoptimize");
  if (layout.complex) return interpreter("complex mode has no native code");
  if (!hasAvx2) return interpreter("the processor lacks AVX2");
  for (std::size_t i = 0; i < layout.cases.size(); ++i)
    if (layout.cases[i] && !nativeSupports(layout.cases[i]->kind))
      return interpreter("the operation of case " + std::to_string(i) + " has no native form");
  // Data columns are addressed with 32-bit displacements.
  const std::size_t padded = (numPoints + kBatch - 1) / kBatch * kBatch;
  if (xDim * padded * sizeof(float) >= (std::size_t{1} << 31) - 4096)
    return interpreter("the data are too large for native code");
  if (nativeCodeBound(layout) > (std::size_t{64} << 20))
    return interpreter("the programs are too large for native code");
  if (mode == NativeMode::Auto)
    for (const auto& entry : layout.cases)
      if (entry && !nativeInline(entry->kind))
        return interpreter(
            "native code would call the interpreter's kernels for some "
            "operations and gain nothing");
  if (mode == NativeMode::Auto) {
    const std::size_t from = nativeAutoRows(meanNodes);
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.1f", meanNodes);
    if (from == 0)
      return interpreter(std::string("programs of ") + mean +
                         " nodes on average, too short for native code to pay");
    if (numPoints < from)
      return interpreter(std::to_string(numPoints) + " rows, native code pays from " +
                         std::to_string(from) + " for programs of " + mean + " nodes on average");
  }
  return {true, {}};
}

bool runNativeKernel(const ModuleLayout& layout, KernelKind kind, unsigned grid,
                     const LaunchBuffers& b, tbb::task_arena& arena) {
  if (b.settingsCount < 3) return false;
  const std::size_t popSize = b.settings[0];
  const std::size_t numPoints = b.settings[1];
  const std::size_t xDim = b.settings[2];
  const auto classes = static_cast<std::size_t>(layout.numClasses);
  const auto slots = static_cast<std::size_t>(layout.numHidden + layout.numClasses);
  const auto stride = static_cast<std::size_t>(layout.maxTreeSize) + 1;
  const std::size_t words = slots * stride;
  const std::size_t blocks = std::min<std::size_t>(grid, popSize);
  // The generation's mean program length (each slot starts with its program's size).
  double meanNodes = 0;
  if (kind == KernelKind::Error && b.pop != nullptr && blocks > 0 && slots > 0 &&
      b.popCount >= words * blocks) {
    double nodes = 0;
    for (std::size_t i = 0; i < blocks * slots; ++i)
      nodes += std::min<std::uint32_t>(b.pop[i * stride], layout.maxTreeSize);
    meanNodes = nodes / static_cast<double>(blocks * slots);
  }
  const NativeDecision decision = decideNative(layout, kind, numPoints, xDim, meanNodes,
                                               nativeMode(), avx2KernelTable() != nullptr);
  if (!decision.native) {
    debugLine("interpreter: " + decision.reason);
    return false;
  }
  // Sizes the interpreter refuses, and the launches without work, stay with it.
  if (b.xCount < numPoints * xDim || b.yCount < numPoints * classes ||
      b.boostCount < numPoints * classes || b.eCount < blocks || b.popCount < words * blocks ||
      blocks == 0 || numPoints == 0)
    return false;
  debugLine("native code: quorvexerror, " + std::to_string(blocks) + " individuals, " +
            std::to_string(numPoints) + " rows");
  try {
    const LaunchData data(layout, b, numPoints, xDim);
    runError(layout, b, blocks, words, data, arena);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The code generator's own failures; the interpreter writes every result again.
    debugLine(std::string("interpreter: native code failed: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace tessavar::processor
