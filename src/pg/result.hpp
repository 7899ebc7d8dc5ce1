// Owned query results and typed access to their cells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "core/time.hpp"

namespace verdanel::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class Rows;

// One row of a result. Valid while its Rows lives.
class Row {
 public:
  Row(const PGresult* r, int row) : r_(r), row_(row) {}

  bool isNull(int col) const { return PQgetisnull(r_, row_, col) != 0; }
  std::string_view text(int col) const {
    return {PQgetvalue(r_, row_, col), static_cast<std::size_t>(PQgetlength(r_, row_, col))};
  }
  std::string getText(int col) const { return std::string(text(col)); }
  int64_t getInt64(int col) const;
  double getDouble(int col) const;
  bool getBool(int col) const;
  Timestamp getTime(int col) const;
  // A bytea column in text form (hex), decoded.
  std::string getBytes(int col) const;

 private:
  const PGresult* r_;
  int row_;
};

class Rows {
 public:
  Rows() = default;
  explicit Rows(ResultPtr r) : r_(std::move(r)) {}

  int size() const { return r_ ? PQntuples(r_.get()) : 0; }
  bool empty() const { return size() == 0; }
  Row row(int i) const { return Row(r_.get(), i); }
  Row front() const { return row(0); }
  // Affected rows of a command.
  int64_t affected() const;
  // The command tag of the last statement ("INSERT 0 1", "ROLLBACK").
  std::string commandTag() const { return r_ ? PQcmdStatus(r_.get()) : ""; }

 private:
  ResultPtr r_;
};

}  // namespace verdanel::pg
