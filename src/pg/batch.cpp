/*
 * Queues statements in call order and latches the first build error: later adds are dropped and
 * later errors ignored, while statements already queued stay.
 */
#include "pg/batch.hpp"

#include "pg/querier.hpp"

namespace verdanel::pg {

void Batch::add(std::string step, std::string_view sql, Params params, Take take) {
  if (buildError_) return;
  statements_.push_back({std::move(step), std::string(sql), std::move(params), std::move(take)});
}

void Batch::addInt64(std::string step, std::string_view sql, Params params, int64_t* out) {
  // The raw pointer is kept until the answer is read, so its target must live that long.
  add(std::move(step), sql, std::move(params), [out](const Rows& rows) -> Error {
    if (rows.empty()) return kErrNoRows;
    *out = rows.front().getInt64(0);
    return {};
  });
}

void Batch::fail(Error err) {
  if (!buildError_) buildError_ = std::move(err);
}

Error stepError(const Batch::Statement& s, const Error& err) { return s.step.empty() ? err : Error::wrap(s.step, err); }

}  // namespace verdanel::pg
