/*
 * Fits the finite constants of score trees to data rows by least squares. Each tree is flattened
 * into a Tape whose constants become entries of one shared parameter vector, evaluated for all
 * rows at once and differentiated in a reverse pass. Problem turns the tapes' scores into per-row
 * residuals of the metric's loss and their Jacobian for Eigen's Levenberg–Marquardt solver.
 * refineConstants runs one fit, or four reweighted ones for absolute loss, keeps the result only
 * when the loss fell, and writes the values back with withParams, which must meet the constants in
 * the tapes' order.
 */
#include "model/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unsupported/Eigen/LevenbergMarquardt>

#include "project/metric.h"

namespace tessavar::model {

namespace {

// Sections: the loss of a metric; the tape (trees flattened for all-rows evaluation and exact
// derivatives); the least-squares problem; the fit.

// ---- loss ----

enum class Loss { None, Squared, Absolute, Percentage, SquaredLog, LogLoss, SoftmaxLogLoss };

// A normalised model with several targets has a loss only under the softmax link, and softmax only
// when normalised; every other such pairing yields None, which disables refining. Identity-link
// metrics not listed fall back to absolute error.
Loss lossFor(const ScoringFacts& f) {
  const bool normalized = f.normalize && f.targets > 1;
  switch (f.link) {
    case Link::Logistic:
      return normalized ? Loss::None : Loss::LogLoss;
    case Link::Softmax:
      return normalized ? Loss::SoftmaxLogLoss : Loss::None;
    case Link::Identity:
      break;
  }
  if (normalized) return Loss::None;
  switch (f.metric) {
    case LEAST_SQUARE_ERROR:
    case LEAST_SQUARE_ERROR_TANH:
      return Loss::Squared;
    case MSPE:
    case MSPE_TANH:
      return Loss::Percentage;
    case MSLE:
    case MSLE_TANH:
      return Loss::SquaredLog;
    default:
      return Loss::Absolute;
  }
}

// A residual that is not finite: large enough that no step towards it is taken.
constexpr double kHugeResidual = 1e100;

// Both split on the sign so exp only sees a non-positive argument; softplus(x) is log(1 + e^x)
// without overflow for large x.
double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }
double sigmoid(double x) {
  if (x >= 0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

// ---- tape ----

// Integer and half exponents give the formula its shape; they stay as they are.
bool structuralExponent(const Expr& e) {
  if (e.fn != Fn::Constant) return false;
  const double v = e.value;
  // Pow(x, 2), Pow(x, 0.5) and the -1 of a quotient stay fixed; Pow(x, 1.7) gets its exponent
  // fitted.
  return v == std::nearbyint(v) || std::fabs(v) == 0.5;
}

// Only the exponent slot of such a power is excluded; every other constant, including a power's
// base, may be fitted.
bool refinable(const Expr& parent, std::size_t arg) {
  return !(parent.fn == Fn::Pow && arg == 1 && structuralExponent(parent.args[1]));
}

// Nodes are stored in post-order, so a node's arguments precede it and one forward sweep fills all
// values. Values are node-major: node k's n row values occupy values_[k*n, k*n+n). forward must
// run before result or backward, which read those values.
class Tape {
 public:
  // Appends the tree's constants to `params` in walk order.
  Tape(const Expr& e, std::vector<double>& params) : first_(params.size()) {
    // The tape remembers where its parameters start, so tapes built in turn over the same vector
    // own disjoint consecutive ranges.
    root_ = add(e, true, params);
    count_ = params.size() - first_;
  }

  std::size_t firstParam() const { return first_; }
  std::size_t paramCount() const { return count_; }

  // Node values for all rows (`inputs` column-major, n rows).
  void forward(const double* params, const std::vector<double>& inputs, std::size_t n) {
    n_ = n;
    values_.resize(nodes_.size() * n);
    std::vector<double> argv;
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      const Node& node = nodes_[k];
      double* out = values_.data() + k * n;
      const std::int32_t* a = args_.data() + node.arg0;
      auto col = [&](int i) { return values_.data() + static_cast<std::size_t>(a[i]) * n; };
      switch (node.fn) {
        case Fn::Constant: {
          // A fitted constant reads the current parameter; a fixed one keeps its tree value.
          const double v = node.param >= 0 ? params[node.param] : node.value;
          std::fill_n(out, n, v);
          break;
        }
        case Fn::Variable:
          std::copy_n(inputs.data() + static_cast<std::size_t>(node.variable) * n, n, out);
          break;
        case Fn::Add:
          std::copy_n(col(0), n, out);
          for (int i = 1; i < node.argc; ++i) {
            const double* c = col(i);
            for (std::size_t r = 0; r < n; ++r) out[r] += c[r];
          }
          break;
        case Fn::Mul:
          std::copy_n(col(0), n, out);
          for (int i = 1; i < node.argc; ++i) {
            const double* c = col(i);
            for (std::size_t r = 0; r < n; ++r) out[r] *= c[r];
          }
          break;
        case Fn::Pow: {
          const double* b = col(0);
          const Node& ex = nodes_[static_cast<std::size_t>(a[1])];
          // A small fixed integer exponent uses repeated multiplication, which also works for
          // negative bases; fitted exponents and an exponent of 0 go through std::pow on the
          // exponent column.
          const int k = smallInteger(ex);
          if (k != 0) {
            for (std::size_t r = 0; r < n; ++r) out[r] = integerPower(b[r], k);
          } else {
            const double* e = col(1);
            for (std::size_t r = 0; r < n; ++r) out[r] = std::pow(b[r], e[r]);
          }
          break;
        }
        case Fn::Exp: {
          const double* c = col(0);
          for (std::size_t r = 0; r < n; ++r) out[r] = std::exp(c[r]);
          break;
        }
        case Fn::Log: {
          const double* c = col(0);
          for (std::size_t r = 0; r < n; ++r) out[r] = std::log(c[r]);
          break;
        }
        // The remaining functions go row by row through apply with that row's argument values.
        default:
          argv.resize(static_cast<std::size_t>(node.argc));
          for (std::size_t r = 0; r < n; ++r) {
            for (int i = 0; i < node.argc; ++i) argv[static_cast<std::size_t>(i)] = col(i)[r];
            out[r] = apply(node.fn, argv.data(), argv.size());
          }
          break;
      }
    }
  }

  const double* result() const { return values_.data() + root_ * n_; }

  // d(root)/d(param) for every row into grads[(param - firstParam) * n + r].
  void backward(std::vector<double>& grads) {
    // The root's adjoint is 1 and nodes are visited last to first, so every parent has pushed its
    // adjoint to its children before they are reached. Nodes that depend on no parameter are
    // skipped.
    const std::size_t n = n_;
    adjoint_.assign(nodes_.size() * n, 0.0);
    grads.assign(count_ * n, 0.0);
    std::fill_n(adjoint_.data() + root_ * n, n, 1.0);
    std::vector<double> argv;
    for (std::size_t k = nodes_.size(); k-- > 0;) {
      const Node& node = nodes_[k];
      if (!node.live) continue;
      const double* adj = adjoint_.data() + k * n;
      // A parameter leaf's adjoint is the root's derivative by that parameter, summed over all
      // paths to the leaf.
      if (node.param >= 0) {
        double* g = grads.data() + (static_cast<std::size_t>(node.param) - first_) * n;
        for (std::size_t r = 0; r < n; ++r) g[r] += adj[r];
        continue;
      }
      const std::int32_t* a = args_.data() + node.arg0;
      const double* value = values_.data() + k * n;
      for (int i = 0; i < node.argc; ++i) {
        const auto ai = static_cast<std::size_t>(a[i]);
        if (!nodes_[ai].live) continue;
        double* target = adjoint_.data() + ai * n;
        if (node.fn == Fn::Add) {
          for (std::size_t r = 0; r < n; ++r) target[r] += adj[r];
          continue;
        }
        // A product's partial by one factor is the product of the others: for Mul(c, x) the
        // adjoint reaching c is adj * x. Rows with zero adjoint are skipped.
        if (node.fn == Fn::Mul) {
          for (std::size_t r = 0; r < n; ++r) {
            if (adj[r] == 0.0) continue;
            double p = 1.0;
            for (int j = 0; j < node.argc; ++j)
              if (j != i) p *= values_[static_cast<std::size_t>(a[j]) * n + r];
            target[r] += adj[r] * p;
          }
          continue;
        }
        if (node.fn == Fn::Pow && i == 0 &&
            smallInteger(nodes_[static_cast<std::size_t>(a[1])]) != 0) {
          // d/da a^k = k a^(k-1)
          const int k = smallInteger(nodes_[static_cast<std::size_t>(a[1])]);
          const double* base = values_.data() + static_cast<std::size_t>(a[0]) * n;
          for (std::size_t r = 0; r < n; ++r)
            if (adj[r] != 0.0) target[r] += adj[r] * k * integerPower(base[r], k - 1);
          continue;
        }
        // Other functions take partial at the row's argument values and the node's value; a zero
        // partial adds nothing.
        argv.resize(static_cast<std::size_t>(node.argc));
        for (std::size_t r = 0; r < n; ++r) {
          if (adj[r] == 0.0) continue;
          for (int j = 0; j < node.argc; ++j)
            argv[static_cast<std::size_t>(j)] = values_[static_cast<std::size_t>(a[j]) * n + r];
          const double d = partial(node.fn, argv.data(), value[r], i);
          if (d != 0.0) target[r] += adj[r] * d;
        }
      }
    }
  }

 private:
  // arg0 and argc locate the node's child indices in args_; param is its index in the shared
  // parameter vector, or -1 when fixed.
  struct Node {
    Fn fn;
    std::int32_t arg0 = 0, argc = 0;
    double value = 0;
    std::int32_t variable = -1;
    std::int32_t param = -1;
    bool live = false;  // depends on a parameter
  };

  // The exponent of a power when it is a fixed integer of at most 8 in magnitude, else 0.
  static int smallInteger(const Node& exponent) {
    // A fitted exponent never counts, since its value moves during the fit. A fixed 3 gives 3; 2.5
    // or 9 give 0.
    if (exponent.fn != Fn::Constant || exponent.param >= 0) return 0;
    const double v = exponent.value;
    if (v != std::nearbyint(v) || std::fabs(v) > 8.0) return 0;
    return static_cast<int>(v);
  }
  static double integerPower(double x, int k) {
    double p = 1.0;
    // x^-2 is 1/(x*x); k = 0 gives 1, as the derivative k x^(k-1) needs for k = 1.
    for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= x;
    return k < 0 ? 1.0 / p : p;
  }

  std::size_t add(const Expr& e, bool mayFit, std::vector<double>& params) {
    Node node;
    node.fn = e.fn;
    if (e.fn == Fn::Constant) {
      node.value = e.value;
      // Non-finite constants, such as a malformed program's NaN, stay fixed, as does any constant
      // where refinable is false.
      if (mayFit && std::isfinite(e.value)) {
        node.param = static_cast<std::int32_t>(params.size());
        node.live = true;
        params.push_back(e.value);
      }
    } else if (e.fn == Fn::Variable) {
      node.variable = e.variable;
    } else {
      std::vector<std::int32_t> children;
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        const std::size_t c = add(e.args[i], refinable(e, i), params);
        children.push_back(static_cast<std::int32_t>(c));
        // A node is live when any child is, which lets backward skip fixed subtrees.
        node.live = node.live || nodes_[c].live;
      }
      node.arg0 = static_cast<std::int32_t>(args_.size());
      node.argc = static_cast<std::int32_t>(children.size());
      args_.insert(args_.end(), children.begin(), children.end());
    }
    nodes_.push_back(node);
    return nodes_.size() - 1;
  }

  // d f / d args[i] at args `v` with value f; 0 where the function is flat or not smooth.
  static double partial(Fn fn, const double* v, double f, int i) {
    const double a = v[0];
    switch (fn) {
      case Fn::Pow:
        // d/da a^b = b a^(b-1); d/db = a^b ln a, taken as 0 for a non-positive base.
        if (i == 0) return v[1] == 0.0 ? 0.0 : v[1] * std::pow(a, v[1] - 1.0);
        return a > 0.0 ? f * std::log(a) : 0.0;
      case Fn::Exp:
        return f;
      case Fn::Log:
        return 1.0 / a;
      case Fn::Sin:
        return std::cos(a);
      case Fn::Cos:
        return -std::sin(a);
      case Fn::Tan:
        return 1.0 + f * f;
      case Fn::Sinh:
        return std::cosh(a);
      case Fn::Cosh:
        return std::sinh(a);
      case Fn::Tanh:
        return 1.0 - f * f;
      case Fn::Asin:
        return 1.0 / std::sqrt(1.0 - a * a);
      case Fn::Acos:
        return -1.0 / std::sqrt(1.0 - a * a);
      case Fn::Atan:
        return 1.0 / (1.0 + a * a);
      case Fn::Asinh:
        return 1.0 / std::sqrt(a * a + 1.0);
      case Fn::Acosh:
        return 1.0 / std::sqrt(a * a - 1.0);
      case Fn::Atanh:
        return 1.0 / (1.0 - a * a);
      // At kinks and jumps the slope is one-sided or zero: Abs has slope 0 at 0, Min and Max give
      // the whole slope to the chosen argument, and IfLessEqual to the branch taken, never to the
      // compared operands.
      case Fn::Abs:
        return a > 0 ? 1.0 : (a < 0 ? -1.0 : 0.0);
      case Fn::Atan2: {
        const double y = v[0], x = v[1], q = x * x + y * y;
        return i == 0 ? x / q : -y / q;
      }
      case Fn::Min:
        return (i == 0) == (v[0] < v[1]) ? 1.0 : 0.0;
      case Fn::Max:
        return (i == 0) == (v[0] > v[1]) ? 1.0 : 0.0;
      // With the quotient q in f = a - q b held fixed, df/da = 1 and df/db = -q = -(a - f)/b.
      case Fn::Remainder:
        return i == 0 ? 1.0 : -(v[0] - f) / v[1];
      case Fn::IfLessEqual:
        if (i == 2) return v[0] <= v[1] ? 1.0 : 0.0;
        if (i == 3) return v[0] <= v[1] ? 0.0 : 1.0;
        return 0.0;
      default:
        return 0.0;
    }
  }

  std::vector<Node> nodes_;
  std::vector<std::int32_t> args_;
  std::size_t root_ = 0;
  std::size_t first_ = 0, count_ = 0;
  std::size_t n_ = 0;
  std::vector<double> values_, adjoint_;
};

// Consumes params in the same leaf order and under the same refinable rule as Tape::add; if the
// two walks differed, values would land on the wrong constants.
Expr withParams(const Expr& e, bool mayFit, const std::vector<double>& params, std::size_t& next) {
  if (e.fn == Fn::Constant) {
    if (mayFit && std::isfinite(e.value)) return Expr::constant(params[next++]);
    return e;
  }
  // Leaves other than constants, and calls without arguments, come back unchanged.
  if (e.args.empty()) return e;
  Expr out = Expr::call(e.fn, {});
  out.value = e.value;
  out.variable = e.variable;
  // Children in the order the tape numbered them (post-order, arguments left to right).
  for (std::size_t i = 0; i < e.args.size(); ++i)
    out.args.push_back(withParams(e.args[i], refinable(e, i), params, next));
  return out;
}

// ---- the least-squares problem ----

class Problem : public Eigen::DenseFunctor<double> {
 public:
  // There is one residual per row and target, or one per row for the softmax log loss. Inputs are
  // stored column-major as Tape::forward reads them; a row's values after the inputs are its
  // targets, and a target missing from a row reads as NaN, which zeroes that residual.
  Problem(std::vector<Tape>& tapes, std::size_t params, const std::vector<std::vector<float>>& rows,
          const ScoringFacts& facts, Loss loss)
      : Eigen::DenseFunctor<double>(static_cast<int>(params),
                                    static_cast<int>(rows.size() * residualsPerRow(facts, loss))),
        tapes_(tapes),
        facts_(facts),
        loss_(loss),
        n_(rows.size()) {
    const std::size_t T = facts.targets;
    inputs_.assign(facts.inputs * n_, 0.0);
    y_.assign(T * n_, 0.0);
    for (std::size_t r = 0; r < n_; ++r) {
      for (std::size_t c = 0; c < facts.inputs && c < rows[r].size(); ++c)
        inputs_[c * n_ + r] = rows[r][c];
      for (std::size_t t = 0; t < T; ++t) {
        const std::size_t c = facts.inputs + t;
        y_[t * n_ + r] = c < rows[r].size() ? rows[r][c] : std::nan("");
      }
    }
    sqrtWeights_.assign(T, 1.0);
    weights_.assign(T, 1.0);
    // Weights default to 1; a negative weight gives a zero square-root weight for scaling
    // residuals, while the raw weight is kept for the log-loss terms and the absolute sum.
    for (std::size_t t = 0; t < T && t < facts.weights.size(); ++t) {
      weights_[t] = facts.weights[t];
      sqrtWeights_[t] = std::sqrt(std::max(0.0, facts.weights[t]));
    }
    rowWeights_.assign(T * n_, 1.0);
  }

