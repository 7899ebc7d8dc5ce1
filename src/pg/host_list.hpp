// The servers a connection string names, one connection attempt each, so that
// the asynchronous connect can give every host and address its own
// connect_timeout as libpq's blocking connect does.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace verdanel::pg {

// One server to try: overrides of the connection string's host, hostaddr and
// port for a single attempt (an empty text leaves the string's own value).
struct HostAttempt {
  std::string host;
  std::string hostaddr;
  std::string port;
};

struct ConnectPlan {
  // Empty: one attempt with the string as it is, for one server (then
  // perAttempt still holds) or for servers libpq tries by itself: a list
  // this layer does not split, such as one with empty entries, or the
  // servers of a service file.
  std::vector<HostAttempt> attempts;
  // Each attempt's limit; none when connect_timeout is unset or not
  // positive, or when libpq tries several servers in one attempt.
  std::optional<std::chrono::seconds> perAttempt;
  // target_session_attrs=prefer-standby: a first round with "standby", then
  // one with "any", as libpq does.
  bool preferStandby = false;
};

// Reads host, hostaddr, port, connect_timeout and target_session_attrs from
// the connection string, falling back to PGHOST, PGHOSTADDR, PGPORT,
// PGCONNECT_TIMEOUT and PGTARGETSESSIONATTRS as libpq does. Host names are
// resolved here, each address becoming an attempt of its own; a name that
// does not resolve stays one attempt for libpq to report.
ConnectPlan planConnect(const std::string& conninfo);

// libpq's reading of connect_timeout: an integer with optional surrounding
// blanks; zero, negative or unreadable means no limit, and 1 means 2.
std::optional<std::chrono::seconds> connectTimeoutFrom(const std::string& value);

// A comma-separated libpq list as its parts ("a,b" -> {"a", "b"}; "" -> {}).
std::vector<std::string> splitList(const std::string& value);

}  // namespace verdanel::pg
