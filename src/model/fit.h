#pragma once
// Fitting a table in memory: a preset's settings (plus FIELD=VALUE changes), one run of the
// engine on the given rows, the formula layer's chosen model, and that model as a string that
// predicts again later in any process. What `tessavar fit` and the Python package call.
//
// Thread rules:
// - The engine, its settings and the project data are one per process. fitTable holds a
//   process-wide lock from its start to its end, so a second call (from any thread) waits until
//   the first has returned; the calls never overlap. It leaves the workbench state as
//   `tessavar run` leaves it: the settings hold the fit's project, ProjectData the rows, log and
//   results of the run.
// - fitTable blocks its calling thread; the engine runs on its own thread meanwhile. The
//   callbacks `log` and `stopRequested` are called on the calling thread only, one at a time,
//   never while the lock of another thread's call is held: `log` with every log line in order,
//   `stopRequested` about every 5 ms while the run lasts (and while the formula layer works).
//   A binding that released an interpreter lock re-acquires it inside them. An exception one of
//   them throws stops the run; fitTable rethrows it once the engine and the formula layer have
//   ended, so the next call finds a clean state.
// - predictFitted and the other functions below are pure: any thread, any number at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessavar::model {

// Bad input (unknown preset, a FIELD=VALUE that does not parse or lies outside the dialogs'
// ranges, no usable rows, a model string that is not one): a one-line message. Nothing of a
// previous fit's state is lost.
class FitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FitData {
  std::vector<std::string> columns;  // one name per column (the formula's names)
  std::vector<float> values;         // row-major: rowCount * columns.size() values
  std::size_t rowCount = 0;
  // Columns to fit, by position; empty means the last column. Every other column is an input,
  // in its order. Several targets: one model per target (with a classification preset and
  // several 0/1 columns, one-hot classes with the soft-max link).
  std::vector<int> targets;
};

struct FitOptions {
  std::string preset = "balanced";  // a name of fitPresetNames()
  std::vector<std::string> set;     // FIELD=VALUE, as `tessavar project set` takes them
  std::optional<std::uint64_t> seed;
  int threads = 0;  // processor threads; 0 = all
  // Seconds of evolution: the run is stopped there as the window's Stop does, and the stages
  // folded so far go to the formula layer, whose own budget is counted work (about a tenth of
  // the run's work, at least about a second), so the fit returns a little after the limit.
  std::optional<double> timeLimit;
  std::function<void(const std::string&)> log;  // every log line, oldest first; may be empty
  // True stops the run as at the time limit; true while the formula layer works ends it early
  // with the forms it has reached (the model is still returned). May be empty.
  std::function<bool()> stopRequested;
};

// One point of the accuracy-versus-size front (a prefix of the boosted stages).
struct FitFrontPoint {
  int stages = 0;
  int size = 0;  // nodes of all targets' formulas together
  double trainingError = 0.0;
  double holdoutError = 0.0;                             // NaN without holdout rows
  double r2Training = 0.0, r2Holdout = 0.0;              // NaN for classification metrics
  double accuracyTraining = 0.0, accuracyHoldout = 0.0;  // NaN for regression metrics
  std::vector<std::string> formulas;  // per target, plain notation (as `formulas` below)
  bool chosen = false;
};

struct FitResult {
  std::vector<std::string> inputNames;   // inputs in their data order (predict takes these)
  std::vector<std::string> targetNames;  // fitted columns in the order of `targets`
  bool classification = false;           // a classification metric: predictions are probabilities
  // The chosen model, per target, the prediction (score through the output link):
  std::vector<std::string> formulas;       // plain notation with the column names
  std::vector<std::string> sympyFormulas;  // sympy syntax over `symbols`
  std::vector<std::string> symbols;        // one sympy symbol per input name
  int stages = 0;                          // stage count of the chosen prefix; 0: no model
  int size = 0;
  // Regression metrics: R^2; classification: accuracy and AUC. NaN where not defined (no
  // holdout rows, or the other kind of metric).
  double r2Training = 0.0, r2Holdout = 0.0;
  double accuracyTraining = 0.0, accuracyHoldout = 0.0;
  double aucTraining = 0.0, aucHoldout = 0.0;
  std::vector<FitFrontPoint> front;  // by ascending size
  std::vector<std::string> log;      // the run's log lines, oldest first
  std::string summary;               // the log's closing line about the chosen model
  bool stopped = false;              // ended early: time limit or stopRequested
  // The chosen model, serialised (text, ASCII). predictFitted(model, ...) computes exactly the
  // predictions of the formula layer's chosen model, bit for bit, in any process.
  std::string model;
};

// The preset names, in the order the manual gives them.
std::vector<std::string> fitPresetNames();

// Runs a fit. Throws FitError for bad input (before anything runs) and when no run could start.
// A run that ends without a folded stage returns stages == 0 and an empty `model`.
FitResult fitTable(const FitData& data, const FitOptions& options);

// Predictions of a serialised model on `rows` rows of `cols` input values each (row-major, the
// inputs in inputNames order; cols must be at least the model's input count, extra values are
// ignored). Returns rows * targetCount values, row-major, exactly as the formula layer's chosen
// model computes them: the fitted values for regression; for classification the probability of
// each 0/1 target, or with several targets and Softmax exp(score) per target, divided by their
// sum when the run normalises rows (the classification presets do: then they are the soft-max).
// Throws FitError for a string that is not a model or too few columns.
std::vector<double> predictFitted(const std::string& model, const float* values, std::size_t rows,
                                  std::size_t cols);

// Facts of a serialised model (throws FitError like predictFitted).
std::size_t fittedInputCount(const std::string& model);
std::size_t fittedTargetCount(const std::string& model);

}  // namespace tessavar::model
