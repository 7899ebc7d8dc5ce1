#include "pg/password_scrub.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace verdanel::pg {

namespace {

constexpr std::string_view kMask = "xxxxx";

// The settings of a connection string that hold a secret: the server's
// password and the client key's passphrase.
constexpr std::string_view kSecretKeywords[] = {"password", "sslpassword"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded as far as they are well formed.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A quoted keyword value without its backslash escapes.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// Whether s[i...] starts a "keyword=" word of the keyword/value form.
bool startsKeyword(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
  if (j == i) return false;
  while (j < s.size() && isBlank(s[j])) ++j;
  return j < s.size() && s[j] == '=';
}

// The password values of the keyword/value form. An unquoted value is taken
// up to the next keyword, so that a password with blanks, which libpq cuts
// at its first blank, is found whole.
void keywordPasswords(std::string_view s, std::string_view keyword, std::vector<std::string>& found) {
  for (std::size_t at = s.find(keyword); at != std::string_view::npos; at = s.find(keyword, at + 1)) {
    if (at > 0 && !isBlank(s[at - 1])) continue;
    std::size_t i = at + keyword.size();
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i < s.size() && s[i] == '\'') {
      std::size_t from = ++i;
      while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      std::string_view raw = s.substr(from, std::min(i, s.size()) - from);
      found.emplace_back(raw);
      found.push_back(unescaped(raw));
      continue;
    }
    std::size_t from = i, end = i;
    while (i < s.size()) {
      while (i < s.size() && !isBlank(s[i])) i += s[i] == '\\' ? 2 : 1;
      end = std::min(i, s.size());
      while (i < s.size() && isBlank(s[i])) ++i;
      if (i >= s.size() || startsKeyword(s, i)) break;
    }
    std::string_view raw = s.substr(from, end - from);
    found.emplace_back(raw);
    found.push_back(unescaped(raw));
  }
}

// The passwords of a URI: the user information's, taken up to the last "@"
// (libpq stops at the first "@" or "/"), and those of "password" query
// parameters.
void uriPasswords(std::string_view s, std::vector<std::string>& found) {
  const std::size_t start = s.find("://") + 3;
  const std::size_t at = s.rfind('@');
  if (at != std::string_view::npos && at >= start) {
    std::size_t colon = s.find(':', start);
    if (colon < at) found.emplace_back(s.substr(colon + 1, at - colon - 1));
  }
  for (std::size_t q = s.find_first_of("?&", start); q != std::string_view::npos; q = s.find_first_of("?&", q + 1)) {
    for (std::string_view keyword : kSecretKeywords) {
      if (s.compare(q + 1, keyword.size(), keyword) != 0 || s.compare(q + 1 + keyword.size(), 1, "=") != 0) continue;
      std::size_t from = q + 2 + keyword.size();
      std::size_t end = s.find('&', from);
      found.emplace_back(s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    }
  }
  const std::size_t n = found.size();
  for (std::size_t k = 0; k < n; ++k) found.push_back(percentDecoded(found[k]));
}

// The password as libpq itself reads it, when it can read the string.
void parsedPassword(std::string_view s, std::vector<std::string>& found) {
  std::string text(s);
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconninfoParse(text.c_str(), &err),
                                                                    &PQconninfoFree);
  if (err != nullptr) PQfreemem(err);
  if (!opts) return;
  for (PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
    for (std::string_view keyword : kSecretKeywords) {
      if (o->keyword == keyword && o->val != nullptr) found.emplace_back(o->val);
    }
  }
}

bool contains(const std::vector<std::string>& all, const std::string& s) {
  return std::find(all.begin(), all.end(), s) != all.end();
}

}  // namespace

PasswordTexts passwordsIn(std::string_view conninfo) {
  PasswordTexts t;
  if (conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0) {
    uriPasswords(conninfo, t.whole);
  } else {
    for (std::string_view keyword : kSecretKeywords) keywordPasswords(conninfo, keyword, t.whole);
  }
  parsedPassword(conninfo, t.whole);
  std::vector<std::string> whole;
  for (const std::string& w : t.whole) {
    if (!w.empty() && !contains(whole, w)) whole.push_back(w);
  }
  t.whole = std::move(whole);
  // The characters at which libpq ends a value or a part of a URI.
  constexpr std::string_view kCuts = " \t\n\r\f\v@/:?&=#'\"\\[]";
  for (const std::string& w : t.whole) {
    for (std::size_t i = 0; i < w.size();) {
      std::size_t j = w.find_first_of(kCuts, i);
      if (j == std::string::npos) j = w.size();
      std::string piece = w.substr(i, j - i);
      if (!piece.empty() && !contains(t.pieces, piece)) t.pieces.push_back(piece);
      i = j + 1;
    }
  }
  return t;
}

std::string withoutPasswords(std::string msg, std::string_view conninfo) {
  const PasswordTexts t = passwordsIn(conninfo);
  if (t.whole.empty()) return msg;
  // Longer forms first, so that a shorter one inside them leaves no rest.
  std::vector<std::string> whole = t.whole;
  std::sort(whole.begin(), whole.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& w : whole) {
    for (std::size_t at = msg.find(w); at != std::string::npos; at = msg.find(w, at + kMask.size())) {
      msg.replace(at, w.size(), kMask);
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < msg.size()) {
    std::size_t open = msg.find('"', i);
    std::size_t close = open == std::string::npos ? std::string::npos : msg.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string_view quoted(msg.data() + open + 1, close - open - 1);
    bool secret = false;
    for (const std::string& p : t.pieces) secret = secret || quoted.find(p) != std::string_view::npos;
    for (const std::string& w : t.whole) secret = secret || (!quoted.empty() && w.find(quoted) != std::string::npos);
    out.append(msg, i, open + 1 - i);
    out.append(secret && quoted != kMask ? kMask : quoted);
    out += '"';
    i = close + 1;
  }
  out.append(msg, std::min(i, msg.size()), std::string::npos);
  return out;
}

}  // namespace verdanel::pg
