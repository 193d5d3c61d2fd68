#include "gpu/native_codegen.h"

#include <xbyak/xbyak.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

namespace tessavar::processor {

namespace {

// Sections: operation forms; stack entries; the generator.

// ---- operation forms ----

// Inline forms; everything else with a column kernel is called.
bool isInline(OpKind k) {
  switch (k) {
    case OpKind::Add:
    case OpKind::Sub:
    case OpKind::Mul:
    case OpKind::Div:
    case OpKind::Mean:
    case OpKind::Neg:
    case OpKind::Abs:
    case OpKind::Pow2:
    case OpKind::Pow3:
    case OpKind::Pow4:
    case OpKind::Mul2:
    case OpKind::Div2:
    case OpKind::Sqrt:
      return true;
    default:
      return false;
  }
}

constexpr int kColumnBytes = kBatch * 4;
// Constants of the operations, kept once per buffer (sorted): 0, 0.5, 2, the abs and sign masks.
constexpr std::uint32_t kSharedBits[] = {0u, 0x3f000000u, 0x40000000u, 0x7fffffffu, 0x80000000u};
constexpr int kVectorBytes = 32;
constexpr int kRegisters = 16;
constexpr int kTemps = 3;  // per row vector

// Upper bounds for nativeCodeBound: bytes per node (an inline operation is at most a few
// instructions per row vector; a call stores up to every register and loads its operands) and
// per program (prologue, epilogue, loop, constant table alignment).
constexpr std::size_t kBytesPerNode = 1024;
constexpr std::size_t kBytesPerProgram = 1024;

// ---- stack entries ----

// Where a stack position's value of the current row vectors is.
struct Entry {
  enum Kind { Reg, Column, Var, Hidden, Const } kind = Reg;
  std::uint32_t index = 0;  // Column: position; Var: input column; Hidden: hidden output
  std::uint32_t bits = 0;   // Const: the value's bits
};

// ---- the generator ----

using namespace Xbyak;
using namespace Xbyak::util;

// Registers while a program runs (callee-saved, so they survive kernel calls):
// rbx inputs, r12 scratch columns, r13 hidden columns, r14 zero column, rbp the NativeRows,
// r15 byte offset of the row vectors from row 0. In the loop over the rows, r10 is their offset
// within the batch (when columns are used) and, with a metric stage, rax, rdx and rsi hold the
// targets, the base values and the partial sums.
class Generator : public CodeGenerator {
 public:
  explicit Generator(std::size_t bytes) : CodeGenerator(bytes) { restart(); }

  // Empties the buffer, then writes the constants every program may use at its start.
  void restart() {
    reset();
    shared_ = table(kSharedBits);
  }

  NativeProgram program(const ModuleLayout& layout, const NativeShape& shape,
                        const std::uint32_t* program, std::uint32_t n, bool readsHidden, int unroll,
                        const NativeMetric* metric) {
    NativeProgram result;
    int depth = 0;
    bool calls = false;
    if (!check(layout, program, n, &depth, &calls)) return result;
    shape_ = shape;
    readsHidden_ = readsHidden;
    unroll_ = unroll > 0 ? unroll : (depth <= kRegisters / 2 - kTemps ? 2 : 1);
    registers_ = kRegisters / unroll_ - kTemps;
    base_ = std::max(0, depth - registers_);
    stack_.clear();
    open_ = false;
    fused_ = metric != nullptr;
    callsKernels_ = false;
    // Scratch and hidden columns: for spills, kernel calls, hidden inputs and the value.
    columns_ = base_ > 0 || calls || readsHidden || !fused_;

    // The program's constants, eight lanes each, ahead of its code.
    collectConstants(layout, program, n, metric);
    pool_ = table(poolBits_);
    align(16);
    result.fn = getCurr<NativeProgramFn>();
    // Six pushes and eight bytes leave the stack 16-byte aligned for the kernel calls.
    for (const Reg64& r : {rbx, rbp, r12, r13, r14, r15}) push(r);
    sub(rsp, 8);
    mov(rbx, rdi);
    mov(r12, rsi);
    mov(r13, rdx);
    mov(r14, rcx);
    mov(rbp, r8);
    for (int op = static_cast<int>(n) - 1; op >= 0; --op) node(layout, program[op]);
    // The value goes to its own scratch column.
    const std::uint32_t top = static_cast<std::uint32_t>(stack_.size()) - 1;
    if (metric != nullptr) {
      metricStage(*metric, top);
    } else if (stack_.back().kind != Entry::Column) {
      openLoop();
      for (int u = 0; u < unroll_; ++u) {
        const Ymm v = inRegister(stack_.back(), top, u, 0);
        vmovups(columnAt(top, u), v);
      }
    }
    closeLoop();
    vzeroupper();
    add(rsp, 8);
    for (const Reg64& r : {r15, r14, r13, r12, rbp, rbx}) pop(r);
    ret();
    result.valueColumn = top;
    result.valid = true;
    result.callsKernels = callsKernels_;
    return result;
  }

