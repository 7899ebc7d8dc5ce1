// The password of a connection string never reaches a message, in whatever
// form the operator wrote it and however libpq cut it: first the scrubber
// on messages as libpq writes them, then the built binary on connection
// strings libpq cannot use.
#include "pg/password_scrub.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace verdanel::pg {
namespace {

TEST(PasswordScrub, MessagesQuotingThePassword) {
  struct Case {
    std::string conninfo, message, want;
  };
  const Case cases[] = {
      // A URI password with "@": libpq takes the rest for the host.
      {"postgresql://u:Secr3t@Gart3n@127.0.0.1/db", "could not translate host name \"Gart3n@127.0.0.1\" to address",
       "could not translate host name \"xxxxx\" to address"},
      // With "/": the user becomes the host and the password its port.
      {"postgresql://u:Tr0ub4dor/Gart3n@127.0.0.1/db",
       "invalid integer value \"Tr0ub4dor\" for connection option \"port\"",
       "invalid integer value \"xxxxx\" for connection option \"port\""},
      // Percent-encoded, and decoded by libpq before it is quoted.
      {"postgresql://u:%54r0ub4dor/x@h/db", "invalid integer value \"Tr0ub4dor\" for connection option \"port\"",
       "invalid integer value \"xxxxx\" for connection option \"port\""},
      {"postgresql://u:Secr3t%zz@h/db", "invalid percent-encoded token: \"Secr3t%zz\"",
       "invalid percent-encoded token: \"xxxxx\""},
      // The whole URI quoted.
      {"postgresql://u:Secr3t@[h/db",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://u:Secr3t@[h/db\"",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://u:xxxxx@[h/db\""},
      {"postgresql://h/db?password=Secr3t&sslmode=x", "invalid sslmode value: \"x\"", "invalid sslmode value: \"x\""},
      // A keyword password with blanks: libpq stops at the first one.
      {"host=h password=horse battery staple port=5432", "missing \"=\" after \"battery\" in connection info string",
       "missing \"=\" after \"xxxxx\" in connection info string"},
      {"password=horse battery", "missing \"=\" after \"battery\" in connection info string",
       "missing \"=\" after \"xxxxx\" in connection info string"},
      // Quoted, with an escape, and mentioned unquoted.
      {"host=h password='it\\'s Secr3t'", "password it's Secr3t was refused", "password xxxxx was refused"},
      {"host=h password=Secr3t", "FATAL: password Secr3t refused", "FATAL: password xxxxx refused"},
      // The client key's passphrase is a secret as well, in either form.
      {"host=h sslpassword=horse battery", "missing \"=\" after \"battery\" in connection info string",
       "missing \"=\" after \"xxxxx\" in connection info string"},
      {"postgresql://h/db?sslpassword=Secr3t@x&port=y", "invalid port \"Secr3t@x\"", "invalid port \"xxxxx\""},
      // Nothing to hide: the message stays as it is.
      {"host=Gart3n port=1", "could not translate host name \"Gart3n\" to address",
       "could not translate host name \"Gart3n\" to address"},
      {"postgresql://u@h/db", "invalid URI query parameter: \"x\"", "invalid URI query parameter: \"x\""},
  };
  for (const Case& c : cases) { EXPECT_EQ(withoutPasswords(c.message, c.conninfo), c.want) << c.conninfo; }
}

// Each connection string fails before any server is reached (or at a port
// nothing listens on); the one error line says why but holds no part of the
// password as it was written.
TEST(PasswordScrub, ConnectionErrorsOfTheBinary) {
  struct Case {
    std::string dsn;
    std::vector<std::string> secrets;  // the password and its parts
    std::string want;                  // text the error line holds
  };
  const Case cases[] = {
      {"postgresql://postgres:Secr3t99@Gart3nweg@127.0.0.1:1/x",
       {"Secr3t99", "Gart3nweg"},
       "could not translate host name"},
      {"postgresql://postgres:Tr0ub4dor/Gart3nweg@127.0.0.1:1/x", {"Tr0ub4dor", "Gart3nweg"}, "invalid integer value"},
      {"postgresql://postgres:Secr3t99%2FGart3nweg@127.0.0.1:1/x", {"Secr3t99", "Gart3nweg"}, "port 1 failed"},
      {"postgresql://postgres:Secr3t99%zz@127.0.0.1:1/x", {"Secr3t99"}, "invalid percent-encoded token"},
      {"postgresql://127.0.0.1:1/x?password=Secr3t99@Gart3nweg&sslmode=Tr0ub4dor",
       {"Secr3t99", "Gart3nweg"},
       "sslmode"},
      {"host=127.0.0.1 port=1 password=Secr3t99 Gart3nweg Tr0ub4dor",
       {"Secr3t99", "Gart3nweg", "Tr0ub4dor"},
       "missing \"=\""},
      {"host=127.0.0.1 port=1 password='Secr3t99 Gart3nweg", {"Secr3t99", "Gart3nweg"}, "unterminated quoted string"},
      {"host=127.0.0.1 port=1 password='Secr3t99 Gart3nweg' user=x", {"Secr3t99", "Gart3nweg"}, "port 1 failed"},
      {"host=127.0.0.1 port=1 sslpassword=Secr3t99 Gart3nweg", {"Secr3t99", "Gart3nweg"}, "missing \"=\""},
      {"postgresql://127.0.0.1:1/x?sslpassword=Secr3t99@Gart3nweg&sslmode=Tr0ub4dor",
       {"Secr3t99", "Gart3nweg"},
       "sslmode"},
  };
  for (const Case& c : cases) {
    auto r = testing::runVerdanel({"db", "ping"}, testing::withEnv({{"VERDANEL_DB_DSN", c.dsn}}));
    EXPECT_EQ(r.status, 1) << c.dsn;
    EXPECT_EQ(r.out, "") << c.dsn;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.dsn << ": " << r.err;
    for (const std::string& s : c.secrets) EXPECT_EQ(r.err.find(s), std::string::npos) << c.dsn << ": " << r.err;
  }
}

}  // namespace
}  // namespace verdanel::pg
