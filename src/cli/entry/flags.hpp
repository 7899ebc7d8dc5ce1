// The option parser shared by the global option set and every sub-command
// set: one or two dashes, "=value" or the next word, booleans that never take
// the next word, "--" and a lone "-" ending the options, the last repetition
// winning. The listing and the messages come from the same definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "cli/output/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// A help request ("-h", "-help", "--h", "--help" given as an option).
inline const ErrorKind kErrHelp{"flag: help requested", ErrorClass::kUsage};

class FlagSet {
 public:
  FlagSet(std::string name, Writer* output) : name_(std::move(name)), output_(output) {}

  // Registers an option whose variable starts at def. The listing shows def
  // as the default unless listedDefault says otherwise.
  void string(const std::string& name, std::string* target, const std::string& def, const std::string& usage);
  void boolean(const std::string& name, bool* target, bool def, const std::string& usage);
  void integer(const std::string& name, int64_t* target, int64_t def, const std::string& usage);
  // Changes the default shown in the listing (the global -dsn shows none).
  void setListedDefault(const std::string& name, const std::string& def);
  // Leaves an option out of the listing; it is parsed all the same (an
  // option added to a set whose listing must stay as it was).
  void hide(const std::string& name);

  // Parses the words; on an option error the message and the usage go to the
  // output first. The words after the options are args().
  Error parse(const std::vector<std::string>& words);
  const std::vector<std::string>& args() const { return args_; }

  const std::string& name() const { return name_; }

  // The option listing, in ascending order of the names.
  std::string defaults() const;

  // Writes the set's usage; by default "Usage of NAME:" and the listing.
  std::function<void()> writeUsage;

 private:
  // The variable an option sets; its type is the option's kind.
  using Target = std::variant<std::string*, bool*, int64_t*>;
  struct Option {
    std::string name;
    Target target;
    std::string usage;
    std::string listedDefault;
    bool hidden = false;
  };
  const Option* find(const std::string& name) const;
  Error fail(const std::string& message);
  void usage();

  std::string name_;
  Writer* output_;
  std::vector<Option> options_;
  std::vector<std::string> args_;
};

// Parses a boolean as the options and the environment accept it: "1", "t",
// "T", "TRUE", "true", "True" and the same for false.
bool parseBool(const std::string& s, bool& out);

// Parses a signed 64-bit integer option value: an optional sign and decimal
// digits (leading zeros included). Returns "" on success, else the reason:
// "parse error" or "value out of range".
std::string parseIntOption(const std::string& s, int64_t& out);

// Parses the words with the sub-command's option set and rejects a leftover
// word with "unexpected argument %q".
Error parseFlags(FlagSet& fs, const std::vector<std::string>& words);

}  // namespace verdanel::cli
