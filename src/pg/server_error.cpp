/*
 * Flattens libpq's multi-line texts into one line and builds errors and notices from them.
 * serverError() uses the separate diagnostic fields when there is a primary message and falls back
 * to whole messages otherwise; both paths, like noticeText(), pass the message through
 * foldMessage().
 */
#include "pg/server_error.hpp"

#include "pg/querier.hpp"

namespace verdanel::pg {

// Trims each line and joins the nonblank ones with one space, so "a\n\tb\n" becomes "a b"; blanks
// inside a line stay.
std::string foldMessage(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return out;
}

std::string noticeText(const Notice& n) {
  std::string msg = n.severity.empty() ? "NOTICE" : n.severity;
  msg += ": ";
  msg += foldMessage(n.message);
  if (!n.sqlstate.empty()) {
    msg += " (SQLSTATE ";
    msg += n.sqlstate;
    msg += ')';
  }
  return msg;
}

Error serverError(const PGresult* r, const PGconn* conn) {
  // Older servers send only the localized severity, hence the second lookup.
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* constraint = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
  if (primary == nullptr) {
    // An error libpq made up itself (a lost connection, say).
    std::string msg = foldMessage(PQresultErrorMessage(r));
    // A null result has no text of its own, so the connection's last error is tried.
    if (msg.empty()) msg = foldMessage(PQerrorMessage(conn));
    if (msg.empty()) msg = "database error";
    return Error::make(msg);
  }
  std::string msg = severity ? severity : "ERROR";
  msg += ": ";
  msg += foldMessage(primary);
  if (code != nullptr) {
    msg += " (SQLSTATE ";
    msg += code;
    msg += ')';
  }
  // Only this path attaches a ServerError; an absent field is kept as an empty string.
  return Error::withDetail(msg, ServerError{code ? code : "", constraint ? constraint : ""});
}

}  // namespace verdanel::pg