 private:
  // The interpreter's verdict on a program, and its deepest stack.
  static bool check(const ModuleLayout& layout, const std::uint32_t* program, std::uint32_t n,
                    int* depth, bool* calls) {
    if (n < 1 || n > static_cast<std::uint32_t>(layout.maxTreeSize)) return false;
    int size = 0;
    for (int op = static_cast<int>(n) - 1; op >= 0; --op) {
      const auto& entry = layout.cases[(program[op] & 0x1FC00000u) >> 22];
      if (!entry || entry->kind == OpKind::Ephemeral || entry->kind == OpKind::ClassConstant ||
          entry->kind == OpKind::Constant) {
        ++size;
      } else if (entry->kind == OpKind::PassThrough) {
        if (size == 0) return false;
      } else {
        if (size < entry->arity || entry->arity == 0) return false;
        if (realKernels().ops[static_cast<int>(entry->kind)] == nullptr) return false;
        *calls = *calls || !isInline(entry->kind);
        size -= entry->arity - 1;
      }
      *depth = std::max(*depth, size);
    }
    return size > 0;
  }

  // Every constant the code can refer to: the leaves', the operations' and the metric's.
  void collectConstants(const ModuleLayout& layout, const std::uint32_t* program, std::uint32_t n,
                        const NativeMetric* metric) {
    poolBits_.clear();
    if (metric != nullptr)
      for (float v : {metric->lr, metric->weight, metric->maxFloat})
        poolBits_.push_back(std::bit_cast<std::uint32_t>(v));
    for (std::uint32_t op = 0; op < n; ++op) {
      const auto& entry = layout.cases[(program[op] & 0x1FC00000u) >> 22];
      const std::uint32_t payload = program[op] & 0x3FFFFFu;
      if (!entry) continue;
      if (entry->kind == OpKind::Ephemeral || entry->kind == OpKind::ClassConstant ||
          entry->kind == OpKind::Constant)
        poolBits_.push_back(leafConstant(*entry, payload).bits);
    }
    std::sort(poolBits_.begin(), poolBits_.end());
    poolBits_.erase(std::unique(poolBits_.begin(), poolBits_.end()), poolBits_.end());
  }

  // AS_FLOAT: payload * SCALE_FACTOR / COMPACT_RANGE in single precision; AS_INT; the value.
  static Entry leafConstant(const CaseEntry& entry, std::uint32_t payload) {
    if (entry.kind == OpKind::Ephemeral)
      return constant(static_cast<float>(payload) * 1.0f / static_cast<float>(4194303));
    if (entry.kind == OpKind::ClassConstant) return constant(static_cast<float>(payload));
    return constant(entry.parameter);
  }

