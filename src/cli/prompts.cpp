#include "cli/prompts.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "auth/random.hpp"
#include "cli/checks.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::size_t kGeneratedPasswordLength = 26;

// A prompt that cannot be shown does not stop the command: the answer still
// comes from stdin, and a broken stderr has nowhere to report itself.
void prompt(application& app, const std::string& text) {
  (void)app.stderr_->write(text);
  (void)app.stderr_->flush();
}

// Switches the terminal's echo off for its lifetime and restores the
// settings it found on every way out.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      err_ = Error::make(std::string("read terminal settings: ") + std::strerror(errno));
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= static_cast<tcflag_t>(ICANON | ISIG);
    quiet.c_iflag |= static_cast<tcflag_t>(ICRNL);
    // TCSANOW keeps what was typed ahead; TCSAFLUSH would throw it away.
    if (tcsetattr(fd_, TCSANOW, &quiet) != 0) {
      err_ = Error::make(std::string("switch terminal echo off: ") + std::strerror(errno));
      return;
    }
    active_ = true;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  const Error& error() const { return err_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  Error err_;
};

Result<std::string> readHidden(application& app, const std::string& text) {
  Result<std::string> line = [&]() -> Result<std::string> {
    // Echo goes off before the prompt appears, so that nothing typed in
    // answer to it can be shown.
    EchoOff guard(app.stdin_->fd());
    if (guard.error()) return guard.error();
    prompt(app, text);
    auto read = app.stdin_->readLine();
    // The typed line break was not echoed; this one ends the prompt's line.
    prompt(app, "\n");
    return read;
  }();
  if (!line) return Error::wrap("read password", line.error());
  std::string entry = std::move(line.value());
  if (entry.empty()) return Error::make("read password: unexpected end of input");
  if (entry.back() == '\n') entry.pop_back();
  if (!entry.empty() && entry.back() == '\r') entry.pop_back();
  return entry;
}

}  // namespace

Error confirmProduction(application& app, const std::string& action, const config& cfg) {
  // A script may pass "-env ' production '"; the name is compared trimmed,
  // as the environment variable is, so that it never skips the question.
  if (asciiLower(trimSpace(cfg.environment)) != "production" || cfg.yes) return {};
  prompt(app, "Production: " + terminalText(action) + ". Continue? [y/N] ");
  auto line = app.stdin_->readLine();
  if (!line) return line.error();
  if (asciiLower(trimSpace(line.value())) == "y") return {};
  return Error::make("operation cancelled");
}

Result<obtainedPassword> obtainPassword(application& app, bool generate, bool fromStdin) {
  if (generate) {
    auto text = auth::randomBase32(kGeneratedPasswordLength);
    if (!text) return Error::wrap("generate password", text.error());
    return obtainedPassword{std::move(text.value()), true};
  }

  if (fromStdin) {
    auto line = app.stdin_->readLine();
    if (!line) return line.error();
    std::string password = std::move(line.value());
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    if (Error err = validatePassword(password)) return err;
    return obtainedPassword{std::move(password), false};
  }

  int fd = app.stdin_->fd();
  if (fd < 0 || isatty(fd) == 0) {
    return Error::make("standard input is not a terminal; use --password-stdin or --generate-password");
  }
  auto first = readHidden(app, "Password: ");
  if (!first) return first.error();
  auto second = readHidden(app, "Repeat password: ");
  if (!second) return second.error();
  if (first.value() != second.value()) return Error::make("passwords do not match");
  if (Error err = validatePassword(first.value())) return err;
  return obtainedPassword{std::move(first.value()), false};
}

}  // namespace verdanel::cli
