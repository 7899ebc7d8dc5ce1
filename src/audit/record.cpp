#include "audit/record.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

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

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
      text.replace(at, secret.size(), "[redacted]");
    }
  }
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
  for (const auto& [key, value] : targets_) out += " " + field(key, redact(value, secrets));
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
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0') {
      // The whole string first: once the password inside it is replaced it
      // would no longer be found.
      secrets.push_back(conninfo);
      secrets.emplace_back(o->val);
    }
  }
  return secrets;
}

}  // namespace verdanel::audit
