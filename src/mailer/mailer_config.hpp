// The mailer's configuration, filled from the environment by the front end.
#pragma once

#include <string>

namespace verdanel::mailer {

using Mode = std::string;

inline const Mode ModeSMTP = "smtp";
inline const Mode ModeFile = "file";

struct Config {
  mailer::Mode Mode;
  std::string Host;
  long Port = 0;
  std::string Username;
  std::string Password;
  std::string Sender;
  std::string FilePath;
};

}  // namespace verdanel::mailer