  static std::size_t residualsPerRow(const ScoringFacts& f, Loss loss) {
    return loss == Loss::SoftmaxLogLoss ? 1 : f.targets;
  }

  int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& f) {
    evaluate(p, false);
    f = residual_;
    return 0;
  }
  // By the chain rule each entry is the residual's slope by the score times the score's gradient
  // by the parameter. Tapes own separate parameter columns, so entries are assigned rather than
  // summed; with one residual per row every tape writes row r, otherwise row r*R+t. Non-finite
  // products become 0.
  int df(const Eigen::VectorXd& p, Eigen::MatrixXd& jac) {
    evaluate(p, true);
    const std::size_t R = residualsPerRow(facts_, loss_);
    jac.setZero(static_cast<Eigen::Index>(n_ * R), p.size());
    for (std::size_t t = 0; t < tapes_.size(); ++t) {
      Tape& tape = tapes_[t];
      if (tape.paramCount() == 0) continue;
      tape.backward(grads_);
      for (std::size_t q = 0; q < tape.paramCount(); ++q) {
        const auto col = static_cast<Eigen::Index>(tape.firstParam() + q);
        const double* g = grads_.data() + q * n_;
        for (std::size_t r = 0; r < n_; ++r) {
          const std::size_t k = R == 1 ? r : r * R + t;
          const double d = slope_[t * n_ + r] * g[r];
          jac(static_cast<Eigen::Index>(k), col) = std::isfinite(d) ? d : 0.0;
        }
      }
    }
    return 0;
  }

