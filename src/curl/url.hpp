// A URL as libcurl parses it, owned for its lifetime. This header is free of
// libcurl, so that its users need not see the library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

// libcurl's URL handle (CURLU), named without its headers.
struct Curl_URL;

namespace verdanel::curl {

// The URL has no host part (libcurl's CURLUE_NO_HOST).
inline const ErrorKind kErrNoHost{"no host part in the URL"};

enum class UrlPart { kScheme, kHost, kQuery, kFragment };

class Url {
 public:
  // Parses an absolute URL of any scheme, its path kept as written (no
  // "." or ".." segments resolved). Fails with kErrNoHost, with libcurl's
  // own message, or when libcurl cannot be loaded.
  static Result<Url> parse(const std::string& text);

  // The part as libcurl holds it (escapes as written), or nothing when the
  // URL has none.
  Result<std::optional<std::string>> part(UrlPart which) const;
  // Removes the part.
  Error clear(UrlPart which);
  // The whole URL.
  Result<std::string> text() const;

 private:
  struct HandleFree {
    void operator()(Curl_URL* h) const;
  };
  explicit Url(Curl_URL* h) : handle_(h) {}
  std::unique_ptr<Curl_URL, HandleFree> handle_;
};

// True for a host that names this machine: localhost and the names under
// it, 127.0.0.0/8 and ::1 (also mapped to IPv6), in any case and with or
// without brackets or a final dot. A link to one works on the server only.
bool isLoopbackHost(std::string_view host);

}  // namespace verdanel::curl
