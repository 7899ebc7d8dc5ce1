/*
 * Turns a settings file on disk into a list of settings, or refuses it whole. readSettingsFile
 * opens the path once and makes its checks and its reads on that one descriptor, so a file put
 * under the same name later is not mixed in. The text goes to parseSettings, which cuts it into
 * lines and hands what follows the first '=' to parseValue; the first error ends the work. The
 * test for secrets comes last because it needs the parsed settings.
 */
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace verdanel::settings {

namespace {

// Takes three bits at a time from the top: 0640 gives 6, 4 and 0 after the leading zero, so
// "0640". Bits above 0777 are dropped.
std::string octalMode(mode_t mode) {
  std::string out = "0";
  for (int shift = 6; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((mode >> shift) & 7));
  return out;
}

std::string notRegular(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : nullptr;
  return kind ? std::string("not a regular file (") + kind + ")" : std::string("not a regular file");
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool validName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

Error lineError(int line, const std::string& what) { return Error::make("line " + std::to_string(line) + ": " + what); }

// The value after "NAME=": bare up to the end of the line, or in quotes.
Result<std::string> parseValue(std::string_view rest, int line) {
  while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
  // NAME= is a setting with an empty value, which find still returns, unlike a name that is
  // absent.
  if (rest.empty()) return std::string();
  const char q = rest.front();
  if (q == '"' || q == '\'') {
    const std::size_t close = rest.find(q, 1);
    if (close == std::string_view::npos)
      return lineError(line, std::string("the value's closing ") + q + " is missing");
    // Trailing blanks are gone by now, so the closing quote must be the last character; a #
    // comment after it is an error too.
    if (close + 1 != rest.size()) return lineError(line, std::string("text after the value's closing ") + q);
    // For "a b" in quotes, close is 4 and the three characters from index 1 are kept.
    return std::string(rest.substr(1, close - 1));
  }
  // A # is not special here: NAME=a#b keeps all of a#b. A blank right after the '=' is refused,
  // even before a quoted value.
  for (char c : rest) {
    if (isBlank(c) || c == '"' || c == '\'') {
      return lineError(line, "a value with blanks or quotes must be in quotes, \"like this\"");
    }
  }
  return std::string(rest);
}

}  // namespace

// The pointer leads into settings, so it lasts only until that vector is changed or destroyed.
const Setting* SettingsFile::find(std::string_view name) const {
  for (const Setting& s : settings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

Result<std::vector<Setting>> parseSettings(std::string_view text, const std::vector<std::string>& names) {
  std::vector<Setting> out;
  int line = 0;
  while (!text.empty()) {
    ++line;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 on a last line with no newline, and the loop
    // would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
    if (raw.empty() || raw.front() == '#') continue;
    if (raw.find('\0') != std::string_view::npos) return lineError(line, "a NUL byte");
    for (char c : raw) {
      // The cast matters where char is signed: UTF-8 bytes above 0x7F would be negative and pass
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return lineError(line, "a control character");
    }

    // Only the first '=' splits, so a value may hold more of them. Blanks before it stay in the
    // name and make it invalid.
    const std::size_t eq = raw.find('=');
    std::string_view name = raw.substr(0, eq);
    if (eq == std::string_view::npos || !validName(name)) {
      return lineError(line, "not a setting; expected NAME=value");
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return lineError(line, "unknown setting " + std::string(name));
    }
    for (const Setting& s : out) {
      if (s.name == name) {
        return lineError(line, std::string(name) + " is set twice (first on line " + std::to_string(s.line) + ")");
      }
    }
    auto value = parseValue(raw.substr(eq + 1), line);
    if (!value.ok()) return value.error();
    out.push_back(Setting{std::string(name), std::move(value).value(), line});
  }
  return out;
}

Result<std::optional<SettingsFile>> readSettingsFile(const std::string& path, const Rules& rules, bool optional) {
  auto refuse = [&](const std::string& reason) { return Error::make("settings file " + quote(path) + ": " + reason); };

  // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: a FIFO is
  // opened without waiting for a writer, and then refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && optional) return std::optional<SettingsFile>();
    if (err == ELOOP) return refuse("it is a symbolic link");
    return refuse(std::strerror(err));
  }
  // Closes the descriptor on every return below, refusals included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse(notRegular(st.st_mode));
  // Whoever owns the file decides what the tool connects to and as whom.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return refuse("owned by uid " + std::to_string(st.st_uid) + ", not by root or the effective user (uid " +
                  std::to_string(::geteuid()) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse("group or others may write it (mode " + octalMode(st.st_mode & 0777) + ")");
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
    return refuse("larger than " + std::to_string(kMaxFileSize) + " bytes");
  }

  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is applied again to the bytes actually read;
    // exactly kMaxFileSize bytes still pass.
    if (text.size() > kMaxFileSize) return refuse("larger than " + std::to_string(kMaxFileSize) + " bytes");
  }

  auto parsed = parseSettings(text, rules.names);
  if (!parsed.ok()) return Error::wrap("settings file " + quote(path), parsed.error());
  // An empty isSecret would throw when called, so it is tested first and then means that no
  // setting counts as secret.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0 && rules.isSecret) {
    for (const Setting& s : *parsed) {
      if (rules.isSecret(s)) {
        return refuse("it holds a password (" + s.name + " on line " + std::to_string(s.line) +
                      ") and group or others may read it (mode " + octalMode(st.st_mode & 0777) + ")");
      }
    }
  }
  return std::optional<SettingsFile>(SettingsFile{path, std::move(parsed).value()});
}

}  // namespace verdanel::settings
