// Sections: reading the boosted texts; literals; what the model computes (plan, header);
// C++ with a C entry point; Python; R; splitting and writing.
#include "export/model_export.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "project/metric.h"
#include "project/quorvex_exception.h"

namespace tessavar {

namespace {

// Turns a language into its slot in the per-language arrays, so boostCode[at(language)] picks that
// language's list of output texts.
std::size_t at(OutputLanguage language) { return static_cast<std::size_t>(languageIndex(language)); }

// ---------------------------------------------------------------------------------------------
// Reading the boosted texts

// One folded stage of a target: weight text and the term after "weight*" (C: "weight f*").
struct StageTerm {
  // Set only when the term starts with a number followed directly by the joint ("f*" in C, "*"
  // otherwise); when false, the exporters print `whole` unchanged.
  bool parsed = false;
  // Kept as text so that, without exact scale, the rate is printed exactly as the boosted text
  // printed it.
  std::string weight;  // digits as printed
  // For example "(X)", "tanhf(X)" or "(X).real" in C. This is the kStageTerm prefix and suffix
  // minus the joint, still wrapped around the program text.
  std::string rest;    // the stage form around the program
  std::string whole;   // the term as printed, for texts that do not parse
};

// One target's boosted text in pieces: `base` is the text before the first stage separator (C's
// trailing "f" removed), and `stages` holds one entry per separator, in order.
struct TargetText {
  std::string base;
  std::vector<StageTerm> stages;
};

// Always returns at least one part. Empty text gives {""}, and a trailing separator gives a
// trailing empty part. Example: "1.0 +\n0.1*(x)" split on " +\n" gives {"1.0", "0.1*(x)"}.
std::vector<std::string> splitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(separator, pos);
    if (hit == std::string::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, hit - pos));
    pos = hit + separator.size();
  }
}

// Length of a leading decimal number ("-0.500000"), 0 if there is none.
std::size_t leadingNumber(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digitsStart = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digitsStart) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  return i;
}

TargetText parseTarget(const std::string& text, OutputLanguage language) {
  const std::vector<std::string> parts = splitOn(text, kStageSeparator);
  TargetText target;
  // splitOn never returns an empty vector, so front() always exists.
  target.base = parts.front();
  // initBoostCode prints the C base as digits plus "f". Removing the "f" leaves bare digits that
  // cFloat can suffix again without doubling it.
  if (language == OutputLanguage::C && !target.base.empty() && target.base.back() == 'f')
    target.base.pop_back();
  // The weight is followed directly by the stage term's prefix. C prefixes start with "f*" and
  // Python and R prefixes start with "*". LaTeX's "\times" never matches, but LaTeX texts are not
  // parsed here.
  const std::string joint = language == OutputLanguage::C ? "f*" : "*";
  for (std::size_t i = 1; i < parts.size(); ++i) {
    StageTerm term;
    term.whole = parts[i];
    const std::size_t n = leadingNumber(parts[i]);
    // compare() returns nonzero when the part is too short for the joint, so a term that is only a
    // number stays unparsed.
    if (n > 0 && parts[i].compare(n, joint.size(), joint) == 0) {
      term.parsed = true;
      term.weight = parts[i].substr(0, n);
      term.rest = parts[i].substr(n + joint.size());
    }
    target.stages.push_back(std::move(term));
  }
  return target;
}

// ---------------------------------------------------------------------------------------------
// Literals

// A float that reads back as the same float: nine significant digits.
std::string exactDigits(float value) {
  // Prints in scientific form with nine digits after the point, e.g. 0.5f becomes
  // "5.000000000e-01". The 'e' in the result makes cFloat add only "f".
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.9e", static_cast<double>(value));
  return buffer;
}

// A decimal text as a C float literal: "0.5" -> "0.5f", "2" -> "2.0f".
std::string cFloat(const std::string& digits) {
  // A text with no '.', 'e' or 'E' is an integer, and "2f" is not a C float literal, so ".0f" is
  // added. Any other text just gets "f", e.g. "5.000000000e-01" becomes "5.000000000e-01f".
  if (digits.find_first_of(".eE") == std::string::npos) return digits + ".0f";
  return digits + "f";
}

// A double-quoted literal valid in C, Python and R: backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(const std::string& text) {
  // Each byte is handled on its own. '"' and '\' get a backslash, control bytes and DEL become a
  // two-digit \x escape (a tab becomes "\x09"), and every other byte is copied unchanged,
  // including bytes of 0x80 and above.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  // Gives "" for an empty list, which yields "[]" in Python and "c()" in R.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + quoted(names[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// What the model computes

struct Plan {
  // A reference: exportModel builds the Plan over its local padded copy `named`, so a Plan must
  // not outlive that call.
  const ModelFacts& facts;
  // At least 1, because exportModel clamps the target count.
  int targets;
  bool logLink;
  // True only with a log-link metric, softmax set and more than one target. It chooses exp over
  // the logistic function.
  bool softmaxRows;
  // True only with normalize set and more than one target, since a single target divided by itself
  // would always be 1.
  bool normalizeRows;
  // Taken from the first target's C text. exactScale compares it against the number of
  // multipliers.
  std::size_t stageCount;
  bool exactScale;  // multipliers and learning rate known

