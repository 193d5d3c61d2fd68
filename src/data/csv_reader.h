#pragma once
// CSV import: the worker that reads a data file and publishes it to ProjectData, and the parser
// it is built on (also used by the command line and the fuzz targets).
#include <cstddef>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "project/project_data.h"

namespace tessavar {

struct CsvData {
  std::vector<std::string> columnNames;
  Rows rows;
  std::size_t droppedRows = 0;  // lines after the first whose length did not fit
};

// Whether an import yielded anything a run can use: at least one row of at least one column.
// An import without usable rows keeps the data set that was loaded before.
bool hasUsableRows(const CsvData& data);

// The line a successful import logs before "Data Loaded - ", for example
// "Rows Kept: 50 Columns: 3 Rows Dropped: 2".
std::string importSummary(std::size_t rows, std::size_t columns, std::size_t droppedRows);

// Called with each progress line ("Read Rows: 5000 Columns:12").
using CsvLog = std::function<void(std::string)>;

// Incremental parser: feed the bytes in pieces of any size, then finish(). Stops at the first
// empty line; after that done() is true and further input is ignored.
class CsvParser {
 public:
  explicit CsvParser(CsvLog log = {});
  // Hint for reserving rows: total size of the input in bytes, if known.
  void expectBytes(std::size_t total);
  void feed(std::string_view bytes);
  void finish();
  bool done() const { return stopped; }
  CsvData take() { return std::move(data); }

 private:
  void processLine(std::string_view line);
  void reserveRows();

  CsvLog log;
  CsvData data;
  std::string carry;          // an incomplete line from the previous piece
  std::vector<float> values;  // scratch row
  std::int32_t lineCount = 0;
  std::size_t bytesSeen = 0;  // of the lines processed so far, for the row estimate
  bool firstLine = true;
  bool stopped = false;
  std::size_t expectedBytes = 0;
};

// Parses a whole text (no logging unless given).
CsvData parseCsv(std::string_view text, CsvLog log = {});

// Reads and parses a file. Returns false (and empty data) when the file cannot be opened or read.
bool readCsvFile(const std::string& path, CsvData& out, const CsvLog& log);

// strtof applied to one field: the number formed by the longest numeric prefix after leading
// white space. Returns false when the field has no such prefix. Exactly strtof's value,
// including its infinity for a value beyond the float range.
bool convertField(std::string_view field, float& value);

// The import worker: copies importPath under importLock (shared), reads the file without any
// lock, then publishes under importLock (exclusive). A file without usable rows is not
// published: the previous data set stays and the log says "No rows could be read from: " with
// the path. A file that cannot be opened publishes an empty data set.
void readCsv(std::shared_mutex& importLock, const std::string& importPath);

// Stores the names, the dropped-row count and the rows in ProjectData (rows last), then logs
// the import summary and "Data Loaded - " with Settings' dataFile. Called with importLock held
// exclusively.
void publishData(std::vector<std::string> names, Rows rows, std::size_t droppedRows = 0);

// The log line of an import that yielded no usable rows.
std::string noRowsMessage(const std::string& path);

}  // namespace tessavar
