#include "auth/token.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "auth/random.hpp"

namespace verdanel::auth {

namespace {

constexpr std::size_t kTokenLength = 26;

std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "panic: sha256 failed\n");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace

Token NewToken(int64_t userID, std::chrono::nanoseconds ttl, const std::string& scope) {
  auto plaintext = randomBase32(kTokenLength);
  if (!plaintext) {
    // Issuing a token that is not random would hand out a guessable
    // credential; without a random source there is nothing safe to return.
    std::fprintf(stderr, "panic: %s\n", plaintext.error().message().c_str());
    std::abort();
  }
  Token t;
  t.Plaintext = std::move(plaintext.value());
  t.Expiry = Timestamp::now().addLocal(ttl);
  t.Hash = sha256(t.Plaintext);
  t.UserID = userID;
  t.Scope = scope;
  return t;
}

void Token::Validate(validate::Validator& v) const { ValidateTokenPlaintext(v, Plaintext); }

void ValidateTokenPlaintext(validate::Validator& v, const std::string& plaintext) {
  v.Check(!plaintext.empty(), "token", "must be provided");
  v.Check(plaintext.size() == kTokenLength, "token", "must be 26 bytes long");
}

}  // namespace verdanel::auth
