// The settings file: lines NAME=value with the tool's own variable names,
// read once at the start of a run. The environment and the command line
// override what it says; it is refused, as a whole, when anyone but its owner
// could have changed it, or could read a password in it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace verdanel::settings {

// Where the file is looked for when VERDANEL_CONFIG does not name one.
inline constexpr const char* kDefaultPath = "/etc/verdanel/verdanel.env";

// A file larger than this is not a settings file.
inline constexpr std::size_t kMaxFileSize = 64 * 1024;

struct Setting {
  std::string name;
  std::string value;
  int line = 0;
};

struct Rules {
  // The names a file may set; any other is an error.
  std::vector<std::string> names;
  // Whether a setting's value is a secret (a password, a connection string
  // with one): a file holding one must be readable by its owner alone.
  std::function<bool(const Setting&)> isSecret;
};

struct SettingsFile {
  std::string path;
  std::vector<Setting> settings;  // in the order of the file

  // The setting of that name, or nullptr.
  const Setting* find(std::string_view name) const;
};

// The lines of a file's text. `#` comments and blank lines are skipped; a
// value is taken as written, or in single or double quotes that hold blanks
// (nothing is expanded and there are no escapes). Errors name the line
// ("line 3: ...") and never quote a value, which may be a secret.
Result<std::vector<Setting>> parseSettings(std::string_view text, const std::vector<std::string>& names);

// Reads and checks the file at path: it must be a regular file that is not a
// symbolic link, owned by root or by the effective user, writable by its
// owner alone, and readable by its owner alone when it holds a secret.
// A missing file is nullopt when optional and an error otherwise. Every
// error begins with `settings file "PATH": `.
Result<std::optional<SettingsFile>> readSettingsFile(const std::string& path, const Rules& rules, bool optional);

}  // namespace verdanel::settings
