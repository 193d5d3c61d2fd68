/*
 * Replays a recorded boosted run on new rows with the processor kernels. RecordEvaluator keeps a
 * running float boost per target and row, starting at the record's base scores. Each addStage
 * folds the next recorded stage in through foldStage. foldStage walks the rows in batches of
 * kBatch, evaluates the stage's hidden and target programs with StageBatch in float or complex
 * form, and adds the stage multiplier times the metric stage's raw output. predictions then runs
 * the metric kernel at rate 0 to turn the accumulated boost into linked outputs, and a row flagged
 * dodgy by any stage stays flagged.
 */
#include "model/record_evaluation.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "gpu/processor_complex.h"
#include "gpu/processor_ops.h"
#include "project/metric.h"

namespace tessavar::model {

namespace {

using processor::FlushDenormals;
using processor::kBatch;
using processor::OpKind;

// Columns of kBatch values, 32-byte aligned, kept for one batch.
template <class T>
class ColumnPool {
 public:
  // Hands out columns in order and allocates only when a batch needs more than any earlier one.
  // reset rewinds without freeing, so later batches reuse the memory; growing the vector moves
  // only the owning pointers, never the columns.
  T* next() {
    if (used_ == columns_.size()) {
      columns_.emplace_back(
          static_cast<T*>(::operator new[](sizeof(T) * kBatch, std::align_val_t(32))));
    }
    return columns_[used_++].get();
  }
  void reset() { used_ = 0; }

 private:
  struct Free {
    // Pairs with the aligned array new in next.
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t(32)); }
  };
  std::vector<std::unique_ptr<T, Free>> columns_;
  // Number of columns handed out since the last reset.
  std::size_t used_ = 0;
};

// The kernels' metric stage for `count` rows of the record's run, at rate `lr` (DELTA_METRIC);
// the caller points it at its columns.
processor::MetricBatch metricBatch(const BoostRecord& record, std::size_t targets,
                                   std::size_t count, float lr) {
  processor::MetricBatch m;
  m.metric = record.metric;
  m.numClasses = static_cast<int>(targets);
  // Row normalisation and softmax apply only with several targets.
  m.normalizeRows = record.normalize && targets > 1;
  m.softmax = record.softmax && targets > 1;
  // The record's failed-row value is what the kernel writes for dodgy rows.
  m.maxFloat = record.failedRowValue;
  // lr is this call's rate, while learningRate stays the run's own; stages pass the run's rate,
  // and predictions passes 0.
  m.lr = lr;
  m.learningRate = record.learningRate;
  m.count = static_cast<int>(count);
  return m;
}

// Per-value-type glue: the float form calls the real kernel table and the complex form the complex
// one, so StageBatch serves both.
template <class T>
struct ValueOps;

template <>
struct ValueOps<float> {
  static void run(OpKind kind, float* out, const float* a, const float* b, const float* c,
                  float k) {
    processor::realKernels().ops[static_cast<int>(kind)](out, a, b, c, k);
  }
  // A null table entry means that operation has no kernel for this value type; program then treats
  // the node as malformed.
  static bool has(OpKind kind) {
    return processor::realKernels().ops[static_cast<int>(kind)] != nullptr;
  }
  static void mark(std::int32_t* d, const float* v, bool first) {
    processor::realKernels().markNonFinite(d, v, first);
  }
  static void hidden(float* out, const float* v, bool useTanh) {
    processor::realKernels().hiddenOutput(out, v, useTanh);
  }
  static float real(float v) { return v; }
  static float input(const BoostRecord&, float x) { return x; }
};

template <>
struct ValueOps<complexNum> {
  static void run(OpKind kind, complexNum* out, const complexNum* a, const complexNum* b,
                  const complexNum* c, float k) {
    processor::complexKernels()[static_cast<int>(kind)](out, a, b, c, k);
  }
  static bool has(OpKind kind) {
    return processor::complexKernels()[static_cast<int>(kind)] != nullptr;
  }
  static void mark(std::int32_t* d, const complexNum* v, bool first) {
    processor::complexMarkNonFinite(d, v, first);
  }
  static void hidden(complexNum* out, const complexNum* v, bool useTanh) {
    processor::complexHiddenOutput(out, v, useTanh);
  }
  static float real(complexNum v) { return v.real; }
  // INPUT_VALUE: the missing-value marker enters as the imaginary unit (threshold m -/+ 0.5).
  static complexNum input(const BoostRecord& r, float x) {
    const float m = r.missingMarker;
    // Example: with marker 999 any input above 998.5 becomes i; with marker -1, anything below
    // -0.5 does. A marker of 0 converts nothing.
    if (m > 0.0f && x > m - 0.5f) return complexNum(0.0f, 1.0f);
    if (m < 0.0f && x < m + 0.5f) return complexNum(0.0f, 1.0f);
    return complexNum(x);
  }
};

