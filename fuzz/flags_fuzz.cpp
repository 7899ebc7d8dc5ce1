// The option parser on arbitrary words (the input split at NUL bytes): it
// never crashes, and whatever it accepts or refuses is consistent with the
// option syntax.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/entry/flags.hpp"
#include "cli/output/io.hpp"
#include "core/text.hpp"
#include "support.hpp"

using fuzzsupport::show;
using verdanel::Error;
using verdanel::cli::FlagSet;
using verdanel::cli::StringWriter;

namespace {

// A starting value that the listing must never show.
const char* const kHiddenDefault = "postgres://hidden-default@db/verdanel";

struct Values {
  std::string name, email, role, dsn;
  bool active = false, invite = false, sendEmail = true;
  int64_t gardenID = 0, limit = 25;

  bool operator==(const Values&) const = default;
};

struct Parser {
  StringWriter out;
  FlagSet fs{"users create", &out};
  Values v;

  Parser() {
    fs.string("name", &v.name, "", "account name");
    fs.string("email", &v.email, "", "email address (required)");
    fs.string("role", &v.role, "application:user", "application role");
    fs.string("dsn", &v.dsn, kHiddenDefault, "PostgreSQL DSN");
    fs.setListedDefault("dsn", "");
    fs.boolean("active", &v.active, false, "create an activated account");
    fs.boolean("invite", &v.invite, false, "create an inactive account with an activation token");
    fs.boolean("send-email", &v.sendEmail, true, "send the invitation mail");
    fs.integer("garden-id", &v.gardenID, 0, "garden ID");
    fs.integer("limit", &v.limit, 25, "maximum number of rows");
  }
};

enum class Kind { kNone, kText, kInteger, kBoolean };

Kind kindOf(const std::string& name) {
  if (name == "name" || name == "email" || name == "role" || name == "dsn") return Kind::kText;
  if (name == "garden-id" || name == "limit") return Kind::kInteger;
  if (name == "active" || name == "invite" || name == "send-email") return Kind::kBoolean;
  return Kind::kNone;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool isDashWord(const std::string& w) { return w.size() >= 2 && w[0] == '-'; }

// The texts an option could have taken its value from: whole words and the
// part after the first "=" of an option word.
std::vector<std::string> candidateValues(const std::vector<std::string>& words) {
  std::vector<std::string> values = words;
  for (const auto& w : words) {
    if (auto eq = w.find('='); eq != std::string::npos) values.push_back(w.substr(eq + 1));
  }
  return values;
}

// An optional sign and decimal digits, leading zeros included.
bool plainDecimal(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Integer options are decimal: a plain decimal is read as the standard
// library reads the same digits, anything else (a base prefix, an
// underscore, a blank) is a parse error.
void checkIntOption(const std::string& s) {
  int64_t n = 0;
  const std::string reason = verdanel::cli::parseIntOption(s, n);
  FUZZ_CHECK(reason.empty() || reason == "parse error" || reason == "value out of range", "reason %s", reason.c_str());
  if (!plainDecimal(s)) {
    FUZZ_CHECK(reason == "parse error", "%s: %s", show(s).c_str(), reason.empty() ? "accepted" : reason.c_str());
    return;
  }
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t want = 0;
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), want);
  if (ec == std::errc::result_out_of_range) {
    FUZZ_CHECK(reason == "value out of range", "%s: %s", show(s).c_str(), reason.c_str());
    return;
  }
  FUZZ_CHECK(ec == std::errc() && ptr == s.data() + s.size(), "from_chars refused %s", show(s).c_str());
  FUZZ_CHECK(reason.empty() && n == want, "%s read as %lld (%s)", show(s).c_str(), static_cast<long long>(n),
             reason.c_str());
}

// The option error's message names what is wrong with the words.
void checkMessage(const std::string& msg, const std::vector<std::string>& words) {
  // The parser names a word in its terminal form, so that a control in it
  // cannot drive the operator's screen.
  auto wordGiven = [&](const std::string& w) {
    for (const auto& x : words) {
      if (verdanel::terminalText(x) == w) return true;
    }
    return false;
  };
  if (startsWith(msg, "flag provided but not defined: -")) {
    std::string name = msg.substr(32);
    FUZZ_CHECK(!name.empty() && kindOf(name) == Kind::kNone && name != "h" && name != "help" &&
                   name.find('=') == std::string::npos,
               "unknown option %s", show(name).c_str());
    return;
  }
  if (startsWith(msg, "flag needs an argument: -")) {
    std::string name = msg.substr(25);
    Kind k = kindOf(name);
    FUZZ_CHECK(k == Kind::kText || k == Kind::kInteger, "%s", show(msg).c_str());
    // Only the last word can lack its value.
    FUZZ_CHECK(!words.empty() && (words.back() == "-" + name || words.back() == "--" + name), "%s", show(msg).c_str());
    return;
  }
  if (startsWith(msg, "invalid value ")) {
    auto flag = msg.rfind(" for flag -");
    FUZZ_CHECK(flag != std::string::npos, "%s", show(msg).c_str());
    std::string rest = msg.substr(flag + 11);
    auto colon = rest.find(": ");
    FUZZ_CHECK(colon != std::string::npos, "%s", show(msg).c_str());
    FUZZ_CHECK(kindOf(rest.substr(0, colon)) == Kind::kInteger, "%s", show(msg).c_str());
    std::string reason = rest.substr(colon + 2);
    FUZZ_CHECK(reason == "parse error" || reason == "value out of range", "%s", show(msg).c_str());
    return;
  }
  if (startsWith(msg, "invalid boolean value ")) {
    auto flag = msg.rfind(" for -");
    FUZZ_CHECK(flag != std::string::npos, "%s", show(msg).c_str());
    std::string rest = msg.substr(flag + 6);
    FUZZ_CHECK(rest.size() > 13 && rest.compare(rest.size() - 13, 13, ": parse error") == 0, "%s", show(msg).c_str());
    FUZZ_CHECK(kindOf(rest.substr(0, rest.size() - 13)) == Kind::kBoolean, "%s", show(msg).c_str());
    return;
  }
  if (startsWith(msg, "bad flag syntax: ")) {
    std::string w = msg.substr(17);
    FUZZ_CHECK(wordGiven(w) && (startsWith(w, "---") || startsWith(w, "-=") || startsWith(w, "--=")), "%s",
               show(msg).c_str());
    return;
  }
  FUZZ_CHECK(false, "unexpected message %s", show(msg).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  {
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        words.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(data[i]);
      }
    }
    if (size > 0) words.push_back(cur);
    if (words.size() > 64) words.resize(64);
  }

