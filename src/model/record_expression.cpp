/*
 * Turns a run record into expression trees. ProgramReader walks one recorded program in prefix
 * order, consuming nodes through its cursor, and maps each engine operation onto a few tree
 * functions; programExpr turns a malformed program into NaN. stageTerms reads a stage's
 * hidden-output programs first, then each target's program with those hidden trees standing for
 * its variables, and scales each by multiplier times learning rate. recordScores adds a prefix of
 * stages' terms to the base scores, and recordLink picks the output link from the metric.
 */
#include "model/record_expression.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "project/metric.h"

namespace tessavar::model {

namespace {

using processor::OpKind;

// Arithmetic is built only from Add, Mul and Pow: negation multiplies by -1 and a quotient is a *
// b^-1.
Expr num(double v) { return Expr::constant(v); }
Expr call(Fn fn, std::vector<Expr> args) { return Expr::call(fn, std::move(args)); }
Expr neg(Expr a) { return call(Fn::Mul, {num(-1.0), std::move(a)}); }
Expr times(double c, Expr a) { return call(Fn::Mul, {num(c), std::move(a)}); }
Expr power(Expr a, double p) { return call(Fn::Pow, {std::move(a), num(p)}); }
Expr quotient(Expr a, Expr b) { return call(Fn::Mul, {std::move(a), power(std::move(b), -1.0)}); }

// ln 10 and ln 2 as the engine's float functions use them.
const double kLn10 = std::log(10.0);
const double kLn2 = std::log(2.0);

class ProgramReader {
 public:
  ProgramReader(const BoostRecord& record, const RecordedProgram& program,
                const std::vector<Expr>& hidden)
      : record_(record), program_(program), hidden_(hidden) {}

  // The subtree at `pos_`; false when the program runs out of nodes.
  bool read(Expr& out) {
    // Each call consumes exactly one subtree, so after a child's read pos_ points at its next
    // sibling; reading the children in order rebuilds the prefix layout.
    if (pos_ >= program_.size()) return false;
    const RecordedNode& node = program_[pos_++];
    switch (node.kind) {
      case OpKind::Variable:
        out = variable(node.input);
        return true;
      case OpKind::Constant:
      case OpKind::Ephemeral:
      case OpKind::ClassConstant:
        out = num(node.parameter);
        return true;
      // A pass-through node has no value of its own: the subtree that follows takes its place.
      case OpKind::PassThrough:
        return read(out);
      default:
        break;
    }
    // Every other operation takes one to three operands; a wrong arity, a child that runs out of
    // nodes or an unknown kind fails the whole read.
    const int arity = node.arity;
    if (arity < 1 || arity > 3) return false;
    Expr a[3];
    for (int i = 0; i < arity; ++i)
      if (!read(a[i])) return false;
    return operation(node, a, out);
  }

 private:
  // When hidden trees are given, an input index selects a hidden output instead of a record input;
  // in both cases an index out of range reads as the constant 0.
  Expr variable(std::int32_t input) const {
    if (!hidden_.empty()) {
      if (input >= 0 && static_cast<std::size_t>(input) < hidden_.size())
        return hidden_[static_cast<std::size_t>(input)];
      return num(0.0);  // the engine reads zeros beyond the hidden outputs
    }
    if (input < 0 || static_cast<std::size_t>(input) >= record_.inputNames.size()) return num(0.0);
    Expr x = Expr::input(input);
    // Without complex evaluation, or with a zero marker, the input enters unchanged.
    if (!record_.useComplex || record_.missingMarker == 0.0f) return x;
    // INPUT_VALUE: the marker enters as the imaginary unit.
    const float m = record_.missingMarker;
    const Expr i = Expr::call(Fn::ImaginaryUnit, {});
    // The test sits half a unit from the marker: with a marker of 999 a value up to 998.5 stays x
    // and anything above becomes i; with -999 a value from -998.5 upward stays x.
    if (m > 0.0f) return call(Fn::IfLessEqual, {x, num(m - 0.5f), x, i});
    return call(Fn::IfLessEqual, {num(m + 0.5f), x, x, i});
  }

