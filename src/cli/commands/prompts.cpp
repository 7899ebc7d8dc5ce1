#include "cli/commands/prompts.hpp"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "auth/password.hpp"
#include "auth/random.hpp"
#include "cli/commands/checks.hpp"
#include "cli/entry/command_table.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::size_t kGeneratedPasswordLength = 26;

const ErrorKind kErrCancelled{"operation cancelled", ErrorClass::kDeclined};
// A typed key that the hidden entry cannot show the operator as text (an
// arrow key's escape sequence, ^Z) would otherwise become part of the
// password unseen.
const ErrorKind kErrControlTyped{"password must not contain control characters such as ^Z or an arrow key",
                                 ErrorClass::kUsage};

// A line past the reader's limit is longer than any password can be; the
// length rule says so in its own words.
Error tooLongPassword() { return validatePassword(std::string(kMaxLineBytes + 1, 'x')); }

// A prompt that cannot be shown does not stop the command: the answer still
// comes from stdin, and a broken stderr has nowhere to report itself.
void prompt(Application& app, const std::string& text) {
  (void)app.stdErr->write(text);
  (void)app.stdErr->flush();
}

// The terminal of the hidden entry in progress, for the signal handlers:
// its descriptor, the settings found and those of the entry. Written only
// while the handlers are not installed; hidden says whether the entry's
// settings are in force.
struct HiddenTerminal {
  int fd = -1;
  termios found{};
  termios quiet{};
  volatile std::sig_atomic_t hidden = 0;
};
HiddenTerminal hiddenTerminal;

// A signal from outside (kill, a hang-up) while the entry waits: the
// settings found go back, then the process ends of the same signal, by its
// default action. What was typed and not yet read is part of a password:
// it is dropped while echo is still off, where it would otherwise be echoed
// once echo is back or wait in the queue for the shell, whose line editor
// shows it. tcflush, unlike TCSAFLUSH, also drops what the terminal has
// received and not yet handed to the line discipline.
extern "C" void onEndingSignal(int sig) {
  if (hiddenTerminal.hidden != 0) {
    (void)tcflush(hiddenTerminal.fd, TCIFLUSH);
    (void)tcsetattr(hiddenTerminal.fd, TCSANOW, &hiddenTerminal.found);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(sig, &dfl, nullptr);
  // Blocked while this handler runs: it ends the process on the way out.
  (void)raise(sig);
}

// Back from a stop (^Z from outside, or SIGSTOP): hidden again, since the
// shell that resumes the job may have reset the terminal.
extern "C" void onContinue(int) {
  const int saved = errno;
  if (hiddenTerminal.hidden != 0) (void)tcsetattr(hiddenTerminal.fd, TCSANOW, &hiddenTerminal.quiet);
  errno = saved;
}

// SIGTSTP from outside: the settings found go back, the process stops as it
// would have, and once continued the entry's settings return.
extern "C" void onStopSignal(int sig) {
  const int saved = errno;
  if (hiddenTerminal.hidden != 0) (void)tcsetattr(hiddenTerminal.fd, TCSANOW, &hiddenTerminal.found);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours {};
  (void)sigaction(sig, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);  // stopped here until SIGCONT
  (void)pthread_sigmask(SIG_BLOCK, &only, nullptr);
  (void)sigaction(sig, &ours, nullptr);
  if (hiddenTerminal.hidden != 0) (void)tcsetattr(hiddenTerminal.fd, TCSANOW, &hiddenTerminal.quiet);
  errno = saved;
}

// The signals that would otherwise leave the terminal hidden.
constexpr std::array kEndingSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The handlers above for the lifetime of an entry, and the previous ones
// after it. A signal that was ignored stays ignored (SIGHUP under nohup, ^C
// for a job started in the background). When it goes, the signals are held
// back until the settings found are in force again.
class TerminalSignals {
 public:
  TerminalSignals() {
    install(SIGTSTP, onStopSignal);
    install(SIGCONT, onContinue);
    for (int sig : kEndingSignals) install(sig, onEndingSignal);
  }
  ~TerminalSignals() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) (void)sigaction(it->first, &it->second, nullptr);
  }
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // The handled signals, for a mask.
  static sigset_t all() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
  }

 private:
  void install(int sig, void (*handler)(int)) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0) return;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    // The others wait while one restores or re-hides the terminal.
    sa.sa_mask = all();
    sa.sa_flags = SA_RESTART;
    if (sigaction(sig, &sa, nullptr) == 0) saved_.emplace_back(sig, previous);
  }

  std::vector<std::pair<int, struct sigaction>> saved_;
};

