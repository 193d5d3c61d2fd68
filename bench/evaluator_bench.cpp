// Node evaluations per second of quorvexerror on the processor backend, and this machine's bound
// for the method: an element-wise binary operation over one batch's columns held in L1, on the
// same threads. A node evaluation is one node (leaves included) applied to one row.
//
// Counters per case: nodes_per_second (wall clock); nodes_per_busy_second, the rate per second
// of processor time times the threads (what an otherwise idle machine gives; equal to
// nodes_per_second there); bound_ratio = nodes_per_busy_second / the bound on as many threads,
// both taken in processor time so that other load on the machine cancels out. The bound is the
// best of several measurements; bound_spread = (best - worst) / best over them.
// Arguments: population, largest program size, rows, function set (0: + - * /; 1: and sin cos
// exp log sqrt tanh; 2: and sin exp log), threads (0: all). Each set has a family of programs up
// to size 10 (the search's default) and one up to size 50.
//
// BM_fixed_cost: programs of one node (a variable or a constant), so only the fixed cost per
// program and batch of rows is left (the dispatch and the metric stage):
// ns_per_program_and_1000_rows.
//
// Native code (the generated machine code against the interpreter on the same generation):
// BM_native runs both paths in each round, one after the other (the first alternating), so that
// other load on the machine hits both alike. Counters: the median rates of each path over the
// rounds (wall clock, and per busy second as above), the median ratio native / interpreter and
// its lowest and highest round. BM_breakEven: the same on small data, where the generation's
// compile time decides. BM_compile: code generation for a whole generation on one thread, per
// program and per node, metric stage included.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/output_evolver.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_source.h"
#include "gpu/native_codegen.h"
#include "gpu/native_engine.h"
#include "gpu/processor_device.h"
#include "gpu/processor_module.h"
#include "gpu/processor_ops.h"
#include "project/metric.h"
#include "project/random_source.h"

namespace {

using namespace tessavar;

int allThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Element operations per second of c = a + b over one batch's columns in L1, through the same
// column kernel the interpreter calls, on `threads` threads: per second of processor time
// times the threads, like nodes_per_busy_second, so the ratio holds on a busy machine too.
// Measured right before each case, kBoundRepeats times.
constexpr int kBoundRepeats = 5;
double boundOnce(int threads) {
  const processor::RealKernel add =
      processor::realKernels().ops[static_cast<int>(processor::OpKind::Add)];
  constexpr int kColumns = 16;
  constexpr long kRepeats = 400000;
  tbb::task_arena arena(threads);
  const double start = processSeconds();
  arena.execute([&] {
    tbb::parallel_for(
        0, threads,
        [&](int) {
          alignas(64) static thread_local float columns[kColumns][processor::kBatch];
          for (int c = 0; c < kColumns; ++c)
            for (int j = 0; j < processor::kBatch; ++j) columns[c][j] = 0.001f * (c + j);
          for (long r = 0; r < kRepeats; ++r) {
            const int c = static_cast<int>(r % (kColumns - 2));
            add(columns[c + 2], columns[c], columns[c + 1], nullptr, 0.0f);
          }
          benchmark::DoNotOptimize(columns[0][0]);
        },
        tbb::static_partitioner());
  });
  const double seconds = processSeconds() - start;
  return static_cast<double>(threads) * threads * kRepeats * processor::kBatch / seconds;
}

// The best of the repeats (other load only ever slows the loop down) and the spread.
struct Bound {
  double best = 0;
  double spread = 0;
};
Bound boundFor(int threads) {
  double best = 0, worst = 0;
  for (int i = 0; i < kBoundRepeats; ++i) {
    const double b = boundOnce(threads);
    best = i == 0 ? b : std::max(best, b);
    worst = i == 0 ? b : std::min(worst, b);
  }
  return {best, best > 0 ? (best - worst) / best : 0.0};
}

// Random programs as the engine draws them: OutputEvolver's initial population (sizes from 1 to
// the largest size minus one, nodes uniform over the flat node list).
OutputEvolver makeEvolver(int functionSet, int maxSize, std::uint32_t inputs) {
  EvolverSettings s;
  s.minProgramSize = 1;
  s.maxProgramSize = maxSize;
  s.binaryFunctions = 0xF;
  if (functionSet == 1)  // sin cos exp log sqrt tanh
    s.unaryFunctions = (1u << 16) | (1u << 17) | (1u << 11) | (1u << 8) | (1u << 4) | (1u << 21);
  if (functionSet == 2)  // sin exp log
    s.unaryFunctions = (1u << 16) | (1u << 11) | (1u << 8);
  OutputEvolver evolver(s);
  std::vector<std::string> names;
  for (std::uint32_t k = 0; k < inputs; ++k) {
    std::string name = "x";
    name += std::to_string(k);
    names.push_back(name);
  }
  evolver.buildFunctionTable(-1, {}, names, {});
  return evolver;
}

constexpr std::uint32_t kInputs = 5;

// A loaded quorvexerror module and a random population over random rows: what every case runs.
class ErrorCase {
 public:
  ErrorCase(std::uint32_t popSize, int maxSize, std::size_t rowCount, int functionSet, int threads)
      : device_(threads), popSize_(popSize), rowCount_(rowCount) {
    Generator g(4242u);
    const OutputEvolver evolver = makeEvolver(functionSet, maxSize, kInputs);
    const std::string core =
        interpreterCore(evolver.flatNodes(), evolver.noUnary(), evolver.records());
    const std::string text = prepareKernelText(storedKernelText(false), formatWeights({1.0f}),
                                               false, 0, false, false, 1);
    source_ = assembleKernelSource(LEAST_SQUARE_ERROR, maxSize + 1, 0, 1, 1.0f, core, text);
    if (device_.moduleLoadData(&module_, source_.c_str()) != 0 ||
        device_.moduleGetFunction(&kernels_.quorvexerror, module_, "quorvexerror") != 0)
      return;
    kernels_.device = &device_;

    stride_ = static_cast<std::size_t>(maxSize) + 1;
    pop_.resize(popSize * stride_);
    evolver.initPopulation(pop_.data(), popSize, g);
    for (std::uint32_t i = 0; i < popSize; ++i) nodes_ += pop_[i * stride_];
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    std::vector<std::vector<float>> rows(rowCount);
    for (auto& row : rows)
      for (std::uint32_t k = 0; k <= kInputs; ++k) row.push_back(value(g));
    const std::vector<float> boost(rowCount, 0.0f);
    errors_.resize(popSize);
    evaluator_ = std::make_unique<CCudaError>(kernels_, rows, boost, 0, 1, popSize,
                                              static_cast<std::uint32_t>(stride_), errors_.data());
  }
  ~ErrorCase() { module_ = nullptr; }
  ErrorCase(const ErrorCase&) = delete;
  ErrorCase& operator=(const ErrorCase&) = delete;

