/*
 * Computes a SHA-256 digest in one libcrypto call and returns the raw bytes, not hex text, so the
 * string may contain NULs.
 */
#include "auth/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace verdanel::auth {

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "panic: sha256 failed\n");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace verdanel::auth
