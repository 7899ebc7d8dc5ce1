#include "auth/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace verdanel::auth {

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    // Large requests may be served in parts, and a signal may interrupt a
    // request before anything was delivered.
    ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::make(std::string("read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

Result<std::string> randomBase32(std::size_t n) {
  auto bytes = randomBytes(n);
  if (!bytes) return bytes.error();
  std::string out = std::move(bytes.value());
  for (char& c : out) c = kBase32Alphabet[static_cast<unsigned char>(c) & 31U];
  return out;
}

}  // namespace verdanel::auth
