/*
 * Fits a table in memory and turns the chosen model into a text string that can predict later.
 * fitTableRun checks the data and options first, builds the settings block and reorders the
 * columns so that the inputs come before the targets. Only then does it take the process-wide
 * lock, publish the rows, run the engine and convert the formula layer's report into a FitResult.
 * The model string holds a header, the link facts, the length-prefixed names and one prefix-order
 * tree per target. parseModel reads it back through ModelReader and parseTree, and every deviation
 * ends in notAModel.
 */
#include "model/fit.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "data/csv_reader.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "functions/setting_names.h"
#include "model/formula_text.h"
#include "model/presets.h"
#include "model/run_session.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"
#include "project/settings_ranges.h"

namespace tessavar::model {

namespace {

// The engine, its settings and the project data are one per process: one fit at a time.
std::mutex fitLock;

// ---- The serialised model ----------------------------------------------------------------------
// Text lines: a header, the facts of the link, the input and target names (length-prefixed, so
// any bytes survive), then one line per target with its score tree in prefix order. Constants
// are C99 hexadecimal floats, so every double reads back to the same bits.

constexpr const char* kModelHeader = "tessavar-model 1";

// The words written here are the only ones parseModel accepts; a value outside the enum falls
// through the switch and is written as "identity".
const char* linkName(Link link) {
  switch (link) {
    case Link::Identity:
      return "identity";
    case Link::Logistic:
      return "logistic";
    case Link::Softmax:
      return "softmax";
  }
  return "identity";
}

// Writes "key N" and then one "length:name" line per name. For example, {"a:b"} under "inputs"
// gives "inputs 1\n3:a:b\n". Because the reader takes exactly that many bytes, a name may contain
// colons or newlines.
void writeNames(std::string& out, const char* key, const std::vector<std::string>& names) {
  out += std::string(key) + " " + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) out += std::to_string(name.size()) + ":" + name + "\n";
}

// Emits each node and then its arguments, each token preceded by a space: " c" plus a %a hex
// float, " v" plus the input position, or " f" plus the Fn number, "/" and the argument count. x0
// + x1 becomes " f2/2 v0 v1". Since the number is the enum value, reordering Fn changes what
// stored strings mean.
void writeTree(std::string& out, const Expr& e) {
  char text[64];
  if (e.fn == Fn::Constant) {
    std::snprintf(text, sizeof text, " c%a", e.value);
  } else if (e.fn == Fn::Variable) {
    std::snprintf(text, sizeof text, " v%" PRId32, e.variable);
  } else {
    std::snprintf(text, sizeof text, " f%d/%zu", static_cast<int>(e.fn), e.args.size());
  }
  out += text;
  for (const Expr& a : e.args) writeTree(out, a);
}

// Stores only the given prefix's score trees, not its stage count or metrics; parseModel therefore
// sets the stage count itself.
std::string serialise(const ModelReport& report, const PrefixModel& prefix) {
  std::string out = std::string(kModelHeader) + "\n";
  out += "metric " + std::to_string(report.metric) + "\n";
  out += std::string("link ") + linkName(report.link) + "\n";
  out += std::string("normalize ") + (report.normalize ? "1" : "0") + "\n";
  out += std::string("complex ") + (report.useComplex ? "1" : "0") + "\n";
  writeNames(out, "inputs", report.inputNames);
  writeNames(out, "targets", report.targetNames);
  for (const Expr& score : prefix.scores) {
    out += "score";
    writeTree(out, score);
    out += "\n";
  }
  return out;
}

// Every malformed input ends here, so callers see one FitError message whatever the defect.
[[noreturn]] void notAModel() { throw FitError("not a fitted model string"); }

// A cursor over the model text. It keeps a reference, so the string must outlive the reader. Each
// method moves `at` past what it consumed and calls notAModel on any mismatch.
class ModelReader {
 public:
  explicit ModelReader(const std::string& text) : text(text) {}

