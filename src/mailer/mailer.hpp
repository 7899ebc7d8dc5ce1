// Renders a mail from one of the built-in templates and delivers it over
// SMTP or appends it to a local file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "mailer/config.hpp"

namespace verdanel::mailer {

// A value handed to a template. An empty text and false count as false in a
// conditional.
using TemplateValue = std::variant<std::string, int64_t, bool>;
using TemplateData = std::map<std::string, TemplateValue>;

class Message;
class SmtpClient;

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Renders templateFile with data and delivers one message to recipient.
  virtual Error Send(const std::string& recipient, const std::string& templateFile,
                     const TemplateData& data);

 protected:
  Mailer() = default;

 private:
  friend Result<std::unique_ptr<Mailer>> New(const Config& cfg);
  friend class MailerAccess;
  std::shared_ptr<const SmtpClient> client_;  // smtp mode only
  Mode mode_;
  std::string filePath_;
  std::string sender_;
  std::mutex fileMu_;  // serialises appends to filePath_

  // Appends one record (a line feed, the separator line, the serialised
  // message and a line feed) to filePath_, creating it with mode 0600.
  Error appendToFile(const Message& message);
};

// Builds a mailer for the configuration; no connection is made here.
Result<std::unique_ptr<Mailer>> New(const Config& cfg);

}  // namespace verdanel::mailer
