// Renders a mail from one of the built-in templates and delivers it over
// SMTP or appends it to a local file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "mailer/mail_file.hpp"
#include "mailer/mailer_config.hpp"
#include "mailer/smtp_client.hpp"
#include "mailer/template_set.hpp"

namespace verdanel::mailer {

class Message;

class Mailer {
 public:
  // Builds a mailer for the configuration; no connection is made and no
  // file is opened here.
  static Result<std::unique_ptr<Mailer>> create(const Config& cfg);

  virtual ~Mailer() = default;
  // Makes sure, before anything depends on it, that a message can go out:
  // the sender is an address the message builder takes, and in file mode
  // the mail file is opened with its checks (see MailFile) and kept open for
  // every later Send. In SMTP mode each Send dials the relay itself.
  virtual Error open();
  // Renders templateFile with data and delivers one message to recipient;
  // in file mode the mail file is opened first unless Open did it.
  virtual Error send(const std::string& recipient, const std::string& templateFile, const TemplateData& data);
  // Asked again and again while a message goes to the relay: once it says
  // true, the conversation is given up and send fails with kErrSendStopped.
  // A message to the mail file is appended at once and never asks.
  virtual void stopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }

 protected:
  Mailer() = default;

 private:
  std::shared_ptr<const SmtpClient> client_;  // smtp mode only
  Mode mode_ = Mode::kFile;
  std::string filePath_;
  std::string sender_;
  std::optional<MailFile> file_;  // file mode, once opened
  std::function<bool()> stop_;

  Error openFile();
  // Appends one record (a line feed, the separator line, the serialised
  // message and a line feed) to the mail file.
  Error appendToFile(const Message& message);
};

// Fails, as Send would, when the message builder refuses recipient as the
// address of the "To" header.
Error checkRecipient(std::string_view recipient);

}  // namespace verdanel::mailer
