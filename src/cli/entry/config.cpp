#include "cli/entry/config.hpp"

#include <cstdlib>

#include "cli/entry/flags.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

std::string envRaw(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string envString(const char* name, const std::string& def) {
  std::string v = trimSpace(envRaw(name));
  return v.empty() ? def : v;
}

// An optional sign and decimal digits within the signed 64-bit range.
Result<int64_t> envInt(const char* name, int64_t def) {
  std::string v = trimSpace(envRaw(name));
  if (v.empty()) return def;
  std::size_t i = 0;
  bool neg = false;
  if (v[0] == '+' || v[0] == '-') {
    neg = v[0] == '-';
    i = 1;
  }
  auto fail = [&](const char* reason) {
    return Error::make(std::string(name) + " must be an integer: parsing " + quote(v) + ": " + reason);
  };
  if (i == v.size()) return fail("invalid syntax");
  // Accumulate as a negative number so that the minimum fits.
  int64_t acc = 0;
  bool overflow = false;
  for (; i < v.size(); ++i) {
    char c = v[i];
    if (c < '0' || c > '9') return fail("invalid syntax");
    int d = c - '0';
    if (acc < (INT64_MIN + d) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - d;
  }
  if (overflow || (!neg && acc == INT64_MIN)) return fail("value out of range");
  return neg ? acc : -acc;
}

Result<bool> envBool(const char* name, bool def) {
  std::string v = trimSpace(envRaw(name));
  if (v.empty()) return def;
  bool b = false;
  if (!parseBool(v, b)) {
    return Error::make(std::string(name) + " must be a boolean: parsing " + quote(v) + ": invalid syntax");
  }
  return b;
}

}  // namespace

Result<Config> configFromEnvironment() {
  // The two readings that can fail come first, the port before the switch.
  auto port = envInt("VERDANEL_SMTP_PORT", 25);
  if (!port.ok()) return port.error();
  auto demo = envBool("VERDANEL_DEMO_RESET_ENABLED", false);
  if (!demo.ok()) return demo.error();
  auto policy = audit::parsePolicy(trimSpace(envRaw("VERDANEL_AUDIT")));
  if (!policy.ok()) return policy.error();

  Config cfg;
  cfg.dsn = envRaw("VERDANEL_DB_DSN");
  cfg.environment = envString("VERDANEL_ENV", "development");
  cfg.webBaseURL = envString("VERDANEL_WEB_BASE_URL", kDefaultWebBaseURL);
  cfg.demoResetEnabled = *demo;
  cfg.mail.mode = envString("VERDANEL_SMTP_MODE", "file");
  cfg.mail.host = envRaw("VERDANEL_SMTP_HOST");
  cfg.mail.port = static_cast<long>(*port);
  cfg.mail.username = envRaw("VERDANEL_SMTP_USERNAME");
  cfg.mail.password = envRaw("VERDANEL_SMTP_PASSWORD");
  cfg.mail.sender = envString("VERDANEL_SMTP_SENDER", kDefaultSender);
  cfg.mail.filePath = envString("VERDANEL_SMTP_FILE_PATH", kDefaultMailFile);
  cfg.audit = *policy;
  return cfg;
}

}  // namespace verdanel::cli
