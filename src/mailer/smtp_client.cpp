// The SMTP conversation, through libcurl (loaded on first use).
#include "mailer/smtp_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "curl/library.hpp"

namespace verdanel::mailer {

namespace {

using curl::CurlLibrary;
using curl::loadCurl;

bool validHost(const std::string& host) {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  // Only what a host name or an IP address can hold: anything else (a
  // slash, "@", "?", "#", blanks) would change the URL handed to libcurl.
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The greeting name: the local host name, percent-encoded for the URL path
// from which libcurl takes it.
std::string greetingName() {
  char buf[256] = {};
  std::string name = "localhost";
  if (gethostname(buf, sizeof(buf) - 1) == 0 && buf[0] != '\0') name = buf;
  std::string out;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

CURLcode globalInit(const CurlLibrary& api) {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [&api] { code = api.globalInit(CURL_GLOBAL_DEFAULT); });
  return code;
}

bool startsWithNoCase(const char* data, size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  return asciiLower(std::string_view(data, prefix.size())) == asciiLower(prefix);
}

// What the conversation has shown so far, gathered from libcurl's protocol
// trace. Only the first bytes of each line are looked at: the trace also
// carries the encoded credentials, which are never kept.
struct Conversation {
  bool loginSent = false;      // AUTH LOGIN went out
  bool authenticated = false;  // the server accepted the login (235)
  bool mailFromSent = false;   // the transfer phase has begun
  std::string refusal;         // the server's last error reply (4xx, 5xx)
  const std::string* message = nullptr;
  size_t offset = 0;
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;  // the caller asked to stop

  // libcurl goes on to MAIL FROM without logging in when the server offers
  // no AUTH at all; the transfer is stopped before any of the message.
  bool unauthenticatedTransfer() const { return mailFromSent && !authenticated; }
};

int onTrace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* c = static_cast<Conversation*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    if (startsWithNoCase(data, size, "AUTH LOGIN")) c->loginSent = true;
    if (startsWithNoCase(data, size, "MAIL FROM:")) c->mailFromSent = true;
  } else if (type == CURLINFO_HEADER_IN) {
    if (!c->mailFromSent && startsWithNoCase(data, size, "235")) c->authenticated = true;
    if (size > 0 && (data[0] == '4' || data[0] == '5')) {
      c->refusal.assign(data, size);
      while (!c->refusal.empty() && (c->refusal.back() == '\n' || c->refusal.back() == '\r')) c->refusal.pop_back();
    }
  }
  return 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Conversation*>(user);
  if (c->stop != nullptr && *c->stop && (*c->stop)()) c->stopped = true;
  return c->stopped || c->unauthenticatedTransfer() ? 1 : 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* c = static_cast<Conversation*>(user);
  if (c->stopped || c->unauthenticatedTransfer()) return CURL_READFUNC_ABORT;
  size_t room = size * count;
  size_t left = c->message->size() - c->offset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, c->message->data() + c->offset, n);
  c->offset += n;
  return n;
}

// Standard base64, as AUTH LOGIN sends the credentials.
std::string base64(std::string_view in) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned int n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kChars[(n >> 18) & 63];
    out += kChars[(n >> 12) & 63];
    out += i + 1 < in.size() ? kChars[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kChars[n & 63] : '=';
  }
  return out;
}

// A text of the server or of libcurl about the conversation, with the
// password masked wherever it quotes it, as sent or as written: a relay
// may echo the credentials it refused.
std::string withoutPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  const std::string encoded = base64(password);
  // The padding may be left out of an echo.
  const std::string bare = encoded.substr(0, encoded.find('='));
  for (const std::string* secret : {&encoded, &bare, &password}) {
    text = maskSecret(std::move(text), *secret, "[redacted]");
  }
  return text;
}

// Handles exist only once the library is loaded.
struct EasyDeleter {
  void operator()(CURL* h) const { loadCurl().value()->easyCleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { loadCurl().value()->slistFreeAll(l); }
};

}  // namespace

Result<SmtpClient> SmtpClient::create(SmtpOptions options) {
  if (options.host.empty()) return Error::make("smtp host must not be empty");
  if (!validHost(options.host)) return Error::make("invalid smtp host " + quote(options.host));
  if (options.port < 1 || options.port > 65535) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "invalid port %ld", options.port);
    return Error::make(buf);
  }
  return SmtpClient(std::move(options));
}