  void node(const ModuleLayout& layout, std::uint32_t word) {
    const std::uint32_t payload = word & 0x3FFFFFu;
    const auto& entry = layout.cases[(word & 0x1FC00000u) >> 22];
    if (!entry) {
      stack_.push_back(variable(payload));
      return;
    }
    switch (entry->kind) {
      case OpKind::Ephemeral:
      case OpKind::ClassConstant:
      case OpKind::Constant:
        stack_.push_back(leafConstant(*entry, payload));
        return;
      case OpKind::PassThrough:
        return;
      default:
        break;
    }
    if (isInline(entry->kind))
      inlineOperation(entry->kind);
    else
      callKernel(entry->kind, entry->arity, entry->parameter);
  }

  // A variable beyond the inputs (or the hidden outputs) reads zeros, as in the interpreter.
  Entry variable(std::uint32_t v) const {
    if (readsHidden_)
      return v < static_cast<std::uint32_t>(shape_.numHidden) ? Entry{Entry::Hidden, v, 0}
                                                              : constant(0.0f);
    if (v < shape_.xDim) return {Entry::Var, v, 0};
    return constant(0.0f);
  }
  static Entry constant(float value) {
    return {Entry::Const, 0, std::bit_cast<std::uint32_t>(value)};
  }

  // ---- addressing ----

  Ymm reg(int virtualRegister, int u) const { return Ymm(virtualRegister * unroll_ + u); }
  Ymm temp(int t, int u) const { return reg(registers_ + t, u); }
  bool inRegisters(std::uint32_t position) const { return static_cast<int>(position) >= base_; }
  Ymm positionRegister(std::uint32_t position, int u) const {
    return reg(static_cast<int>(position) - base_, u);
  }
  Address columnAt(std::uint32_t position, int u) const {
    return yword[r12 + r10 + static_cast<int>(position * kColumnBytes + u * kVectorBytes)];
  }
  Address constantAt(std::uint32_t bits) {
    const auto at = std::lower_bound(poolBits_.begin(), poolBits_.end(), bits);
    if (at != poolBits_.end() && *at == bits)
      return yword[rip + static_cast<const void*>(pool_ + (at - poolBits_.begin()) * kVectorBytes)];
    const auto shared = std::lower_bound(std::begin(kSharedBits), std::end(kSharedBits), bits);
    return yword[rip + static_cast<const void*>(shared_ +
                                                (shared - std::begin(kSharedBits)) * kVectorBytes)];
  }

  // Eight lanes of each value, 32-byte aligned, written in one piece.
  template <class Bits>
  const std::uint8_t* table(const Bits& values) {
    align(kVectorBytes);
    const std::uint8_t* start = getCurr();
    const std::size_t bytes = std::size(values) * kVectorBytes;
    if (size_ + bytes > maxSize_) XBYAK_THROW_RET(ERR_CODE_IS_TOO_BIG, start)
    std::uint8_t* out = top_ + size_;
    for (const std::uint32_t bits : values)
      for (int l = 0; l < 8; ++l, out += 4) std::memcpy(out, &bits, 4);
    size_ += bytes;
    return start;
  }
  Address constantAt(float value) { return constantAt(std::bit_cast<std::uint32_t>(value)); }

  Address memory(const Entry& e, int u) {
    switch (e.kind) {
      case Entry::Column:
        return columnAt(e.index, u);
      case Entry::Var:
        return yword[rbx + r15 + static_cast<int>(e.index * shape_.padded * 4 + u * kVectorBytes)];
      case Entry::Hidden:
        return yword[r13 + r10 + static_cast<int>(e.index * kColumnBytes + u * kVectorBytes)];
      default:
        return constantAt(e.bits);
    }
  }
  // The entry at `position` in a register: its own, or temp `t` loaded from memory.
  Ymm inRegister(const Entry& e, std::uint32_t position, int u, int t) {
    if (e.kind == Entry::Reg) return positionRegister(position, u);
    const Ymm r = temp(t, u);
    vmovups(r, memory(e, u));
    return r;
  }
  // An entry as the last source operand: its register or its memory.
  const Operand& source(const Entry& e, std::uint32_t position, int u, Address& scratch) {
    if (e.kind == Entry::Reg) {
      sourceRegister_ = positionRegister(position, u);
      return sourceRegister_;
    }
    scratch = memory(e, u);
    return scratch;
  }