  // A last line without a newline is rejected, which is why serialise ends every line, including
  // score lines, with "\n".
  std::string line() {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) notAModel();
    std::string out = text.substr(at, end - at);
    at = end + 1;
    return out;
  }
  // Requires the key followed by one space and returns the rest; "metric 3" gives "3".
  std::string keyed(const std::string& key) {
    const std::string l = line();
    if (l.compare(0, key.size() + 1, key + " ") != 0) notAModel();
    return l.substr(key.size() + 1);
  }
  // Rejects an empty value, trailing characters after the digits, or a count above `limit`. names
  // passes the text length as the limit, so a forged huge count fails before the vector is
  // allocated.
  std::size_t count(const std::string& key, std::size_t limit) {
    const std::string value = keyed(key);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n > limit) notAModel();
    return static_cast<std::size_t>(n);
  }
  // For each name it reads a non-empty length of at most 20 digits before the colon and checks
  // that exactly that many bytes plus '\n' follow. From "3:a:b\n" it reads "a:b" and moves 6 bytes
  // on.
  std::vector<std::string> names(const std::string& key) {
    std::vector<std::string> out(count(key, text.size()));
    for (std::string& name : out) {
      const auto colon = text.find(':', at);
      if (colon == std::string::npos || colon == at || colon - at > 20) notAModel();
      const std::size_t length = std::strtoull(text.substr(at, colon - at).c_str(), nullptr, 10);
      // The first test keeps colon + 1 + length within the text. If the name would end exactly at
      // the end of the text, text[size()] is the null terminator rather than '\n', so that case is
      // rejected too.
      if (length > text.size() - colon - 1 || text[colon + 1 + length] != '\n') notAModel();
      name = text.substr(colon + 1, length);
      at = colon + 2 + length;
    }
    return out;
  }
  // parseModel requires the whole text to be consumed, so any trailing bytes make the string
  // invalid.
  bool atEnd() const { return at == text.size(); }

 private:
  const std::string& text;
  std::size_t at = 0;
};

// Parses the tokens of one score line; inputs bounds the variable positions.
Expr parseTree(const char*& p, std::size_t inputs, int depth) {
  // Caps the recursion at 10000 levels of nesting. Each token must begin with a space, which is
  // why parseModel puts one in front of every score line.
  if (depth > 10000 || *p != ' ') notAModel();
  ++p;
  char* end = nullptr;
  if (*p == 'c') {
    // strtod reads the %a text back to the same bits, and it equally accepts any other form strtod
    // understands.
    const double v = std::strtod(p + 1, &end);
    if (end == p + 1) notAModel();
    p = end;
    return Expr::constant(v);
  }
  if (*p == 'v') {
    const long v = std::strtol(p + 1, &end, 10);
    // Positions must lie below the model's input count, so a score can never name an input that
    // predictFitted does not copy.
    if (end == p + 1 || v < 0 || static_cast<std::size_t>(v) >= inputs) notAModel();
    p = end;
    return Expr::input(static_cast<std::int32_t>(v));
  }
  if (*p != 'f') notAModel();
  const long fn = std::strtol(p + 1, &end, 10);
  // Only numbers strictly between Variable and Count are allowed; the leaves have their own
  // tokens, and Count is not a function.
  if (end == p + 1 || *end != '/' || fn <= static_cast<long>(Fn::Variable) ||
      fn >= static_cast<long>(Fn::Count))
    notAModel();
  const char* countStart = end + 1;
  const long n = std::strtol(countStart, &end, 10);
  if (end == countStart || n < 0 || n > 100000) notAModel();
  const int arity = fnArity(static_cast<Fn>(fn));
  // A fixed arity must match exactly, and Add or Mul (arity -1) need at least two arguments. For
  // example, "f4/3" is rejected because Pow takes two.
  if ((arity >= 0 && n != arity) || (arity < 0 && n < 2)) notAModel();
  p = end;
  std::vector<Expr> args;
  // The arguments share and advance the same pointer, so they consume the following tokens from
  // left to right.
  for (long i = 0; i < n; ++i) args.push_back(parseTree(p, inputs, depth + 1));
  return Expr::call(static_cast<Fn>(fn), std::move(args));
}

