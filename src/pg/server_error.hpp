// Turning libpq's error reports and the server's notices into one-line
// texts.
#pragma once

#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "core/error.hpp"

namespace verdanel::pg {

// A message the server sends beside the results (a trigger's RAISE WARNING,
// say), with its texts as they came.
struct Notice {
  std::string severity;  // not localized: "WARNING", "NOTICE", ...
  std::string sqlstate;
  std::string message;  // the primary message
};

// libpq's texts end with a line feed and may go on over further lines (a hint
// after a tab); the tool prints exactly one error line.
std::string foldMessage(std::string_view text);

// "ERROR: <message> (SQLSTATE <code>)" with the SQLSTATE and constraint
// name kept as the error's ServerError detail.
Error serverError(const PGresult* r, const PGconn* conn);

// A notice in the same form: "WARNING: <message> (SQLSTATE <code>)".
std::string noticeText(const Notice& n);

}  // namespace verdanel::pg