  bool loaded() const { return evaluator_ != nullptr; }
  void evaluate() {
    evaluator_->evaluate(pop_);
    benchmark::DoNotOptimize(errors_.data());
  }
  // Node evaluations of one evaluate().
  double evaluations() const { return nodes_ * static_cast<double>(rowCount_); }
  std::uint32_t popSize() const { return popSize_; }
  std::size_t rowCount() const { return rowCount_; }
  double nodes() const { return nodes_; }
  const std::string& source() const { return source_; }
  const std::uint32_t* program(std::uint32_t i) const { return pop_.data() + i * stride_; }

 private:
  ProcessorDevice device_;
  std::string source_;
  std::size_t stride_ = 0;
  DeviceModule module_ = nullptr;
  KernelSet kernels_;
  std::uint32_t popSize_;
  std::size_t rowCount_;
  std::vector<std::uint32_t> pop_;
  double nodes_ = 0;
  std::vector<float> errors_;
  std::unique_ptr<CCudaError> evaluator_;
};

void BM_quorvexerror(benchmark::State& state) {
  const int functionSet = static_cast<int>(state.range(3));
  const int threads = state.range(4) > 0 ? static_cast<int>(state.range(4)) : allThreads();
  ErrorCase run(static_cast<std::uint32_t>(state.range(0)), static_cast<int>(state.range(1)),
                static_cast<std::size_t>(state.range(2)), functionSet, threads);
  if (!run.loaded()) {
    state.SkipWithError("module did not load");
    return;
  }

  const Bound bound = boundFor(threads);
  const double cpuStart = processSeconds();
  for (auto _ : state) run.evaluate();
  const double cpuSeconds = processSeconds() - cpuStart;
  const double evaluations = run.evaluations() * static_cast<double>(state.iterations());
  state.counters["nodes_per_second"] = benchmark::Counter(evaluations, benchmark::Counter::kIsRate);
  // On a shared machine: the rate per second of processor time, times the threads, i.e. what
  // the same threads would reach if nothing else ran. On an idle machine it equals
  // nodes_per_second.
  const double busyRate = cpuSeconds > 0 ? evaluations * threads / cpuSeconds : 0.0;
  state.counters["nodes_per_busy_second"] = busyRate;
  state.counters["bound_ratio"] = busyRate / bound.best;
  state.counters["bound_spread"] = bound.spread;
  state.counters["threads"] = threads;
  static const char* const kSets[] = {"+-*/", "+-*/ sin cos exp log sqrt tanh", "+-*/ sin exp log"};
  state.SetLabel(std::string(kSets[functionSet]) + " " + processor::realKernels().name);
}

// Programs of one node on one thread: the time is the fixed cost per program and batch of rows.
void BM_fixed_cost(benchmark::State& state) {
  ErrorCase run(1024, 2, static_cast<std::size_t>(state.range(0)), 0, 1);
  if (!run.loaded()) {
    state.SkipWithError("module did not load");
    return;
  }
  const double cpuStart = processSeconds();
  for (auto _ : state) run.evaluate();
  const double cpuSeconds = processSeconds() - cpuStart;
  const double programRows = static_cast<double>(run.popSize()) *
                             static_cast<double>(run.rowCount()) *
                             static_cast<double>(state.iterations());
  state.counters["ns_per_program_and_1000_rows"] = 1e12 * cpuSeconds / programRows;
  state.SetLabel(processor::realKernels().name);
}

void cases(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0})
    for (int set : {0, 1, 2})
      for (int rows : {1000, 10000, 100000})
        for (int size : {10, 50})
          for (int pop : {256, 1024}) b->Args({pop, size, rows, set, threads});
}