  // ---- the loop over the row vectors of a batch ----

  void openLoop() {
    if (open_) return;
    if (fused_) {
      mov(rax, ptr[rbp + offsetof(NativeRows, y)]);
      mov(rdx, ptr[rbp + offsetof(NativeRows, boost)]);
      mov(rsi, ptr[rbp + offsetof(NativeRows, pe)]);
    }
    mov(r15, ptr[rbp + offsetof(NativeRows, begin)]);
    loopTop_ = getCurr();
    if (columns_) {
      mov(r10, r15);
      and_(r10d, kColumnBytes - 1);
    }
    open_ = true;
  }
  void closeLoop() {
    if (!open_) return;
    add(r15, kVectorBytes * unroll_);
    cmp(r15, ptr[rbp + offsetof(NativeRows, end)]);
    jb(loopTop_);
    open_ = false;
  }

  // ---- the metric stage ----

  // The interpreter's single-target metric stage for a full batch: the prediction boost + lr a,
  // the error, PE + error, and MAX_FLOAT where the value or the sum is not finite.
  void metricStage(const NativeMetric& m, std::uint32_t top) {
    openLoop();
    const Entry root = stack_.back();
    for (int u = 0; u < unroll_; ++u) {
      const int o = u * kVectorBytes;
      const Ymm v = inRegister(root, top, u, 0);
      const Ymm e = temp(1, u);
      const Ymm t = temp(2, u);
      // Times 1 changes nothing: denormals count as 0 going in (DAZ) as they do coming out.
      // Base values all +0 are left out, as the interpreter does: +0 + p differs from p only in
      // the sign of a zero, which no error here sees.
      if (m.lr == 1.0f) {
        if (m.boostZero)
          vmovaps(e, v);
        else
          vaddps(e, v, yword[rdx + r15 + o]);
      } else {
        vmulps(e, v, constantAt(m.lr));
        if (!m.boostZero) vaddps(e, e, yword[rdx + r15 + o]);
      }
      if (m.metric == 4) {  // MSPE: 0 where y is 0, else w ((a - y) / y)^2
        vmovups(t, yword[rax + r15 + o]);
        vsubps(e, e, t);
        vdivps(e, e, t);
        vandps(e, e, constantAt(0x7fffffffu));
        vmulps(e, e, e);
        if (m.weight != 1.0f) vmulps(e, e, constantAt(m.weight));
        vcmpps(t, t, constantAt(0.0f), 0);  // equal, ordered
        vandnps(e, t, e);
      } else {
        vsubps(e, e, yword[rax + r15 + o]);
        // LEAST_SQUARE_ERROR squares (the sign never reaches the square); ABSOLUTE_ERROR.
        if (m.metric == 2)
          vmulps(e, e, e);
        else
          vandps(e, e, constantAt(0x7fffffffu));
        if (m.weight != 1.0f) vmulps(e, e, constantAt(m.weight));
      }
      vaddps(e, e, yword[rsi + r15 + o]);
      // Not finite: v - v is not 0 (NaN) for infinity and NaN. For the absolute and the
      // least-square error a value that is not finite makes the sum so too (0 times infinity is
      // NaN), so the sum's test covers the value's; a percentage error of a row whose target is 0
      // is 0 whatever the value.
      if (m.metric == 4) {
        vsubps(t, v, v);
        vcmpps(t, t, constantAt(0.0f), 4);
        vsubps(v, e, e);
        vcmpps(v, v, constantAt(0.0f), 4);
        vorps(t, t, v);
      } else {
        vsubps(t, e, e);
        vcmpps(t, t, constantAt(0.0f), 4);
      }
      vblendvps(e, e, constantAt(m.maxFloat), t);
      vmovups(yword[rsi + r15 + o], e);
    }
  }

  // ---- operations ----

