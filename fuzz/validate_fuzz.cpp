// The e-mail pattern against a matcher written by hand from the rules it
// encodes, and the account rules and the operator checks built on
// them: the same verdict for every input, never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "cli/commands/checks.hpp"
#include "core/text.hpp"
#include "store/account_rules.hpp"
#include "support.hpp"
#include "validate/validator.hpp"

using fuzzsupport::show;
namespace validate = verdanel::validate;
namespace store = verdanel::store;

namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A valid e-mail address of the HTML standard: one or more characters of
// the local set, "@", then labels of 1 to 63 letters, digits or hyphens,
// neither starting nor ending with a hyphen, separated by single dots.
bool referenceEmail(const std::string& s) {
  static const char kLocal[] = ".!#$%&'*+/=?^_`{|}~-";
  std::size_t at = s.find('@');
  if (at == std::string::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    char c = s[i];
    if (!isAlnum(c) && (c == '\0' || std::strchr(kLocal, c) == nullptr)) return false;
  }
  std::size_t start = at + 1;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::size_t end = dot == std::string::npos ? s.size() : dot;
    std::size_t len = end - start;
    if (len < 1 || len > 63) return false;
    if (!isAlnum(s[start]) || !isAlnum(s[end - 1])) return false;
    for (std::size_t i = start; i < end; ++i) {
      if (!isAlnum(s[i]) && s[i] != '-') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

std::map<std::string, std::string> emailFindings(const std::string& email) {
  if (email.empty()) return {{"email", "must be provided"}};
  if (!referenceEmail(email)) return {{"email", "must be a valid email address"}};
  return {};
}

std::string joined(const std::map<std::string, std::string>& findings) {
  std::string text;
  for (const auto& [k, m] : findings) text += (text.empty() ? "" : "; ") + k + " " + m;
  return text;
}

void checkErrors(const validate::Validator& v, const std::map<std::string, std::string>& want, const char* what) {
  FUZZ_CHECK(v.errors == want, "%s: got %s, want %s", what, show(joined(v.errors)).c_str(), show(joined(want)).c_str());
  FUZZ_CHECK(v.valid() == want.empty(), "%s: Valid() disagrees with the findings", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);

  const bool email = validate::matches(whole, validate::emailRX());
  FUZZ_CHECK(email == referenceEmail(whole), "EmailRX says %d for %s", email, show(whole).c_str());

  {
    validate::Validator v;
    store::validateEmail(v, whole);
    checkErrors(v, emailFindings(whole), "ValidateEmail");
  }
  {
    // The operator check trims first.
    verdanel::Error err = verdanel::cli::validateEmail(whole);
    const auto want = emailFindings(verdanel::trimSpace(whole));
    FUZZ_CHECK(bool(err) == !want.empty(), "validateEmail: %s", err.message().c_str());
    if (err) FUZZ_CHECK(err.message() == joined(want), "validateEmail: %s", show(err.message()).c_str());
  }

  // The whole account record, its fields cut from the input. The name is
  // repeated so that short inputs reach the 500-byte limit.
  FuzzedDataProvider fdp(data, size);
  std::string name;
  const std::string namePart = fdp.ConsumeRandomLengthString(256);
  const int repeat = fdp.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < repeat; ++i) name += namePart;
  const std::string address = fdp.ConsumeRandomLengthString(128);

  std::map<std::string, std::string> want = emailFindings(address);
  if (name.empty()) want["name"] = "must be provided";
  else if (name.size() > 500) want["name"] = "must not be more than 500 bytes long";
  {
    validate::Validator v;
    store::validateName(v, name);
    store::validateEmail(v, address);
    checkErrors(v, want, "ValidateName and ValidateEmail");
  }
  {
    // The identity check looks at name and address only.
    std::map<std::string, std::string> identity;
    for (const char* key : {"email", "name"}) {
      if (auto it = want.find(key); it != want.end()) identity.insert(*it);
    }
    verdanel::Error err = verdanel::cli::validateIdentity(name, address);
    FUZZ_CHECK(bool(err) == !identity.empty(), "validateIdentity: %s", err.message().c_str());
    if (err) { FUZZ_CHECK(err.message() == joined(identity), "validateIdentity: %s", show(err.message()).c_str()); }
  }
  return 0;
}
