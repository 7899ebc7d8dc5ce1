// Every row of every table of a test database, in one comparable text: a
// test takes it before a refused or rehearsed command and again after it.
#pragma once

#include <string>

#include "support/session.hpp"

namespace verdanel::testing {

// One line per table of the public schema: its name, its row count and the
// digest of its rows in a fixed order. Db is anything with query().
template <class Db>
std::string snapshotTables(Db& db) {
  std::string out;
  for (const auto& table : db.query("SELECT quote_ident(tablename) FROM pg_tables WHERE schemaname = 'public' "
                                    "ORDER BY tablename")) {
    const std::string& name = table.at(0);
    const Rows rows = db.query(
        "SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, E'\\n' ORDER BY t::text), "
        "'')) FROM " +
        name + " t");
    out += name + ":" + rows.at(0).at(0) + "\n";
  }
  return out;
}

}  // namespace verdanel::testing
