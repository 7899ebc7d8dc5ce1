// Statements that travel together: sent one after another without waiting
// for each answer, and answered in one round trip (see Querier::run). Each
// stays a request of its own with the step its error names, so a failure
// reads exactly as if the statements had gone one by one; the server skips
// the ones after a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "pg/params.hpp"
#include "pg/result.hpp"

namespace verdanel::pg {

class Batch {
 public:
  // Gets a statement's rows once they are in; its error fails the batch
  // under the statement's step.
  using Take = std::function<Error(const Rows&)>;

  struct Statement {
    std::string step;  // "doing X" of its error; "" for none
    std::string sql;
    Params params;
    Take take;
  };

  // A statement whose rows are not read (or are given to take).
  void add(std::string step, std::string_view sql, Params params, Take take = {});
  // A one-row statement whose first column, a 64-bit integer, is stored in
  // *out when the answer is in (RETURNING id); no row is kErrNoRows.
  void addInt64(std::string step, std::string_view sql, Params params, int64_t* out);
  // A fault found while the batch is built (seed data that points nowhere):
  // no statement is added after it, and running the batch returns it once
  // the statements before it have succeeded.
  void fail(Error err);

  bool failed() const { return static_cast<bool>(buildError_); }
  const Error& buildError() const { return buildError_; }
  std::vector<Statement>& statements() { return statements_; }
  bool empty() const { return statements_.empty() && !buildError_; }

 private:
  std::vector<Statement> statements_;
  Error buildError_;
};

// The error of the batch's statement i, wrapped in its step.
Error stepError(const Batch::Statement& s, const Error& err);

}  // namespace verdanel::pg
