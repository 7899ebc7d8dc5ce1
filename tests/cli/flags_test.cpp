/*
 * Runs command words through FlagSet and compares the typed values, the leftover words, the error
 * text and the usage text with fixed expectations. Most syntax rules sit in one table whose rows
 * go through a shared helper that builds a fresh option set each time, so no row sees the values
 * of another. The other tests build their own set, to look at the default values in the listing
 * and at how parseFlags treats a word that no option takes. An option has to be registered with
 * its target variable before parsing, since registration also stores the default there.
 */
#include "cli/entry/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace verdanel::cli {
namespace {

struct Parsed {
  std::string text;
  bool flag = false;
  int64_t number = 0;
  // Everything from the first word that is not an option onwards. A lone "-" is such a word and is
  // kept, while "--" ends the options and is dropped.
  std::vector<std::string> args;
  std::string error;  // "" when parsing succeeded
  // What the FlagSet wrote to its writer by itself, as opposed to the message it returned.
  std::string output;
};

// Parses the words with one option of each kind. The error is reduced to its message, so that
// success and failure can both be compared as plain strings.
Parsed parse(const std::vector<std::string>& words) {
  Parsed p;
  StringWriter out;
  FlagSet fs("users demo", &out);
  // The options write straight into p through these pointers, so p has to live as long as the set
  // does.
  fs.string("email", &p.text, "", "email address (required)");
  fs.boolean("active", &p.flag, false, "create an activated account");
  fs.integer("garden-id", &p.number, 0, "garden ID (required)");
  Error err = fs.parse(words);
  p.error = err.message();
  p.args = fs.args();
  p.output = out.text;
  return p;
}

TEST(FlagSet, Syntax) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
    bool flag;
    int64_t number;
    std::vector<std::string> args;
    std::string error;
  };
  // Columns are words, text, flag, number, leftover words and error. Error texts name an option
  // with a single dash however it was typed: "--active=yes" is reported as "-active".
  const std::vector<Case> cases = {
      {{"-email", "a@b"}, "a@b", false, 0, {}, ""},
      {{"--email=a@b"}, "a@b", false, 0, {}, ""},
      {{"--email", "-x"}, "-x", false, 0, {}, ""},  // a text option takes the next word whatever it is
      {{"-email="}, "", false, 0, {}, ""},
      {{"--active"}, "", true, 0, {}, ""},
      {{"--active", "false"}, "", true, 0, {"false"}, ""},  // a boolean never takes the next word
      {{"--active=false"}, "", false, 0, {}, ""},
      {{"--active=T"}, "", true, 0, {}, ""},
      {{"--active=FALSE"}, "", false, 0, {}, ""},
      {{"--active=yes"}, "", false, 0, {}, "invalid boolean value \"yes\" for -active: parse error"},
      {{"--active=tRUE"}, "", false, 0, {}, "invalid boolean value \"tRUE\" for -active: parse error"},
      {{"--garden-id", "42"}, "", false, 42, {}, ""},
      {{"--garden-id=-3"}, "", false, -3, {}, ""},
      // Integers are decimal: leading zeros are digits, prefixes and
      // underscores make the number malformed.
      {{"--garden-id=010"}, "", false, 10, {}, ""},
      {{"--garden-id=-007"}, "", false, -7, {}, ""},
      {{"--garden-id=+0"}, "", false, 0, {}, ""},
      {{"--garden-id=9223372036854775807"}, "", false, INT64_MAX, {}, ""},
      {{"--garden-id=-9223372036854775808"}, "", false, INT64_MIN, {}, ""},
      {{"--garden-id=9223372036854775808"},
       "",
       false,
       0,
       {},
       "invalid value \"9223372036854775808\" for flag -garden-id: value out of range"},
      {{"--garden-id=0x10"}, "", false, 0, {}, "invalid value \"0x10\" for flag -garden-id: parse error"},
      {{"--garden-id=0o17"}, "", false, 0, {}, "invalid value \"0o17\" for flag -garden-id: parse error"},
      {{"--garden-id=0b1"}, "", false, 0, {}, "invalid value \"0b1\" for flag -garden-id: parse error"},
      {{"--garden-id=1_0"}, "", false, 0, {}, "invalid value \"1_0\" for flag -garden-id: parse error"},
      {{"--garden-id=-"}, "", false, 0, {}, "invalid value \"-\" for flag -garden-id: parse error"},
      {{"--garden-id= 5"}, "", false, 0, {}, "invalid value \" 5\" for flag -garden-id: parse error"},
      {{"--garden-id=abc"}, "", false, 0, {}, "invalid value \"abc\" for flag -garden-id: parse error"},
      {{"--garden-id=99999999999999999999"},
       "",
       false,
       0,
       {},
       "invalid value \"99999999999999999999\" for flag -garden-id: value out of range"},
      {{"--garden-id"}, "", false, 0, {}, "flag needs an argument: -garden-id"},
      {{"--email"}, "", false, 0, {}, "flag needs an argument: -email"},
      {{"-email", "a", "-email", "b"}, "b", false, 0, {}, ""},  // the last one wins
      {{"--", "--active"}, "", false, 0, {"--active"}, ""},
      {{"-", "--active"}, "", false, 0, {"-", "--active"}, ""},
      {{"word", "--active"}, "", false, 0, {"word", "--active"}, ""},
      {{"---active"}, "", false, 0, {}, "bad flag syntax: ---active"},
      {{"-=x"}, "", false, 0, {}, "bad flag syntax: -=x"},
      {{"--nosuch"}, "", false, 0, {}, "flag provided but not defined: -nosuch"},
      {{"-help"}, "", false, 0, {}, "flag: help requested"},
      {{"--h"}, "", false, 0, {}, "flag: help requested"},
      // Only the two words themselves ask for help.
      {{"--helpx"}, "", false, 0, {}, "flag provided but not defined: -helpx"},
      {{"-hh"}, "", false, 0, {}, "flag provided but not defined: -hh"},
      {{"-Help"}, "", false, 0, {}, "flag provided but not defined: -Help"},
      // An unknown option is shown in its terminal form: it can neither drive
      // the screen nor forge a line.
      {{"--x\x1b[2J\nerror: forged\u202e\\"},
       "",
       false,
       0,
       {},
       "flag provided but not defined: -x\\x1b[2J\\nerror: forged\\u202e\\\\"},
      {{"---\x1b[8m"}, "", false, 0, {}, "bad flag syntax: ---\\x1b[8m"},
  };
  for (const auto& c : cases) {
    // Names the words of the failing row, since all rows share the same expectations below.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Parsed p = parse(c.words);
    EXPECT_EQ(p.error, c.error);
    // After an error only the message is compared; the values in such a row are fillers and say
    // nothing about what the variables hold after a failed parse.
    if (!c.error.empty()) continue;
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.flag, c.flag);
    EXPECT_EQ(p.number, c.number);
    EXPECT_EQ(p.args, c.args);
  }
}

