// The run's settings, read once from the settings file and the environment
// (which overrides the file) and then overridden by the global options.
// Every command gets its own copy.
#pragma once

#include <array>
#include <string>

#include "audit/syslog.hpp"
#include "core/error.hpp"
#include "mailer/mailer_config.hpp"

namespace verdanel::cli {

struct Config {
  std::string dsn;
  std::string environment;
  std::string webBaseURL;
  bool demoResetEnabled = false;
  bool json = false;
  bool yes = false;
  mailer::Config mail;
  // VERDANEL_AUDIT: whether a change may go without its audit record.
  audit::Policy audit = audit::Policy::kBestEffort;
  // The settings file that was read; empty when there was none.
  std::string settingsFile;
  // VERDANEL_EXIT_CODES=detailed: a failure's status tells its class.
  bool detailedExitCodes = false;
  // VERDANEL_IMPORT_WORKERS: the threads that hash an import's passwords,
  // at most one per core; 0 for one per core.
  unsigned importWorkers = 0;
};

// Every variable the tool reads for its settings: the settings file may set
// these and no other. A new variable is added here and read in config.cpp
// through the same lookup, so that the file and the environment serve it
// alike.
inline constexpr std::array<const char*, 14> kVariables = {
    "VERDANEL_DB_DSN",         "VERDANEL_ENV",
    "VERDANEL_WEB_BASE_URL",   "VERDANEL_DEMO_RESET_ENABLED",
    "VERDANEL_SMTP_MODE",      "VERDANEL_SMTP_HOST",
    "VERDANEL_SMTP_PORT",      "VERDANEL_SMTP_USERNAME",
    "VERDANEL_SMTP_PASSWORD",  "VERDANEL_SMTP_SENDER",
    "VERDANEL_SMTP_FILE_PATH", "VERDANEL_EXIT_CODES",
    "VERDANEL_AUDIT",          "VERDANEL_IMPORT_WORKERS",
};

// Names the settings file to read instead of the default one; set but
// empty, no file is read.
inline constexpr const char* kConfigVariable = "VERDANEL_CONFIG";

inline constexpr const char* kDefaultWebBaseURL = "http://localhost:4040";
inline constexpr const char* kDefaultSender = "Verdanel <no-reply@localhost>";
inline constexpr const char* kDefaultMailFile = "/tmp/verdanel-mails.log";

// Whether the run is against production, as the production confirmation
// decides it: the environment name in any case.
bool isProduction(const Config& cfg);

// Reads the settings: the file VERDANEL_CONFIG names (which must exist), or
// else defaultSettingsFile when it exists (none when empty), then the
// environment, which overrides the file variable by variable.
Result<Config> loadConfig(const std::string& defaultSettingsFile);

// Whether VERDANEL_EXIT_CODES asks for detailed statuses, from the
// environment alone: the entry needs it also when the settings could not be
// read.
bool detailedExitCodesFromEnvironment();

}  // namespace verdanel::cli
