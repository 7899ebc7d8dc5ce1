/*
 * Parses command-line options into variables that the caller registers by pointer. Registration
 * stores the default in the target at once and records the option; parse then overwrites targets
 * as it meets the words and keeps what follows the options as arguments. The pointers are kept, so
 * the targets must outlive parsing. The variant type of the target decides whether an option takes
 * a value and how it is listed.
 */
#include "cli/entry/flags.hpp"

#include <algorithm>
#include <variant>

#include "core/text.hpp"

namespace verdanel::cli {

// Matches these exact spellings, so "tRUE" is refused; out is left untouched when nothing matches.
bool parseBool(const std::string& s, bool& out) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    // The comma operator assigns first and then returns true for "recognised"; the false branch
    // below returns true as well.
    if (s == t) return out = true, true;
  }
  for (const char* f : kFalse) {
    if (s == f) return out = false, true;
  }
  return false;
}

// Returns the reason for a failure, or an empty string on success, the one case in which out is
// written.
std::string parseIntOption(const std::string& text, int64_t& out) {
  // Decimal only: a leading zero is a digit like any other, and a base
  // prefix or an underscore makes the number malformed ("010" is ten).
  std::string_view s = text;
  if (s.empty()) return "parse error";
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return "parse error";
  }
  uint64_t acc = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return "parse error";
    auto d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. The loop goes on
    // after an overflow, so a later bad character is still reported as a parse error.
    if (acc > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) acc = acc * 10 + d;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // out of range without one.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || acc > limit) return "value out of range";
  // Negating in unsigned arithmetic avoids signed overflow at the minimum, where 2^63 maps to
  // itself and converts to INT64_MIN.
  out = neg ? static_cast<int64_t>(~acc + 1) : static_cast<int64_t>(acc);
  return "";
}

void FlagSet::string(const std::string& name, std::string* target, const std::string& def, const std::string& usage) {
  *target = def;
  options_.push_back({name, target, usage, def});
}

void FlagSet::boolean(const std::string& name, bool* target, bool def, const std::string& usage) {
  *target = def;
  options_.push_back({name, target, usage, def ? "true" : "false"});
}

void FlagSet::integer(const std::string& name, int64_t* target, int64_t def, const std::string& usage) {
  *target = def;
  options_.push_back({name, target, usage, std::to_string(def)});
}

// Changes what the listing shows and leaves the target's actual default alone.
void FlagSet::setListedDefault(const std::string& name, const std::string& def) {
  for (auto& o : options_) {
    if (o.name == name) o.listedDefault = def;
  }
}

const FlagSet::Option* FlagSet::find(const std::string& name) const {
  for (const auto& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Hidden options drop out of the listing, but find still returns them, so they parse as before.
void FlagSet::hide(const std::string& name) {
  for (auto& o : options_) {
    if (o.name == name) o.hidden = true;
  }
}

std::string FlagSet::defaults() const {
  std::vector<const Option*> sorted;
  for (const auto& o : options_) {
    if (!o.hidden) sorted.push_back(&o);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string out;
  for (const Option* o : sorted) {
    const bool text = std::holds_alternative<std::string*>(o->target);
    const bool integer = std::holds_alternative<int64_t*>(o->target);
    out += "  -" + o->name;
    if (text) out += " string";
    if (integer) out += " int";
    out += "\n    \t" + o->usage;
    // Empty, zero and false defaults are left out of the listing.
    if (text && !o->listedDefault.empty()) out += " (default " + quote(o->listedDefault) + ")";
    if (integer && o->listedDefault != "0") out += " (default " + o->listedDefault + ")";
    if (std::holds_alternative<bool*>(o->target) && o->listedDefault == "true") out += " (default true)";
    out += "\n";
  }
  return out;
}

void FlagSet::usage() {
  if (writeUsage) {
    writeUsage();
    return;
  }
  if (output_ != nullptr) (void)output_->write("Usage of " + name_ + ":\n" + defaults());
}

// Writes the message, then the usage, and returns the same message as a usage-class error, so it
// also reaches a caller that set no output.
Error FlagSet::fail(const std::string& message) {
  if (output_ != nullptr) (void)output_->write(message + "\n");
  usage();
  return Error::make(message).classed(ErrorClass::kUsage);
}

// Targets are set as words are read, so a failure leaves earlier options applied, and a repeated
// option keeps its last value.
Error FlagSet::parse(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& s = words[i];
    // A lone "-" counts as an argument and, like any word without a dash, ends the options.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + terminalText(s));
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first equals sign: "-dsn=a=b" gives the value "a=b", and "-dsn=" gives an
    // empty value that still counts as given.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Option* o = find(name);
    // Help is answered here only when the set has no option of that name, so a registered "h"
    // takes precedence.
    if (o == nullptr) {
      if (name == "help" || name == "h") {
        usage();
        return kErrHelp;
      }
      return fail("flag provided but not defined: -" + terminalText(name));
    }
    // A boolean never consumes the next word: "-json false" sets it to true and leaves "false" as
    // the first argument.
    if (bool* const* flag = std::get_if<bool*>(&o->target)) {
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      }
      **flag = b;
      continue;
    }
    // The next word is taken whatever it looks like, so "-env -json" sets env to "-json".
    if (!hasValue && i < words.size()) {
      value = words[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    if (std::string* const* text = std::get_if<std::string*>(&o->target)) {
      **text = value;
      continue;
    }
    // Parsed into a local first, so a malformed number leaves the target unchanged.
    int64_t n = 0;
    std::string reason = parseIntOption(value, n);
    if (!reason.empty()) return fail("invalid value " + quote(value) + " for flag -" + name + ": " + reason);
    *std::get<int64_t*>(o->target) = n;
  }
  args_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return {};
}

// For commands that take no positional arguments: the first one left over is an error, even after
// "--".
Error parseFlags(FlagSet& fs, const std::vector<std::string>& words) {
  if (auto err = fs.parse(words)) return err;
  if (!fs.args().empty())
    return Error::make("unexpected argument " + quote(fs.args().front())).classed(ErrorClass::kUsage);
  return {};
}

}  // namespace verdanel::cli
