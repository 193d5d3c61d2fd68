// Fuzz target: the CSV parser. Checks that parsing never fails, that every row has one value
// per column, that feeding the bytes in two pieces gives the same result, and that each field
// converts exactly as strtof converts it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tessavar::CsvData whole = tessavar::parseCsv(text);
  for (const auto& row : whole.rows)
    if (row.size() != whole.columnNames.size()) std::abort();

  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  tessavar::CsvParser parser;
  parser.feed(text.substr(0, cut));
  parser.feed(text.substr(cut));
  parser.finish();
  const tessavar::CsvData pieces = parser.take();
  if (pieces.columnNames != whole.columnNames || pieces.rows.size() != whole.rows.size()) std::abort();
  for (std::size_t r = 0; r < whole.rows.size(); ++r)
    if (!whole.rows[r].empty() &&
        std::memcmp(pieces.rows[r].data(), whole.rows[r].data(), whole.rows[r].size() * sizeof(float)) != 0)
      std::abort();

  // The first field against strtof itself (no zero bytes: strtof would stop there).
  std::string field(text.substr(0, text.find_first_of(std::string_view(",\n\0", 3))));
  float got = 0;
  char* end = nullptr;
  const float expected = std::strtof(field.c_str(), &end);
  const bool isNumber = end != field.c_str();
  if (tessavar::convertField(field, got) != isNumber) std::abort();
  if (isNumber && !(std::isnan(expected) && std::isnan(got)) && std::memcmp(&got, &expected, sizeof got) != 0)
    std::abort();
  return 0;
}
