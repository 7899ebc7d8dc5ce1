// "users invite", "users reset-password", and what account creation shares
// with them: printing a change with its secrets, the activation link and
// the invitation mail.
#include <curl/curl.h>

#include <map>
#include <memory>
#include <vector>

#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"
#include "mailer/curl_library.hpp"
#include "mailer/mailer.hpp"

namespace verdanel::cli {

namespace {

const char* const kNoSchemeOrHost = "web base URL must include scheme and host";

struct CurlUrlFree {
  void operator()(CURLU* u) const { mailer::loadCurl().value()->url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { mailer::loadCurl().value()->free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

Error invalidURL(const Error& cause) { return Error::wrap("invalid web base URL", cause); }
Error invalidURL(CURLUcode rc) { return invalidURL(Error::make(mailer::loadCurl().value()->url_strerror(rc))); }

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

Result<std::string> activationURL(const std::string& base, const std::string& token) {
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
  auto loaded = mailer::loadCurl();
  if (!loaded.ok()) return invalidURL(loaded.error());
  const mailer::CurlLibrary& api = **loaded;
  std::unique_ptr<CURLU, CurlUrlFree> url(api.url());
  if (!url) return invalidURL(CURLUE_OUT_OF_MEMORY);
  CURLUcode rc = api.url_set(url.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc == CURLUE_NO_HOST) return Error::make(kNoSchemeOrHost);
  if (rc != CURLUE_OK) return invalidURL(rc);
  char* raw = nullptr;
  rc = api.url_get(url.get(), CURLUPART_HOST, &raw, 0);
  CurlText host(raw);
  if (rc == CURLUE_NO_HOST || (rc == CURLUE_OK && (host == nullptr || *host == '\0'))) {
    return Error::make(kNoSchemeOrHost);
  }
  if (rc != CURLUE_OK) return invalidURL(rc);

  raw = nullptr;
  rc = api.url_get(url.get(), CURLUPART_QUERY, &raw, 0);
  CurlText query(raw);
  if (rc != CURLUE_OK && rc != CURLUE_NO_QUERY) return invalidURL(rc);
  auto params = parseQuery(query ? std::string_view(query.get()) : std::string_view());
  params["token"] = {token};

  // libcurl would rewrite the escapes of a query it is given in lower case;
  // the query and the fragment are therefore put back by hand.
  raw = nullptr;
  rc = api.url_get(url.get(), CURLUPART_FRAGMENT, &raw, 0);
  CurlText fragment(raw);
  if (rc != CURLUE_OK && rc != CURLUE_NO_FRAGMENT) return invalidURL(rc);
  if (api.url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      api.url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return invalidURL(CURLUE_OUT_OF_MEMORY);
  }
  raw = nullptr;
  rc = api.url_get(url.get(), CURLUPART_URL, &raw, 0);
  CurlText text(raw);
  if (rc != CURLUE_OK) return invalidURL(rc);
  std::string link = text.get();
  link += '?';
  link += encodeQuery(params);
  if (fragment) {
    link += '#';
    link += fragment.get();
  }
  return link;
}

Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(application& app, const config& cfg,
                                                          const std::string& email, bool sendEmail) {
  // A token of the alphabet the store's tokens use stands in for the one
  // not yet made; the real link differs only in it.
  if (auto link = activationURL(cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
  if (!sendEmail) return std::unique_ptr<mailer::Mailer>();
  if (auto err = mailer::CheckRecipient(email)) return err;
  auto m = app.newMailer(cfg.mail);
  if (!m.ok()) return m.error();
  if (auto err = (*m)->Open()) return err;
  return std::move(m).value();
}

Error sendInvitation(mailer::Mailer& mail, const store::userView& user, const auth::Token& token,
                     const std::string& link, bool welcome) {
  mailer::TemplateData data{
      {"activationToken", token.Plaintext},
      {"activationURL", link},
      {"userID", user.ID},
  };
  return mail.Send(user.Email, welcome ? "user_welcome.tmpl" : "token_activation.tmpl", data);
}

Error writeUserMutation(application& app, const config& cfg, const userMutationOutput& out) {
  if (cfg.json) return writeJSON(*app.stdout_, userMutationJSON(out));
  if (auto err = writeUser(app, cfg, out.User)) return err;
  std::string extra;
  if (!out.GeneratedPassword.empty()) extra += "Generated password: " + out.GeneratedPassword + "\n";
  if (!out.ActivationToken.empty()) {
    extra += "Activation token: " + out.ActivationToken + "\n";
    extra += "Activation URL: " + terminalText(out.ActivationURL) + "\n";
    extra += "Token expires: " + (out.TokenExpiry ? out.TokenExpiry->rfc3339Seconds() : std::string()) + "\n";
  }
  if (out.EmailSent) extra += "Invitation email sent.\n";
  if (extra.empty()) return {};
  return app.stdout_->write(extra);
}

Error inviteUser(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                 const Words& words) {
  app.audit.begin("users invite");
  FlagSet fs("users invite", app.stderr_);
  std::string email;
  bool sendEmail = false;
  fs.String("email", &email, "", "email address (required)");
  fs.Bool("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  auto mail = prepareInvitation(app, cfg, email, sendEmail);
  if (!mail.ok()) return mail.error();

  auto issued = st.IssueInvitation(ctx, email, kInvitationTTL);
  if (!issued.ok()) return userError(email, issued.error());
  const store::invitation& inv = *issued;

  auto link = activationURL(cfg.webBaseURL, inv.Token.Plaintext);
  if (!link.ok()) return link.error();
  userMutationOutput out;
  out.User = inv.User;
  out.ActivationToken = inv.Token.Plaintext;
  out.ActivationURL = *link;
  out.TokenExpiry = inv.Token.Expiry;
  if (sendEmail) {
    if (auto err = sendInvitation(**mail, inv.User, inv.Token, *link, false)) {
      return Error::wrapWith("invitation token was created, but sending email failed: " + err.message(), err);
    }
    out.EmailSent = true;
  }
  return writeUserMutation(app, cfg, out);
}

Error resetPassword(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                    const Words& words) {
  app.audit.begin("users reset-password");
  FlagSet fs("users reset-password", app.stderr_);
  std::string email;
  bool generate = false, fromStdin = false;
  fs.String("email", &email, "", "email address (required)");
  fs.Bool("generate-password", &generate, false, "generate a secure password");
  fs.Bool("password-stdin", &fromStdin, false, "read the password from standard input");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  if (generate && fromStdin) return Error::make("--generate-password and --password-stdin are mutually exclusive");
  // Asked before the password: a piped answer is the first line of stdin,
  // the password the next.
  if (auto err = confirmProduction(app, "reset password for " + email, cfg)) return err;

  auto password = obtainPassword(app, generate, fromStdin);
  if (!password.ok()) return password.error();
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  auto user = st.ResetPassword(ctx, email, hash);
  if (!user.ok()) return userError(email, user.error());
  userMutationOutput out;
  out.User = *user;
  if (password->generated) out.GeneratedPassword = password->password;
  return writeUserMutation(app, cfg, out);
}

}  // namespace verdanel::cli
