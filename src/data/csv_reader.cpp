#include "data/csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "project/settings.h"

namespace tessavar {
namespace {

constexpr std::int32_t kProgressInterval = 5000;
constexpr std::size_t kReadBlock = 4u << 20;
constexpr std::int32_t kEstimateAfterLines = 1000;

bool isSpace(char c) {
  // The C locale's white space, as strtof skips it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strtof on a NUL-terminated copy: hexadecimal, infinity and NaN forms, and values beyond the
// float range, where strtof's own result (an infinity, or a denormal or zero) is wanted.
bool convertWithStrtof(std::string_view text, float& value) {
  char small[128];
  std::string large;
  const char* start;
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    start = small;
  } else {
    large.assign(text);
    start = large.c_str();
  }
  char* stop = nullptr;
  const int savedErrno = errno;
  const float converted = std::strtof(start, &stop);
  errno = savedErrno;
  if (stop == start) return false;
  value = converted;
  return true;
}

void publishResult(std::vector<std::string> names, Rows rows, std::size_t droppedRows,
                   std::string logLine) {
  ProjectData& project = ProjectData::instance();
  project.setColumnNames(std::move(names));
  project.setDroppedRows(droppedRows);
  project.setRows(std::move(rows));
  project.addLog(std::move(logLine));
}

}  // namespace

bool convertField(std::string_view field, float& value) {
  const char* p = field.data();
  const char* const end = p + field.size();
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return false;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (digits == end) return false;
  const char c = *digits;
  if (isDigit(c) || c == '.') {
    const bool hex = c == '0' && digits + 1 < end && (digits[1] == 'x' || digits[1] == 'X');
    if (!hex) {
      // from_chars takes no '+' sign, and rounds exactly as strtof does.
      const char* start = *p == '+' ? digits : p;
      float parsed;
      const auto result = std::from_chars(start, end, parsed, std::chars_format::general);
      if (result.ec == std::errc()) {
        value = parsed;
        return true;
      }
      if (result.ec == std::errc::invalid_argument) return false;
    }
  } else if (!(c == 'i' || c == 'I' || c == 'n' || c == 'N')) {
    return false;
  }
  return convertWithStrtof(std::string_view(p, static_cast<std::size_t>(end - p)), value);
}

CsvParser::CsvParser(CsvLog log) : log(std::move(log)) {}

void CsvParser::expectBytes(std::size_t total) { expectedBytes = total; }

void CsvParser::feed(std::string_view bytes) {
  if (stopped) return;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  if (!carry.empty()) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) {
      carry.append(p, end);
      return;
    }
    const char* lineEnd = static_cast<const char*>(nl);
    carry.append(p, lineEnd);
    std::string line;
    line.swap(carry);
    processLine(line);
    p = lineEnd + 1;
  }
  while (!stopped && p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) {
      carry.assign(p, end);
      return;
    }
    const char* lineEnd = static_cast<const char*>(nl);
    processLine(std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
    p = lineEnd + 1;
  }
}

void CsvParser::finish() {
  // A last line without a line feed still counts.
  if (!stopped && !carry.empty()) {
    std::string line;
    line.swap(carry);
    processLine(line);
  }
  stopped = true;
  std::string().swap(carry);
}

void CsvParser::reserveRows() {
  if (expectedBytes == 0 || bytesSeen == 0) return;
  const double perLine = static_cast<double>(bytesSeen) / static_cast<double>(lineCount);
  const double estimate = static_cast<double>(expectedBytes) / perLine * 1.05 + 16;
  const std::size_t wanted = static_cast<std::size_t>(estimate);
  // Never more than one row per two bytes of input (the shortest possible line).
  if (wanted > data.rows.size() && wanted <= expectedBytes / 2 + 16) data.rows.reserve(wanted);
}