  // Base value of target t as a float literal body (no suffix).
  std::string base(int t, const TargetText& text) const {
    // When the run has an exact base score for target t, that score is printed with exactDigits.
    // Otherwise the printed base text is used, e.g. "0.000000" with Rebase off.
    if (static_cast<std::size_t>(t) < facts.baseScores.size())
      return exactDigits(facts.baseScores[static_cast<std::size_t>(t)]);
    return text.base;
  }
  std::string multiplier(std::size_t stage) const {
    // Without exact scale the multiplier is "1.0" and the stage keeps its printed weight, so every
    // stage reduces to b + 1.0 * (weight * term).
    return exactScale ? exactDigits(facts.stageMultipliers[stage]) : "1.0";
  }
  std::string rate(const StageTerm& term) const {
    return exactScale ? exactDigits(facts.learningRate) : term.weight;
  }
};

// Chooses one of three link sentences: identity for non-log metrics, clamped exp under softmax, or
// the clamped logistic. A normalization sentence follows when rows are normalized. The same
// wording appears in every language, behind the given comment prefix.
std::string linkDescription(const Plan& plan, const char* comment) {
  std::string text;
  const std::string c = comment;
  if (!plan.logLink)
    text += c + "Prediction per target: the boosted value b itself (metric " +
            std::string(metricName(plan.facts.metric)) + ").\n";
  else if (plan.softmaxRows)
    text += c + "Prediction per target: exp(min(max(b, -60), 60)) (metric " +
            std::string(metricName(plan.facts.metric)) + " with softmax).\n";
  else
    text += c + "Prediction per target: the probability 1 / (1 + exp(-min(max(b, -60), 60))),\n" +
            c + "clamped to [1e-30, 1] (metric " + std::string(metricName(plan.facts.metric)) +
            ").\n";
  if (plan.normalizeRows)
    text += c + "Each row's predictions are then divided by their sum over the targets.\n";
  return text;
}

std::string commonHeader(const Plan& plan, const char* comment) {
  const std::string c = comment;
  std::string text;
  // Strips trailing spaces from the prefix, so the blank line is "//" or "#" with no trailing
  // whitespace. The empty Python prefix stays empty.
  std::string blank = c;
  while (!blank.empty() && blank.back() == ' ') blank.pop_back();
  text += c + "Boosted model exported by Tessavar.\n" + blank + "\n";
  text += c + "b = base score, then for every boosting stage b = b + M * (lr * term), where term\n";
  text += c + "is the stage's program (hidden outputs inlined) in the stage form of the metric.\n";
  text += linkDescription(plan, comment);
  text += c + "Inputs: " + quotedList(plan.facts.inputNames) + "\n";
  text += c + "Targets: " + quotedList(plan.facts.targetNames) + "\n";
  if (plan.facts.useComplex) {
    text += c + "Complex mode: inputs enter the programs as complex numbers (x + 0i)";
    // The missing-value sentence appears only for a nonzero marker, which is the same case in
    // which missingRule becomes active.
    text += plan.facts.missingMarker != 0.0f ? ";\n" + c + "values marked missing enter as 1i.\n"
                                             : ".\n";
  }
  text += c + "A row on which a program is not finite is a failed row for the engine; here its\n";
  text += c + "value follows IEEE arithmetic (inf or NaN).\n";
  return text;
}

// Missing-value test of complex mode, as the kernel writes it: x > m - 0.5 or x < m + 0.5.
struct MissingRule {
  bool active = false;
  bool above = false;
  std::string bound;  // "%f" of the bound, computed in single precision
};
// Inactive in real mode or with a zero marker. Otherwise the test points away from the marker by
// half a unit. Example: m = -999 gives above = false and bound "-998.500000", so x < -998.5 counts
// as missing; m = 3 gives "x > 2.500000".
MissingRule missingRule(const ModelFacts& facts) {
  MissingRule rule;
  const float m = facts.missingMarker;
  if (!facts.useComplex || m == 0.0f) return rule;
  rule.active = true;
  rule.above = m > 0.0f;
  // The bound is computed in float, as the kernel does, before it is widened to double for "%f".
  const float v = rule.above ? m - 0.5f : m + 0.5f;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v));
  rule.bound = buffer;
  return rule;
}

// ---------------------------------------------------------------------------------------------
// C++ with a C entry point

constexpr const char* kCppRealPrelude = R"(#include <cmath>
#include <cstring>
#include <algorithm>
using namespace std;

// exp10 is a double-only extension; keep it in single precision like every other operation.
static inline float exp10(float x) { return exp10f(x); }

// One input column; an unknown name reads as NaN.
struct TessavarColumn {
  const float* values;
  float operator[](long row) const { return values ? values[row] : NAN; }
};
)";

// The complex numbers of the engine: members imag, real; single precision except where noted.
constexpr const char* kCppComplexPrelude = R"(#include <cmath>
#include <cstring>

