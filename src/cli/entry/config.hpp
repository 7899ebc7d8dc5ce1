// The run's settings, read once from the environment and then overridden by
// the global options. Every command gets its own copy.
#pragma once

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
};

inline constexpr const char* kDefaultWebBaseURL = "http://localhost:4040";
inline constexpr const char* kDefaultSender = "Verdanel <no-reply@localhost>";
inline constexpr const char* kDefaultMailFile = "/tmp/verdanel-mails.log";

Result<Config> configFromEnvironment();

}  // namespace verdanel::cli
