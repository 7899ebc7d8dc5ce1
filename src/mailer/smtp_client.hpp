// The SMTP client of the mailer: one connection per message, mandatory
// STARTTLS (TLS 1.2 or later, the certificate checked against the host),
// AUTH LOGIN, and a time-out on connecting and on every reply. This header
// is free of libcurl so that only smtp_client.cpp depends on it.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"

namespace verdanel::mailer {

// A send given up because its caller asked it to stop.
inline const ErrorKind kErrSendStopped{"mailer: sending stopped"};

struct SmtpOptions {
  std::string host;
  long port = 0;
  std::string username;
  std::string password;
  long timeoutSeconds = 5;
};

class SmtpClient {
 public:
  // Checks the options; no connection is made. Fails with "invalid port %d"
  // for a port outside 1..65535 and when the host is empty or not a host
  // name or IP address.
  static Result<SmtpClient> create(SmtpOptions options);

  // Connects, greets with the local host name, starts TLS, logs in with
  // AUTH LOGIN and sends message from sender to recipient (both bare addresses),
  // then quits. message is sent byte for byte (the client only adds the
  // dot-stuffing of the protocol). Errors up to and including the login
  // read "dial failed: %w", later ones "send failed: %w". stop, when set,
  // is asked at least once a second and whenever a signal interrupts a
  // wait; once it says true the conversation ends with kErrSendStopped,
  // whatever the relay had taken by then.
  Error dialAndSend(const std::string& sender, const std::string& recipient, const std::string& message,
                    const std::function<bool()>& stop = {}) const;

 private:
  explicit SmtpClient(SmtpOptions o) : options_(std::move(o)) {}
  SmtpOptions options_;
};

}  // namespace verdanel::mailer
