// The mailer's configuration, filled from the environment by the front end.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::mailer {

// How a mail leaves: over an SMTP relay, or appended to the mail file.
enum class Mode { kSmtp, kFile };

// The mode a configuration names: "smtp" or "file", exactly so; any other
// text is an unsupported mode.
Result<Mode> parseMode(std::string_view name);

// The configuration's name of a mode: "smtp" or "file".
const char* modeName(Mode mode);

struct Config {
  // As configured; checked (parseMode) when a mailer is made for it.
  std::string mode;
  std::string host;
  long port = 0;
  std::string username;
  std::string password;
  std::string sender;
  std::string filePath;
};

}  // namespace verdanel::mailer