void CsvParser::processLine(std::string_view line) {
  bytesSeen += line.size() + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    stopped = true;
    return;
  }
  const char* p = line.data();
  const char* const end = p + line.size();

  if (firstLine) {
    std::vector<std::string>& names = data.columnNames;
    bool allNumbers = true;
    values.clear();
    while (p < end) {
      const void* found = std::memchr(p, ',', static_cast<std::size_t>(end - p));
      const char* comma = found ? static_cast<const char*>(found) : end;
      if (comma == p) break;  // an empty field ends the line
      const std::string_view field(p, static_cast<std::size_t>(comma - p));
      names.emplace_back(field);
      if (allNumbers) {
        float v;
        if (convertField(field, v))
          values.push_back(v);
        else
          allNumbers = false;
      }
      if (comma == end) break;
      p = comma + 1;
    }
    if (allNumbers) {
      const std::size_t n = names.size();
      names.clear();
      for (std::size_t i = 0; i < n; ++i) {
        std::string name(1, 'I');
        name += std::to_string(i);
        names.push_back(std::move(name));
      }
      data.rows.emplace_back(values.begin(), values.end());
    }
    firstLine = false;
    values.resize(names.size() + 1);
  } else {
    const std::size_t columns = data.columnNames.size();
    std::size_t n = 0;
    while (p < end) {
      const void* found = std::memchr(p, ',', static_cast<std::size_t>(end - p));
      const char* comma = found ? static_cast<const char*>(found) : end;
      if (comma == p) break;
      float v;
      // After the first field that is not a number nothing more can change the outcome.
      if (!convertField(std::string_view(p, static_cast<std::size_t>(comma - p)), v)) break;
      if (n == columns) {  // one value too many: the line is dropped
        ++n;
        break;
      }
      values[n++] = v;
      if (comma == end) break;
      p = comma + 1;
    }
    if (n == columns)
      data.rows.emplace_back(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    else
      ++data.droppedRows;
  }

  const std::int32_t r = lineCount;
  if (r > 0 && r % kProgressInterval == 0 && log)
    log("Read Rows: " + std::to_string(r) + " Columns:" + std::to_string(data.columnNames.size()));
  if (lineCount < INT32_MAX) ++lineCount;
  if (lineCount == kEstimateAfterLines) reserveRows();
}

CsvData parseCsv(std::string_view text, CsvLog log) {
  CsvParser parser(std::move(log));
  parser.expectBytes(text.size());
  parser.feed(text);
  parser.finish();
  return parser.take();
}

bool readCsvFile(const std::string& path, CsvData& out, const CsvLog& log) {
  out = CsvData{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Regular files and pipes only: a device such as /dev/zero would never end a line.
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    ::close(fd);
    return false;
  }
  CsvParser parser(log);
  if (S_ISREG(info.st_mode)) parser.expectBytes(static_cast<std::size_t>(info.st_size));
  std::vector<char> block(kReadBlock);
  bool failed = false;
  while (!parser.done()) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;  // a folder, or an I/O error
      break;
    }
    if (got == 0) break;
    parser.feed(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  if (failed) return false;
  parser.finish();
  out = parser.take();
  return true;
}

void readCsv(std::shared_mutex& importLock, const std::string& importPath) {
  std::string path;
  {
    std::shared_lock guard(importLock);
    path = importPath;
  }
  CsvData data;
  bool opened = false;
  bool exhausted = false;
  try {
    opened = readCsvFile(path, data, [](std::string line) { ProjectData::instance().addLog(std::move(line)); });
  } catch (const std::bad_alloc&) {
    // A detached worker must not take the program down with a file too large for memory.
    data = CsvData{};
    exhausted = true;
  }
  std::unique_lock guard(importLock);
  if (opened && hasUsableRows(data)) {
    // The project names the file only once its rows are in: a failed import leaves both the
    // data set and the project's data file as they were (and the unsaved flag with them).
    Settings& settings = Settings::instance();
    if (settings.getDataFile() != path) settings.setDataFile(path);
    publishData(std::move(data.columnNames), std::move(data.rows), data.droppedRows);
  } else if (opened) {
    // A picture, an empty file or all-text rows: replacing the data set with nothing would
    // only lose the one loaded before.
    ProjectData::instance().addLog(noRowsMessage(path));
  } else if (exhausted) {
    ProjectData::instance().addLog("Not enough memory to import data file: " + path);
  } else {
    ProjectData::instance().addLog("Could not open data file: " + path);
  }
}

void publishData(std::vector<std::string> names, Rows rows, std::size_t droppedRows) {
  std::string summary = importSummary(rows.size(), names.size(), droppedRows);
  // The worker's own lists are not used afterwards, so they are moved rather than copied: a
  // copy would double the peak memory of a large import.
  publishResult(std::move(names), std::move(rows), droppedRows, std::move(summary));
  ProjectData::instance().addLog("Data Loaded - " + Settings::instance().getDataFile());
}

bool hasUsableRows(const CsvData& data) { return !data.rows.empty() && !data.columnNames.empty(); }

std::string importSummary(std::size_t rows, std::size_t columns, std::size_t droppedRows) {
  return "Rows Kept: " + std::to_string(rows) + " Columns: " + std::to_string(columns) +
         " Rows Dropped: " + std::to_string(droppedRows);
}

std::string noRowsMessage(const std::string& path) { return "No rows could be read from: " + path; }

}  // namespace tessavar
