/*
 * Turns a byte stream of CSV or newline-delimited JSON into raw rows with a slot for each known
 * column. ImportReader::open skips a byte-order mark and leading blanks, settles the format and,
 * for CSV, reads the header before it hands out the reader. Each next() then pulls bytes through a
 * shared look-ahead buffer until a record is complete. Flaws in a record go into row.problems and
 * reading continues, while read errors and a broken CSV header are returned as errors.
 */
#include "bulk/import_reader.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace verdanel::bulk {

namespace {

// Indexed by the value of Column, so the order here must match the enumeration; columnNamed() and
// columnName() convert by position.
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"name", "email", "role", "garden_id",
                                                                     "garden_role"};

// The columns an export writes beside the import's own: read, and left out,
// so that an export imports as it is.
bool exportOnly(std::string_view name) { return name == "id" || name == "activated" || name == "created_at"; }

std::optional<Column> columnNamed(std::string_view name) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (kColumnNames[i] == name) return static_cast<Column>(i);
  }
  return std::nullopt;
}

// Buffered bytes from the source, with one byte of look-ahead.
class ByteReader {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  explicit ByteReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)), buf_(kBlock) {}

  // The next byte, or -1 at the end (or after a read error, kept in error()).
  int get() {
    if (at_ == end_ && !fill()) return -1;
    // The cast keeps bytes from 0x80 up positive: 0xFF becomes 255 and is not mistaken for the -1
    // of the end.
    return static_cast<unsigned char>(buf_[at_++]);
  }
  int peek() {
    if (at_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[at_]);
  }
  const Error& error() const { return error_; }

 private:
  // Runs only once the buffer is used up, as it overwrites the contents. After the end or an
  // error, eof_ keeps the source from being read again, so get() and peek() go on returning -1.
  bool fill() {
    if (eof_) return false;
    auto got = source_->read(buf_.data(), buf_.size());
    if (!got.ok()) {
      error_ = got.error();
      eof_ = true;
      return false;
    }
    if (*got == 0) {
      eof_ = true;
      return false;
    }
    at_ = 0;
    end_ = *got;
    return true;
  }

  std::unique_ptr<ByteSource> source_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  Error error_;
};