struct complexNum {
  float imag, real;
  complexNum() : imag(0.0f), real(0.0f) {}
  complexNum(float re) : imag(0.0f), real(re) {}
  complexNum(float re, float im) : imag(im), real(re) {}
};

static inline float cabsf_(complexNum c) { return sqrtf(c.real * c.real + c.imag * c.imag); }
static inline complexNum conj(complexNum c) { return complexNum(c.real, -c.imag); }
static inline complexNum operator-(complexNum c) { return complexNum(-c.real, -c.imag); }
static inline complexNum operator+(complexNum a, complexNum b) { return complexNum(a.real + b.real, a.imag + b.imag); }
static inline complexNum operator-(complexNum a, complexNum b) { return complexNum(a.real - b.real, a.imag - b.imag); }
static inline complexNum operator*(complexNum a, complexNum b) {
  return complexNum(a.real * b.real - a.imag * b.imag, a.real * b.imag + a.imag * b.real);
}
// Smith's division in double precision.
static inline complexNum operator/(complexNum a, complexNum b) {
  const double x = a.real, y = a.imag, u = b.real, v = b.imag;
  if (fabs(v) <= fabs(u)) {
    const double r = v / u, den = u + v * r;
    return complexNum((float)((x + r * y) / den), (float)((y - r * x) / den));
  }
  const double r = u / v, den = u * r + v;
  return complexNum((float)((x * r + y) / den), (float)((y * r - x) / den));
}
// The magnitude as a complex number, so it combines with every other operation.
static inline complexNum abs(complexNum c) { return complexNum(cabsf_(c)); }
static inline bool operator==(complexNum a, complexNum b) { return a.real == b.real && a.imag == b.imag; }
static inline bool operator!=(complexNum a, complexNum b) { return !(a == b); }
static inline bool operator<(complexNum a, complexNum b) { return cabsf_(a) < cabsf_(b); }
static inline bool operator<=(complexNum a, complexNum b) { return cabsf_(a) <= cabsf_(b); }
static inline bool operator>(complexNum a, complexNum b) { return cabsf_(a) > cabsf_(b); }
static inline bool operator>=(complexNum a, complexNum b) { return cabsf_(a) >= cabsf_(b); }
static inline complexNum min(complexNum a, complexNum b) { return cabsf_(a) <= cabsf_(b) ? a : b; }
static inline complexNum max(complexNum a, complexNum b) { return cabsf_(a) >= cabsf_(b) ? a : b; }
static inline complexNum exp(complexNum c) {
  const float e = expf(c.real);
  return complexNum(e * cosf(c.imag), e * sinf(c.imag));
}
static inline complexNum log(complexNum c) { return complexNum(logf(cabsf_(c)), atan2f(c.imag, c.real)); }
static inline complexNum log10(complexNum c) {
  const float l = logf(10.0f);
  return complexNum(logf(cabsf_(c)) / l, atan2f(c.imag, c.real) / l);
}
static inline complexNum log2(complexNum c) {
  const float l = logf(2.0f);
  return complexNum(logf(cabsf_(c)) / l, atan2f(c.imag, c.real) / l);
}
static inline complexNum exp10(complexNum c) { return exp(c * complexNum(logf(10.0f))); }
static inline complexNum exp2(complexNum c) { return exp(c * complexNum(logf(2.0f))); }
static inline complexNum pow(complexNum a, complexNum b) { return exp(b * log(a)); }
static inline complexNum sqrt(complexNum c) {
  const float m = cabsf_(c);
  if (m == 0.0f) return complexNum();
  const float t = atan2f(c.imag, c.real) / 2.0f, s = sqrtf(m);
  return complexNum(s * cosf(t), s * sinf(t));
}
static inline complexNum sin(complexNum c) { return complexNum(sinf(c.real) * coshf(c.imag), cosf(c.real) * sinhf(c.imag)); }
static inline complexNum cos(complexNum c) { return complexNum(cosf(c.real) * coshf(c.imag), -sinf(c.real) * sinhf(c.imag)); }
static inline complexNum tan(complexNum c) {
  const float d = coshf(2.0f * c.imag) + cosf(2.0f * c.real);
  return complexNum(sinf(2.0f * c.real) / d, sinhf(2.0f * c.imag) / d);
}
static inline complexNum sinh(complexNum c) { return (exp(c) - exp(-c)) / complexNum(2.0f); }
static inline complexNum cosh(complexNum c) { return (exp(c) + exp(-c)) / complexNum(2.0f); }
static inline complexNum tanh(complexNum c) { return sinh(c) / cosh(c); }
// Hidden outputs pass through the complex tanh.
static inline complexNum tanhf(complexNum c) { return tanh(c); }
static inline complexNum asinh(complexNum c) { return log(c + sqrt(c * c + complexNum(1.0f))); }
static inline complexNum asin(complexNum c) {
  const complexNum t = asinh(complexNum(-c.imag, c.real));
  return complexNum(t.imag, -t.real);
}
static inline complexNum acos(complexNum c) {
  const complexNum t = asin(c);
  return complexNum((float)1.5707963267948966 - t.real, -t.imag);
}
static inline complexNum acosh(complexNum c) {
  return complexNum(2.0f) * log(sqrt(complexNum(0.5f) * (c + complexNum(1.0f))) +
                                sqrt(complexNum(0.5f) * (c - complexNum(1.0f))));
}
static inline complexNum atan(complexNum c) {
  const double x = c.real, y = c.imag, r2 = x * x, w = 1.0 - r2 - y * y;
  const double n = r2 + (y + 1.0) * (y + 1.0), m = r2 + (y - 1.0) * (y - 1.0);
  return complexNum((float)(0.5 * atan2(2.0 * x, w)), (float)(0.25 * ::log(n / m)));
}
static inline complexNum atan(complexNum a, complexNum b) { return atan(a / b); }
static inline complexNum atanh(complexNum c) {
  const double x = c.real, y = c.imag, i2 = y * y, w = 1.0 - i2 - x * x;
  const double n = i2 + (1.0 + x) * (1.0 + x), m = i2 + (1.0 - x) * (1.0 - x);
  return complexNum((float)(0.25 * (::log(n) - ::log(m))), (float)(0.5 * atan2(2.0 * y, w)));
}
static inline complexNum atanh(complexNum a, complexNum b) { return atanh(a / b); }
static inline complexNum sigmoidal(complexNum c) { return complexNum(1.0f) / (complexNum(1.0f) + exp(-c)); }
)";

