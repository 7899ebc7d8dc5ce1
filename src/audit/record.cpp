#include "audit/record.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/text.hpp"

namespace verdanel::audit {

namespace {

bool plainWord(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
              c == '_' || c == '+' || c == ':' || c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string field(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + (plainWord(value) ? std::string(value) : quoteWhole(value));
}

// An error text with the secrets masked where it quotes them, the longest
// first so that a shorter one inside it leaves no rest.
std::string redact(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) text = maskSecret(std::move(text), secret, "[redacted]");
  return text;
}

}  // namespace

OperatorIdentity OperatorIdentity::current() {
  OperatorIdentity who;
  who.uid = ::getuid();
  char name[256];
  if (::getlogin_r(name, sizeof name) == 0 && name[0] != '\0') {
    who.login = name;
    return who;
  }
  passwd pw{};
  passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(who.uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) who.login = pw.pw_name;
  return who;
}

std::string Record::line(const OperatorIdentity& who, const Error& outcome,
                         const std::vector<std::string>& secrets) const {
  std::string out = field("user", who.login.empty() ? "?" : who.login);
  out += " uid=" + std::to_string(who.uid);
  out += " " + field("command", command_);
  // What a command touched is an ordinary value (an address, an id, a
  // role): it is written as it is. A secret can only stand in an error
  // text, which may quote the connection string or a server's reply.
  for (const auto& [key, value] : targets_) out += " " + field(key, value);
  if (!outcome) return out + " result=ok";
  return out + " result=error " + field("error", redact(outcome.message(), secrets));
}

std::vector<std::string> connectionSecrets(const std::string& conninfo) {
  std::vector<std::string> secrets;
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &err),
                                                                       &PQconninfoFree);
  if (err != nullptr) PQfreemem(err);
  if (!options) {
    // Unreadable: it may hold a password anywhere.
    if (!conninfo.empty()) secrets.push_back(conninfo);
    return secrets;
  }
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    const std::string_view keyword = o->keyword;
    if ((keyword == "password" || keyword == "sslpassword") && o->val != nullptr && o->val[0] != '\0') {
      secrets.emplace_back(o->val);
    }
  }
  // With a secret inside it, the whole string is one as well (it is masked
  // first, being the longest).
  if (!secrets.empty()) secrets.push_back(conninfo);
  return secrets;
}

}  // namespace verdanel::audit
