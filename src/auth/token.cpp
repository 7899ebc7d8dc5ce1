#include "auth/token.hpp"

#include <cstdio>
#include <cstdlib>

#include "auth/random.hpp"
#include "auth/sha256.hpp"

namespace verdanel::auth {

namespace {

constexpr std::size_t kTokenLength = 26;

}  // namespace

Token Token::issue(int64_t userID, std::chrono::nanoseconds ttl, const std::string& scope) {
  auto plaintext = randomBase32(kTokenLength);
  if (!plaintext) {
    // Issuing a token that is not random would hand out a guessable
    // credential; without a random source there is nothing safe to return.
    std::fprintf(stderr, "panic: %s\n", plaintext.error().message().c_str());
    std::abort();
  }
  Token t;
  t.plaintext = std::move(plaintext.value());
  t.expiry = Timestamp::now().addLocal(ttl);
  t.hash = sha256(t.plaintext);
  t.userID = userID;
  t.scope = scope;
  return t;
}

void Token::validate(validate::Validator& v) const { validateTokenPlaintext(v, plaintext); }

void validateTokenPlaintext(validate::Validator& v, const std::string& plaintext) {
  v.check(!plaintext.empty(), "token", "must be provided");
  v.check(plaintext.size() == kTokenLength, "token", "must be 26 bytes long");
}

}  // namespace verdanel::auth