  bool operation(const RecordedNode& node, Expr* a, Expr& out) const {
    const bool cx = record_.useComplex;
    auto magnitude = [](const Expr& e) { return call(Fn::Abs, {e}); };
    // In complex runs the ordering comparisons use magnitudes; Equal and NotEqual keep the raw
    // values.
    auto compare = [&](Fn fn) {
      return cx ? call(fn, {magnitude(a[0]), magnitude(a[1])}) : call(fn, {a[0], a[1]});
    };
    switch (node.kind) {
      case OpKind::Pow2:
        out = power(a[0], 2);
        return true;
      case OpKind::Pow3:
        out = power(a[0], 3);
        return true;
      case OpKind::Pow4:
        out = power(a[0], 4);
        return true;
      case OpKind::Sqrt:
        out = power(a[0], 0.5);
        return true;
      case OpKind::Neg:
        out = neg(a[0]);
        return true;
      case OpKind::Not:
        out = call(Fn::Not, {a[0]});
        return true;
      case OpKind::Round:
        out = call(Fn::Round, {a[0]});
        return true;
      case OpKind::Floor:
        out = call(Fn::Floor, {a[0]});
        return true;
      case OpKind::Abs:
        out = call(Fn::Abs, {a[0]});
        return true;
      case OpKind::Ceil:
        out = call(Fn::Ceil, {a[0]});
        return true;
      case OpKind::Log:
        out = call(Fn::Log, {a[0]});
        return true;
      // Base-10 and base-2 logarithms are the natural log times 1/ln 10 or 1/ln 2; the matching
      // exponentials below are exp of the argument times ln 10 or ln 2.
      case OpKind::Log10:
        out = times(1.0 / kLn10, call(Fn::Log, {a[0]}));
        return true;
      case OpKind::Log2:
        out = times(1.0 / kLn2, call(Fn::Log, {a[0]}));
        return true;
      case OpKind::Sin:
        out = call(Fn::Sin, {a[0]});
        return true;
      case OpKind::Cos:
        out = call(Fn::Cos, {a[0]});
        return true;
      case OpKind::Tan:
        out = call(Fn::Tan, {a[0]});
        return true;
      case OpKind::Sinh:
        out = call(Fn::Sinh, {a[0]});
        return true;
      case OpKind::Cosh:
        out = call(Fn::Cosh, {a[0]});
        return true;
      case OpKind::Tanh:
        out = call(Fn::Tanh, {a[0]});
        return true;
      // 1 / (1 + exp(-x)).
      case OpKind::Sigmoid:
        out = power(call(Fn::Add, {num(1.0), call(Fn::Exp, {neg(a[0])})}), -1.0);
        return true;
      case OpKind::Gauss:
        // exp(-x^2 / 2) / k, k = sqrt(2 pi) as the device text rounds it
        out = times(1.0 / static_cast<double>(node.parameter),
                    call(Fn::Exp, {times(-0.5, power(a[0], 2))}));
        return true;
      case OpKind::Step:
        out = call(Fn::Step, {a[0]});
        return true;
      case OpKind::Exp:
        out = call(Fn::Exp, {a[0]});
        return true;
      case OpKind::Exp10:
        out = call(Fn::Exp, {times(kLn10, a[0])});
        return true;
      case OpKind::Exp2:
        out = call(Fn::Exp, {times(kLn2, a[0])});
        return true;
      case OpKind::Mul2:
        out = times(2.0, a[0]);
        return true;
      case OpKind::Div2:
        out = times(0.5, a[0]);
        return true;
      case OpKind::Asin:
        out = call(Fn::Asin, {a[0]});
        return true;
      case OpKind::Acos:
        out = call(Fn::Acos, {a[0]});
        return true;
      case OpKind::Asinh:
        out = call(Fn::Asinh, {a[0]});
        return true;
      case OpKind::Acosh:
        out = call(Fn::Acosh, {a[0]});
        return true;
      case OpKind::Conjugate:
        out = call(Fn::Conjugate, {a[0]});
        return true;
      // i times the conjugate turns a + bi into b + ai, so the real and imaginary parts trade
      // places.
      case OpKind::Swap:
        out = call(Fn::Mul, {Expr::call(Fn::ImaginaryUnit, {}), call(Fn::Conjugate, {a[0]})});
        return true;
      case OpKind::Add:
        out = call(Fn::Add, {a[0], a[1]});
        return true;
      case OpKind::Sub:
        out = call(Fn::Add, {a[0], neg(a[1])});
        return true;
      case OpKind::Mul:
        out = call(Fn::Mul, {a[0], a[1]});
        return true;
      case OpKind::Div:
        out = quotient(a[0], a[1]);
        return true;
      case OpKind::And:
        out = call(Fn::And, {a[0], a[1]});
        return true;
      case OpKind::Or:
        out = call(Fn::Or, {a[0], a[1]});
        return true;
      case OpKind::Xor:
        out = call(Fn::Xor, {a[0], a[1]});
        return true;
      case OpKind::Pow:
        out = call(Fn::Pow, {a[0], a[1]});
        return true;
      case OpKind::Less:
        out = compare(Fn::Less);
        return true;
      case OpKind::LessEqual:
        out = compare(Fn::LessEqual);
        return true;
      case OpKind::Greater:
        out = compare(Fn::Greater);
        return true;
      case OpKind::GreaterEqual:
        out = compare(Fn::GreaterEqual);
        return true;
      case OpKind::NotEqual:
        out = call(Fn::NotEqual, {a[0], a[1]});
        return true;
      case OpKind::Equal:
        out = call(Fn::Equal, {a[0], a[1]});
        return true;
      // In complex runs the operand of smaller magnitude is chosen, a[0] on a tie; Max below also
      // keeps a[0] when the magnitudes are equal.
      case OpKind::Min:
        out = cx ? call(Fn::IfLessEqual, {magnitude(a[0]), magnitude(a[1]), a[0], a[1]})
                 : call(Fn::Min, {a[0], a[1]});
        return true;
      case OpKind::Max:
        out = cx ? call(Fn::IfLessEqual, {magnitude(a[1]), magnitude(a[0]), a[0], a[1]})
                 : call(Fn::Max, {a[0], a[1]});
        return true;
      case OpKind::Remainder:
        out = call(Fn::Remainder, {a[0], a[1]});
        return true;
      case OpKind::Mean:
        out = times(0.5, call(Fn::Add, {a[0], a[1]}));
        return true;
      // In complex runs the arctangent is taken of the quotient a0 / a1; Atanh below takes atanh
      // of the quotient of its first two operands.
      case OpKind::Atan2:
        out = cx ? call(Fn::Atan, {quotient(a[0], a[1])}) : call(Fn::Atan2, {a[0], a[1]});
        return true;
      case OpKind::Atanh:
        out = call(Fn::Atanh, {quotient(a[0], a[1])});
        return true;
      // The conditionals compare a0 with the node's fixed parameter: CondLessEqual yields a1 when
      // a0 <= parameter, else a2, and CondGreater swaps the branches.
      case OpKind::CondLessEqual:
        out = call(Fn::IfLessEqual, {a[0], num(node.parameter), a[1], a[2]});
        return true;
      case OpKind::CondGreater:
        out = call(Fn::IfLessEqual, {a[0], num(node.parameter), a[2], a[1]});
        return true;
      // The cuts compare a0 with a1 and yield a2 or 0: CutLessEqual keeps a2 when a0 <= a1,
      // CutGreater when a0 > a1.
      case OpKind::CutLessEqual:
        out = cx ? call(Fn::IfLessEqual, {magnitude(a[0]), magnitude(a[1]), a[2], num(0.0)})
                 : call(Fn::IfLessEqual, {a[0], a[1], a[2], num(0.0)});
        return true;
      case OpKind::CutGreater:
        out = cx ? call(Fn::IfLessEqual, {magnitude(a[0]), magnitude(a[1]), num(0.0), a[2]})
                 : call(Fn::IfLessEqual, {a[0], a[1], num(0.0), a[2]});
        return true;
      default:
        return false;
    }
  }

