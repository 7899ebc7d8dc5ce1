#include "pg/key_passphrase.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace verdanel::pg {

namespace {

// The handshake, and so the question, runs on the thread that drives the
// connection.
thread_local const PGconn* missingFor = nullptr;

int givePassphrase(char* buf, int size, PGconn* conn) {
  if (size <= 0) return 0;
  buf[0] = '\0';
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn), &PQconninfoFree);
  for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) != "sslpassword" || o->val == nullptr || o->val[0] == '\0') continue;
    const std::size_t n = std::strlen(o->val);
    // One that does not fit would be cut: better refused by OpenSSL whole.
    if (n >= static_cast<std::size_t>(size)) return 0;
    std::memcpy(buf, o->val, n + 1);
    return static_cast<int>(n);
  }
  missingFor = conn;
  return 0;
}

}  // namespace

void installKeyPassphraseHook() {
  static std::once_flag once;
  std::call_once(once, [] { PQsetSSLKeyPassHook_OpenSSL(&givePassphrase); });
}

bool takeMissingKeyPassphrase(const PGconn* conn) {
  const bool missing = conn != nullptr && missingFor == conn;
  missingFor = nullptr;
  return missing;
}

}  // namespace verdanel::pg