Error SmtpClient::dialAndSend(const std::string& sender, const std::string& recipient, const std::string& message,
                              const std::function<bool()>& stop) const {
  auto dialFailed = [](const std::string& why) { return Error::wrap("dial failed", Error::make(why)); };
  auto loaded = loadCurl();
  if (!loaded.ok()) return dialFailed(loaded.error().message());
  const CurlLibrary& api = **loaded;
  if (CURLcode code = globalInit(api); code != CURLE_OK) return dialFailed(api.easyStrerror(code));
  std::unique_ptr<CURL, EasyDeleter> easy(api.easyInit());
  if (!easy) return dialFailed("cannot create the SMTP session");
  CURL* h = easy.get();

  std::string host = options_.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  // The URL path is the name the client greets with (EHLO).
  std::string url = "smtp://" + host + ":" + std::to_string(options_.port) + "/" + greetingName();

  Conversation conv;
  conv.message = &message;
  conv.stop = &stop;
  std::unique_ptr<curl_slist, ListDeleter> rcpt(api.slistAppend(nullptr, recipient.c_str()));
  if (!rcpt) return dialFailed("out of memory");
  char errbuf[CURL_ERROR_SIZE] = {};

  // The first option libcurl refuses (an old or differently built library)
  // ends the send: a silently missing TLS or login setting is not acceptable.
  CURLcode setup = CURLE_OK;
  auto set = [&setup](CURLcode c) {
    if (setup == CURLE_OK) setup = c;
  };
  set(api.easySetopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(api.easySetopt(h, CURLOPT_NOSIGNAL, 1L));
  set(api.easySetopt(h, CURLOPT_URL, url.c_str()));
  set(api.easySetopt(h, CURLOPT_PROTOCOLS_STR, "smtp"));
  // Always set, also when empty: without a user name libcurl skips the
  // login and sends the mail anyway.
  set(api.easySetopt(h, CURLOPT_USERNAME, options_.username.c_str()));
  set(api.easySetopt(h, CURLOPT_PASSWORD, options_.password.c_str()));
  set(api.easySetopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN"));
  set(api.easySetopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
  set(api.easySetopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(api.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(api.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // libcurl does not read the OpenSSL variables that name a private CA.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    set(api.easySetopt(h, CURLOPT_CAINFO, file));
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    set(api.easySetopt(h, CURLOPT_CAPATH, dir));
  }
  set(api.easySetopt(h, CURLOPT_CONNECTTIMEOUT, options_.timeoutSeconds));
  set(api.easySetopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, options_.timeoutSeconds));
  // A transfer that stalls for as long is given up as well.
  set(api.easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(api.easySetopt(h, CURLOPT_LOW_SPEED_TIME, options_.timeoutSeconds));

  set(api.easySetopt(h, CURLOPT_MAIL_FROM, sender.c_str()));
  set(api.easySetopt(h, CURLOPT_MAIL_RCPT, rcpt.get()));
  set(api.easySetopt(h, CURLOPT_UPLOAD, 1L));
  set(api.easySetopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size())));
  set(api.easySetopt(h, CURLOPT_READFUNCTION, onRead));
  set(api.easySetopt(h, CURLOPT_READDATA, &conv));

  set(api.easySetopt(h, CURLOPT_VERBOSE, 1L));  // the trace goes to onTrace only
  set(api.easySetopt(h, CURLOPT_DEBUGFUNCTION, onTrace));
  set(api.easySetopt(h, CURLOPT_DEBUGDATA, &conv));
  set(api.easySetopt(h, CURLOPT_NOPROGRESS, 0L));
  set(api.easySetopt(h, CURLOPT_XFERINFOFUNCTION, onProgress));
  set(api.easySetopt(h, CURLOPT_XFERINFODATA, &conv));

  if (setup != CURLE_OK) {
    return dialFailed(std::string("cannot configure the SMTP session: ") + api.easyStrerror(setup));
  }

  CURLcode code = api.easyPerform(h);
  if (conv.stopped) return kErrSendStopped;
  if (conv.unauthenticatedTransfer()) return dialFailed("server does not offer authentication");
  if (code == CURLE_OK) return {};
  if (code == CURLE_LOGIN_DENIED && !conv.loginSent) return dialFailed("server does not offer AUTH LOGIN");
  std::string why =
      withoutPassword(errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easyStrerror(code)), options_.password);
  // A refusal of the server is most useful in its own words.
  if (!conv.refusal.empty()) why += "; server replied " + quote(withoutPassword(conv.refusal, options_.password));
  // A relay that cannot be reached, or stops answering, may well take the
  // mail later; one that refuses it will not.
  const bool unavailable =
      code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
  Error failed = conv.mailFromSent ? Error::wrap("send failed", Error::make(why)) : dialFailed(why);
  return unavailable ? failed.classed(ErrorClass::kUnavailable) : failed;
}

}  // namespace verdanel::mailer