// One stage over one batch of rows: raw outputs (RAWOUTPUT, or MAX_FLOAT on dodgy rows) into
// `raw` (targetCount columns).
template <class T>
class StageBatch {
 public:
  explicit StageBatch(const BoostRecord& record) : record_(record) {}

  void run(const RecordedStage& stage, const std::vector<std::vector<float>>& rows, std::size_t r0,
           std::size_t count, const float* boost, std::size_t rowCount, float* raw) {
    // Each batch starts from a rewound pool, so the previous batch's columns are overwritten.
    pool_.reset();
    const auto inputs = record_.inputNames.size();
    const auto hiddenCount = static_cast<std::size_t>(std::max(record_.hiddenCount, 0));
    const auto targets = static_cast<std::size_t>(std::max(record_.targetCount, 1));
    // A shared zero column stands in for absent inputs and unused operand slots.
    zeros_ = pool_.next();
    for (int j = 0; j < kBatch; ++j) zeros_[j] = T(0.0f);
    inputColumns_.assign(inputs, nullptr);
    hiddenColumns_.assign(hiddenCount, nullptr);
    for (std::size_t c = 0; c < inputs; ++c) {
      T* col = pool_.next();
      for (std::size_t j = 0; j < static_cast<std::size_t>(kBatch); ++j) {
        const std::size_t r = r0 + j;
        // Past the last real row (j >= count), and where a row lacks column c, the input is 0;
        // only the first count results are copied out later.
        const float x = j < count && c < rows[r].size() ? rows[r][c] : 0.0f;
        col[j] = ValueOps<T>::input(record_, x);
      }
      inputColumns_[c] = col;
    }
    std::int32_t dodgy[kBatch];
    std::fill_n(dodgy, kBatch, 0);
    float rawValues[kBatch];
    std::vector<std::vector<float>> targetValues(targets, std::vector<float>(kBatch, 0.0f));
    // A stage needs one program per hidden unit, followed by one per target; fewer makes the batch
    // invalid.
    bool valid = stage.programs.size() >= hiddenCount + targets;
    {
      // Denormal flushing stays in force through all programs and the metric stage.
      FlushDenormals flush;
      for (std::size_t cl = 0; valid && cl < hiddenCount + targets; ++cl) {
        // With hidden units, the target programs read Variable nodes as hidden outputs instead of
        // inputs.
        const bool readsHidden = hiddenCount > 0 && cl >= hiddenCount;
        const T* value = program(stage.programs[cl], readsHidden);
        if (value == nullptr) {
          valid = false;
          break;
        }
        // Each program's values, hidden or target, go to the kernel's non-finite marker, which
        // updates the shared dodgy flags.
        ValueOps<T>::mark(dodgy, value, false);
        if (cl < hiddenCount) {
          T* h = pool_.next();
          // The hidden activation depends on whether the metric is a tanh form.
          ValueOps<T>::hidden(h, value, isTanhForm(record_.metric));
          hiddenColumns_[cl] = h;
        } else {
          // Complex target values keep only their real part.
          for (int j = 0; j < kBatch; ++j) rawValues[j] = ValueOps<T>::real(value[j]);
          targetValues[cl - hiddenCount].assign(rawValues, rawValues + kBatch);
        }
      }
      // A malformed stage flags every row of the batch as dodgy.
      if (!valid) std::fill_n(dodgy, kBatch, -1);
      metricStage(targetValues, dodgy, r0, count, boost, rowCount, raw);
    }
  }

  std::uint8_t dodgyRow(std::size_t j) const { return lastDodgy_[j] != 0 ? 1 : 0; }