  // The result of an operation at `position`: its register, or temp 0 stored to the column.
  Ymm resultRegister(std::uint32_t position, int u) const {
    return inRegisters(position) ? positionRegister(position, u) : temp(0, u);
  }
  void finish(std::uint32_t position, int u, const Ymm& result) {
    if (!inRegisters(position)) vmovups(columnAt(position, u), result);
  }

  void inlineOperation(OpKind kind) {
    openLoop();
    const bool binary = kind == OpKind::Add || kind == OpKind::Sub || kind == OpKind::Mul ||
                        kind == OpKind::Div || kind == OpKind::Mean;
    const auto size = static_cast<std::uint32_t>(stack_.size());
    // The first operand is the top of the stack; the result replaces the deepest operand.
    const std::uint32_t xPos = size - 1;
    const std::uint32_t q = binary ? size - 2 : size - 1;
    const Entry x = stack_[xPos];
    const Entry y = binary ? stack_[q] : Entry{};
    for (int u = 0; u < unroll_; ++u) {
      const Ymm a = inRegister(x, xPos, u, 0);
      const Ymm d = resultRegister(q, u);
      Address mem = yword[rsp];
      switch (kind) {
        case OpKind::Add:
          vaddps(d, a, source(y, q, u, mem));
          break;
        case OpKind::Sub:
          vsubps(d, a, source(y, q, u, mem));
          break;
        case OpKind::Mul:
          vmulps(d, a, source(y, q, u, mem));
          break;
        case OpKind::Div: {
          // A non-finite divisor gives NaN: y - y is 0 exactly for finite y.
          const Ymm b = inRegister(y, q, u, 1);
          const Ymm m = temp(2, u);
          vsubps(m, b, b);
          vcmpps(m, m, constantAt(0.0f), 4);  // not equal, unordered
          vdivps(d, a, b);
          vblendvps(d, d, constantAt(0x7fffffffu), m);
          break;
        }
        case OpKind::Mean: {
          const Ymm s = temp(2, u);
          vaddps(s, a, source(y, q, u, mem));
          vdivps(d, s, constantAt(2.0f));
          break;
        }
        case OpKind::Neg:
          vxorps(d, a, constantAt(0x80000000u));
          break;
        case OpKind::Abs:
          vandps(d, a, constantAt(0x7fffffffu));
          break;
        case OpKind::Pow2:
          vmulps(d, a, a);
          break;
        case OpKind::Pow3: {
          const Ymm s = temp(2, u);
          vmulps(s, a, a);
          vmulps(d, s, a);
          break;
        }
        case OpKind::Pow4: {
          const Ymm s = temp(2, u);
          vmulps(s, a, a);
          vmulps(s, s, a);
          vmulps(d, s, a);
          break;
        }
        case OpKind::Mul2:
          vmulps(d, a, constantAt(2.0f));
          break;
        case OpKind::Div2:
          vmulps(d, a, constantAt(0.5f));
          break;
        case OpKind::Sqrt:
          vsqrtps(d, a);
          break;
        default:
          break;
      }
      finish(q, u, d);
    }
    stack_.resize(q + 1);
    stack_[q] = inRegisters(q) ? Entry{Entry::Reg, 0, 0} : Entry{Entry::Column, q, 0};
  }

