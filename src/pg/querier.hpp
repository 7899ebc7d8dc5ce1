// What a pooled handle and an open transaction both offer: the statements.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/batch.hpp"
#include "pg/params.hpp"
#include "pg/result.hpp"

namespace verdanel::pg {

// The client's no-rows result of a one-row query.
inline const ErrorKind kErrNoRows{"no rows in result set"};

// Detail of an error the server reported, retrieved with
// Error::detail<ServerError>().
struct ServerError {
  std::string sqlstate;
  std::string constraint;
};

class Querier {
 public:
  virtual ~Querier() = default;

  // A statement with parameters $1...; all result rows.
  virtual Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {}) = 0;

  // A statement whose result is not read.
  virtual Error exec(const Context& ctx, std::string_view sql, const Params& params = {}) = 0;

  // A text of several statements without parameters, sent as one request.
  virtual Error execScript(const Context& ctx, std::string_view sql) = 0;

  // The statements of a batch, in order; the first failure, wrapped in its
  // statement's step, ends it (then the batch's own build error). Here they
  // go one at a time; a transaction sends them together.
  virtual Error run(const Context& ctx, Batch& batch);

  // A one-row query: the first row, or kErrNoRows.
  Result<Rows> queryRow(const Context& ctx, std::string_view sql, const Params& params = {});

  // A one-row query whose first column is a 64-bit integer (RETURNING id).
  Result<int64_t> queryInt64(const Context& ctx, std::string_view sql, const Params& params = {});
};

}  // namespace verdanel::pg
