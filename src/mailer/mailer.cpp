#include "mailer/mailer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/text.hpp"
#include "mailer/message.hpp"
#include "mailer/smtp_client.hpp"
#include "mailer/template_set.hpp"

namespace verdanel::mailer {

namespace {

constexpr std::string_view kSeparator = "\n=== verdanel mail ===\n";

Error osError(int err) { return Error::make(std::strerror(err)); }

// A file descriptor closed on every way out; a close error is of no use to
// the caller once the record has been written.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes all of data; on failure the OS error.
Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Mailer>> New(const Config& cfg) {
  std::unique_ptr<Mailer> m(new Mailer());
  m->mode_ = cfg.Mode;
  m->filePath_ = cfg.FilePath;
  m->sender_ = cfg.Sender;
  if (cfg.Mode == ModeFile) {
    if (cfg.FilePath.empty()) return Error::make("mailer: file path must not be empty in file mode");
    return m;
  }
  if (cfg.Mode == ModeSMTP) {
    auto client = SmtpClient::create(SmtpOptions{cfg.Host, cfg.Port, cfg.Username, cfg.Password, 5});
    if (!client) return client.error();
    m->client_ = std::make_shared<const SmtpClient>(std::move(*client));
    return m;
  }
  return Error::make("mailer: unsupported mode " + quote(cfg.Mode));
}

Error Mailer::Send(const std::string& recipient, const std::string& templateFile, const TemplateData& data) {
  const std::string pattern = "templates/" + templateFile;

  TemplateSet text(Flavour::text);
  if (Error e = text.parseBuiltIn(pattern)) return e;
  auto subject = text.execute("subject", data);
  if (!subject) return subject.error();
  auto plainBody = text.execute("plainBody", data);
  if (!plainBody) return plainBody.error();

  TemplateSet html(Flavour::html);
  if (Error e = html.parseBuiltIn(pattern)) return e;
  auto htmlBody = html.execute("htmlBody", data);
  if (!htmlBody) return htmlBody.error();

  Message msg;
  if (Error e = msg.setAddressHeader("To", recipient)) return e;
  if (Error e = msg.setAddressHeader("From", sender_)) return e;
  msg.setHeader("Subject", *subject);
  msg.setBody("text/plain", std::move(*plainBody));
  msg.addAlternative("text/html", std::move(*htmlBody));

  if (mode_ == ModeFile) return appendToFile(msg);
  if (!client_) return Error::make("mailer: no SMTP client configured");
  // The bytes on the wire are the ones the file mode would store.
  auto bytes = msg.serialise();
  if (!bytes) return Error::wrap("mailer: format message", bytes.error());
  return client_->dialAndSend(msg.address("From")->address, msg.address("To")->address, *bytes);
}

Error Mailer::appendToFile(const Message& message) {
  auto bytes = message.serialise();
  if (!bytes) return Error::wrap("mailer: format message", bytes.error());

  std::lock_guard<std::mutex> lock(fileMu_);
  // O_NOFOLLOW: the default path lies in a world-writable folder, where a
  // planted symbolic link could send activation tokens into another file.
  FileHandle file(::open(filePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return Error::wrap("mailer: open output file", osError(errno));
  if (Error e = writeAll(file.get(), kSeparator)) return Error::wrap("mailer: append separator", e);
  if (Error e = writeAll(file.get(), *bytes)) return Error::wrap("mailer: append message", e);
  if (Error e = writeAll(file.get(), "\n")) return Error::wrap("mailer: finish message", e);
  return {};
}

}  // namespace verdanel::mailer
