/*
 * Builds messages and checks the bytes they serialise to, partly by searching them directly and
 * partly by having Python's email package read them back. The sample message carries text that is
 * hard to encode: non-ASCII names, an over-long line, trailing blanks and leading dots. Since an
 * independent parser does the reading, an encoding mistake cannot be hidden by a matching mistake
 * in a decoder of the mailer's own. The last test sets the time zone of the process and restores
 * it before comparing.
 */
#include "mailer/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_test_support.hpp"

namespace verdanel::mailer {
namespace {

using mailtest::crlf;
using mailtest::parseWithPython;

// A final CRLF yields no empty last line: "a\r\nb\r\n" gives "a" and "b". Without a closing CRLF
// the rest counts as a line, and pos then passes the end and stops the loop.
std::vector<std::string> crlfLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find("\r\n", pos);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// The 120 x's force soft line breaks, while the equals signs and the blanks before a line end have
// to be escaped in quoted-printable.
const std::string kPlain =
    "\nHallo Jürgen,\n\n"
    ". a line that starts with a dot\n"
    "From the start of a line\n"
    "a very long line " +
    std::string(120, 'x') +
    " with = signs and trailing blanks   \n"
    "Grüße aus dem Garten: ✓ 🌱\n";
// The entities have to come back as entities, next to raw UTF-8 in the same line.
const std::string kHTML = "<!doctype html>\n<p>Hallo J&uuml;rgen, Grüße &amp; mehr</p>\n";
// Too long for one encoded word, which may hold 75 characters, so it has to be split without
// breaking a UTF-8 character.
const std::string kSubject = "E-Mail-Adresse bei Verdanel bestätigen – Grüße aus dem Garten und noch mehr Text ✓";

Message sample() {
  Message m;
  EXPECT_TRUE(m.setAddressHeader("To", "Jürgen Müller <juergen@example.org>").ok());
  EXPECT_TRUE(m.setAddressHeader("From", "Verdanel <no-reply@localhost>").ok());
  m.setHeader("Subject", kSubject);
  m.setBody("text/plain", kPlain);
  m.addAlternative("text/html", kHTML);
  return m;
}

TEST(Message, PythonReadsItBackWithoutDefects) {
  auto bytes = sample().serialise();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  auto got = parseWithPython(*bytes);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got["defects"].empty()) << got["defects"].dump();
  EXPECT_EQ(got["mime_version"], "1.0");
  EXPECT_EQ(got["content_type"], "multipart/alternative");
  EXPECT_EQ(got["subject"], kSubject);
  EXPECT_EQ(got["to_name"], "Jürgen Müller");
  EXPECT_EQ(got["to_addr"], "juergen@example.org");
  EXPECT_EQ(got["from_name"], "Verdanel");
  EXPECT_EQ(got["from_addr"], "no-reply@localhost");
  EXPECT_TRUE(got["date_ok"].get<bool>());
  std::string id = got["message_id"];
  EXPECT_EQ(id.front(), '<');
  EXPECT_NE(id.find('@'), std::string::npos);
  ASSERT_EQ(got["parts"].size(), 2u);
  const auto& plain = got["parts"][0];
  const auto& html = got["parts"][1];
  EXPECT_EQ(plain["content_type"], "text/plain");
  EXPECT_EQ(html["content_type"], "text/html");
  for (const auto& p : {plain, html}) {
    EXPECT_EQ(p["charset"], "utf-8");
    EXPECT_EQ(p["transfer_encoding"], "quoted-printable");
  }
  // Line ends travel as CRLF; otherwise the texts are unchanged.
  EXPECT_EQ(plain["content"], crlf(kPlain));
  EXPECT_EQ(html["content"], crlf(kHTML));
}

TEST(Message, EveryLineEndsInCRLFAndStaysShort) {
  std::string bytes = *sample().serialise();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') { ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i; }
    if (bytes[i] == '\r') { ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i; }
  }
  // 78 is the line length RFC 5322 recommends, not counting the CRLF.
  for (const auto& line : crlfLines(bytes)) EXPECT_LE(line.size(), 78u) << line;
}

TEST(Message, HeaderTextCannotInjectHeaders) {
  Message m;
  ASSERT_TRUE(m.setAddressHeader("To", "ada@example.org").ok());
  ASSERT_TRUE(m.setAddressHeader("From", "no-reply@localhost").ok());
  m.setHeader("Subject", "Hello\r\nBcc: eve@example.org");
  m.setBody("text/plain", "x");
  m.addAlternative("text/html", "<p>x</p>");
  std::string bytes = *m.serialise();
  // A Bcc at the start of a line would be a header of its own; the same words inside the Subject
  // value do no harm.
  EXPECT_EQ(bytes.find("\r\nBcc:"), std::string::npos);
  auto got = parseWithPython(bytes);
  EXPECT_TRUE(got["defects"].empty()) << got["defects"].dump();
  for (const auto& name : got["header_names"]) EXPECT_NE(name, "Bcc");
}

TEST(Message, PlainASCIISubjectIsWrittenAsIs) {
  Message m;
  m.setHeader("Subject", "Welcome to Verdanel!");
  m.setBody("text/plain", "x");
  // The leading CRLF ties the match to the start of a header line, and the trailing one shows that
  // nothing was folded or added.
  EXPECT_NE(m.serialise()->find("\r\nSubject: Welcome to Verdanel!\r\n"), std::string::npos);
}

TEST(Message, MalformedAddressIsRefused) {
  Message m;
  Error e = m.setAddressHeader("To", "not an address");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "invalid To address \"not an address\": missing \"@\"");
  // A refused address leaves no half-set header behind.
  EXPECT_EQ(m.address("To"), nullptr);
}

TEST(Message, BoundaryIsRandom) {
  Message a;
  Message b;
  EXPECT_NE(a.boundary(), b.boundary());
  EXPECT_GE(a.boundary().size(), 20u);
}

TEST(Message, DateIsRFC5322) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may replace the storage that getenv's pointer refers to.
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2025-03-04 09:05:00 UTC, ten o'clock in Berlin.
  std::string got = rfc5322Date(1741079100);
  // An unset TZ means the system's default zone and an empty one means UTC, so the two are
  // restored differently.
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(got, "Tue, 04 Mar 2025 10:05:00 +0100");
}

}  // namespace
}  // namespace verdanel::mailer