  // The interpreter's column kernel over the whole batch. Registers do not survive the call:
  // every value in one goes to its column first, and so do constant operands, which have no
  // column of their own.
  void callKernel(OpKind kind, int arity, float parameter) {
    const auto size = static_cast<std::uint32_t>(stack_.size());
    const std::uint32_t q = size - static_cast<std::uint32_t>(arity);
    for (std::uint32_t p = 0; p < size; ++p) {
      Entry& e = stack_[p];
      const bool operand = p >= q;
      if (e.kind == Entry::Reg || (operand && e.kind == Entry::Const)) {
        openLoop();
        for (int u = 0; u < unroll_; ++u) vmovups(columnAt(p, u), inRegister(e, p, u, 0));
        e = {Entry::Column, p, 0};
      }
    }
    closeLoop();
    callsKernels_ = true;
    mov(rax, ptr[rbp + offsetof(NativeRows, begin)]);
    const Reg64 operands[] = {rsi, rdx, rcx};
    for (int a = 0; a < 3; ++a) {
      if (a >= arity) {
        mov(operands[a], r14);
        continue;
      }
      const Entry& e = stack_[size - 1 - static_cast<std::uint32_t>(a)];
      if (e.kind == Entry::Var)
        lea(operands[a], ptr[rbx + rax + static_cast<int>(e.index * shape_.padded * 4)]);
      else if (e.kind == Entry::Hidden)
        lea(operands[a], ptr[r13 + static_cast<int>(e.index * kColumnBytes)]);
      else
        lea(operands[a], ptr[r12 + static_cast<int>(e.index * kColumnBytes)]);
    }
    lea(rdi, ptr[r12 + static_cast<int>(q * kColumnBytes)]);
    mov(eax, std::bit_cast<std::uint32_t>(parameter));
    vmovd(xmm0, eax);
    mov(rax, reinterpret_cast<std::uint64_t>(realKernels().ops[static_cast<int>(kind)]));
    call(rax);
    stack_.resize(q + 1);
    stack_[q] = {Entry::Column, q, 0};
  }

  NativeShape shape_;
  bool readsHidden_ = false;
  int unroll_ = 1;
  int registers_ = 0;
  int base_ = 0;  // positions below it live in their scratch columns
  std::vector<Entry> stack_;
  std::vector<std::uint32_t> poolBits_;  // sorted
  const std::uint8_t* pool_ = nullptr;
  const std::uint8_t* shared_ = nullptr;
  const std::uint8_t* loopTop_ = nullptr;
  bool open_ = false;
  bool fused_ = false;
  bool columns_ = true;
  bool callsKernels_ = false;
  Ymm sourceRegister_;
};

}  // namespace

bool nativeInline(OpKind kind) {
  switch (kind) {
    case OpKind::Variable:
    case OpKind::Ephemeral:
    case OpKind::ClassConstant:
    case OpKind::Constant:
    case OpKind::PassThrough:
      return true;
    default:
      return isInline(kind);
  }
}

// What is not emitted inline is a call into the interpreter's column kernel, where it has one.
bool nativeSupports(OpKind kind) {
  return nativeInline(kind) || realKernels().ops[static_cast<int>(kind)] != nullptr;
}

bool nativeFusesMetric(const ModuleLayout& layout) {
  return layout.numHidden == 0 && layout.numClasses == 1 && !layout.normalizeRows &&
         (layout.metric == 1 || layout.metric == 2 || layout.metric == 4);
}

std::size_t nativeCodeBound(const ModuleLayout& layout) {
  const auto outputs = static_cast<std::size_t>(layout.numHidden + layout.numClasses);
  return outputs *
         (static_cast<std::size_t>(layout.maxTreeSize) * kBytesPerNode + kBytesPerProgram);
}

struct NativeCompiler::Impl {
  explicit Impl(std::size_t bytes) : generator(bytes), capacity(bytes) {}
  Generator generator;
  std::size_t capacity;
};

NativeCompiler::NativeCompiler(std::size_t codeBytes)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(codeBytes, 4096))) {}
NativeCompiler::~NativeCompiler() = default;

void NativeCompiler::reset() { impl_->generator.restart(); }

void NativeCompiler::makeRoom(std::size_t bytes) {
  Generator& g = impl_->generator;
  if (g.getSize() + bytes > impl_->capacity) g.restart();
}

NativeProgram NativeCompiler::compile(const ModuleLayout& layout, const NativeShape& shape,
                                      const std::uint32_t* program, std::uint32_t n,
                                      bool readsHidden, const NativeMetric* metric) {
  return impl_->generator.program(layout, shape, program, n, readsHidden, unroll_, metric);
}

}  // namespace tessavar::processor