  const BoostRecord& record_;
  const RecordedProgram& program_;
  const std::vector<Expr>& hidden_;
  std::size_t pos_ = 0;
};

}  // namespace

Expr programExpr(const BoostRecord& record, const RecordedProgram& program,
                 const std::vector<Expr>& hidden) {
  ProgramReader reader(record, program, hidden);
  Expr e;
  // Only the first complete subtree is read; any nodes after it are ignored.
  if (!reader.read(e)) return num(std::numeric_limits<double>::quiet_NaN());
  return e;
}

std::vector<Expr> stageTerms(const BoostRecord& record, std::size_t stage) {
  const RecordedStage& s = record.stages[stage];
  // A negative hidden count means none and a target count below 1 means one. Slots hold the hidden
  // outputs first, then one per target: with 2 hidden outputs and 3 targets, programs 0 and 1 are
  // hidden and 2 to 4 belong to the targets.
  const auto hiddenCount = static_cast<std::size_t>(std::max(record.hiddenCount, 0));
  const auto targets = static_cast<std::size_t>(std::max(record.targetCount, 1));
  const bool tanhForm = isTanhForm(record.metric);
  std::vector<Expr> hidden;
  // Hidden programs get an empty hidden list, so their variables are record inputs; a slot past
  // the stage's programs gives NaN.
  const std::vector<Expr> none;
  for (std::size_t h = 0; h < hiddenCount; ++h) {
    Expr e = h < s.programs.size() ? programExpr(record, s.programs[h], none)
                                   : num(std::numeric_limits<double>::quiet_NaN());
    hidden.push_back(tanhForm ? call(Fn::Tanh, {std::move(e)}) : std::move(e));
  }
  // Both floats are widened before multiplying, so the product is formed in double.
  const double weight =
      static_cast<double>(s.multiplier) * static_cast<double>(record.learningRate);
  std::vector<Expr> terms;
  for (std::size_t t = 0; t < targets; ++t) {
    const std::size_t slot = hiddenCount + t;
    Expr e = slot < s.programs.size() ? programExpr(record, s.programs[slot], hidden)
                                      : num(std::numeric_limits<double>::quiet_NaN());
    // Real is applied before the metric's Tanh, so the tanh acts on the real part.
    if (record.useComplex) e = call(Fn::Real, {std::move(e)});
    if (tanhForm) e = call(Fn::Tanh, {std::move(e)});
    terms.push_back(times(weight, std::move(e)));
  }
  return terms;
}

std::vector<Expr> recordScores(const BoostRecord& record, std::size_t stages) {
  const auto targets = static_cast<std::size_t>(std::max(record.targetCount, 1));
  std::vector<Expr> scores;
  for (std::size_t t = 0; t < targets; ++t) {
    const double base = t < record.baseScores.size() ? record.baseScores[t] : 0.0;
    // Each score starts as a one-argument Add so stage terms can be appended as further arguments;
    // a missing base score counts as 0, and stages beyond those recorded are ignored.
    scores.push_back(call(Fn::Add, {num(base)}));
  }
  for (std::size_t k = 0; k < stages && k < record.stages.size(); ++k) {
    std::vector<Expr> terms = stageTerms(record, k);
    for (std::size_t t = 0; t < targets; ++t) scores[t].args.push_back(std::move(terms[t]));
  }
  for (Expr& s : scores)
    if (s.args.size() == 1) s = s.args[0];  // no stage: the base score alone
  return scores;
}

Link recordLink(const BoostRecord& record) {
  // Only the three log metrics get a non-identity link; softmax needs both the record's flag and
  // more than one target, otherwise the link is logistic.
  const std::int32_t m = record.metric;
  if (m != LOG_ERROR && m != LOG_REG_ERROR_MSE && m != LOG_REG_ERROR_MAE) return Link::Identity;
  return record.softmax && record.targetCount > 1 ? Link::Softmax : Link::Logistic;
}

}  // namespace tessavar::model
