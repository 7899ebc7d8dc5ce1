// One cost-12 bcrypt hash as an account command makes it: fresh salt from the
// random source, the "2a" text the web application checks. Timed from outside
// by bench/bcrypt.sh.
#include <cstdio>

#include "auth/bcrypt.hpp"

int main() {
  auto hash = verdanel::auth::bcryptHash("correct horse battery staple");
  if (!hash) {
    std::fprintf(stderr, "error: %s\n", hash.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", hash.value().c_str());
  return 0;
}