  Parser p;
  const std::string listing = p.fs.defaults();
  const std::string usage = "Usage of users create:\n" + listing;
  Error err = p.fs.parse(words);
  FUZZ_CHECK(p.fs.defaults() == listing, "the listing changed by parsing");
  FUZZ_CHECK(listing.find(kHiddenDefault) == std::string::npos, "listing shows the hidden default");

  bool hiddenGiven = false;
  for (const auto& w : words) hiddenGiven = hiddenGiven || w.find("hidden-default") != std::string::npos;
  FUZZ_CHECK(hiddenGiven || p.out.text.find("hidden-default") == std::string::npos,
             "the output shows a starting value the listing hides");

  for (const auto& w : candidateValues(words)) checkIntOption(w);

  if (err.is(verdanel::cli::kErrHelp)) {
    FUZZ_CHECK(p.out.text == usage, "help output %s", show(p.out.text).c_str());
  } else if (err) {
    FUZZ_CHECK(p.out.text == err.message() + "\n" + usage, "error output %s", show(p.out.text).c_str());
    checkMessage(err.message(), words);
  } else {
    FUZZ_CHECK(p.out.text.empty(), "success wrote %s", show(p.out.text).c_str());
    const auto& args = p.fs.args();
    FUZZ_CHECK(args.size() <= words.size(), "more leftovers than words");
    const std::size_t k = words.size() - args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
      FUZZ_CHECK(args[i] == words[k + i], "leftover %zu is not the word at %zu", i, k + i);
    }
    // Parsing stops at a word that is no option, at a lone "-", or after a
    // "--" it consumes; a leftover that looks like an option needs the last.
    if (!args.empty() && isDashWord(args[0])) {
      FUZZ_CHECK(k > 0 && words[k - 1] == "--", "stopped before option-like word %s", show(args[0]).c_str());
    }
    // The options alone give the same values and nothing left over.
    Parser again;
    std::vector<std::string> prefix(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
    Error err2 = again.fs.parse(prefix);
    FUZZ_CHECK(!err2, "the options alone fail: %s", err2.message().c_str());
    FUZZ_CHECK(again.fs.args().empty(), "the options alone leave words");
    FUZZ_CHECK(again.v == p.v, "the options alone give other values");

    // Every text value came from the words or is the starting value.
    const auto candidates = candidateValues(prefix);
    auto fromWords = [&](const std::string& value, const std::string& def) {
      if (value == def) return true;
      for (const auto& c : candidates) {
        if (c == value) return true;
      }
      return false;
    };
    FUZZ_CHECK(fromWords(p.v.name, ""), "name %s", show(p.v.name).c_str());
    FUZZ_CHECK(fromWords(p.v.email, ""), "email %s", show(p.v.email).c_str());
    FUZZ_CHECK(fromWords(p.v.role, "application:user"), "role %s", show(p.v.role).c_str());
    FUZZ_CHECK(fromWords(p.v.dsn, kHiddenDefault), "dsn %s", show(p.v.dsn).c_str());
  }

  // parseFlags: the parser's error unchanged, else the first leftover word.
  Parser strict;
  Error perr = verdanel::cli::parseFlags(strict.fs, words);
  if (err) {
    FUZZ_CHECK(perr && perr.message() == err.message(), "parseFlags changed the error");
  } else if (!p.fs.args().empty()) {
    FUZZ_CHECK(perr && perr.message() == "unexpected argument " + verdanel::quote(p.fs.args().front()),
               "parseFlags: %s", perr.message().c_str());
    FUZZ_CHECK(strict.out.text.empty(), "a leftover word wrote output");
  } else {
    FUZZ_CHECK(!perr, "parseFlags failed: %s", perr.message().c_str());
  }
  FUZZ_CHECK(strict.v == p.v, "parseFlags gave other values");
  return 0;
}