  // The loss itself at p: sum of squared residuals (absolute loss: of absolute errors).
  double loss(const Eigen::VectorXd& p) {
    evaluate(p, false);
    // For absolute loss the residuals carry the reweighting, so the plain weighted sum of absolute
    // errors over rows with a finite target is computed instead.
    if (loss_ != Loss::Absolute) return residual_.squaredNorm();
    double s = 0;
    for (std::size_t t = 0; t < facts_.targets; ++t)
      for (std::size_t r = 0; r < n_; ++r)
        if (std::isfinite(y_[t * n_ + r]))
          s += weights_[t] * std::fabs(scores_[t * n_ + r] - y_[t * n_ + r]);
    return std::isfinite(s) ? s : std::numeric_limits<double>::infinity();
  }

  // Absolute loss: the next reweighting round's row weights from the residuals at p.
  void reweight(const Eigen::VectorXd& p) {
    // Iteratively reweighted least squares: a row weight of 1/|e| makes the squared residual w e^2
    // equal |e| at this point. Errors are floored at 1e-4 of their mean (at least 1e-12): a mean
    // of 2 gives a floor of 0.0002, so a zero error gets weight 5000, not infinity. Non-finite
    // errors get weight 0.
    evaluate(p, false);
    double mean = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < scores_.size(); ++i) {
      const double e = std::fabs(scores_[i] - y_[i]);
      if (std::isfinite(e)) {
        mean += e;
        ++count;
      }
    }
    mean = count ? mean / static_cast<double>(count) : 1.0;
    const double floor = std::max(1e-12, 1e-4 * mean);
    for (std::size_t i = 0; i < scores_.size(); ++i) {
      const double e = std::fabs(scores_[i] - y_[i]);
      rowWeights_[i] = std::isfinite(e) ? 1.0 / std::max(e, floor) : 0.0;
    }
  }

 private:
  // Runs every tape forward, then the residuals and, when asked, slopes; df relies on each tape
  // keeping these forward values for backward.
  void evaluate(const Eigen::VectorXd& p, bool slopes) {
    const std::size_t T = facts_.targets;
    scores_.assign(T * n_, 0.0);
    for (std::size_t t = 0; t < tapes_.size(); ++t) {
      tapes_[t].forward(p.data(), inputs_, n_);
      std::copy_n(tapes_[t].result(), n_, scores_.data() + t * n_);
    }
    const std::size_t R = residualsPerRow(facts_, loss_);
    residual_.resize(static_cast<Eigen::Index>(n_ * R));
    if (slopes) slope_.assign(T * n_, 0.0);
    for (std::size_t r = 0; r < n_; ++r) {
      if (loss_ == Loss::SoftmaxLogLoss) {
        softmaxRow(r, slopes);
        continue;
      }
      for (std::size_t t = 0; t < T; ++t) {
        const std::size_t i = t * n_ + r;
        double res = 0, d = 0;
        // residualOf leaves res and d at 0 for a missing target, so such rows neither pull the fit
        // nor enter the Jacobian.
        residualOf(t, scores_[i], y_[i], rowWeights_[i], res, d);
        // A non-finite residual gets zero slope, so no gradient is followed from it.
        if (!std::isfinite(res)) {
          res = kHugeResidual;
          d = 0;
        }
        residual_[static_cast<Eigen::Index>(r * R + t)] = res;
        if (slopes) slope_[i] = d;
      }
    }
  }

  // One target's residual at score s and its slope d(residual)/ds.
  void residualOf(std::size_t t, double s, double y, double rowWeight, double& res,
                  double& d) const {
    if (!std::isfinite(y)) return;
    const double sw = sqrtWeights_[t];
    switch (loss_) {
      case Loss::Squared:
        res = sw * (s - y);
        d = sw;
        return;
      case Loss::Absolute: {
        const double k = sw * std::sqrt(rowWeight);
        res = k * (s - y);
        d = k;
        return;
      }
      case Loss::Percentage:
        // A zero target has no relative error and contributes nothing.
        if (y == 0.0) return;
        res = sw * (s - y) / y;
        d = sw / y;
        return;
      case Loss::SquaredLog:
        // d is the derivative of log1p(s) scaled by the weight.
        res = sw * (std::log1p(s) - std::log1p(y));
        d = sw / (1.0 + s);
        return;
      case Loss::LogLoss: {
        // LOG_ERROR's weighting: the weight on the positive term only
        const double w = weights_[t];
        const double L = w * y * softplus(-s) + (1.0 - y) * softplus(s);
        const double dL = -w * y * sigmoid(-s) + (1.0 - y) * sigmoid(s);
        // The residual is sqrt(L) so its square is the loss, and d sqrt(L) = dL / (2 sqrt(L)), set
        // to 0 when L is essentially zero. L = 4 and dL = 1 give res = 2 and d = 0.25.
        res = std::sqrt(std::max(L, 0.0));
        d = res > 1e-150 ? dL / (2.0 * res) : 0.0;
        return;
      }
      default:
        return;
    }
  }

  // The row's residual is the square root of the weighted cross-entropy -sum w_t y_t (s_t - log
  // Z). log Z is taken after subtracting the largest score, so exp cannot overflow: scores 1000
  // and 1001 give log Z = 1001 + log(1 + e^-1).
  void softmaxRow(std::size_t r, bool slopes) {
    const std::size_t T = facts_.targets;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < T; ++t) top = std::max(top, scores_[t * n_ + r]);
    double z = 0;
    for (std::size_t t = 0; t < T; ++t) z += std::exp(scores_[t * n_ + r] - top);
    const double logZ = top + std::log(z);
    double L = 0, wy = 0;
    for (std::size_t t = 0; t < T; ++t) {
      const double y = y_[t * n_ + r];
      if (!std::isfinite(y) || y == 0.0) continue;
      L -= weights_[t] * y * (scores_[t * n_ + r] - logZ);
      wy += weights_[t] * y;
    }
    double res = std::sqrt(std::max(L, 0.0));
    if (!std::isfinite(res)) {
      residual_[static_cast<Eigen::Index>(r)] = kHugeResidual;
      return;
    }
    residual_[static_cast<Eigen::Index>(r)] = res;
    if (!slopes || res <= 1e-150) return;
    for (std::size_t t = 0; t < T; ++t) {
      const double p = std::exp(scores_[t * n_ + r] - logZ);
      const double y = y_[t * n_ + r];
      // dL/ds_t = p_t * sum(w y) - w_t y_t with p_t the softmax probability, divided by 2 res as
      // for the log loss.
      const double dL = p * wy - (std::isfinite(y) ? weights_[t] * y : 0.0);
      slope_[t * n_ + r] = dL / (2.0 * res);
    }
  }

  std::vector<Tape>& tapes_;
  const ScoringFacts& facts_;
  Loss loss_;
  std::size_t n_;
  std::vector<double> inputs_, y_, sqrtWeights_, weights_, rowWeights_;
  std::vector<double> scores_, slope_, grads_;
  Eigen::VectorXd residual_;
};

