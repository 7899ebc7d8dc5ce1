// Hands one line to the local syslog daemon: facility authpriv, ident
// "verdanel" with the process id, through the datagram socket /dev/log (or
// its stream form). It never waits on a busy daemon and never fails: the
// audit trail must not be able to stop a command.
#pragma once

#include <string_view>

namespace verdanel::audit {

inline constexpr const char* kSyslogSocket = "/dev/log";
inline constexpr const char* kSyslogIdent = "verdanel";

enum class Severity { kNotice = 5, kWarning = 4 };

// Sends the line; true when the daemon took it.
bool sendToSyslog(Severity severity, std::string_view line);

}  // namespace verdanel::audit
