#include "curl/url.hpp"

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
    case UrlPart::kHost: return CURLUPART_HOST;
    case UrlPart::kQuery: return CURLUPART_QUERY;
    case UrlPart::kFragment: return CURLUPART_FRAGMENT;
  }
  return CURLUPART_URL;
}

// What libcurl answers when the URL has no such part.
CURLUcode absent(UrlPart which) {
  switch (which) {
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
  Text owned(p);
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

}  // namespace verdanel::curl
