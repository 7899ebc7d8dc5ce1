/*
 * Converts libpq's text cells without reporting failures; a NULL cell reads as an empty string, so
 * its number is 0 and its boolean false, and only isNull() tells the difference.
 */
#include "pg/result.hpp"

#include <cstdlib>

namespace verdanel::pg {

int64_t Row::getInt64(int col) const { return std::strtoll(PQgetvalue(r_, row_, col), nullptr, 10); }

double Row::getDouble(int col) const { return std::strtod(PQgetvalue(r_, row_, col), nullptr); }

bool Row::getBool(int col) const { return PQgetvalue(r_, row_, col)[0] == 't'; }

Timestamp Row::getTime(int col) const {
  auto ts = Timestamp::parsePostgres(text(col));
  return ts ? *ts : Timestamp{};
}

std::string Row::getBytes(int col) const {
  std::size_t n = 0;
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row_, col)), &n);
  if (raw == nullptr) return {};
  // The length is passed because decoded bytes may include zeros.
  std::string out(reinterpret_cast<char*>(raw), n);
  PQfreemem(raw);
  return out;
}

int64_t Rows::affected() const {
  if (!r_) return 0;
  return std::strtoll(PQcmdTuples(r_.get()), nullptr, 10);
}

}  // namespace verdanel::pg