 private:
  // The program's value column, or null when the program is not well formed.
  const T* program(const RecordedProgram& nodes, bool readsHidden) {
    // Nodes are read from last to first as a postfix stack. Leaves push a column; an operator pops
    // its arity operands (operand 0 is the most recently pushed) and pushes its result.
    stack_.clear();
    for (std::size_t i = nodes.size(); i-- > 0;) {
      const RecordedNode& node = nodes[i];
      switch (node.kind) {
        case OpKind::Variable: {
          const T* col = zeros_;
          if (node.input >= 0) {
            const auto v = static_cast<std::size_t>(node.input);
            if (readsHidden) {
              // A negative, out-of-range or not yet computed hidden index reads zeros instead of
              // failing; the same holds for a bad input index.
              if (v < hiddenColumns_.size() && hiddenColumns_[v]) col = hiddenColumns_[v];
            } else if (v < inputColumns_.size()) {
              col = inputColumns_[v];
            }
          }
          stack_.push_back(col);
          continue;
        }
        case OpKind::Constant:
        case OpKind::Ephemeral:
        case OpKind::ClassConstant: {
          T* col = pool_.next();
          // A constant becomes a column filled with the node's parameter.
          for (int j = 0; j < kBatch; ++j) col[j] = T(node.parameter);
          stack_.push_back(col);
          continue;
        }
        case OpKind::PassThrough:
          // PassThrough leaves the stack unchanged but requires it to be non-empty.
          if (stack_.empty()) return nullptr;
          continue;
        default:
          break;
      }
      const auto arity = static_cast<std::size_t>(node.arity);
      // An operator needs 1 to 3 operands on the stack and a kernel for its kind; otherwise the
      // whole program is malformed.
      if (arity == 0 || arity > 3 || stack_.size() < arity || !ValueOps<T>::has(node.kind))
        return nullptr;
      const T* in[3] = {zeros_, zeros_, zeros_};
      // Unused operand slots keep pointing at zeros.
      for (std::size_t a = 0; a < arity; ++a) in[a] = stack_[stack_.size() - 1 - a];
      T* out = pool_.next();
      ValueOps<T>::run(node.kind, out, in[0], in[1], in[2], node.parameter);
      stack_.resize(stack_.size() - arity);
      stack_.push_back(out);
    }
    // The top of the stack is the program's value; anything left below it is ignored.
    return stack_.empty() ? nullptr : stack_.back();
  }

  // The delta kernel's metric stage gives RAWOUTPUT, with MAX_FLOAT on dodgy rows.
  void metricStage(const std::vector<std::vector<float>>& targetValues, const std::int32_t* dodgy,
                   std::size_t r0, std::size_t count, const float* boost, std::size_t rowCount,
                   float* raw) {
    const auto targets = targetValues.size();
    std::vector<float> boostCols(targets * kBatch, 0.0f), yCols(targets * kBatch, 0.0f),
        eCols(targets * kBatch, 0.0f), scratch((targets + 2) * kBatch, 0.0f);
    std::vector<const float*> rawPtr(targets), boostPtr(targets), yPtr(targets);
    std::vector<float*> ePtr(targets), vPtr(targets);
    std::vector<float> weights(targets, 1.0f);
    for (std::size_t t = 0; t < targets; ++t) {
      // Only the first count boost entries are real rows; the rest of the batch keeps 0.
      for (std::size_t j = 0; j < count; ++j)
        boostCols[t * kBatch + j] = boost[t * rowCount + r0 + j];
      rawPtr[t] = targetValues[t].data();
      boostPtr[t] = boostCols.data() + t * kBatch;
      yPtr[t] = yCols.data() + t * kBatch;
      ePtr[t] = eCols.data() + t * kBatch;
      // The kernel writes raw output straight into the caller's columns, spaced kBatch apart per
      // target.
      vPtr[t] = raw + t * kBatch;
      // A target without a recorded error weight weighs 1.
      if (t < record_.errorWeights.size()) weights[t] = record_.errorWeights[t];
    }
    processor::MetricBatch m = metricBatch(record_, targets, count, record_.learningRate);
    m.raw = rawPtr.data();
    m.boost = boostPtr.data();
    m.y = yPtr.data();
    m.weights = weights.data();
    m.dodgy = dodgy;
    m.scratch = scratch.data();
    m.e = ePtr.data();
    m.v = vPtr.data();
    processor::realKernels().deltas(m);
    // Saved for dodgyRow, which foldStage reads right after run returns.
    std::copy_n(dodgy, kBatch, lastDodgy_);
  }

  const BoostRecord& record_;
  ColumnPool<T> pool_;
  T* zeros_ = nullptr;
  std::vector<const T*> inputColumns_;
  std::vector<const T*> hiddenColumns_;
  std::vector<const T*> stack_;
  std::int32_t lastDodgy_[kBatch] = {};
};

template <class T>
void foldStage(const BoostRecord& record, const RecordedStage& stage,
               const std::vector<std::vector<float>>& rows, std::vector<float>& boost,
               std::vector<std::uint8_t>& dodgy) {
  const std::size_t n = rows.size();
  const auto targets = static_cast<std::size_t>(std::max(record.targetCount, 1));
  StageBatch<T> batch(record);
  // raw holds one batch, while stageRaw collects the whole stage, so every batch reads the boost
  // as it was before this stage.
  std::vector<float> raw(targets * kBatch);
  std::vector<float> stageRaw(targets * n);
  for (std::size_t r0 = 0; r0 < n; r0 += kBatch) {
    const std::size_t count = std::min<std::size_t>(kBatch, n - r0);
    batch.run(stage, rows, r0, count, boost.data(), n, raw.data());
    for (std::size_t j = 0; j < count; ++j) {
      // Flags accumulate with OR, so a row failed by an earlier stage stays failed.
      dodgy[r0 + j] |= batch.dodgyRow(j);
      for (std::size_t t = 0; t < targets; ++t) stageRaw[t * n + r0 + j] = raw[t * kBatch + j];
    }
  }
  // foldBoost, outside the flushed scope as in the engine.
  const float multiplier = stage.multiplier;
  // Example: multiplier 0.1 and a raw output of 2 add 0.2 to that row's boost.
  for (std::size_t i = 0; i < boost.size(); ++i) boost[i] += multiplier * stageRaw[i];
}

}  // namespace

