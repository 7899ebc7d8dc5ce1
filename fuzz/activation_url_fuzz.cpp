// activationLink on arbitrary base URLs and tokens (the input split at its
// first NUL byte): it fails only with its own two messages, and a link it
// returns has a path ending in "/activate" and carries the token as the one
// "token" parameter of a form-encoded query with its keys in ascending
// order. For an ordinary base (scheme, host, optional port and path) the
// link is exactly the base without its trailing slashes, "/activate?token=" and the token.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/users/activation_link.hpp"
#include "support.hpp"

using fuzzsupport::show;

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one key or value; false when an escape is broken.
bool formDecode(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

bool ordinaryHost(std::string_view h) {
  // Labels that start with a letter, so that no form of an IPv4 address
  // (which URL parsers rewrite) counts as ordinary.
  if (h.empty()) return false;
  bool labelStart = true;
  for (char c : h) {
    if (c == '.') {
      if (labelStart) return false;
      labelStart = true;
      continue;
    }
    if (labelStart && !(c >= 'a' && c <= 'z')) return false;
    if (!(c >= 'a' && c <= 'z') && !isDigit(c)) return false;
    labelStart = false;
  }
  return !labelStart;
}

bool ordinaryPort(std::string_view p) {
  if (p.empty() || p.size() > 5 || p[0] == '0') return false;
  unsigned v = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// "http" or "https", "://", a host, an optional port, then path segments
// of unreserved characters (never "." or ".."), then any slashes.
bool ordinaryBase(std::string_view s) {
  std::size_t i;
  if (s.substr(0, 7) == "http://") i = 7;
  else if (s.substr(0, 8) == "https://") i = 8;
  else return false;
  std::size_t end = s.find_first_of(":/", i);
  if (!ordinaryHost(s.substr(i, end - i))) return false;
  if (end == std::string_view::npos) return true;
  i = end;
  if (s[i] == ':') {
    end = s.find('/', i + 1);
    if (!ordinaryPort(s.substr(i + 1, end - i - 1))) return false;
    if (end == std::string_view::npos) return true;
    i = end;
  }
  // From here: ("/" segment)* "/"*
  std::string_view path = s.substr(i);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty()) {
    if (path[0] != '/') return false;
    path.remove_prefix(1);
    std::size_t n = 0;
    while (n < path.size() && path[n] != '/') {
      if (!isUnreserved(path[n])) return false;
      ++n;
    }
    if (n == 0 || path.substr(0, n) == "." || path.substr(0, n) == "..") return false;
    path.remove_prefix(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string base(input.substr(0, nul));
  // Without a second part, a token as the tool makes them.
  const std::string token =
      nul == std::string_view::npos ? "Q7RZ2KXW3MBN4VJD5TGH6YPLCA" : std::string(input.substr(nul + 1));

  auto link = verdanel::cli::activationLink(base, token);
  if (!link.ok()) {
    const std::string msg = link.error().message();
    FUZZ_CHECK(msg == "web base URL must include scheme and host" || msg.rfind("invalid web base URL: ", 0) == 0,
               "unexpected failure %s for %s", show(msg).c_str(), show(base).c_str());
    return 0;
  }
  const std::string& url = link.value();

  // The query sits between the first "?" and the first "#" after it.
  std::string_view rest = url;
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  FUZZ_CHECK(q != std::string_view::npos, "link without query: %s", show(url).c_str());
  FUZZ_CHECK(rest.substr(0, q).size() >= 9 && rest.substr(q - 9, 9) == "/activate",
             "path does not end in /activate: %s", show(url).c_str());
  std::string_view query = rest.substr(q + 1);
  std::vector<std::pair<std::string, std::string>> params;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    FUZZ_CHECK(eq != std::string_view::npos, "parameter without value in %s", show(url).c_str());
    std::string key, value;
    FUZZ_CHECK(formDecode(pair.substr(0, eq), key) && formDecode(pair.substr(eq + 1), value),
               "parameter that does not decode in %s", show(url).c_str());
    params.emplace_back(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  int tokens = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].first == "token") {
      ++tokens;
      FUZZ_CHECK(params[i].second == token, "token %s in %s", show(params[i].second).c_str(), show(url).c_str());
    }
    if (i > 0) FUZZ_CHECK(params[i - 1].first <= params[i].first, "keys out of order in %s", show(url).c_str());
  }
  FUZZ_CHECK(tokens == 1, "%d token parameters in %s", tokens, show(url).c_str());

  bool plainToken = true;
  for (char c : token) plainToken = plainToken && isUnreserved(c);
  if (ordinaryBase(base) && plainToken) {
    std::string want = base;
    while (!want.empty() && want.back() == '/') want.pop_back();
    want += "/activate?token=" + token;
    FUZZ_CHECK(url == want, "base %s gave %s", show(base).c_str(), show(url).c_str());
  }
  return 0;
}