// Returns nothing in real mode, because the real prelude already defines TessavarColumn. In
// complex mode this version takes its place and turns every read into a complexNum: NaN for an
// unknown column, 1i for a missing value, x + 0i otherwise.
std::string cppColumnAccess(const Plan& plan) {
  if (!plan.facts.useComplex) return "";
  const MissingRule rule = missingRule(plan.facts);
  std::string text =
      "\n// One input column, read as a complex number; an unknown name reads as NaN.\n"
      "struct TessavarColumn {\n"
      "  const float* values;\n"
      "  complexNum operator[](long row) const {\n"
      "    if (!values) return complexNum(NAN);\n"
      "    const float x = values[row];\n";
  // The bound gets an "f" suffix, so the generated comparison against the float x is done against
  // the single-precision value missingRule computed.
  if (rule.active)
    text += std::string("    if (x ") + (rule.above ? ">" : "<") + " " + rule.bound +
            "f) return complexNum(0.0f, 1.0f);  // missing value\n";
  text += "    return complexNum(x);\n  }\n};\n";
  return text;
}

// Writes the header, the real or complex prelude, the column accessor, a nullptr-terminated input
// name table and a name-lookup struct. It then writes one static function per target that folds
// base and stages into b, and finally the two extern "C" entry points that apply the link and
// normalization.
std::string cppSource(const Plan& plan, const std::vector<TargetText>& texts) {
  std::string s;
  s += commonHeader(plan, "// ");
  s += "//\n";
  s += "// C++ (the model texts use overloads, so compile as C++; g++ -O2 -ffp-contract=off keeps\n";
  s += "// the engine's single-precision rounding). Entry points with C linkage:\n";
  s += "//   tessavar_predict_row(columns, row, out): columns[i] points at the values of input i\n";
  s += "//     (kTessavarInputs order); writes one prediction per target to out.\n";
  s += "//   tessavar_predict(inputs, out): one row given as its input values in that order.\n";
  s += "// The model text reads input \"name\" of the row as data[\"name\"][row].\n\n";
  s += plan.facts.useComplex ? kCppComplexPrelude : kCppRealPrelude;
  s += cppColumnAccess(plan);
  // Each name is followed by ", ", and the final nullptr ends the table. The loops in TessavarData
  // and tessavar_predict stop on that nullptr instead of using a count.
  s += "\nstatic const char* const kTessavarInputs[] = {";
  for (const auto& name : plan.facts.inputNames) s += quoted(name) + ", ";
  s += "nullptr};\n";
  s += "static const int kTessavarTargetCount = " + std::to_string(plan.targets) + ";\n\n";
  s += "// data[\"name\"] looks the name up among the inputs.\n";
  s += "struct TessavarData {\n"
       "  const float* const* columns;\n"
       "  TessavarColumn operator[](const char* name) const {\n"
       "    for (int i = 0; kTessavarInputs[i] != nullptr; ++i)\n"
       "      if (strcmp(kTessavarInputs[i], name) == 0) return TessavarColumn{columns[i]};\n"
       "    return TessavarColumn{nullptr};\n"
       "  }\n"
       "};\n";

  for (int t = 0; t < plan.targets; ++t) {
    const TargetText& text = texts[static_cast<std::size_t>(t)];
    // exportModel already pads targetNames to the target count. The "target N" fallback only
    // matters for a shorter name list.
    s += "\n// Boosted value of target " + quoted(t < static_cast<int>(plan.facts.targetNames.size())
                                                  ? plan.facts.targetNames[static_cast<std::size_t>(t)]
                                                  : "target " + std::to_string(t)) +
         ".\n";
    s += "static float tessavar_target_" + std::to_string(t) +
         "(const TessavarData& data, long row) {\n";
    // Silences unused-parameter warnings for a target whose stages never read an input, such as a
    // base-only target.
    s += "  (void)data;\n  (void)row;\n";
    s += "  float b = " + cFloat(plan.base(t, text)) + ";\n";
    for (std::size_t k = 0; k < text.stages.size(); ++k) {
      const StageTerm& term = text.stages[k];
      // A parsed stage becomes b = b + M * (lr * (float)(rest)). Example without exact scale:
      // weight "0.100000" and rest "(x)" give "b = b + 1.0f * (0.100000f * (float)((x)));". The
      // cast turns the term into a float; complex-mode rests already end in ".real".
      if (term.parsed)
        s += "  b = b + " + cFloat(plan.multiplier(k)) + " * (" + cFloat(plan.rate(term)) + " * (float)(" +
             term.rest + "));\n";
      else
        s += "  b = b + (float)(" + term.whole + ");\n";
    }
    s += "  return b;\n}\n";
  }

  s += "\nextern \"C\" void tessavar_predict_row(const float* const* columns, long row, float* out) {\n";
  s += "  const TessavarData data{columns};\n";
  // The array always has at least one element, so the generated C++ never declares a zero-length
  // array.
  s += "  float vl[" + std::to_string(std::max(plan.targets, 1)) + "];\n";
  for (int t = 0; t < plan.targets; ++t)
    s += "  vl[" + std::to_string(t) + "] = tessavar_target_" + std::to_string(t) + "(data, row);\n";
  // Before exp, the boosted value is clamped to [-60, 60], which keeps expf and the logistic well
  // inside float range. The logistic result is then held between 1e-30 and 1 - 1e-30.
  if (plan.logLink) {
    s += "  for (int t = 0; t < kTessavarTargetCount; ++t) {\n";
    s += "    const float c = fmaxf(-60.0f, fminf(60.0f, vl[t]));\n";
    if (plan.softmaxRows)
      s += "    vl[t] = expf(c);\n";
    else
      s += "    vl[t] = fmaxf(1e-30f, fminf(1.0f - 1e-30f, 1.0f / (1.0f + expf(-c))));\n";
    s += "  }\n";
  }
  // Divides each target by the row's sum after the link. This happens only when normalizeRows
  // holds, which needs more than one target.
  if (plan.normalizeRows) {
    s += "  float sum = 0.0f;\n";
    s += "  for (int t = 0; t < kTessavarTargetCount; ++t) sum += vl[t];\n";
    s += "  for (int t = 0; t < kTessavarTargetCount; ++t) vl[t] = vl[t] / sum;\n";
  }
  s += "  for (int t = 0; t < kTessavarTargetCount; ++t) out[t] = vl[t];\n}\n";

  s += "\nextern \"C\" void tessavar_predict(const float* inputs, float* out) {\n";
  // The array has one slot per input plus one, all zero, so the nullptr-terminated loop fits. Each
  // column then points at inputs + i, and reading row 0 yields inputs[i].
  s += "  const float* columns[" + std::to_string(plan.facts.inputNames.size() + 1) + "] = {};\n";
  s += "  for (int i = 0; kTessavarInputs[i] != nullptr; ++i) columns[i] = inputs + i;\n";
  s += "  tessavar_predict_row(columns, 0, out);\n}\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Python

// The model texts call numpy as np; two of its functions round differently from the engine's
// C library, so np here is numpy with those two replaced.
constexpr const char* kPythonNumpy = R"(import numpy


class _EngineNumpy:
    """numpy, except that round and remainder follow the C library like the engine:
    round takes halves away from zero, remainder rounds the quotient to the nearest integer."""

    def __getattr__(self, name):
        return getattr(numpy, name)

    @staticmethod
    def round(x):
        x = numpy.asarray(x)
        whole = numpy.trunc(x)
        half = numpy.abs(x - whole) == 0.5
        return numpy.where(half, whole + numpy.sign(x), numpy.round(x)).astype(x.dtype)

    @staticmethod
    def remainder(x, y):
        x, y = numpy.asarray(x), numpy.asarray(y)
        dtype = numpy.result_type(x, y)
        wide_x, wide_y = x.astype(numpy.float64), y.astype(numpy.float64)
        return (wide_x - wide_y * numpy.round(wide_x / wide_y)).astype(dtype)


np = _EngineNumpy()

)";

