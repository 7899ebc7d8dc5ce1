// Reads the accounts of an import file one row at a time, in bounded memory:
// CSV with a header row (quoted fields with commas, quotes and line breaks
// inside, CRLF or LF line ends) or NDJSON (one object per line), told apart
// by the first byte that is not blank unless the caller names the format. A
// UTF-8 byte-order mark is skipped; the text must be UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/byte_source.hpp"
#include "core/error.hpp"

namespace verdanel::bulk {

enum class Format { kAuto, kCsv, kNdjson };

// "csv" or "ndjson"; anything else is an error naming the word.
Result<Format> parseFormat(std::string_view word);

// The columns of an import, in the order an export writes them.
enum class Column { kName, kEmail, kRole, kGardenID, kGardenRole };
inline constexpr std::size_t kColumnCount = 5;
// "name", "email", "role", "garden_id", "garden_role".
std::string_view columnName(Column c);

// A record is refused beyond this size; the reader skips the rest of it
// without holding it.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;

// One record as read: the values of the columns it has, and what is wrong
// with its form (each problem a phrase without the line).
struct RawRow {
  int64_t line = 0;  // the line the record starts on, counted from 1
  std::array<std::optional<std::string>, kColumnCount> values;
  std::vector<std::string> problems;

  const std::optional<std::string>& value(Column c) const { return values[static_cast<std::size_t>(c)]; }
};

class ImportReader {
 public:
  // Detects the format (unless given) and, for CSV, reads the header. A
  // header without "email", with a column twice or with columns the import
  // does not know is an error naming them.
  static Result<std::unique_ptr<ImportReader>> open(std::unique_ptr<ByteSource> source, Format format);
  virtual ~ImportReader() = default;

  Format format() const { return format_; }

  // The next record into row; false at the end. An error only for a fault
  // of reading; a malformed record is a row with problems.
  virtual Result<bool> next(RawRow& row) = 0;

 protected:
  explicit ImportReader(Format format) : format_(format) {}

 private:
  Format format_;
};

}  // namespace verdanel::bulk
