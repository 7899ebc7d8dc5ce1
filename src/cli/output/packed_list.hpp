// A listing's rows kept compact until they are printed: each row's fields
// go into a spool record as they arrive (numbers, flags and times as their
// bytes, texts with their length in front), and are read back in the same
// order once the whole listing has arrived. A JSON listing keeps its rows
// so, a third of the size of their JSON, and formats them only on the way
// out (writeJSONList).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace verdanel::cli {

// Appends fields to a record.
class RowPacker {
 public:
  explicit RowPacker(std::string& record) : out_(record) { out_.clear(); }
  void number(int64_t n) { put(&n, sizeof n); }
  void flag(bool b) { out_ += b ? '\1' : '\0'; }
  void time(const Timestamp& t) {
    put(&t.unixSeconds, sizeof t.unixSeconds);
    put(&t.nanos, sizeof t.nanos);
    put(&t.offsetSeconds, sizeof t.offsetSeconds);
  }
  void text(std::string_view s) {
    const auto n = static_cast<uint32_t>(s.size());
    put(&n, sizeof n);
    out_.append(s);
  }

 private:
  void put(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string& out_;
};

// Reads the fields of a record back in the order they were packed. A record
// shorter than its fields leaves the reader failed (ok() false), its values
// zero and empty.
class RowReader {
 public:
  explicit RowReader(std::string_view record) : p_(record.data()), end_(record.data() + record.size()) {}
  int64_t number() {
    int64_t n = 0;
    take(&n, sizeof n);
    return n;
  }
  bool flag() {
    char b = 0;
    take(&b, 1);
    return b != 0;
  }
  Timestamp time() {
    Timestamp t;
    take(&t.unixSeconds, sizeof t.unixSeconds);
    take(&t.nanos, sizeof t.nanos);
    take(&t.offsetSeconds, sizeof t.offsetSeconds);
    return t;
  }
  std::string_view text() {
    uint32_t n = 0;
    take(&n, sizeof n);
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return {};
    }
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }
  // Every field was there and nothing is left over.
  bool ok() const { return ok_ && p_ == end_; }

 private:
  void take(void* to, std::size_t n) {
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return;
    }
    std::memcpy(to, p_, n);
    p_ += n;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// Writes the spool's records as one JSON array of objects, as writeJSON
// writes an array of records: "[]" for none, else each object on lines of
// its own at depth 1, made by object from its record (false for a record
// that is not what it packed: the listing then fails).
Error writeJSONList(Writer& out, Spool& records, const std::function<bool(std::string&, std::string_view)>& object);

}  // namespace verdanel::cli