struct ParsedModel {
  ModelReport report;
  PrefixModel prefix;
};

ParsedModel parseModel(const std::string& text) {
  ModelReader reader(text);
  // The fields are read in exactly the order serialise writes them.
  if (reader.line() != kModelHeader) notAModel();
  ParsedModel m;
  m.report.metric = std::atoi(reader.keyed("metric").c_str());
  const std::string link = reader.keyed("link");
  if (link == "identity")
    m.report.link = Link::Identity;
  else if (link == "logistic")
    m.report.link = Link::Logistic;
  else if (link == "softmax")
    m.report.link = Link::Softmax;
  else
    notAModel();
  m.report.normalize = reader.keyed("normalize") == "1";
  m.report.useComplex = reader.keyed("complex") == "1";
  m.report.inputNames = reader.names("inputs");
  m.report.targetNames = reader.names("targets");
  // A model without any targets is rejected; after that, one score line is expected per target
  // name, in order.
  if (m.report.targetNames.empty()) notAModel();
  for (std::size_t t = 0; t < m.report.targetNames.size(); ++t) {
    const std::string line = reader.keyed("score");
    const std::string spaced = " " + line;
    const char* p = spaced.c_str();
    m.prefix.scores.push_back(parseTree(p, m.report.inputNames.size(), 0));
    // After the tree, the line must be fully consumed, so extra tokens make the string invalid.
    if (*p != '\0') notAModel();
  }
  if (!reader.atEnd()) notAModel();
  // The string holds only the chosen prefix's scores, so it reads back as a single-stage prefix.
  m.prefix.stages = 1;
  return m;
}

// ---- The fit -------------------------------------------------------------------------------

SettingsBlock fitSettings(const FitOptions& options, std::size_t targets) {
  // Starts from the preset's block and applies the FIELD=VALUE changes in order, so a later change
  // to a field overrides an earlier one. The target count is set after them, so no assignment can
  // change it, and the whole block is then range-checked.
  const Preset* preset = findPreset(options.preset);
  if (!preset) throw FitError("unknown preset '" + options.preset + "' (" + presetNameList() + ")");
  SettingsBlock block = presetBlock(*preset);
  std::string ignored;
  for (const std::string& assignment : options.set) {
    try {
      applyAssignment(block, ignored, assignment);
    } catch (const SettingError& e) {
      throw FitError(e.what());
    }
  }
  block.targetCount = static_cast<std::int32_t>(targets);
  if (const std::string problem = checkSettings(block); !problem.empty())
    throw FitError("setting out of range: " + problem);
  return block;
}

// The rows as the run takes them: inputs in their order, then the targets.
Rows fitRows(const FitData& data, const std::vector<int>& targets,
             std::vector<std::string>& names) {
  // The order is the non-target columns in their data order, then the targets in the given order.
  // Columns a,b,c,d with targets {1} give a,c,d,b. The indices must already be checked by
  // checkedTargets.
  const std::size_t columns = data.columns.size();
  std::vector<std::size_t> order;
  std::vector<bool> isTarget(columns, false);
  for (int t : targets) isTarget[static_cast<std::size_t>(t)] = true;
  for (std::size_t c = 0; c < columns; ++c)
    if (!isTarget[c]) order.push_back(c);
  for (int t : targets) order.push_back(static_cast<std::size_t>(t));
  names.clear();
  for (std::size_t c : order) names.push_back(data.columns[c]);
  Rows rows(data.rowCount, std::vector<float>(columns));
  for (std::size_t r = 0; r < data.rowCount; ++r)
    for (std::size_t j = 0; j < columns; ++j) rows[r][j] = data.values[r * columns + order[j]];
  return rows;
}

