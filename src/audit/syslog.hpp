// Hands audit lines to the local syslog daemon: facility authpriv, ident
// "verdanel" with the process id, through the datagram socket /dev/log (or
// its stream form). A connection is opened before a command changes
// anything, so that where the trail is required a missing daemon refuses
// the command while nothing is changed yet; where it is not, a missing or
// busy daemon never fails or holds up a command.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::audit {

inline constexpr const char* kSyslogSocket = "/dev/log";
inline constexpr const char* kSyslogIdent = "verdanel";

enum class Severity { kNotice = 5, kWarning = 4 };

// How a changing command treats its audit record: written if the daemon
// takes it (the default), or required, so that a command is refused without
// a daemon and a record that cannot be written after the change is an
// error.
enum class Policy { kBestEffort, kRequired };

// "required" or "best-effort" (an empty text: the default, best effort).
Result<Policy> parsePolicy(std::string_view text);

// A socket connected to the daemon, closed when it goes.
class SyslogConnection {
 public:
  // Connects to the daemon's socket; the error names it and says why
  // ("connect to /dev/log: No such file or directory").
  static Result<SyslogConnection> open(const std::string& path = kSyslogSocket);

  SyslogConnection(SyslogConnection&& other) noexcept;
  SyslogConnection& operator=(SyslogConnection&& other) noexcept;
  SyslogConnection(const SyslogConnection&) = delete;
  SyslogConnection& operator=(const SyslogConnection&) = delete;
  ~SyslogConnection();

  // Sends one line in the daemon's framing. A daemon whose queue is full
  // is waited for up to `patience` (not at all for zero); then, or when the
  // daemon has gone, the error says why ("send to /dev/log: Resource
  // temporarily unavailable").
  Error send(Severity severity, std::string_view line, std::chrono::milliseconds patience);

 private:
  SyslogConnection(int fd, int type, std::string path) : fd_(fd), type_(type), path_(std::move(path)) {}
  int fd_ = -1;
  int type_ = 0;
  std::string path_;
};

}  // namespace verdanel::audit
