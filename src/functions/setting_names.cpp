/*
 * Parses FIELD=VALUE settings assignments into a SettingsBlock. applyAssignment splits at the
 * first '=' and stores dataFile itself. Any other field is looked up in kSettingsFields, and
 * std::visit sends the value to the parseInto overload for that member's type. Integers accept a
 * leading '+', unsigned fields also take 0x hexadecimal, mask fields take comma-separated function
 * names, and the metric field takes a metric name or label. Each failure throws SettingError
 * naming the value, the field and what was expected.
 */
#include "functions/setting_names.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "project/binary_file.h"
#include "project/metric.h"

namespace tessavar {
namespace {

[[noreturn]] void refuse(std::string_view field, std::string_view value,
                         std::string_view expected) {
  throw SettingError("invalid value '" + std::string(value) + "' for " + std::string(field) +
                     ": expected " + std::string(expected));
}

template <class Int>
bool parseInteger(std::string_view text, Int& out, int base = 10) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars rejects a leading '+', so one is skipped here, but not when '-' follows: '+-5'
  // still fails. A lone '+' is left for from_chars to reject.
  if (*begin == '+' && text.size() > 1 && begin[1] != '-') ++begin;
  const auto result = std::from_chars(begin, end, out, base);
  // Both checks are needed: '12x' fails because ptr stops before end, and 5000000000 into an int32
  // fails with result_out_of_range.
  return result.ec == std::errc() && result.ptr == end;
}

bool parseFloat(std::string_view text, float& out) {
  // Leading whitespace is refused here because strtof would otherwise skip it silently.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  // Overflow is refused. Underflow also sets ERANGE but returns a finite value, so it is accepted.
  if (errno == ERANGE && std::isinf(value)) return false;  // beyond the float range
  out = value;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string metricChoices() {
  std::string list;
  for (const auto& m : kMetrics)
    list += (list.empty() ? "" : ", ") + std::string(m.label) + " = " + std::string(m.name);
  return list;
}

void parseInto(std::string_view field, std::string_view text, std::int32_t& out) {
  // A number is tried first. Only the metric field then falls back to matching a metric name or
  // label.
  if (parseInteger(text, out)) return;
  if (field == "metric") {
    for (const auto& m : kMetrics)
      if (m.name == text || m.label == text) {
        out = m.value;
        return;
      }
    refuse(field, text, "a metric value, or a label or name: " + metricChoices());
  }
  refuse(field, text, "a 32-bit integer");
}

std::optional<FunctionTab> maskTab(std::string_view field) {
  if (field == "zerothFunctions") return FunctionTab::Zeroth;
  if (field == "unaryFunctions") return FunctionTab::Unary;
  if (field == "binaryFunctions") return FunctionTab::Binary;
  return std::nullopt;
}

// A comma-separated list of function names; nullopt when an item is not a name of the tab.
std::optional<std::uint32_t> maskFromNames(FunctionTab tab, std::string_view text) {
  const std::vector<FunctionBit> bits = functionBits(tab);
  std::uint32_t mask = 0;
  while (true) {
    const auto comma = text.find(',');
    // Items are trimmed of spaces only, so 'sin, cos' and 'sin,cos' give the same mask.
    const std::string_view item = trim(text.substr(0, comma));
    const auto found = std::find_if(bits.begin(), bits.end(),
                                    [&](const FunctionBit& b) { return b.name == item; });
    if (found == bits.end()) return std::nullopt;
    // A repeated name sets the same bit again and leaves the mask unchanged.
    mask |= 1u << found->bit;
    if (comma == std::string_view::npos) return mask;
    text.remove_prefix(comma + 1);
  }
}

void parseInto(std::string_view field, std::string_view text, std::uint32_t& out) {
  if (parseInteger(text, out)) return;
  // The text[2] != '+' test stops '0x+1f' from passing, since parseInteger would otherwise skip
  // that '+'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      parseInteger(text.substr(2), out, 16) && text[2] != '+')
    return;
  if (const auto tab = maskTab(field)) {
    if (const auto mask = maskFromNames(*tab, text)) {
      out = *mask;
      return;
    }
    std::string names;
    for (const FunctionBit& b : functionBits(*tab))
      names += (names.empty() ? "" : ", ") + std::string(b.name);
    refuse(field, text,
           "a number (decimal or 0x hexadecimal) or comma-separated function names: " + names);
  }
  refuse(field, text, "an unsigned 32-bit integer (decimal or 0x hexadecimal)");
}

void parseInto(std::string_view field, std::string_view text, bool& out) {
  if (text == "true" || text == "false") {
    out = text == "true";
    return;
  }
  refuse(field, text, "true or false");
}

void parseInto(std::string_view field, std::string_view text, float& out) {
  if (parseFloat(text, out)) return;
  refuse(field, text, "a 32-bit float");
}

void parseInto(std::string_view field, std::string_view text, std::vector<float>& out) {
  std::vector<float> values;
  std::string_view rest = text;
  // An empty or all-space value gives an empty list rather than an error.
  if (!trim(rest).empty()) {
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view item = trim(rest.substr(0, comma));
      float v;
      if (!parseFloat(item, v)) refuse(field, text, "a comma-separated list of 32-bit floats");
      values.push_back(v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // out changes only after every item has parsed, because refuse throws on the first bad one.
  out = std::move(values);
}

}  // namespace

std::vector<FunctionBit> functionBits(FunctionTab tab) {
  std::vector<FunctionBit> bits;
  const auto add = [&](int bit, std::string_view name, std::string_view label) {
    bits.push_back({bit, name, label, hasComplexForm(tab, bit)});
  };
  const auto addRows = [&](const auto& rows) {
    // Rows with a negative bit have no mask bit and are left out.
    for (const auto& row : rows)
      if (row.bit >= 0) add(row.bit, row.name, row.label);
  };
  if (tab == FunctionTab::Zeroth)
    addRows(kNamedConstants);
  else if (tab == FunctionTab::Unary)
    addRows(kRealUnaryTable);
  else
    addRows(kRealBinaryTable);
  // The tables keep their own row order; sorting gives bit order for the name lists shown in error
  // messages.
  std::sort(bits.begin(), bits.end(),
            [](const FunctionBit& a, const FunctionBit& b) { return a.bit < b.bit; });
  return bits;
}

void applyAssignment(SettingsBlock& block, std::string& dataFile, std::string_view assignment) {
  const auto equals = assignment.find('=');
  // An empty field name, as in '=5', is refused. An empty value is passed on to the field's
  // parser.
  if (equals == std::string_view::npos || equals == 0)
    throw SettingError("expected FIELD=VALUE, got '" + std::string(assignment) + "'");
  const std::string_view name = assignment.substr(0, equals);
  // Only the first '=' splits, so a value may itself contain '='.
  const std::string_view value = assignment.substr(equals + 1);
  if (name == "dataFile") {
    if (value.size() > kMaxStoredPath)
      throw SettingError("dataFile is longer than " + std::to_string(kMaxStoredPath) + " bytes");
    if (value.find('\0') != std::string_view::npos)
      throw SettingError("dataFile contains a zero byte");
    dataFile = std::string(value);
    return;
  }
  for (const SettingsField& f : kSettingsFields) {
    if (f.name != name) continue;
    // f.member holds a pointer to a SettingsBlock member. The visitor dereferences it, and
    // overload resolution on the member's type picks the parser.
    std::visit([&](auto member) { parseInto(name, value, block.*member); }, f.member);
    return;
  }
  throw SettingError("unknown field '" + std::string(name) +
                     "' ('tessavar project show FILE' lists the fields)");
}

}  // namespace tessavar