std::vector<int> checkedTargets(const FitData& data) {
  const std::size_t columns = data.columns.size();
  if (columns < 2) throw FitError("the data need at least one input column besides the target");
  if (data.rowCount == 0) throw FitError("the data have no rows");
  // Both tests together make values.size() exactly rowCount times the column count. With 3 columns
  // and 2 rows, 6 values pass, 7 fail on the remainder, and 9 fail on the quotient.
  if (data.values.size() / columns != data.rowCount || data.values.size() % columns != 0)
    throw FitError("the values are not rowCount times the column count");
  std::vector<int> targets = data.targets;
  // No targets given means the last column is the target.
  if (targets.empty()) targets.push_back(static_cast<int>(columns - 1));
  std::vector<bool> seen(columns, false);
  for (int t : targets) {
    if (t < 0 || static_cast<std::size_t>(t) >= columns)
      throw FitError("target column " + std::to_string(t) + " is not a column (0.." +
                     std::to_string(columns - 1) + ")");
    if (seen[static_cast<std::size_t>(t)])
      throw FitError("target column " + std::to_string(t) + " is named twice");
    seen[static_cast<std::size_t>(t)] = true;
  }
  // Duplicates were rejected above, so this checks that at least one column remains an input.
  if (targets.size() >= columns)
    throw FitError("the data need at least one input column besides the targets");
  return targets;
}

FitResult resultOf(const ModelReport& report) {
  FitResult result;
  result.inputNames = report.inputNames;
  result.targetNames = report.targetNames;
  result.classification = report.link != Link::Identity;
  result.summary = report.summary;
  // A run without a folded stage gets the no-value marker for every metric, with stages 0, no
  // formulas and an empty model string.
  if (report.empty()) {
    result.r2Training = result.r2Holdout = result.accuracyTraining = result.accuracyHoldout =
        result.aucTraining = result.aucHoldout = kNoValue;
    return result;
  }
  const PrefixModel& chosen = report.chosenModel();
  const std::vector<std::string> symbols = formulaSymbols(report.inputNames);
  const auto plain = [&](const PrefixModel& p) {
    std::vector<std::string> out;
    for (std::size_t t = 0; t < p.scores.size(); ++t)
      out.push_back(plainFormula(predictionFormula(report, p, t), report.inputNames));
    return out;
  };
  result.formulas = plain(chosen);
  for (std::size_t t = 0; t < chosen.scores.size(); ++t)
    result.sympyFormulas.push_back(
        sympyFormula(predictionFormula(report, chosen, t), symbols, report.useComplex));
  result.symbols = symbols;
  result.stages = chosen.stages;
  result.size = chosen.size;
  result.r2Training = chosen.r2Training;
  result.r2Holdout = chosen.r2Holdout;
  result.accuracyTraining = chosen.accuracyTraining;
  result.accuracyHoldout = chosen.accuracyHoldout;
  result.aucTraining = chosen.aucTraining;
  result.aucHoldout = chosen.aucHoldout;
  // Each front position indexes report.prefixes. The AUC values appear only for the chosen model,
  // not per point.
  for (std::int32_t position : report.front) {
    const PrefixModel& p = report.prefixes[static_cast<std::size_t>(position)];
    FitFrontPoint point;
    point.stages = p.stages;
    point.size = p.size;
    point.trainingError = p.trainingError;
    point.holdoutError = p.holdoutError;
    point.r2Training = p.r2Training;
    point.r2Holdout = p.r2Holdout;
    point.accuracyTraining = p.accuracyTraining;
    point.accuracyHoldout = p.accuracyHoldout;
    point.formulas = plain(p);
    point.chosen = position == report.chosen;
    result.front.push_back(std::move(point));
  }
  result.model = serialise(report, chosen);
  return result;
}

}  // namespace

std::vector<std::string> fitPresetNames() {
  std::vector<std::string> names;
  for (const Preset& p : presets()) names.emplace_back(p.name);
  return names;
}