// Holds the handled signals back for a scope (the thread's mask).
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = TerminalSignals::all();
    (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldSignals() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// Puts the terminal into the mode of a hidden entry for its lifetime and
// restores the settings it found on every way out. Echo is off, and so are
// the keyboard's signals: ^C and ^\ arrive as bytes and end the entry as a
// cancel, so no key can end the process before the settings are back. The
// line is edited here rather than by the terminal, which with signals off
// would take ^C for text. A signal sent from outside restores the settings
// before it takes effect (TerminalSignals).
class HiddenEntry {
 public:
  explicit HiddenEntry(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      err_ = Error::make(std::string("read terminal settings: ") + std::strerror(errno));
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    quiet.c_iflag |= static_cast<tcflag_t>(ICRNL);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    hiddenTerminal.fd = fd_;
    hiddenTerminal.found = saved_;
    hiddenTerminal.quiet = quiet;
    signals_.emplace();
    hiddenTerminal.hidden = 1;
    // TCSANOW keeps what was typed ahead; TCSAFLUSH would throw it away.
    if (tcsetattr(fd_, TCSANOW, &quiet) != 0) {
      err_ = Error::make(std::string("switch terminal echo off: ") + std::strerror(errno));
      hiddenTerminal.hidden = 0;
      signals_.reset();
      return;
    }
    active_ = true;
  }
  ~HiddenEntry() {
    if (!active_) return;
    // A signal that comes now waits until the settings are back and the
    // handlers gone, then does what it would have done.
    HeldSignals held;
    tcsetattr(fd_, TCSANOW, &saved_);
    hiddenTerminal.hidden = 0;
    signals_.reset();
  }
  HiddenEntry(const HiddenEntry&) = delete;
  HiddenEntry& operator=(const HiddenEntry&) = delete;

  const Error& error() const { return err_; }

  // One entry up to the line break, without it. eof is set when the input
  // ended (or ^D was typed) before any character.
  Result<std::string> read(bool& eof) {
    std::string entry;
    eof = false;
    auto is = [&](unsigned char c, int key) { return saved_.c_cc[key] != _POSIX_VDISABLE && c == saved_.c_cc[key]; };
    for (;;) {
      unsigned char c;
      ssize_t n = ::read(fd_, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::make(std::string("read standard input: ") + std::strerror(errno));
      }
      if (n == 0 || (is(c, VEOF) && entry.empty())) {
        eof = entry.empty();
        return entry;
      }
      if (is(c, VINTR) || is(c, VQUIT)) return Error(kErrCancelled);
      if (c == '\n' || c == '\r') return entry;
      if (is(c, VEOF)) continue;
      if (is(c, VERASE) || c == 0x7f || c == '\b') {
        // A whole character goes, not one byte of it.
        while (!entry.empty() && (static_cast<unsigned char>(entry.back()) & 0xC0) == 0x80) entry.pop_back();
        if (!entry.empty()) entry.pop_back();
        continue;
      }
      if (is(c, VKILL) || is(c, VWERASE)) {
        entry.clear();
        continue;
      }
      if (entry.size() >= kMaxLineBytes) return Error(kErrLineTooLong);
      entry.push_back(static_cast<char>(c));
    }
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  std::optional<TerminalSignals> signals_;
  Error err_;
};

bool isTerminal(Application& app) {
  int fd = app.stdIn->fd();
  return fd >= 0 && isatty(fd) != 0;
}

// An entry at the terminal without echo, after the prompt text (if any). A
// prompt's line is ended afterwards, since the typed line break was not
// shown. eof as for HiddenEntry::read.
Result<std::string> readHidden(Application& app, const std::string& text, bool& eof) {
  // Echo goes off before the prompt appears, so that nothing typed in
  // answer to it can be shown.
  HiddenEntry entry(app.stdIn->fd());
  if (entry.error()) return entry.error();
  if (!text.empty()) prompt(app, text);
  auto read = entry.read(eof);
  if (!text.empty()) prompt(app, "\n");
  if (read && std::any_of(read->begin(), read->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return Error(kErrControlTyped);
  }
  return read;
}

// The answer to a typed password prompt; the end of input is an error here.
Result<std::string> readTypedPassword(Application& app, const std::string& text) {
  bool eof = false;
  auto entry = readHidden(app, text, eof);
  if (!entry) {
    if (entry.error().is(kErrLineTooLong)) return tooLongPassword();
    if (entry.error().is(kErrCancelled) || entry.error().is(kErrControlTyped)) return entry.error();
    return Error::wrap("read password", entry.error());
  }
  if (eof) return Error::make("read password: unexpected end of input");
  return entry;
}

}  // namespace

Error confirmProduction(Application& app, const std::string& action, const Config& cfg) {
  // A script may pass "-env ' production '"; the name is compared trimmed,
  // as the environment variable is, so that it never skips the question.
  if (!productionAsks(cfg)) return {};
  prompt(app, "Production: " + terminalText(action) + ". Continue? [y/N] ");
  auto line = app.stdIn->readLine();
  if (!line) {
    // No answer of that length is a yes.
    if (line.error().is(kErrLineTooLong)) return kErrCancelled;
    return line.error();
  }
  if (asciiLower(trimSpace(line.value())) == "y") return {};
  return kErrCancelled;
}

PasswordSource passwordSourceOf(bool generate, bool fromStdin) {
  if (generate) return PasswordSource::kGenerated;
  return fromStdin ? PasswordSource::kStandardInput : PasswordSource::kTerminal;
}

Result<ObtainedPassword> obtainPassword(Application& app, PasswordSource source) {
  if (source == PasswordSource::kGenerated) {
    auto text = auth::randomBase32(kGeneratedPasswordLength);
    if (!text) return Error::wrap("generate password", text.error());
    return ObtainedPassword{std::move(text.value()), true};
  }

  if (source == PasswordSource::kStandardInput) {
    std::string password;
    if (isTerminal(app)) {
      // Typed, not piped: hidden as at the prompts, but nothing is asked.
      bool eof = false;
      auto entry = readHidden(app, "", eof);
      if (!entry) return entry.error().is(kErrLineTooLong) ? tooLongPassword() : entry.error();
      password = std::move(entry.value());
    } else {
      auto line = app.stdIn->readLine();
      if (!line) return line.error().is(kErrLineTooLong) ? tooLongPassword() : line.error();
      password = std::move(line.value());
    }
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    if (Error err = validatePassword(password)) return err;
    return ObtainedPassword{std::move(password), false};
  }

  if (!isTerminal(app)) {
    return Error::make("standard input is not a terminal; use --password-stdin or --generate-password")
        .classed(ErrorClass::kUsage);
  }
  auto first = readTypedPassword(app, "Password: ");
  if (!first) return first.error();
  auto second = readTypedPassword(app, "Repeat password: ");
  if (!second) return second.error();
  if (first.value() != second.value()) return Error::make("passwords do not match");
  if (Error err = validatePassword(first.value())) return err;
  return ObtainedPassword{std::move(first.value()), false};
}

bool productionAsks(const Config& cfg) { return asciiLower(trimSpace(cfg.environment)) == "production" && !cfg.yes; }

Error confirmChange(const Invocation& call) {
  const std::string_view text = call.cmd.confirm;
  if (text.empty()) return {};
  std::string action;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t open = text.find('{', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      action.append(text.substr(i));
      break;
    }
    action.append(text.substr(i, open - i));
    const std::string_view key = text.substr(open + 1, close - open - 1);
    for (const auto& [k, v] : call.app.audit.targets()) {
      if (k == key) {
        action += v;
        break;
      }
    }
    i = close + 1;
  }
  return confirmProduction(call.app, action, call.cfg);
}

Result<std::string> hashPassword(const std::string& plaintext) {
  auth::Password password;
  if (Error err = password.setPlaintext(plaintext)) return err;
  return password.hash();
}

}  // namespace verdanel::cli
