/*
 * Reads a generated kernel source into a ModuleLayout: the metric named on the first line, the
 * numeric and boolean defines, a complex-mode MISSING threshold, the class weights and up to 128
 * interpreter cases, each mapped to an OpKind. Case texts are resolved by exact match against
 * patterns built once per value type from the function tables; each pattern is the arity's
 * non-finite guard followed by a row's device text, split around a number when the row holds a
 * marker. parseModuleSource runs these steps in order and stops at the first failure, reporting it
 * through fail.
 */
#include "gpu/processor_module.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <span>

#include "functions/function_tables.h"
#include "functions/operation.h"
#include "project/metric.h"

namespace tessavar::processor {

namespace {

// Table entry names -> native operations. The device texts themselves come from the tables.
struct NamedKind {
  std::string_view name;
  OpKind kind;
};
// Maps function-table names to native operations. addTable skips a table row whose name is absent
// here, so a source using that row's text is refused. Lookup is by table name, which can differ
// from the OpKind's name, as with sigmoidal and atan.
constexpr NamedKind kKindsByName[] = {
    {"conjugate", OpKind::Conjugate}, {"swap", OpKind::Swap},
    {"pow2", OpKind::Pow2},           {"pow3", OpKind::Pow3},
    {"pow4", OpKind::Pow4},           {"sqrt", OpKind::Sqrt},
    {"neg", OpKind::Neg},             {"not", OpKind::Not},
    {"round", OpKind::Round},         {"floor", OpKind::Floor},
    {"abs", OpKind::Abs},             {"ceil", OpKind::Ceil},
    {"log", OpKind::Log},             {"log10", OpKind::Log10},
    {"sin", OpKind::Sin},             {"cos", OpKind::Cos},
    {"tan", OpKind::Tan},             {"sinh", OpKind::Sinh},
    {"cosh", OpKind::Cosh},           {"tanh", OpKind::Tanh},
    {"sigmoidal", OpKind::Sigmoid},   {"gauss", OpKind::Gauss},
    {"step", OpKind::Step},           {"exp", OpKind::Exp},
    {"exp10", OpKind::Exp10},         {"exp2", OpKind::Exp2},
    {"log2", OpKind::Log2},           {"mul2", OpKind::Mul2},
    {"div2", OpKind::Div2},           {"asin", OpKind::Asin},
    {"acos", OpKind::Acos},           {"asinh", OpKind::Asinh},
    {"acosh", OpKind::Acosh},         {"add", OpKind::Add},
    {"sub", OpKind::Sub},             {"mul", OpKind::Mul},
    {"div", OpKind::Div},             {"and", OpKind::And},
    {"or", OpKind::Or},               {"xor", OpKind::Xor},
    {"pow", OpKind::Pow},             {"less", OpKind::Less},
    {"lessequal", OpKind::LessEqual}, {"greater", OpKind::Greater},
    {"greaterequal", OpKind::GreaterEqual},
    {"notequal", OpKind::NotEqual},   {"equal", OpKind::Equal},
    {"min", OpKind::Min},             {"max", OpKind::Max},
    {"remainder", OpKind::Remainder}, {"mean", OpKind::Mean},
    {"atan", OpKind::Atan2},          {"atanh", OpKind::Atanh},
};

std::optional<OpKind> kindByName(std::string_view name) {
  for (const auto& k : kKindsByName)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

// One known device text; a marker (2*pi of gauss, t of the conditional pair) splits it into a
// fixed prefix and suffix around a number.
struct TextPattern {
  // The whole text when hasNumber is false, else the part before the marker; suffix is the part
  // after it, and numberIsTwoPi tells which marker split it.
  std::string prefix;
  std::string suffix;
  bool hasNumber = false;
  bool numberIsTwoPi = false;
  OpKind kind;
  int arity;
};

// Each marker is searched at its first occurrence only; were both present, the threshold split,
// done second, would replace the two-pi one.
void addRow(std::vector<TextPattern>& out, const OperationRow& row, int arity, OpKind kind) {
  std::string text = nonFiniteGuard(arity) + std::string(row.cuda);
  TextPattern p{text, "", false, false, kind, arity};
  for (std::string_view marker : {kTwoPiMarker, kThresholdMarker}) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    p.prefix = text.substr(0, at);
    p.suffix = text.substr(at + marker.size());
    p.hasNumber = true;
    p.numberIsTwoPi = marker == kTwoPiMarker;
  }
  out.push_back(std::move(p));
}

template <std::size_t N>
void addTable(std::vector<TextPattern>& out, const std::array<OperationRow, N>& table, int arity) {
  for (const auto& row : table)
    if (auto kind = kindByName(row.name)) addRow(out, row, arity, *kind);
}

// Both sets are built on first use and kept for the program's lifetime. The complex set has no
// conditional pair, so those texts are refused in complex mode. Order matters, because
// resolveCaseText takes the first matching pattern.
const std::vector<TextPattern>& patterns(bool complex) {
  static const std::vector<TextPattern> real = [] {
    std::vector<TextPattern> p;
    addTable(p, kRealUnaryTable, 1);
    addTable(p, kRealBinaryTable, 2);
    addRow(p, kConditionalPair[0], 3, OpKind::CondLessEqual);
    addRow(p, kConditionalPair[1], 3, OpKind::CondGreater);
    addRow(p, kRealCutPair[0], 3, OpKind::CutLessEqual);
    addRow(p, kRealCutPair[1], 3, OpKind::CutGreater);
    return p;
  }();
  static const std::vector<TextPattern> cx = [] {
    std::vector<TextPattern> p;
    addTable(p, kComplexUnaryTable, 1);
    addTable(p, kComplexBinaryTable, 2);
    addRow(p, kComplexCutPair[0], 3, OpKind::CutLessEqual);
    addRow(p, kComplexCutPair[1], 3, OpKind::CutGreater);
    return p;
  }();
  return complex ? cx : real;
}

// A decimal number as the fixed-notation texts write it: optional '-', digits, '.', digits.
bool isFixedNumber(std::string_view s, bool needsPoint) {
  // Examples: "-12.50" and "12." pass; "12" passes only when needsPoint is false; ".5", "-" and
  // "1e3" fail, since a digit must precede the point and nothing may follow the fraction.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digitsStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digitsStart) return false;
  if (i == s.size()) return !needsPoint;
  if (s[i] != '.') return false;
  ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i == s.size();
}

// strtof needs a terminated string, hence the copy; no error is checked, because callers first
// validate the text with isFixedNumber.
float parseFloat(std::string_view s) { return std::strtof(std::string(s).c_str(), nullptr); }

// The text after "#define NAME " on the line that starts with it, or nothing.
std::optional<std::string_view> defineValue(std::string_view source, std::string_view name) {
  // The trailing space keeps a name from matching a longer name that starts with it. A hit counts
  // only at the start of the source or right after a newline. The value runs to the end of its
  // line, or of the source.
  const std::string key = "#define " + std::string(name) + " ";
  std::size_t at = 0;
  while ((at = source.find(key, at)) != std::string_view::npos) {
    if (at == 0 || source[at - 1] == '\n') {
      const std::size_t start = at + key.size();
      const std::size_t end = source.find('\n', start);
      return source.substr(start, end == std::string_view::npos ? end : end - start);
    }
    at += key.size();
  }
  return std::nullopt;
}

// Digits only: no sign, no spaces, at most nine digits, so the value stays below 10^9 and fits an
// int; "042" gives 42, while "" and "-1" give nothing.
std::optional<int> parseCount(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "x f" float literal text: the number before the final 'f'.
std::optional<float> parseFloatLiteral(std::string_view text) {
  // strtof must consume every character before the f: "1.5f" gives 1.5, while "f", "1.5xf" and
  // "1.5" give nothing. Exponent forms such as "2e3f" are accepted too.
  if (text.empty() || text.back() != 'f') return std::nullopt;
  const std::string number(text.substr(0, text.size() - 1));
  char* end = nullptr;
  const float v = std::strtof(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// Returns false so callers can return its result directly; the reason is dropped when no error
// string was given.
bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// Only the first INTERPRETER_CORE define is read, and only up to its newline, so every case must
// sit on that one line. A case that matches no pattern fails the whole parse. A later case with
// the same index replaces the earlier one, and indexes never seen stay empty.
bool parseCore(std::string_view source, ModuleLayout& layout, std::string* error) {
  const std::string_view head = "#define INTERPRETER_CORE";
  std::size_t at = source.find(head);
  if (at == std::string_view::npos) return fail(error, "no INTERPRETER_CORE");
  std::size_t end = source.find('\n', at);
  std::string_view line = source.substr(at + head.size(), end == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : end - at - head.size());
  const std::string_view caseKey = " case ";
  const std::string_view breakKey = " break;";
  std::size_t pos = 0;
  while ((pos = line.find(caseKey, pos)) != std::string_view::npos) {
    pos += caseKey.size();
    const std::size_t colon = line.find(": ", pos);
    if (colon == std::string_view::npos) return fail(error, "malformed case");
    const auto index = parseCount(line.substr(pos, colon - pos));
    if (!index || *index > 127) return fail(error, "bad case index");
    std::size_t body = colon + 2;
    int arity;
    std::string_view rest = line.substr(body);
    // PUSH_k( form: the single character after PUSH_ is the arity, and the text starts after the
    // parenthesis. A non-digit there gives a value that the range check below rejects.
    if (rest.starts_with("PUSH_") && rest.size() > 6 && rest[6] == '(') {
      arity = rest[5] - '0';
      body += 7;
    } else if (rest.starts_with("PUSH(")) {
      const std::size_t comma = rest.find(',');
      const auto k = parseCount(rest.substr(5, comma - 5));
      if (!k) return fail(error, "bad PUSH arity");
      arity = *k;
      body += comma + 1;
    } else {
      return fail(error, "case without PUSH");
    }
    if (arity < 0 || arity > 3) return fail(error, "unsupported arity");
    // The text must be non-empty and end with the closing parenthesis right before " break;". That
    // parenthesis is excluded, so "PUSH_1(T) break;" yields the text T.
    const std::size_t stop = line.find(breakKey, body);
    if (stop == std::string_view::npos || stop == body || line[stop - 1] != ')')
      return fail(error, "case without break");
    const std::string_view text = line.substr(body, stop - 1 - body);
    auto entry = resolveCaseText(text, arity, layout.complex);
    if (!entry) return fail(error, "unknown device text: " + std::string(text));
    layout.cases[static_cast<std::size_t>(*index)] = *entry;
    pos = stop + breakKey.size();
  }
  return true;
}

}  // namespace

// Arity 0 texts are leaves: the two node reads, or a constant written as a fixed number followed
// by f, such as "3f" or "-0.25f", whose value becomes the parameter. ARG(0) is checked before any
// pattern.
std::optional<CaseEntry> resolveCaseText(std::string_view text, int arity, bool complex) {
  if (arity == 0) {
    if (text == "AS_FLOAT( NODE )") return CaseEntry{OpKind::Ephemeral, 0, 0};
    if (text == "AS_INT( NODE )") return CaseEntry{OpKind::ClassConstant, 0, 0};
    // Named, dummy-value and cut-value constants: F followed by "f".
    if (text.size() > 1 && text.back() == 'f' && isFixedNumber(text.substr(0, text.size() - 1), false))
      return CaseEntry{OpKind::Constant, 0, parseFloat(text.substr(0, text.size() - 1))};
    return std::nullopt;
  }
  if (arity == 1 && text == "ARG(0)") return CaseEntry{OpKind::PassThrough, 1, 0};
  for (const TextPattern& p : patterns(complex)) {
    if (p.arity != arity) continue;
    if (!p.hasNumber) {
      if (text == p.prefix) return CaseEntry{p.kind, arity, 0};
      continue;
    }
    if (text.size() < p.prefix.size() + p.suffix.size() || !text.starts_with(p.prefix) ||
        !text.ends_with(p.suffix))
      continue;
    const std::string_view number =
        text.substr(p.prefix.size(), text.size() - p.prefix.size() - p.suffix.size());
    // The literal is the gauss marker's value, and the divisor is its square root: a literal 4.0
    // gives 2.
    if (p.numberIsTwoPi) {
      if (!isFixedNumber(number, false)) continue;
      // sqrt of the float literal: single precision, correctly rounded
      return CaseEntry{p.kind, arity, std::sqrt(parseFloat(number))};
    }
    // Conditional pair: an integer t written as the literal "t.0f".
    if (!isFixedNumber(number, false) || number.find('.') != std::string_view::npos) continue;
    // Only an integer without a point is taken, optionally negative. "3" gives the threshold 3 and
    // "-2" gives -2, while "3.5" is refused.
    return CaseEntry{p.kind, arity, parseFloat(std::string(number) + ".0")};
  }
  return std::nullopt;
}

std::optional<ModuleLayout> parseModuleSource(std::string_view source, std::string* error) {
  ModuleLayout layout;
  // Line 1 names the metric.
  if (!source.starts_with("#define ")) {
    fail(error, "no metric line");
    return std::nullopt;
  }
  const std::size_t eol = source.find('\n');
  const std::string_view metricName = source.substr(8, eol == std::string_view::npos ? eol : eol - 8);
  bool known = false;
  // There is no break here: were a name listed twice, the last entry's value would be kept.
  for (const auto& m : kMetrics)
    if (m.name == metricName) {
      layout.metric = m.value;
      known = true;
    }
  // This metric is recognised by name even without a kMetrics entry, and it overrides any value
  // found there.
  if (metricName == "LOG_LEAST_SQUARE_ERROR") {
    layout.metric = kLogLeastSquareError;
    known = true;
  }
  if (!known) {
    fail(error, "unknown metric " + std::string(metricName));
    return std::nullopt;
  }

  const auto hidden = defineValue(source, "NUM_HIDDEN");
  const auto classes = defineValue(source, "NUM_CLASSES");
  const auto tree = defineValue(source, "MAX_TREE_SIZE");
  const auto maxFloat = defineValue(source, "MAX_FLOAT");
  const auto rate = defineValue(source, "LEARNINGRATE");
  const auto normalize = defineValue(source, "NORMALIZEROWS");
  const auto softmax = defineValue(source, "SOFTMAX");
  const auto valueType = defineValue(source, "VALUE_TYPE");
  std::optional<int> h, c, s;
  std::optional<float> mf, lr;
  if (hidden) h = parseCount(*hidden);
  if (classes) c = parseCount(*classes);
  if (tree) s = parseCount(*tree);
  if (maxFloat) mf = parseFloatLiteral(*maxFloat);
  if (rate) lr = parseFloatLiteral(*rate);
  // All eight defines must be present and well formed. Classes must be 1 to 1024, tree size 1 to
  // 100000 and the hidden count at most 1024; 0 is allowed because parseCount takes no sign.
  if (!h || !c || !s || !mf || !lr || !normalize || !softmax || !valueType || *c < 1 || *s < 1 ||
      *c > 1024 || *h > 1024 || *s > 100000) {
    fail(error, "missing or bad defines");
    return std::nullopt;
  }
  layout.numHidden = *h;
  layout.numClasses = *c;
  layout.maxTreeSize = *s;
  layout.maxFloat = *mf;
  layout.learningRate = *lr;
  layout.normalizeRows = *normalize == "true";
  layout.softmax = *softmax == "true";
  if (*valueType == "complexNum")
    layout.complex = true;
  else if (*valueType != "float") {
    fail(error, "unknown value type");
    return std::nullopt;
  }

  // Read only for complex values; without this line hasMissing stays false. The body must be an
  // operator, a space and a float literal, and the operator picks missingGreater.
  if (layout.complex) {
    const std::string_view key = "#define MISSING(expr) (expr ";
    const std::size_t at = source.find(key);
    if (at != std::string_view::npos) {
      const std::size_t start = at + key.size();
      const std::size_t end = source.find(')', start);
      const std::string_view body = source.substr(start, end - start);  // "> 998.500000f"
      if (body.size() < 3 || (body[0] != '>' && body[0] != '<') || body[1] != ' ') {
        fail(error, "bad MISSING line");
        return std::nullopt;
      }
      const auto threshold = parseFloatLiteral(body.substr(2));
      if (!threshold) {
        fail(error, "bad MISSING threshold");
        return std::nullopt;
      }
      layout.hasMissing = true;
      layout.missingGreater = body[0] == '>';
      layout.missingThreshold = *threshold;
    }
  }

  // Weights: the initialiser of the first WEIGHTS array. The literals are doubles converted to
  // float, as in the kernels; missing ones are 0.
  {
    const std::string_view key = "WEIGHTS[NUM_CLASSES] = {";
    const std::size_t at = source.find(key);
    if (at == std::string_view::npos) {
      fail(error, "no WEIGHTS");
      return std::nullopt;
    }
    const std::size_t start = at + key.size();
    const std::size_t end = source.find('}', start);
    std::string list(source.substr(start, end - start));
    // Sized to numClasses and zero-filled, so a shorter list leaves trailing zeros, while a
    // literal beyond numClasses fails the parse.
    layout.weights.assign(static_cast<std::size_t>(layout.numClasses), 0.0f);
    std::size_t count = 0;
    const char* p = list.c_str();
    while (true) {
      while (*p == ' ' || *p == '\n') ++p;
      if (*p == '\0') break;
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      if (next == p || count >= layout.weights.size()) {
        fail(error, "bad WEIGHTS");
        return std::nullopt;
      }
      layout.weights[count++] = static_cast<float>(v);
      p = next;
      while (*p == ' ') ++p;
      if (*p == ',') ++p;
    }
  }

  if (!parseCore(source, layout, error)) return std::nullopt;
  return layout;
}

}  // namespace tessavar::processor