// Writes a docstring holding the header and usage, the numpy wrapper, the INPUTS and TARGETS
// lists, _prepare (float32 or complex64 columns), _rows (row count), _f32 (broadcast to n), one
// _target_t per target, and predict, which runs the targets under suppressed float warnings and
// then applies the link and normalization.
std::string pythonSource(const Plan& plan, const std::vector<TargetText>& texts) {
  std::string s = "\"\"\"\n";
  std::string header = commonHeader(plan, "");
  // Doubles every backslash so the docstring shows the header literally. Advancing by 2 steps past
  // both the inserted and the original backslash.
  for (std::size_t p = 0; (p = header.find("\\", p)) != std::string::npos; p += 2) header.insert(p, "\\");
  s += header;
  s += "\npredict(data): data maps input column names to 1-D arrays of one length (a dict of\n"
       "numpy arrays, or a pandas DataFrame). Returns an array with one prediction per row, or\n"
       "for several targets a 2-D array with one column per target (TARGETS order).\n"
       "Arithmetic is float32 like the engine; a few operations may carry float64\n"
       "intermediates (comparisons times a float), which agrees within float rounding.\n";
  s += "\"\"\"\n";
  s += kPythonNumpy;
  s += "INPUTS = [" + quotedList(plan.facts.inputNames) + "]\n";
  s += "TARGETS = [" + quotedList(plan.facts.targetNames) + "]\n\n\n";

  const MissingRule rule = missingRule(plan.facts);
  s += "def _prepare(data):\n";
  s += "    columns = {}\n";
  s += "    for name in INPUTS:\n";
  // An absent input is simply not placed in columns. A target text that reads it as data["name"]
  // then fails with Python's KeyError.
  s += "        if name not in data:\n";
  s += "            continue\n";
  s += "        values = np.asarray(data[name], dtype=np.float32)\n";
  if (plan.facts.useComplex) {
    s += "        complex_values = values.astype(np.complex64)\n";
    if (rule.active)
      s += std::string("        complex_values[values ") + (rule.above ? ">" : "<") +
           " np.float32(" + rule.bound + ")] = 1j  # missing value\n";
    s += "        values = complex_values\n";
  }
  s += "        columns[name] = values\n";
  s += "    return columns\n\n\n";

  // Takes the row count from the first prepared column. With no prepared column it uses the first
  // value of a dict (raising for an empty dict), or len(data) for other containers such as a
  // DataFrame.
  s += "def _rows(data, columns):\n";
  s += "    for values in columns.values():\n";
  s += "        return len(values)\n";
  s += "    if isinstance(data, dict):\n";
  s += "        for values in data.values():\n";
  s += "            return len(np.asarray(values))\n";
  s += "        raise ValueError(\"predict needs at least one column\")\n";
  s += "    return len(data)\n\n\n";

  // A constant program evaluates to a scalar. Broadcasting to shape (n,) keeps b a length-n
  // float32 array.
  s += "def _f32(values, n):\n";
  s += "    return np.broadcast_to(np.asarray(values).astype(np.float32), (n,))\n";

  for (int t = 0; t < plan.targets; ++t) {
    const TargetText& text = texts[static_cast<std::size_t>(t)];
    s += "\n\ndef _target_" + std::to_string(t) + "(data, n):\n";
    s += "    b = np.full(n, np.float32(" + plan.base(t, text) + "), dtype=np.float32)\n";
    for (std::size_t k = 0; k < text.stages.size(); ++k) {
      const StageTerm& term = text.stages[k];
      // The same fold as in C++. Every factor is wrapped in np.float32, so the arithmetic stays
      // single precision.
      if (term.parsed)
        s += "    b = b + np.float32(" + plan.multiplier(k) + ") * (np.float32(" + plan.rate(term) +
             ") * _f32(" + term.rest + ", n))\n";
      else
        s += "    b = b + _f32(" + term.whole + ", n)\n";
    }
    s += "    return b\n";
  }

  s += "\n\ndef predict(data):\n";
  s += "    columns = _prepare(data)\n";
  s += "    n = _rows(data, columns)\n";
  // Overflow and invalid operations quietly yield inf or NaN, as the header states, instead of
  // raising warnings.
  s += "    with np.errstate(all=\"ignore\"):\n";
  s += "        vl = [";
  for (int t = 0; t < plan.targets; ++t) s += (t ? ", " : "") + std::string("_target_") + std::to_string(t) + "(columns, n)";
  s += "]\n";
  if (plan.logLink) {
    s += "        for t in range(len(vl)):\n";
    s += "            c = np.fmax(np.float32(-60), np.fmin(np.float32(60), vl[t]))\n";
    if (plan.softmaxRows)
      s += "            vl[t] = np.exp(c)\n";
    else
      s += "            vl[t] = np.fmax(np.float32(1e-30), np.fmin(np.float32(1), np.float32(1) / "
           "(np.float32(1) + np.exp(-c))))\n";
  }
  if (plan.normalizeRows) {
    // Sums by plain addition starting from vl[0]. normalizeRows guarantees at least two targets.
    s += "        total = vl[0]\n";
    s += "        for t in range(1, len(vl)):\n";
    s += "            total = total + vl[t]\n";
    s += "        vl = [v / total for v in vl]\n";
  }
  // A single target returns a 1-D array. Several targets are stacked as columns in TARGETS order.
  s += "    if len(vl) == 1:\n";
  s += "        return vl[0]\n";
  s += "    return np.stack(vl, axis=1)\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// R

// The inputs the R texts read (as data$name, the whole name).
std::vector<std::string> referencedInputs(const std::vector<std::string>& inputs,
                                          const std::vector<TargetText>& texts) {
  // An input counts as used when "data$name" appears in any stage term and the next character
  // cannot continue a name. Example: with inputs "x" and "x2", the text "data$x2" does not count
  // for "x", because the next character '2' continues the name; the search moves on to later
  // occurrences.
  std::vector<std::string> used;
  for (const auto& name : inputs) {
    const std::string reference = "data$" + name;
    bool found = false;
    for (const auto& text : texts)
      for (const auto& term : text.stages)
        for (std::size_t p = term.whole.find(reference); !found && p != std::string::npos;
             p = term.whole.find(reference, p + 1)) {
          const std::size_t end = p + reference.size();
          const char next = end < term.whole.size() ? term.whole[end] : ' ';
          // found then stays true for the remaining texts, which ends only the innermost search.
          found = !(std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '.');
        }
    if (found) used.push_back(name);
  }
  return used;
}

// Names the model texts use with C meaning that R lacks or defines differently, local to the
// function so sourcing the file changes nothing else.
constexpr const char* kRHelpers =
    "  ceil <- function(x) ceiling(x)\n"
    "  round <- function(x) {  # halves away from zero, as in C\n"
    "    whole <- trunc(x)\n"
    "    ifelse(abs(x - whole) == 0.5, whole + sign(x), base::round(x))\n"
    "  }\n"
    "  remainder <- function(x, y) x - y * base::round(x / y)  # quotient rounded half to even\n"
    "  exp10 <- function(x) 10^x\n"
    "  exp2 <- function(x) 2^x\n";

// Writes the header, then the input, target and used-input vectors, then tessavar_predict. That
// function defines the C-style helpers locally, converts the present columns (to complex with
// missing-value handling in complex mode), fills one matrix column per target, and applies the
// link and normalization to the whole matrix.
std::string rSource(const Plan& plan, const std::vector<TargetText>& texts) {
  std::string s = commonHeader(plan, "# ");
  s += "#\n";
  s += "# tessavar_predict(data): data is a data frame or list of input columns (by name).\n";
  s += "# Returns a vector, or for several targets a matrix with one column per target.\n";
  s += "# R computes in double precision; results agree with the engine within float rounding.\n\n";
  s += "tessavar_inputs <- c(" + quotedList(plan.facts.inputNames) + ")\n";
  s += "tessavar_targets <- c(" + quotedList(plan.facts.targetNames) + ")\n";
  s += "tessavar_used <- c(" + quotedList(referencedInputs(plan.facts.inputNames, texts)) + ")\n\n";
  s += "tessavar_predict <- function(data) {\n";
  s += kRHelpers;
  s += "  columns <- as.list(data)\n";
  s += "  present <- intersect(tessavar_inputs, names(columns))\n";
  // The stop is only for used inputs. An input that no stage reads may be left out of data.
  s += "  absent <- setdiff(tessavar_used, present)\n";
  s += "  if (length(absent) > 0) stop(paste(\"missing input column:\", absent[1]))\n";
  s += "  for (name in present) {\n";
  s += "    values <- as.numeric(columns[[name]])\n";
  if (plan.facts.useComplex) {
    const MissingRule rule = missingRule(plan.facts);
    s += "    complex_values <- as.complex(values)\n";
    if (rule.active)
      s += std::string("    complex_values[values ") + (rule.above ? ">" : "<") + " " + rule.bound +
           "] <- 1i  # missing value\n";
    s += "    values <- complex_values\n";
  }
  s += "    columns[[name]] <- values\n";
  s += "  }\n";
  // Without any present input column (e.g. a model of constants), the row count comes from the
  // data frame's rows.
  s += "  n <- if (length(present) > 0) length(columns[[present[1]]]) else NROW(data)\n";
  s += "  # An environment: `data$name` then matches whole names only.\n";
  s += "  data <- list2env(columns)\n";
  s += "  vl <- matrix(0, nrow = n, ncol = " + std::to_string(plan.targets) + ")\n";
  for (int t = 0; t < plan.targets; ++t) {
    const TargetText& text = texts[static_cast<std::size_t>(t)];
    // rep gives a length-n start. A scalar stage then adds to every row.
    s += "  b <- rep(" + plan.base(t, text) + ", n)\n";
    for (std::size_t k = 0; k < text.stages.size(); ++k) {
      const StageTerm& term = text.stages[k];
      if (term.parsed)
        s += "  b <- b + " + plan.multiplier(k) + " * (" + plan.rate(term) + " * (" + term.rest + "))\n";
      else
        s += "  b <- b + (" + term.whole + ")\n";
    }
    // rep_len forces b to exactly n values before it is stored in column t + 1, since R matrix
    // columns count from 1.
    s += "  vl[, " + std::to_string(t + 1) + "] <- rep_len(b, n)\n";
  }
  if (plan.logLink) {
    // Assigning through [] keeps the matrix shape and dimensions while pmax and pmin work element
    // by element.
    s += "  clamped <- vl\n  clamped[] <- pmax(-60, pmin(60, vl))\n";
    if (plan.softmaxRows)
      s += "  vl[] <- exp(clamped)\n";
    else
      s += "  vl[] <- pmax(1e-30, pmin(1, 1 / (1 + exp(-clamped))))\n";
  }
  // R divides a matrix by a vector of length nrow row by row, so each row is divided by its own
  // sum.
  if (plan.normalizeRows) s += "  vl <- vl / rowSums(vl)\n";
  s += "  if (ncol(vl) == 1) return(vl[, 1])\n";
  s += "  colnames(vl) <- tessavar_targets\n";
  s += "  vl\n}\n";
  return s;
}

}  // namespace

