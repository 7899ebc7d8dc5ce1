/*
 * Renders a mail from a template and delivers it in the configured mode. create fixes the mode and
 * builds the SMTP client if one is needed; open is an optional early check; send renders, builds
 * one message and either passes its bytes to the client or appends them to the mail file. Both
 * routes serialise the same message, and the file stays open between sends.
 */
#include "mailer/mailer.hpp"

#include <string_view>

#include "core/text.hpp"
#include "mailer/message.hpp"
#include "mailer/smtp_client.hpp"
#include "mailer/template_set.hpp"

namespace verdanel::mailer {

namespace {

constexpr std::string_view kSeparator = "\n=== verdanel mail ===\n";

}  // namespace

Result<Mode> parseMode(std::string_view name) {
  if (name == "smtp") return Mode::kSmtp;
  if (name == "file") return Mode::kFile;
  return Error::make("mailer: unsupported mode " + quote(name));
}

const char* modeName(Mode mode) { return mode == Mode::kSmtp ? "smtp" : "file"; }

Result<std::unique_ptr<Mailer>> Mailer::create(const Config& cfg) {
  auto mode = parseMode(cfg.mode);
  if (!mode) return mode.error();
  // The constructor is protected, so std::make_unique could not call it.
  std::unique_ptr<Mailer> m(new Mailer());
  m->mode_ = *mode;
  m->filePath_ = cfg.filePath;
  m->sender_ = cfg.sender;
  if (*mode == Mode::kFile) {
    if (cfg.filePath.empty()) return Error::make("mailer: file path must not be empty in file mode");
    return m;
  }
  auto client = SmtpClient::create(SmtpOptions{cfg.host, cfg.port, cfg.username, cfg.password, 5});
  if (!client) return client.error();
  m->client_ = std::make_shared<const SmtpClient>(std::move(*client));
  return m;
}

Error checkRecipient(std::string_view recipient) { return parseAddressHeader("To", recipient).error(); }

Error Mailer::open() {
  // create stores the sender unchecked, so a bad one first shows up here, or in send if open was
  // not called.
  if (Error e = parseAddressHeader("From", sender_).error()) return e;
  if (mode_ != Mode::kFile) return {};
  return openFile();
}

Error Mailer::openFile() {
  // Both open and send come through here, so the file is opened once. After a failure file_ stays
  // empty and the next send tries again.
  if (file_) return {};
  auto opened = MailFile::open(filePath_);
  if (!opened) return opened.error();
  file_ = std::move(opened).value();
  return {};
}

Error Mailer::send(const std::string& recipient, const std::string& templateFile, const TemplateData& data) {
  const std::string pattern = "templates/" + templateFile;

  // The same template file is parsed once per flavour: the subject and plain body come from the
  // text set, the HTML body from the other. A failure in either returns before anything is
  // delivered.
  TemplateSet text(Flavour::kText);
  if (Error e = text.parseBuiltIn(pattern)) return e;
  auto subject = text.execute("subject", data);
  if (!subject) return subject.error();
  auto plainBody = text.execute("plainBody", data);
  if (!plainBody) return plainBody.error();

  TemplateSet html(Flavour::kHtml);
  if (Error e = html.parseBuiltIn(pattern)) return e;
  auto htmlBody = html.execute("htmlBody", data);
  if (!htmlBody) return htmlBody.error();

  Message msg;
  if (Error e = msg.setAddressHeader("To", recipient)) return e;
  if (Error e = msg.setAddressHeader("From", sender_)) return e;
  msg.setHeader("Subject", *subject);
  msg.setBody("text/plain", std::move(*plainBody));
  msg.addAlternative("text/html", std::move(*htmlBody));

  if (mode_ == Mode::kFile) return appendToFile(msg);
  if (!client_) return Error::make("mailer: no SMTP client configured");
  // The bytes on the wire are the ones the file mode would store.
  auto bytes = msg.serialise();
  if (!bytes) return Error::wrap("mailer: format message", bytes.error());
  // Both headers were set successfully above, so the lookups are dereferenced without a test.
  // stop_ is an empty function unless stopWhen was called.
  return client_->dialAndSend(msg.address("From")->address, msg.address("To")->address, *bytes, stop_);
}

Error Mailer::appendToFile(const Message& message) {
  auto bytes = message.serialise();
  if (!bytes) return Error::wrap("mailer: format message", bytes.error());
  // The record is put together as one string because append takes the lock for each call; separate
  // calls would let another sender's record in between.
  std::string record;
  record.reserve(kSeparator.size() + bytes->size() + 1);
  record += kSeparator;
  record += *bytes;
  record += '\n';

  // Opening comes after serialising, so a message that cannot be formatted does not create the
  // file.
  if (Error e = openFile()) return e;
  return file_->append(record);
}

}  // namespace verdanel::mailer
