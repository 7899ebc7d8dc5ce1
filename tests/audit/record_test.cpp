// The audit line as text: field order, quoting, and the secrets that an
// error text may repeat.
#include <gtest/gtest.h>

#include "audit/record.hpp"

namespace verdanel::audit {
namespace {

const OperatorIdentity kAnn{"ann", 1000};

TEST(AuditRecord, FieldsInOrderWithQuotingWhereNeeded) {
  Record r;
  r.begin("gardens remove-user");
  r.target("garden", "2");
  r.target("email", "bob@example.org");
  // A default-constructed error counts as success and adds no error field. The command is quoted
  // for its space, while the address stays bare.
  EXPECT_EQ(r.line(kAnn, {}, {}),
            "user=ann uid=1000 command=\"gardens remove-user\" garden=2 email=bob@example.org result=ok");
  // The same record is rendered a second time, so making a line must not use up its targets.
  // Quotes inside the error text are escaped with a backslash.
  EXPECT_EQ(r.line(kAnn, Error::make("user bob@example.org is the last owner of garden 2 \"Beet\""), {}),
            "user=ann uid=1000 command=\"gardens remove-user\" garden=2 email=bob@example.org result=error "
            "error=\"user bob@example.org is the last owner of garden 2 \\\"Beet\\\"\"");

  Record odd;
  odd.begin("users activate");
  odd.target("email", "a b\nresult=ok");
  odd.target("to", "");
  // The line break comes out as a backslash and an "n" inside the quotes, so the value can neither
  // start a new line nor pass for a result field. An empty operator name becomes "?" and an empty
  // target stays visible as "".
  EXPECT_EQ(odd.line(OperatorIdentity{"", 0}, {}, {}),
            "user=\"?\" uid=0 command=\"users activate\" email=\"a b\\nresult=ok\" to=\"\" result=ok");
}

TEST(AuditRecord, SecretsInAnErrorTextAreRedacted) {
  struct Case {
    std::string conninfo;
    std::string error;
    std::string want;  // the error field
  };
  // In the URI case the whole string is replaced by one mark, not just the password within it.
  const std::vector<Case> cases = {
      {"host=db password=s3cr3t-pw user=admin", "connection failed for password s3cr3t-pw",
       "\"connection failed for password [redacted]\""},
      {"postgresql://admin:s3cr3t-pw@db/verdanel", "bad URI \"postgresql://admin:s3cr3t-pw@db/verdanel\"",
       "\"bad URI \\\"[redacted]\\\"\""},
      // Unreadable as a whole: the string itself goes, whatever it holds.
      {"host=db password='s3cr3t-pw", "unterminated quoted string in \"host=db password='s3cr3t-pw\"",
       "\"unterminated quoted string in \\\"[redacted]\\\"\""},
      // Without a password nothing is hidden.
      {"host=db user=admin", "could not reach host=db user=admin", "\"could not reach host=db user=admin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    Record r;
    r.begin("users delete");
    std::string line = r.line(kAnn, Error::make(c.error), connectionSecrets(c.conninfo));
    // The error field comes last, so everything after the six characters of "error=" is its value,
    // quotes included.
    EXPECT_EQ(line.substr(line.find("error=") + 6), c.want) << line;
    EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
  }
}

TEST(AuditRecord, OrdinaryValuesAreNeverMaskedAndMarksDoNotSpellTheSecret) {
  // A one-letter password appears inside every other word: only where an
  // error text quotes it on its own is it masked.
  Record r;
  // The command and the target both contain the letter "e", the secret used below, and must still
  // come out unchanged.
  r.begin("users activate");
  r.target("email", "redact@example.com");
  const std::vector<std::string> secrets = connectionSecrets("host=db password=e");
  EXPECT_EQ(r.line(kAnn, {}, secrets),
            "user=ann uid=1000 command=\"users activate\" email=redact@example.com result=ok");
  // "user", "email" and the address hold the secret only as part of longer words, so the error
  // text stays whole.
  EXPECT_EQ(r.line(kAnn, Error::make("no user found with email redact@example.com"), secrets),
            "user=ann uid=1000 command=\"users activate\" email=redact@example.com result=error "
            "error=\"no user found with email redact@example.com\"");
  // Here "e" stands alone between spaces and is masked, while "server" and "refused" are kept. The
  // mark itself contains the letter "e" and must not be masked again.
  EXPECT_EQ(r.line(kAnn, Error::make("server said: password e refused"), secrets),
            "user=ann uid=1000 command=\"users activate\" email=redact@example.com result=error "
            "error=\"server said: password [redacted] refused\"");
}

TEST(AuditRecord, KeyPassphraseOfTheConnectionStringIsASecret) {
  // The string has no plain password, so the passphrase must be picked up from sslpassword by
  // itself.
  const std::vector<std::string> secrets = connectionSecrets("host=db sslkey=/k sslpassword=key-pass-3");
  Record r;
  r.begin("users delete");
  std::string line = r.line(kAnn, Error::make("could not decrypt key with key-pass-3"), secrets);
  EXPECT_EQ(line.substr(line.find("error=")), "error=\"could not decrypt key with [redacted]\"") << line;
}

}  // namespace
}  // namespace verdanel::audit