// The inverse of joinBoostCode: each output's text must have the same number of lines. Example: 2
// outputs with 2 stages each give 3 lines per output, so 6 joined lines and per = 3. A language
// whose line count does not divide evenly is left empty, and outputCount <= 0 leaves all languages
// empty.
OutputTexts splitBoostCode(const LanguageTexts& joined, int outputCount) {
  OutputTexts split;
  if (outputCount <= 0) return split;
  const auto outputs = static_cast<std::size_t>(outputCount);
  for (std::size_t l = 0; l < kLanguageCount; ++l) {
    const std::vector<std::string> lines = splitOn(joined[l], "\n");
    if (lines.size() % outputs != 0) continue;
    const std::size_t per = lines.size() / outputs;
    for (std::size_t i = 0; i < outputs; ++i) {
      std::string text;
      for (std::size_t k = 0; k < per; ++k) text += (k ? "\n" : "") + lines[i * per + k];
      split[l].push_back(std::move(text));
    }
  }
  return split;
}

// Builds a Plan over a copy of facts whose target names are padded. It then parses each target's
// boosted text from the C, Python and R lists and writes the three sources.
ExportedModel exportModel(const OutputTexts& boostCode, const ModelFacts& facts) {
  // Targets are at least 1 and hidden outputs at least 0, so all later indexing works with a known
  // positive target count.
  const int targets = std::max(facts.targetCount, 1);
  const int hidden = std::max(facts.hiddenCount, 0);
  ModelFacts named = facts;
  // The padded names are "target0", "target1" and so on, so TARGETS, tessavar_targets and the
  // headers always list one name per target.
  for (int t = static_cast<int>(named.targetNames.size()); t < targets; ++t)
    named.targetNames.push_back("target" + std::to_string(t));

  // Holds a reference to `named`, which lives until the return, after every source has been built.
  Plan plan{named,
            targets,
            isLogMetric(facts.metric),
            isLogMetric(facts.metric) && facts.softmax && targets > 1,
            facts.normalize && targets > 1,
            0,
            false};

  auto textsFor = [&](OutputLanguage language) {
    std::vector<TargetText> texts;
    const auto& outputs = boostCode[at(language)];
    for (int t = 0; t < targets; ++t) {
      // Hidden outputs come first, so target t is output hidden + t. A missing text becomes "0.0":
      // a base of 0.0 with no stages.
      const auto k = static_cast<std::size_t>(hidden + t);
      texts.push_back(parseTarget(k < outputs.size() ? outputs[k] : "0.0", language));
    }
    return texts;
  };
  const std::vector<TargetText> cTexts = textsFor(OutputLanguage::C);
  const std::vector<TargetText> pythonTexts = textsFor(OutputLanguage::Python);
  const std::vector<TargetText> rTexts = textsFor(OutputLanguage::R);
  plan.stageCount = cTexts.front().stages.size();
  // Exact rates and multipliers need a nonzero learning rate and exactly one multiplier per stage
  // of the first target. Otherwise every stage prints its own weight with multiplier 1.0.
  plan.exactScale = facts.learningRate != 0.0f && facts.stageMultipliers.size() == plan.stageCount;

  // Aggregate initialization is positional, so this order (Python, C++, R) must follow the
  // declaration order of ExportedModel's members.
  return {pythonSource(plan, pythonTexts), cppSource(plan, cTexts), rSource(plan, rTexts)};
}

std::vector<std::filesystem::path> writeModelFiles(const std::filesystem::path& directory,
                                                   const ExportedModel& model) {
  std::error_code error;
  // The error_code overload does not throw. A directory that cannot be created shows up as a
  // failed stream below.
  std::filesystem::create_directories(directory, error);
  const std::pair<const char*, const std::string*> files[] = {
      {"model.py", &model.python}, {"model.cpp", &model.cpp}, {"model.R", &model.r}};
  std::vector<std::filesystem::path> written;
  for (const auto& [name, text] : files) {
    const std::filesystem::path path = directory / name;
    // Binary mode writes "\n" unchanged on every platform, and trunc replaces any earlier model.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    // Checked after close, so a failed open, a failed write and a failed flush all raise. Files
    // written before the failure stay on disk.
    if (!out) throw quorvexexception("Cannot write " + path.string());
    written.push_back(path);
  }
  return written;
}

}  // namespace tessavar
