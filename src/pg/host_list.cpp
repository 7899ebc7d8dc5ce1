#include "pg/host_list.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>

namespace verdanel::pg {

namespace {

struct Settings {
  std::string host, hostaddr, port, connectTimeout, targetSessionAttrs, service;
};

// The string's own values, or the environment's where the string has none.
// A string libpq cannot parse yields nothing: libpq reports it on connect.
std::optional<Settings> settingsOf(const std::string& conninfo) {
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconninfoParse(conninfo.c_str(), &err),
                                                                    &PQconninfoFree);
  if (err != nullptr) PQfreemem(err);
  if (!opts) return std::nullopt;
  Settings s;
  auto take = [](const PQconninfoOption& o, std::string& to) {
    if (o.val != nullptr && o.val[0] != '\0') {
      to = o.val;
    } else if (o.envvar != nullptr) {
      const char* v = std::getenv(o.envvar);
      if (v != nullptr) to = v;
    }
  };
  for (const PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
    std::string_view k = o->keyword;
    if (k == "host") take(*o, s.host);
    if (k == "hostaddr") take(*o, s.hostaddr);
    if (k == "port") take(*o, s.port);
    if (k == "connect_timeout") take(*o, s.connectTimeout);
    if (k == "target_session_attrs") take(*o, s.targetSessionAttrs);
    if (k == "service") take(*o, s.service);
  }
  return s;
}

bool isSocketDirectory(const std::string& host) { return !host.empty() && (host[0] == '/' || host[0] == '@'); }

// Every address of a host name, as libpq would try them in turn.
std::vector<std::string> addressesOf(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = value.find(',', from);
    out.push_back(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::optional<std::chrono::seconds> connectTimeoutFrom(const std::string& value) {
  const char* text = value.c_str();
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (end == text || errno != 0) return std::nullopt;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0' || n <= 0) return std::nullopt;
  return std::chrono::seconds(n < 2 ? 2 : n);
}

ConnectPlan planConnect(const std::string& conninfo) {
  ConnectPlan plan;
  auto s = settingsOf(conninfo);
  if (!s) return plan;
  plan.perAttempt = connectTimeoutFrom(s->connectTimeout);
  plan.preferStandby = s->targetSessionAttrs == "prefer-standby";

  const auto hosts = splitList(s->host);
  const auto addrs = splitList(s->hostaddr);
  const auto ports = splitList(s->port);
  const std::size_t n = std::max(hosts.size(), addrs.size());
  // A service file may name several servers, which only libpq sees: it
  // tries them itself, bounded by the command's deadline alone.
  if (n == 0 && !s->service.empty()) return {};
  // A single server without a limit per attempt needs nothing more of this
  // layer; a list libpq would refuse is left to it (it says why).
  if (n == 0 || (n == 1 && !plan.perAttempt)) return plan;
  if ((!hosts.empty() && !addrs.empty() && hosts.size() != addrs.size()) || (ports.size() > 1 && ports.size() != n)) {
    return {};
  }
  for (std::size_t i = 0; i < n; ++i) {
    HostAttempt base;
    if (!hosts.empty()) base.host = hosts[i];
    if (!addrs.empty()) base.hostaddr = addrs[i];
    if (!ports.empty()) base.port = ports.size() == 1 ? ports[0] : ports[i];
    // An empty entry means libpq's default, which an override cannot say.
    if ((base.host.empty() && base.hostaddr.empty()) || (ports.size() > 1 && base.port.empty())) return {};
    if (plan.perAttempt && base.hostaddr.empty() && !isSocketDirectory(base.host)) {
      auto found = addressesOf(base.host);
      if (!found.empty()) {
        for (auto& a : found) plan.attempts.push_back({base.host, std::move(a), base.port});
        continue;
      }
    }
    plan.attempts.push_back(std::move(base));
  }
  return plan;
}

}  // namespace verdanel::pg
