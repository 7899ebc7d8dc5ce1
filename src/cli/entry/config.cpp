#include "cli/entry/config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "audit/record.hpp"
#include "cli/entry/flags.hpp"
#include "core/text.hpp"
#include "settings/settings_file.hpp"

namespace verdanel::cli {

namespace {

// Where each variable's value comes from: the environment when it gives
// one, else the settings file.
class Lookup {
 public:
  explicit Lookup(const settings::SettingsFile* file) : file_(file) {}

  // The value, untrimmed: the environment's when set and not empty.
  std::string raw(const char* name) const {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
    const settings::Setting* s = file_ ? file_->find(name) : nullptr;
    return s ? s->value : "";
  }

  // The trimmed value: the environment's when it is more than white space.
  std::string trimmed(const char* name) const {
    const char* v = std::getenv(name);
    std::string env = v ? trimSpace(v) : "";
    if (!env.empty()) return env;
    const settings::Setting* s = file_ ? file_->find(name) : nullptr;
    return s ? trimSpace(s->value) : "";
  }

  // A failure to read the value names the file's line when it came from
  // there.
  Error where(const char* name, Error err) const {
    const char* v = std::getenv(name);
    if (v != nullptr && !trimSpace(v).empty()) return err;
    const settings::Setting* s = file_ ? file_->find(name) : nullptr;
    if (s == nullptr) return err;
    return Error::wrap("settings file " + quote(file_->path) + ", line " + std::to_string(s->line), err);
  }

  std::string string(const char* name, const std::string& def) const {
    std::string v = trimmed(name);
    return v.empty() ? def : v;
  }

  // An optional sign and decimal digits within the signed 64-bit range.
  Result<int64_t> integer(const char* name, int64_t def) const {
    std::string v = trimmed(name);
    if (v.empty()) return def;
    std::size_t i = 0;
    bool neg = false;
    if (v[0] == '+' || v[0] == '-') {
      neg = v[0] == '-';
      i = 1;
    }
    auto fail = [&](const char* reason) {
      return where(name, Error::make(std::string(name) + " must be an integer: parsing " + quote(v) + ": " + reason));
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

  Result<bool> boolean(const char* name, bool def) const {
    std::string v = trimmed(name);
    if (v.empty()) return def;
    bool b = false;
    if (!parseBool(v, b)) {
      return where(name,
                   Error::make(std::string(name) + " must be a boolean: parsing " + quote(v) + ": invalid syntax"));
    }
    return b;
  }

 private:
  const settings::SettingsFile* file_;
};

// A value that others must not read: the SMTP password, or a connection
// string that holds one.
bool isSecret(const settings::Setting& s) {
  if (s.value.empty()) return false;
  if (s.name == "VERDANEL_SMTP_PASSWORD") return true;
  return s.name == "VERDANEL_DB_DSN" && audit::connectionSecrets(s.value).size() > 0;
}

Result<std::optional<settings::SettingsFile>> readSettings(const std::string& defaultSettingsFile) {
  settings::Rules rules;
  rules.names.assign(kVariables.begin(), kVariables.end());
  rules.isSecret = isSecret;
  if (const char* named = std::getenv(kConfigVariable); named != nullptr) {
    if (*named == '\0') return std::optional<settings::SettingsFile>();
    return settings::readSettingsFile(named, rules, false);
  }
  if (defaultSettingsFile.empty()) return std::optional<settings::SettingsFile>();
  return settings::readSettingsFile(defaultSettingsFile, rules, true);
}

// A positive integer, at most the number of cores; empty for one per core.
Result<unsigned> importWorkers(const std::string& value) {
  if (value.empty()) return 0u;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
    return Error::make("VERDANEL_IMPORT_WORKERS must be a positive integer");
  }
  return std::min(n, std::max(1u, std::thread::hardware_concurrency()));
}

Result<bool> exitCodes(const std::string& value) {
  if (value.empty() || value == "default") return false;
  if (value == "detailed") return true;
  return Error::make("VERDANEL_EXIT_CODES must be detailed or default: " + quote(value));
}

}  // namespace

bool isProduction(const Config& cfg) { return asciiLower(trimSpace(cfg.environment)) == "production"; }

bool detailedExitCodesFromEnvironment() {
  const char* v = std::getenv("VERDANEL_EXIT_CODES");
  auto got = exitCodes(v ? trimSpace(v) : "");
  return got.ok() && *got;
}

Result<Config> loadConfig(const std::string& defaultSettingsFile) {
  auto file = readSettings(defaultSettingsFile);
  if (!file.ok()) return file.error();
  const Lookup env(*file ? &**file : nullptr);

  // The two readings that can fail come first, the port before the switch.
  auto port = env.integer("VERDANEL_SMTP_PORT", 25);
  if (!port.ok()) return port.error();
  auto demo = env.boolean("VERDANEL_DEMO_RESET_ENABLED", false);
  if (!demo.ok()) return demo.error();
  auto detailed = exitCodes(env.trimmed("VERDANEL_EXIT_CODES"));
  if (!detailed.ok()) return env.where("VERDANEL_EXIT_CODES", detailed.error());
  auto policy = audit::parsePolicy(env.trimmed("VERDANEL_AUDIT"));
  if (!policy.ok()) return env.where("VERDANEL_AUDIT", policy.error());
  auto workers = importWorkers(env.trimmed("VERDANEL_IMPORT_WORKERS"));
  if (!workers.ok()) return env.where("VERDANEL_IMPORT_WORKERS", workers.error());

  Config cfg;
  cfg.dsn = env.raw("VERDANEL_DB_DSN");
  cfg.environment = env.string("VERDANEL_ENV", "development");
  cfg.webBaseURL = env.string("VERDANEL_WEB_BASE_URL", kDefaultWebBaseURL);
  cfg.demoResetEnabled = *demo;
  cfg.mail.mode = env.string("VERDANEL_SMTP_MODE", "file");
  cfg.mail.host = env.raw("VERDANEL_SMTP_HOST");
  cfg.mail.port = static_cast<long>(*port);
  cfg.mail.username = env.raw("VERDANEL_SMTP_USERNAME");
  cfg.mail.password = env.raw("VERDANEL_SMTP_PASSWORD");
  cfg.mail.sender = env.string("VERDANEL_SMTP_SENDER", kDefaultSender);
  cfg.mail.filePath = env.string("VERDANEL_SMTP_FILE_PATH", kDefaultMailFile);
  cfg.settingsFile = *file ? (*file)->path : "";
  cfg.detailedExitCodes = *detailed;
  cfg.audit = *policy;
  cfg.importWorkers = *workers;
  return cfg;
}

}  // namespace verdanel::cli