// Takes an int so that the -1 of peek() counts as not blank, which ends the skipping loop in
// open() at the end of the input.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The problem with a value's bytes, if any: PostgreSQL's text holds no NUL,
// and the database and the web application read UTF-8 only.
std::optional<std::string> encodingProblem(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    if (v[i] == '\0') return std::string("contains a NUL byte");
    if (static_cast<unsigned char>(v[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char ch = decodeUtf8(v, i);
    if (ch.cp < 0) return "is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
    i += ch.len;
  }
  return std::nullopt;
}

// A field that grew past the record limit keeps its first bytes only; the
// record is refused for it anyway.
void append(std::string& field, std::size_t& recordBytes, char c) {
  // The count goes on past the limit although the byte is dropped; callers compare it with
  // kMaxRecordBytes afterwards to refuse the record.
  if (++recordBytes <= kMaxRecordBytes) field += c;
}

// Splits CSV into records and places their fields by the header. readHeader() must run before
// next(), as it fills columns_.
class CsvReader final : public ImportReader {
 public:
  CsvReader(std::unique_ptr<ByteReader> in, int64_t line)
      : ImportReader(Format::kCsv), in_(std::move(in)), line_(line) {}

  // Reads the header; a broken one is an error, as nothing after it could
  // be understood.
  Error readHeader() {
    std::vector<std::string> fields;
    int64_t line = 0;
    std::vector<std::string> problems;
    auto more = readRecord(fields, line, problems);
    if (!more.ok()) return more.error();
    if (!*more) return {};  // an empty file: no rows
    if (!problems.empty()) return Error::make("line " + std::to_string(line) + ": header: " + problems.front());
    std::vector<std::string> unknown;
    for (const std::string& raw : fields) {
      std::string name = trimSpace(raw);
      auto c = columnNamed(name);
      if (!c) {
        if (!exportOnly(name)) unknown.push_back(quote(name));
        // The empty entry keeps columns_ aligned with the fields, so that next() can skip this one
        // by its position.
        columns_.push_back(std::nullopt);
        continue;
      }
      for (const auto& seen : columns_) {
        // Ignored columns may repeat, since their empty entries never equal a known column.
        if (seen == c)
          return Error::make("line " + std::to_string(line) + ": header: column " + name + " appears twice");
      }
      columns_.push_back(c);
    }
    if (!unknown.empty()) {
      std::string list;
      for (const auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
      return Error::make("line " + std::to_string(line) + ": header: unknown column" +
                         (unknown.size() > 1 ? "s " : " ") + list +
                         " (known: name, email, role, garden_id, garden_role)");
    }
    bool hasEmail = false;
    for (const auto& c : columns_) hasEmail = hasEmail || c == Column::kEmail;
    if (!hasEmail) return Error::make("line " + std::to_string(line) + ": header: the column email is missing");
    return {};
  }

  Result<bool> next(RawRow& row) override {
    row = RawRow();
    // A header record has at least one field, so no columns means that the file was empty.
    if (columns_.empty()) return false;
    auto more = readRecord(fields_, row.line, row.problems);
    if (!more.ok()) return more.error();
    if (!*more) return false;
    if (fields_.size() != columns_.size()) {
      row.problems.push_back(std::to_string(fields_.size()) + (fields_.size() == 1 ? " field" : " fields") +
                             ", but the header has " + std::to_string(columns_.size()));
      return true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!columns_[i]) continue;
      if (auto p = encodingProblem(fields_[i])) {
        row.problems.push_back(std::string(columnName(*columns_[i])) + ": " + *p);
        continue;
      }
      // An empty field is stored as an empty string, not as a missing value.
      row.values[static_cast<std::size_t>(*columns_[i])] = std::move(fields_[i]);
    }
    return true;
  }

 private:
  // One record into fields; false at the end of the input. Lines that are
  // entirely empty are skipped, so are line ends at the end of the file.
  Result<bool> readRecord(std::vector<std::string>& fields, int64_t& startLine, std::vector<std::string>& problems) {
    fields.clear();
    for (;;) {
      int c = in_->peek();
      if (c == '\n') {
        in_->get();
        ++line_;
      } else if (c == '\r') {
        in_->get();
        if (in_->peek() == '\n') in_->get();
        ++line_;
      } else {
        break;
      }
    }
    if (in_->peek() < 0) {
      if (in_->error()) return in_->error();
      return false;
    }
    startLine = line_;
    // Counts the content of all fields together, without the commas and the enclosing quotes.
    std::size_t recordBytes = 0;
    std::string field;
    // The first three describe the current field; strayQuote and junkAfterQuote stay set for the
    // whole record, so each is reported once and reading still goes on to the record's end.
    bool quoted = false, afterQuote = false, atStart = true, strayQuote = false, junkAfterQuote = false;
    for (;;) {
      int c = in_->get();
      if (c < 0) {
        if (in_->error()) return in_->error();
        if (quoted) problems.push_back("a quoted field is not closed before the end of the file");
        break;
      }
      if (quoted) {
        if (c == '"') {
          // A doubled quote inside a quoted field stands for one: "a""b" gives a"b. Only the
          // look-ahead tells it from the closing quote.
          if (in_->peek() == '"') {
            in_->get();
            append(field, recordBytes, '"');
          } else {
            quoted = false;
            afterQuote = true;
          }
        } else {
          // A line break inside quotes belongs to the value but still counts as a line.
          if (c == '\n') ++line_;
          append(field, recordBytes, static_cast<char>(c));
        }
        continue;
      }
      if (c == ',') {
        fields.push_back(std::move(field));
        // A moved-from string has unspecified contents, so it is emptied before the next field.
        field.clear();
        atStart = true;
        afterQuote = false;
        continue;
      }
      // A carriage return ends the record only before a line feed; a lone one is kept as part of
      // the field.
      if (c == '\n' || (c == '\r' && in_->peek() == '\n')) {
        if (c == '\r') in_->get();
        ++line_;
        break;
      }
      // A quote opens a field only as its very first character. After a leading space it counts as
      // a stray quote and the record is refused.
      if (c == '"' && atStart) {
        quoted = true;
        atStart = false;
        continue;
      }
      atStart = false;
      if (afterQuote) junkAfterQuote = true;
      if (c == '"') strayQuote = true;
      append(field, recordBytes, static_cast<char>(c));
    }
    // The last field has no comma after it. A record "a," therefore has two fields, the second one
    // empty.
    fields.push_back(std::move(field));
    if (junkAfterQuote) problems.push_back("text after the closing quote of a field");
    if (strayQuote) problems.push_back("a quote inside a field that does not begin with one");
    if (recordBytes > kMaxRecordBytes) {
      problems.push_back("the record is longer than " + std::to_string(kMaxRecordBytes) + " bytes");
    }
    if (fields.size() > kMaxFields) {
      fields.resize(kMaxFields);  // the count is reported against the header
    }
    return true;
  }

  // More fields than this are never kept (the record is refused anyway).
  static constexpr std::size_t kMaxFields = 64;

  std::unique_ptr<ByteReader> in_;
  // One entry for each header field in file order, empty where the column is read but ignored.
  std::vector<std::optional<Column>> columns_;
  std::vector<std::string> fields_;
  int64_t line_;
};

// Reads one JSON object per line; a line that cannot be used still yields a row with its problem,
// and the next call starts on the following line.
class NdjsonReader final : public ImportReader {
 public:
  NdjsonReader(std::unique_ptr<ByteReader> in, int64_t linesBefore)
      : ImportReader(Format::kNdjson), in_(std::move(in)), lines_(linesBefore) {}

  Result<bool> next(RawRow& row) override {
    row = RawRow();
    // Blank lines are skipped.
    bool tooLong = false;
    for (;;) {
      if (in_->peek() < 0) {
        if (in_->error()) return in_->error();
        return false;
      }
      tooLong = false;
      line_.clear();
      std::size_t bytes = 0;
      for (int c = in_->get(); c >= 0 && c != '\n'; c = in_->get()) append(line_, bytes, static_cast<char>(c));
      // A read error also ends the loop above, so the partial line is discarded here and not
      // parsed as a record.
      if (in_->error()) return in_->error();
      row.line = ++lines_;
      tooLong = bytes > kMaxRecordBytes;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      bool blank = true;
      for (char c : line_) blank = blank && isBlank(static_cast<unsigned char>(c));
      // A line past the limit is reported even when the bytes kept from it are all blank, since
      // the rest of it was dropped.
      if (!blank || tooLong) break;
    }
    if (tooLong) {
      row.problems.push_back("the record is longer than " + std::to_string(kMaxRecordBytes) + " bytes");
      return true;
    }
    if (auto p = encodingProblem(line_)) {
      row.problems.push_back("the line " + *p);
      return true;
    }
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(line_);
    } catch (const nlohmann::json::parse_error& e) {
      row.problems.push_back("not valid JSON (at byte " + std::to_string(e.byte) + ")");
      return true;
    }
    if (!j.is_object()) {
      row.problems.push_back("not a JSON object");
      return true;
    }
    std::vector<std::string> unknown;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto c = columnNamed(it.key());
      if (!c) {
        if (!exportOnly(it.key())) unknown.push_back(quote(it.key()));
        continue;
      }
      const auto& v = it.value();
      auto& slot = row.values[static_cast<std::size_t>(*c)];
      // A null leaves the slot unset, just as a missing key does.
      if (v.is_null()) continue;
      if (v.is_string()) {
        slot = v.get<std::string>();
        if (auto p = encodingProblem(*slot)) {
          row.problems.push_back(it.key() + ": " + *p);
          slot.reset();
        }
      } else if (*c == Column::kGardenID && v.is_number_integer()) {
        // The number becomes decimal text, so 7 and "7" give the same value. 7.0 is parsed as a
        // floating-point number and refused below.
        slot = v.dump();
      } else {
        row.problems.push_back(it.key() +
                               (*c == Column::kGardenID ? ": must be an integer or a string" : ": must be a string"));
      }
    }
    if (!unknown.empty()) {
      std::string list;
      for (const auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
      row.problems.push_back((unknown.size() > 1 ? "unknown keys " : "unknown key ") + list);
    }
    return true;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  std::string line_;
  int64_t lines_;
};

}  // namespace

Result<Format> parseFormat(std::string_view word) {
  if (word == "csv") return Format::kCsv;
  if (word == "ndjson") return Format::kNdjson;
  // The word comes from the command line.
  return Error::make("format must be csv or ndjson, not " + quote(word)).classed(ErrorClass::kUsage);
}

std::string_view columnName(Column c) { return kColumnNames[static_cast<std::size_t>(c)]; }

Result<std::unique_ptr<ImportReader>> ImportReader::open(std::unique_ptr<ByteSource> source, Format format) {
  auto in = std::make_unique<ByteReader>(std::move(source));
  // A byte-order mark says UTF-8 and nothing else; one of UTF-16 says the
  // file must be converted first.
  int first = in->peek();
  if (first == 0xEF) {
    in->get();
    if (in->get() != 0xBB || in->get() != 0xBF) {
      return Error::make("line 1: the file begins with neither a header nor a JSON object");
    }
  } else if (first == 0xFE || first == 0xFF) {
    return Error::make("line 1: the file is not UTF-8 (it looks like UTF-16)");
  }
  // Blanks before the first record belong to none; the line count goes on.
  int64_t line = 1;
  while (isBlank(in->peek())) {
    if (in->get() == '\n') ++line;
  }
  // A read error also ends the loop above with -1 and would otherwise pass for an empty file.
  if (in->error()) return in->error();
  // Only kAuto looks at the content: an opening brace means NDJSON, and anything else, the end of
  // the input included, goes to the CSV reader.
  if (format == Format::kAuto) format = in->peek() == '{' ? Format::kNdjson : Format::kCsv;
  if (format == Format::kNdjson) {
    return std::unique_ptr<ImportReader>(std::make_unique<NdjsonReader>(std::move(in), line - 1));
  }
  auto csv = std::make_unique<CsvReader>(std::move(in), line);
  if (auto err = csv->readHeader()) return err;
  return std::unique_ptr<ImportReader>(std::move(csv));
}

}  // namespace verdanel::bulk
