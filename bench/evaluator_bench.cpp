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
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/output_evolver.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_source.h"
#include "gpu/processor_device.h"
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

// A loaded quorvexerror module and a random population over random rows: what every case runs.
class ErrorCase {
 public:
  ErrorCase(std::uint32_t popSize, int maxSize, std::size_t rowCount, int functionSet, int threads)
      : device_(threads), popSize_(popSize), rowCount_(rowCount) {
    constexpr std::uint32_t kInputs = 5;
    Generator g(4242u);
    const OutputEvolver evolver = makeEvolver(functionSet, maxSize, kInputs);
    const std::string core =
        interpreterCore(evolver.flatNodes(), evolver.noUnary(), evolver.records());
    const std::string text = prepareKernelText(storedKernelText(false), formatWeights({1.0f}),
                                               false, 0, false, false, 1);
    const std::string source =
        assembleKernelSource(LEAST_SQUARE_ERROR, maxSize + 1, 0, 1, 1.0f, core, text);
    if (device_.moduleLoadData(&module_, source.c_str()) != 0 ||
        device_.moduleGetFunction(&kernels_.quorvexerror, module_, "quorvexerror") != 0)
      return;
    kernels_.device = &device_;

    const std::size_t stride = static_cast<std::size_t>(maxSize) + 1;
    pop_.resize(popSize * stride);
    evolver.initPopulation(pop_.data(), popSize, g);
    for (std::uint32_t i = 0; i < popSize; ++i) nodes_ += pop_[i * stride];
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    std::vector<std::vector<float>> rows(rowCount);
    for (auto& row : rows)
      for (std::uint32_t k = 0; k <= kInputs; ++k) row.push_back(value(g));
    const std::vector<float> boost(rowCount, 0.0f);
    errors_.resize(popSize);
    evaluator_ = std::make_unique<CCudaError>(kernels_, rows, boost, 0, 1, popSize,
                                              static_cast<std::uint32_t>(stride), errors_.data());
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

 private:
  ProcessorDevice device_;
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
// The native-code path's cases and the generation's compile cost belong here, beside the
// interpreter's cases above (ErrorCase builds the same module, population and rows).

}  // namespace

BENCHMARK_MAIN();