FitRun fitTableRun(const FitData& data, const FitOptions& options, const FitRunExtras& extras) {
  // Everything is checked before the process-wide state is touched.
  const std::vector<int> targets = checkedTargets(data);
  // Everything that can reject the input runs before fitLock is taken, so bad input throws without
  // waiting for another fit or disturbing it.
  const SettingsBlock block = fitSettings(options, targets.size());
  if (options.threads < 0) throw FitError("the thread count must be positive");
  if (options.timeLimit && !(*options.timeLimit > 0.0))
    throw FitError("the time limit must be a positive number of seconds");
  std::vector<std::string> names;
  Rows rows = fitRows(data, targets, names);

  std::lock_guard fitGuard(fitLock);
  RunContext& context = RunContext::instance();
  context.stopRun();  // a run of the window or another caller has fully ended
  if (const std::string error = configureRunDevice("auto", options.threads); !error.empty())
    throw FitError(error);
  Settings& settings = Settings::instance();
  settings.setBlock(block);
  settings.setDataFile(extras.dataFile);
  // Without a seed, the generator is left in whatever state it is already in.
  if (options.seed) seedGenerator(*options.seed);

  FitRun run;
  // Collects every line into the result's log and also forwards it when a log callback is set.
  const auto emit = [&](const std::string& line) {
    run.result.log.push_back(line);
    if (options.log) options.log(line);
  };
  ProjectData& project = ProjectData::instance();
  {
    // The names and rows are moved, so they are consumed here; publishData runs under the
    // exclusive import lock.
    std::unique_lock guard(context.importLock);
    publishData(std::move(names), std::move(rows), extras.droppedRows);
  }
  // publishData's two lines, oldest first: the import summary and "Data Loaded - ...".
  const auto importLines = project.copyLog();
  // Emits the first two copied lines in reverse order, index 1 before index 0; a shorter log emits
  // only what it has.
  for (std::size_t i = std::min<std::size_t>(2, importLines.size()); i-- > 0;) emit(importLines[i]);

  RunHooks hooks;
  hooks.line = emit;
  hooks.stop = options.stopRequested;
  hooks.timeLimit = options.timeLimit;
  hooks.poll = extras.poll;
  run.session = runToFormula(hooks);
  // The lines emitted so far live in run.result.log, so they are moved out before resultOf
  // replaces run.result and then put back.
  std::vector<std::string> log = std::move(run.result.log);
  run.result = resultOf(run.session.report);
  run.result.log = std::move(log);
  run.result.stopped = run.session.stopped;
  // The check comes after the result is built so that the log, whose last line is quoted in the
  // message, is complete.
  if (!run.session.started) {
    const std::string last = run.result.log.empty() ? std::string() : run.result.log.back();
    throw FitError("the run could not start" + (last.empty() ? "" : ": " + last));
  }
  return run;
}

FitResult fitTable(const FitData& data, const FitOptions& options) {
  return fitTableRun(data, options, FitRunExtras{}).result;
}

std::vector<double> predictFitted(const std::string& model, const float* values, std::size_t rows,
                                  std::size_t cols) {
  // Each row keeps only its first `inputs` values. With 2 rows, cols 4, 3 inputs and 2 targets,
  // row r reads values[4r..4r+3) and the output is r0t0, r0t1, r1t0, r1t1.
  const ParsedModel m = parseModel(model);
  const std::size_t inputs = m.report.inputNames.size();
  if (cols < inputs)
    throw FitError("the model takes " + std::to_string(inputs) + " input columns, the data have " +
                   std::to_string(cols));
  std::vector<std::vector<float>> table(rows);
  for (std::size_t r = 0; r < rows; ++r)
    table[r].assign(values + r * cols, values + r * cols + inputs);
  const auto predictions = predict(m.report, m.prefix, table);
  std::vector<double> out;
  out.reserve(rows * m.prefix.scores.size());
  for (const auto& row : predictions) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::size_t fittedInputCount(const std::string& model) {
  // Parses and validates the whole string each time, so a malformed string throws here too.
  return parseModel(model).report.inputNames.size();
}

std::size_t fittedTargetCount(const std::string& model) {
  return parseModel(model).report.targetNames.size();
}

}  // namespace tessavar::model