// The cancel flag is optional; without one a fit is never cancelled.
bool cancelled(const RefineOptions& o) { return o.cancel && o.cancel->load(); }

// Least-squares rounds of a fit: the absolute loss reweights between rounds.
int roundsFor(Loss loss) { return loss == Loss::Absolute ? 4 : 1; }

// One least-squares fit from p; p ends at the best point reached.
void leastSquares(Problem& problem, Eigen::VectorXd& p, const RefineOptions& options) {
  // Tolerances are fixed at 1e-9 and maxEvaluations bounds function evaluations; the solver is
  // stepped by hand so cancellation is checked between steps.
  Eigen::LevenbergMarquardt<Problem> lm(problem);
  lm.setMaxfev(options.maxEvaluations);
  lm.setXtol(1e-9);
  lm.setFtol(1e-9);
  Eigen::VectorXd x = p;
  auto status = lm.minimizeInit(x);
  // Improper input leaves p at its starting value.
  if (status == Eigen::LevenbergMarquardtSpace::ImproperInputParameters) return;
  do {
    if (cancelled(options)) break;
    status = lm.minimizeOneStep(x);
  } while (status == Eigen::LevenbergMarquardtSpace::Running);
  // A point with any non-finite parameter is dropped and p keeps its value.
  if (x.allFinite()) p = x;
}

}  // namespace