RecordEvaluator::RecordEvaluator(const BoostRecord& record,
                                 const std::vector<std::vector<float>>& rows)
    : record_(record), rows_(rows) {
  const auto targets = static_cast<std::size_t>(std::max(record.targetCount, 1));
  const std::size_t n = rows.size();
  // Target-major boost (t * n + r), starting at each target's base score; targets without a base
  // score start at 0.
  boost_.assign(targets * n, 0.0f);
  for (std::size_t t = 0; t < targets && t < record.baseScores.size(); ++t)
    std::fill_n(boost_.begin() + static_cast<std::ptrdiff_t>(t * n), n, record.baseScores[t]);
  dodgy_.assign(n, 0);
}

void RecordEvaluator::addStage() {
  // Calls after the last recorded stage do nothing.
  if (stages_ >= record_.stages.size()) return;
  const RecordedStage& stage = record_.stages[stages_];
  // Complex runs evaluate their programs in complex values; the boost itself stays float.
  if (record_.useComplex)
    foldStage<complexNum>(record_, stage, rows_, boost_, dodgy_);
  else
    foldStage<float>(record_, stage, rows_, boost_, dodgy_);
  ++stages_;
}

std::vector<float> RecordEvaluator::predictions() const {
  const auto targets = static_cast<std::size_t>(std::max(record_.targetCount, 1));
  const std::size_t n = rows_.size();
  std::vector<float> out(targets * n, 0.0f);
  std::vector<float> zerosCol(kBatch, 0.0f), boostCols(targets * kBatch), eCols(targets * kBatch),
      vCols(targets * kBatch), scratch((targets + 2) * kBatch);
  std::vector<float> weights(targets, 1.0f);
  std::vector<std::int32_t> noDodgy(kBatch, 0);
  // raw and y point every target at the same zero column.
  std::vector<const float*> rawPtr(targets, zerosCol.data()), boostPtr(targets),
      yPtr(targets, zerosCol.data());
  std::vector<float*> ePtr(targets), vPtr(targets);
  for (std::size_t t = 0; t < targets; ++t) {
    boostPtr[t] = boostCols.data() + t * kBatch;
    ePtr[t] = eCols.data() + t * kBatch;
    vPtr[t] = vCols.data() + t * kBatch;
  }
  for (std::size_t r0 = 0; r0 < n; r0 += kBatch) {
    const std::size_t count = std::min<std::size_t>(kBatch, n - r0);
    // Cleared every batch so that the final batch's tail beyond count holds 0 rather than the
    // previous batch's values.
    std::fill(boostCols.begin(), boostCols.end(), 0.0f);
    for (std::size_t t = 0; t < targets; ++t)
      for (std::size_t j = 0; j < count; ++j) boostCols[t * kBatch + j] = boost_[t * n + r0 + j];
    // DELTA_METRIC with rate 0 is the link of the boost value itself; the residual against a
    // target of 0 is the prediction.
    processor::MetricBatch m = metricBatch(record_, targets, count, 0.0f);
    m.raw = rawPtr.data();
    m.boost = boostPtr.data();
    m.y = yPtr.data();
    m.weights = weights.data();
    // No row counts as dodgy here; dodgy_ is not consulted.
    m.dodgy = noDodgy.data();
    m.scratch = scratch.data();
    m.e = ePtr.data();
    m.v = vPtr.data();
    {
      FlushDenormals flush;
      processor::realKernels().deltas(m);
    }
    for (std::size_t t = 0; t < targets; ++t)
      for (std::size_t j = 0; j < count; ++j) out[t * n + r0 + j] = eCols[t * kBatch + j];
  }
  return out;
}

std::vector<float> recordBoost(const BoostRecord& record, std::size_t stages,
                               const std::vector<std::vector<float>>& rows) {
  // Folds at most `stages` stages, or fewer if the record holds fewer; 0 returns the base scores.
  RecordEvaluator e(record, rows);
  for (std::size_t k = 0; k < stages && k < record.stages.size(); ++k) e.addStage();
  return e.boost();
}

}  // namespace tessavar::model
