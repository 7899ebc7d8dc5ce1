/*
 * Wraps libcurl's URL API in an owning handle and tells whether a host means this machine.
 * Url::parse loads the library and makes the handle; part, clear and text then work on it through
 * the same function table and turn result codes into Error. The loopback check needs no libcurl:
 * it normalises the host, then tries names, IPv4 and IPv6 in turn.
 */
#include "curl/url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "curl/library.hpp"

namespace verdanel::curl {

namespace {

// A handle exists only once the library is loaded.
const CurlLibrary& api() { return *loadCurl().value(); }

Error failure(CURLUcode rc) {
  if (rc == CURLUE_NO_HOST) return kErrNoHost;
  return Error::make(api().urlStrerror(rc));
}

CURLUPart curlPart(UrlPart which) {
  switch (which) {
    case UrlPart::kScheme: return CURLUPART_SCHEME;
    case UrlPart::kHost: return CURLUPART_HOST;
    case UrlPart::kQuery: return CURLUPART_QUERY;
    case UrlPart::kFragment: return CURLUPART_FRAGMENT;
  }
  return CURLUPART_URL;
}

// What libcurl answers when the URL has no such part.
CURLUcode absent(UrlPart which) {
  switch (which) {
    case UrlPart::kScheme: return CURLUE_NO_SCHEME;
    case UrlPart::kHost: return CURLUE_NO_HOST;
    case UrlPart::kQuery: return CURLUE_NO_QUERY;
    case UrlPart::kFragment: return CURLUE_NO_FRAGMENT;
  }
  return CURLUE_OK;
}

struct TextFree {
  void operator()(char* p) const { api().free(p); }
};
using Text = std::unique_ptr<char, TextFree>;

}  // namespace

void Url::HandleFree::operator()(Curl_URL* h) const { api().urlCleanup(h); }

Result<Url> Url::parse(const std::string& text) {
  // The load is checked here because api() takes its success for granted.
  auto loaded = loadCurl();
  if (!loaded.ok()) return loaded.error();
  CURLU* u = (*loaded)->url();
  if (u == nullptr) return failure(CURLUE_OUT_OF_MEMORY);
  Url url(u);
  CURLUcode rc = api().urlSet(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return failure(rc);
  return url;
}

Result<std::optional<std::string>> Url::part(UrlPart which) const {
  char* p = nullptr;
  CURLUcode rc = api().urlGet(handle_.get(), curlPart(which), &p, 0);
  // Owned before the result is looked at, so that every return below releases the text through
  // curl_free.
  Text owned(p);
  // Tested before the general check: a missing host is an empty answer here, although failure()
  // would turn the same code into kErrNoHost.
  if (rc == absent(which)) return std::optional<std::string>();
  if (rc != CURLUE_OK) return failure(rc);
  if (!owned) return std::optional<std::string>();
  return std::optional<std::string>(owned.get());
}

Error Url::clear(UrlPart which) {
  CURLUcode rc = api().urlSet(handle_.get(), curlPart(which), nullptr, 0);
  if (rc != CURLUE_OK) return failure(rc);
  return {};
}

Result<std::string> Url::text() const {
  char* p = nullptr;
  CURLUcode rc = api().urlGet(handle_.get(), CURLUPART_URL, &p, 0);
  Text owned(p);
  if (rc != CURLUE_OK) return failure(rc);
  return std::string(owned ? owned.get() : "");
}

bool isLoopbackHost(std::string_view host) {
  std::string h(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!h.empty() && h.back() == '.') h.pop_back();
  const std::string_view name = h;
  // ".localhost" has 10 characters, so "a.localhost" matches and the bare suffix does not.
  if (name == "localhost" || (name.size() > 10 && name.substr(name.size() - 10) == ".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace verdanel::curl
