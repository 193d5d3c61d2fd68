// _tessavar: the extension module under the Python package. It binds the in-memory fit API
// (model/fit.h) to numpy arrays; the estimators in tessavar/estimators.py build on it.
//
// Thread rules: fit releases the interpreter lock while the engine runs, so other Python
// threads go on; the API's own lock makes a second fit wait for the first. The API calls
// stopRequested on the fitting thread every few milliseconds; it takes the interpreter lock
// there just long enough to let Python handle pending signals, so Ctrl+C stops the run and the
// KeyboardInterrupt is raised when fit returns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "functions/setting_names.h"
#include "model/fit.h"

namespace py = pybind11;
using namespace tessavar;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::size_t columnsOf(const Matrix& m) {
  if (m.ndim() != 2) throw py::value_error("expected a 2-dimensional array");
  return static_cast<std::size_t>(m.shape(1));
}

py::list strings(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& t : texts) list.append(py::str(t));
  return list;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "" : separator) + t;
  return all;
}

py::dict resultDict(const model::FitResult& r) {
  py::list front;
  for (const model::FitFrontPoint& p : r.front)
    front.append(py::make_tuple(p.stages, p.size, p.trainingError, p.holdoutError, p.r2Training,
                                p.r2Holdout, p.accuracyTraining, p.accuracyHoldout,
                                joined(p.formulas, "; "), p.chosen));
  py::dict d;
  d["model"] = r.model;  // ASCII text
  d["formulas"] = strings(r.formulas);
  d["sympy"] = strings(r.sympyFormulas);
  d["symbols"] = strings(r.symbols);
  d["front"] = front;
  d["log"] = strings(r.log);
  return d;
}

// inputs (rows x p) and targets (rows x t) side by side as the API's table of float columns.
model::FitData tableOf(const Matrix& inputs, const Matrix& targets,
                       const std::vector<std::string>& inputNames,
                       const std::vector<std::string>& targetNames) {
  const std::size_t p = columnsOf(inputs), t = columnsOf(targets);
  const std::size_t rows = static_cast<std::size_t>(inputs.shape(0));
  if (static_cast<std::size_t>(targets.shape(0)) != rows)
    throw py::value_error("inputs and targets differ in their number of rows");
  if (inputNames.size() != p || targetNames.size() != t)
    throw py::value_error("one name per column is needed");
  model::FitData data;
  data.columns = inputNames;
  data.columns.insert(data.columns.end(), targetNames.begin(), targetNames.end());
  data.rowCount = rows;
  data.values.reserve(rows * (p + t));
  const auto x = inputs.unchecked<2>();
  const auto y = targets.unchecked<2>();
  for (py::ssize_t i = 0; i < x.shape(0); ++i) {
    for (py::ssize_t j = 0; j < x.shape(1); ++j) data.values.push_back(static_cast<float>(x(i, j)));
    for (py::ssize_t j = 0; j < y.shape(1); ++j) data.values.push_back(static_cast<float>(y(i, j)));
  }
  for (std::size_t j = 0; j < t; ++j) data.targets.push_back(static_cast<int>(p + j));
  return data;
}

py::dict fit(const Matrix& inputs, const Matrix& targets,
             const std::vector<std::string>& inputNames,
             const std::vector<std::string>& targetNames, const std::string& preset,
             const std::vector<std::string>& settings, std::optional<std::uint64_t> seed,
             int threads, std::optional<double> timeLimit) {
  const model::FitData data = tableOf(inputs, targets, inputNames, targetNames);
  model::FitOptions options;
  options.preset = preset;
  options.set = settings;
  options.seed = seed;
  options.threads = threads;
  options.timeLimit = timeLimit;
  // Set on the fitting thread with the interpreter lock held; the pending Python error (the
  // KeyboardInterrupt) stays in this thread's state until fit returns.
  bool interrupted = false;
  options.stopRequested = [&interrupted] {
    if (interrupted) return true;
    py::gil_scoped_acquire hold;
    interrupted = PyErr_CheckSignals() != 0;
    return interrupted;
  };
  std::optional<model::FitResult> result;
  std::string failure;
  {
    py::gil_scoped_release release;
    try {
      result = model::fitTable(data, options);
    } catch (const model::FitError& e) {
      failure = e.what();
    }
  }
  if (interrupted) throw py::error_already_set();
  if (!result) throw model::FitError(failure);
  return resultDict(*result);
}

py::array_t<double> predict(const std::string& text, const Matrix& inputs) {
  const std::size_t cols = columnsOf(inputs);
  const std::size_t rows = static_cast<std::size_t>(inputs.shape(0));
  std::vector<float> values(rows * cols);
  const auto x = inputs.unchecked<2>();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j)
      values[i * cols + j] =
          static_cast<float>(x(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)));
  const std::size_t targets = model::fittedTargetCount(text);
  std::vector<double> out;
  {
    py::gil_scoped_release release;
    out = model::predictFitted(text, values.data(), rows, cols);
  }
  py::array_t<double> result({rows, targets});
  std::copy(out.begin(), out.end(), result.mutable_data());
  return result;
}

py::dict functionNames() {
  py::dict d;
  const std::pair<const char*, FunctionTab> tabs[] = {{"zerothFunctions", FunctionTab::Zeroth},
                                                      {"unaryFunctions", FunctionTab::Unary},
                                                      {"binaryFunctions", FunctionTab::Binary}};
  for (const auto& [field, tab] : tabs) {
    py::list names;
    for (const FunctionBit& b : functionBits(tab)) names.append(py::str(std::string(b.name)));
    d[field] = names;
  }
  return d;
}

}  // namespace

PYBIND11_MODULE(_tessavar, m) {
  m.doc() = "The engine behind the tessavar package: fit and predict on numpy arrays.";
  m.attr("__version__") = TESSAVAR_VERSION;
  // Bad input is a ValueError in Python, as scikit-learn's conventions expect.
  py::register_exception<model::FitError>(m, "FitError", PyExc_ValueError);
  m.def("fit", &fit, py::arg("inputs"), py::arg("targets"), py::arg("input_names"),
        py::arg("target_names"), py::arg("preset"), py::arg("settings"), py::arg("seed"),
        py::arg("threads"), py::arg("time_limit"),
        "Runs the engine on inputs (rows x p) against targets (rows x t); returns the chosen "
        "model (serialised), its formulas, the front and the log.");
  m.def("predict", &predict, py::arg("model"), py::arg("inputs"),
        "Predictions of a serialised model: rows x targets (probabilities for classification).");
  m.def("preset_names", &model::fitPresetNames);
  m.def("function_names", &functionNames,
        "The function names of each function mask, as the settings take them.");
}
