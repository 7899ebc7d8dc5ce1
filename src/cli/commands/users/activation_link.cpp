// The activation link of the web application: the base URL's path ending in
// "/activate", its query form-decoded, given the token and form-encoded again
// with the keys in ascending order, its fragment kept.
#include "cli/commands/users/activation_link.hpp"

#include <map>
#include <string_view>
#include <vector>

#include "curl/url.hpp"

namespace verdanel::cli {

namespace {

const char* const kNoSchemeOrHost = "web base URL must include scheme and host";

Error invalidURL(const Error& cause) { return Error::wrap("invalid web base URL", cause); }

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the URL's scheme (RFC 3986: a letter, then letters, digits,
// "+", "-" or "."; ended by a colon), or 0 when it has none.
std::size_t schemeLength(const std::string& s) {
  if (s.empty() || !isAlpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

bool hasControlCharacter(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" outside the query starts a two-digit hexadecimal escape. (A
// broken escape in the query only drops that parameter.)
bool escapesValid(std::string_view s) {
  std::size_t q = s.find('?'), f = s.find('#');
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool inQuery = q != std::string_view::npos && i > q && (f == std::string_view::npos || i < f);
    if (s[i] != '%' || inQuery) continue;
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
  }
  return true;
}

// Form decoding: "+" is a blank, "%XX" a byte. False for a broken escape.
bool formUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

// Form encoding: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte "%XX".
std::string formEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The query's parameters; pairs that do not decode (or hold a semicolon)
// are left out, as form decoders do.
std::map<std::string, std::vector<std::string>> parseQuery(std::string_view q) {
  std::map<std::string, std::vector<std::string>> params;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string key, value;
    if (!formUnescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !formUnescape(pair.substr(eq + 1), value)) continue;
    params[key].push_back(value);
  }
  return params;
}

std::string encodeQuery(const std::map<std::string, std::vector<std::string>>& params) {
  std::string out;
  for (const auto& [key, values] : params) {  // ascending key order
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += formEscape(key);
      out += '=';
      out += formEscape(v);
    }
  }
  return out;
}

}  // namespace

Result<std::string> activationLink(const std::string& base, const std::string& token) {
  // "/activate" ends the base's path; its query and fragment follow as they
  // stood ("https://garden.example.org/?lang=de" gives
  // "https://garden.example.org/activate?lang=de&token=...").
  std::size_t tail = base.find_first_of("?#");
  if (tail == std::string::npos) tail = base.size();
  std::string s = base.substr(0, tail);
  while (!s.empty() && s.back() == '/') s.pop_back();
  s += "/activate";
  s.append(base, tail);

  // A URL reference without a scheme or without an authority has no host;
  // libcurl parses only absolute URLs, so these are told apart here.
  if (hasControlCharacter(s)) return invalidURL(Error::make("invalid control character in URL"));
  std::size_t scheme = schemeLength(s);
  if (scheme == 0) {
    if (s[0] == ':') return invalidURL(Error::make("missing protocol scheme"));
    std::size_t segment = s.find_first_of("/?#");
    if (s.find(':') < segment) return invalidURL(Error::make("first path segment in URL cannot contain colon"));
    return Error::make(kNoSchemeOrHost);
  }
  if (s.compare(scheme + 1, 2, "//") != 0) return Error::make(kNoSchemeOrHost);
  // An empty authority ("http:///x") has no host; libcurl would take the
  // first path segment for one.
  if (scheme + 3 >= s.size() || s[scheme + 3] == '/' || s[scheme + 3] == '?' || s[scheme + 3] == '#') {
    return Error::make(kNoSchemeOrHost);
  }
  if (!escapesValid(s)) return invalidURL(Error::make("invalid URL escape"));

  // libcurl parses the URL; it is loaded here, not at every start.
  auto url = curl::Url::parse(s);
  if (!url.ok()) return url.error().is(curl::kErrNoHost) ? Error::make(kNoSchemeOrHost) : invalidURL(url.error());
  auto host = url->part(curl::UrlPart::kHost);
  if (!host.ok()) return invalidURL(host.error());
  if (!*host || (*host)->empty()) return Error::make(kNoSchemeOrHost);

  auto query = url->part(curl::UrlPart::kQuery);
  if (!query.ok()) return invalidURL(query.error());
  auto params = parseQuery(*query ? std::string_view(**query) : std::string_view());
  params["token"] = {token};

  // libcurl would rewrite the escapes of a query it is given in lower case;
  // the query and the fragment are therefore put back by hand.
  auto fragment = url->part(curl::UrlPart::kFragment);
  if (!fragment.ok()) return invalidURL(fragment.error());
  if (Error err = url->clear(curl::UrlPart::kQuery)) return invalidURL(err);
  if (Error err = url->clear(curl::UrlPart::kFragment)) return invalidURL(err);
  auto text = url->text();
  if (!text.ok()) return invalidURL(text.error());
  std::string link = std::move(*text);
  link += '?';
  link += encodeQuery(params);
  if (*fragment) {
    link += '#';
    link += **fragment;
  }
  return link;
}

}  // namespace verdanel::cli