// rfind with position 0 can match only at the start, so a result of 0 means "begins with this
// text". That leaves the rest of the usage open where only the first lines matter.
TEST(FlagSet, ErrorWritesMessageThenUsage) {
  // The message line is the error's terminal form.
  EXPECT_EQ(
      parse({"-\u200bx\r"}).output.rfind("flag provided but not defined: -\\u200bx\\r\nUsage of users demo:\n", 0), 0u);
  Parsed p = parse({"--nosuch"});
  // Pins the full usage once. The options come out sorted by name, not in the order parse()
  // registered them (email, active, garden-id), and the defaults "", false and 0 are not
  // mentioned.
  EXPECT_EQ(p.output,
            "flag provided but not defined: -nosuch\n"
            "Usage of users demo:\n"
            "  -active\n"
            "    \tcreate an activated account\n"
            "  -email string\n"
            "    \temail address (required)\n"
            "  -garden-id int\n"
            "    \tgarden ID (required)\n");
  // A help request writes the usage alone.
  EXPECT_EQ(parse({"-help"}).output.rfind("Usage of users demo:\n", 0), 0u);
}

TEST(FlagSet, ListingShowsDefaults) {
  StringWriter out;
  FlagSet fs("gardens add-user", &out);
  std::string role, dsn;
  int64_t port = 0;
  bool yes = false;
  fs.string("role", &role, "member", "garden role");
  fs.string("dsn", &dsn, "host=x", "PostgreSQL DSN");
  // Changes only what the listing shows. The variable keeps "host=x", and with an empty listed
  // default the "(default ...)" part disappears for dsn.
  fs.setListedDefault("dsn", "");
  fs.integer("port", &port, 25, "port");
  fs.boolean("yes", &yes, false, "skip");
  // No words were parsed, so this value can only come from the registration.
  EXPECT_EQ(dsn, "host=x");
  // Text defaults are quoted and integer defaults are not: "member" against 25. The order is again
  // by name, although role was registered first.
  EXPECT_EQ(fs.defaults(),
            "  -dsn string\n    \tPostgreSQL DSN\n"
            "  -port int\n    \tport (default 25)\n"
            "  -role string\n    \tgarden role (default \"member\")\n"
            "  -yes\n    \tskip\n");
}

TEST(ParseFlags, LeftoverWord) {
  StringWriter out;
  FlagSet fs("users list", &out);
  // Only the first leftover word is named; "more" does not appear in the message.
  EXPECT_EQ(parseFlags(fs, {"extra", "more"}).message(), "unexpected argument \"extra\"");
  // The same set is used again after the failure, so the leftover words of the first call must not
  // carry over into the second.
  EXPECT_TRUE(parseFlags(fs, {}).ok());
}

}  // namespace
}  // namespace verdanel::cli