// Tapes are built only to count the constants a refinement would fit.
std::size_t refinableConstants(const std::vector<Expr>& scores) {
  std::vector<double> params;
  for (const Expr& s : scores) Tape(s, params);
  return params.size();
}

// An estimate of a fit's cost, growing with rounds, evaluations and rows; 0 when the metric has no
// loss and nothing would run.
double refineWork(const std::vector<Expr>& scores, std::size_t rows, const ScoringFacts& facts,
                  const RefineOptions& options) {
  const Loss loss = lossFor(facts);
  if (loss == Loss::None) return 0.0;
  double nodes = 0.0;
  for (const Expr& s : scores) nodes += size(s);
  const auto params = static_cast<double>(refinableConstants(scores));
  const auto residuals = static_cast<double>(Problem::residualsPerRow(facts, loss));
  const int rounds = roundsFor(loss);
  // Per evaluation and row: the forward and reverse passes, and the step's share of the
  // factorisation of the Jacobian (residuals x params^2).
  return rounds * static_cast<double>(options.maxEvaluations) * static_cast<double>(rows) *
         (3.0 * nodes + residuals * params * params);
}

std::optional<std::vector<Expr>> refineConstants(const std::vector<Expr>& scores,
                                                 const std::vector<std::vector<float>>& rows,
                                                 const ScoringFacts& facts,
                                                 const RefineOptions& options) {
  const Loss loss = lossFor(facts);
  // The score count must match the targets, since tape t is read as target t.
  if (loss == Loss::None || scores.size() != facts.targets || rows.empty() || cancelled(options))
    return std::nullopt;
  std::vector<double> start;
  std::vector<Tape> tapes;
  tapes.reserve(scores.size());
  for (const Expr& s : scores) tapes.emplace_back(s, start);
  // Refining needs at least one constant and no fewer residuals than constants: one target on 3
  // rows cannot fit 4 constants.
  if (start.empty() || rows.size() * Problem::residualsPerRow(facts, loss) < start.size())
    return std::nullopt;

  Problem problem(tapes, start.size(), rows, facts, loss);
  Eigen::VectorXd p =
      Eigen::Map<const Eigen::VectorXd>(start.data(), static_cast<Eigen::Index>(start.size()));
  // The starting loss must be finite; it is the bar the result has to beat.
  const double before = problem.loss(p);
  if (!std::isfinite(before)) return std::nullopt;
  const int rounds = roundsFor(loss);
  for (int round = 0; round < rounds && !cancelled(options); ++round) {
    // Absolute loss recomputes row weights from the current point before each of its four rounds,
    // so the first round is weighted by the starting errors.
    if (loss == Loss::Absolute) problem.reweight(p);
    leastSquares(problem, p, options);
  }
  const double after = problem.loss(p);
  // A result that does not lower the loss, including a NaN loss, is rejected.
  if (!(after < before) || !p.allFinite()) return std::nullopt;

  const std::vector<double> fitted(p.data(), p.data() + p.size());
  std::vector<Expr> out;
  std::size_t next = 0;
  // next carries on across trees, so each tree takes the fitted values of its own range, as the
  // tapes numbered them.
  for (const Expr& s : scores) out.push_back(withParams(s, true, fitted, next));
  return out;
}

}  // namespace tessavar::model
