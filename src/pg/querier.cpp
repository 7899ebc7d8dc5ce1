/*
 * Builds batches and one-row reads on the virtual query() alone, each stopping at the first error.
 */
#include "pg/querier.hpp"

namespace verdanel::pg {

Error Querier::run(const Context& ctx, Batch& batch) {
  for (Batch::Statement& s : batch.statements()) {
    auto rows = query(ctx, s.sql, s.params);
    if (!rows.ok()) return stepError(s, rows.error());
    if (s.take) {
      if (Error err = s.take(*rows)) return stepError(s, err);
    }
  }
  return batch.buildError();
}

Result<Rows> Querier::queryRow(const Context& ctx, std::string_view sql, const Params& params) {
  auto rows = query(ctx, sql, params);
  if (!rows.ok()) return rows.error();
  // Only emptiness is checked; a result of several rows passes through whole.
  if (rows->empty()) return kErrNoRows;
  return rows;
}

Result<int64_t> Querier::queryInt64(const Context& ctx, std::string_view sql, const Params& params) {
  auto rows = queryRow(ctx, sql, params);
  if (!rows.ok()) return rows.error();
  // A NULL in this column comes back as 0, not as an error.
  return rows->front().getInt64(0);
}

}  // namespace verdanel::pg