BENCHMARK(BM_quorvexerror)
    ->Apply(cases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);

BENCHMARK(BM_fixed_cost)->Arg(10000)->ArgName("rows")->Unit(benchmark::kMillisecond)->MinTime(0.3);

// ---- native code ----

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_native(benchmark::State& state) {
  const int functionSet = static_cast<int>(state.range(3));
  const int threads = static_cast<int>(state.range(4));
  ErrorCase run(static_cast<std::uint32_t>(state.range(0)), static_cast<int>(state.range(1)),
                static_cast<std::size_t>(state.range(2)), functionSet, threads);
  if (!run.loaded()) {
    state.SkipWithError("module did not load");
    return;
  }
  const processor::NativeMode saved = processor::nativeMode();
  std::vector<double> wall[2], busy[2], ratio;
  auto timed = [&](processor::NativeMode mode, int path) {
    processor::setNativeMode(mode);
    const double w0 = wallSeconds();
    const double c0 = processSeconds();
    run.evaluate();
    const double c = processSeconds() - c0;
    const double w = wallSeconds() - w0;
    wall[path].push_back(run.evaluations() / w);
    busy[path].push_back(run.evaluations() * threads / c);
    return w;
  };
  for (auto _ : state) {
    // Alternate which path goes first, so neither always meets a warmer machine.
    const bool nativeFirst = ratio.size() % 2 == 1;
    double wInterp, wNative;
    if (nativeFirst) {
      wNative = timed(processor::NativeMode::On, 1);
      wInterp = timed(processor::NativeMode::Off, 0);
    } else {
      wInterp = timed(processor::NativeMode::Off, 0);
      wNative = timed(processor::NativeMode::On, 1);
    }
    ratio.push_back(wInterp / wNative);
  }
  processor::setNativeMode(saved);
  state.counters["interp_nodes_per_second"] = median(wall[0]);
  state.counters["native_nodes_per_second"] = median(wall[1]);
  state.counters["interp_nodes_per_busy_second"] = median(busy[0]);
  state.counters["native_nodes_per_busy_second"] = median(busy[1]);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["mean_nodes"] = run.nodes() / run.popSize();
  state.SetLabel(functionSet == 0 ? "+-*/" : "+-*/ sin exp log");
}

// Code generation of a whole generation, one thread.
void BM_compile(benchmark::State& state) {
  ErrorCase run(static_cast<std::uint32_t>(state.range(0)), static_cast<int>(state.range(1)), 1,
                static_cast<int>(state.range(3)), 1);
  std::string error;
  const auto layout = processor::parseModuleSource(run.source(), &error);
  if (!layout) {
    state.SkipWithError(error.c_str());
    return;
  }
  processor::NativeCompiler compiler(processor::nativeCodeBound(*layout));
  const processor::NativeShape shape{kInputs, 100096, 0};
  const processor::NativeMetric metric{LEAST_SQUARE_ERROR, 1.0f, 1.0f, layout->maxFloat};
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < run.popSize(); ++i) {
      compiler.reset();
      const std::uint32_t* slot = run.program(i);
      benchmark::DoNotOptimize(compiler.compile(*layout, shape, slot + 1, slot[0], false, &metric));
    }
  }
  const double generations = static_cast<double>(state.iterations());
  state.counters["us_per_program"] =
      benchmark::Counter(run.popSize() * generations * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_node"] = benchmark::Counter(
      run.nodes() * generations * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["mean_nodes"] = run.nodes() / run.popSize();
}

void nativeCases(benchmark::internal::Benchmark* b) {
  for (int set : {0, 2})
    for (int threads : {1, 2})
      for (int rows : {10000, 100000})
        for (int size : {10, 50}) b->Args({1024, size, rows, set, threads});
}

// Where native code starts to win: small data, the generation's compile time included.
void breakEvenCases(benchmark::internal::Benchmark* b) {
  for (int rows : {500, 1000, 2000, 4000, 8000, 16000})
    for (int size : {10, 50}) b->Args({1024, size, rows, 0, 2});
}

BENCHMARK(BM_native)
    ->Apply(nativeCases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_native)
    ->Name("BM_breakEven")
    ->Apply(breakEvenCases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_compile)
    ->ArgsProduct({{1024}, {10, 50}, {0}, {0, 2}})
    ->ArgNames({"pop", "size", "rows", "set"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
