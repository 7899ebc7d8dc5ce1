/*
 * Renders the built-in mail templates in a text and an HTML flavour and compares subject, text
 * part and HTML part with expected fragments, then feeds small handwritten sources to TemplateSet
 * to pin down its block rules and error texts. The tests of real templates go through render(),
 * which parses a file once per flavour and executes its named blocks. They share fullData() as a
 * complete set of values and change a copy of it for the case at hand. Links are judged by
 * collecting the href values from the finished HTML, so the checks see what a mail reader would
 * see.
 */
#include "mailer/template_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mailer/template_files.hpp"

namespace verdanel::mailer {
namespace {

// The three parts of one mail. A part whose block failed to execute stays empty.
struct Rendered {
  std::string subject;
  std::string plain;
  std::string html;
};

// Takes the file name without its folder. Failures are recorded with EXPECT because the fatal
// ASSERT macros cannot be used in a function that returns a value, so the caller gets a Rendered
// even after an error.
Rendered render(const std::string& file, const TemplateData& data) {
  Rendered r;
  // The subject comes from the text set together with the plain body, so values in it are not
  // HTML-escaped; only htmlBody is taken from the HTML set. The same file is therefore parsed
  // twice.
  TemplateSet text(Flavour::kText);
  Error e = text.parseBuiltIn("templates/" + file);
  EXPECT_TRUE(e.ok()) << e.message();
  auto subject = text.execute("subject", data);
  auto plain = text.execute("plainBody", data);
  TemplateSet html(Flavour::kHtml);
  e = html.parseBuiltIn("templates/" + file);
  EXPECT_TRUE(e.ok()) << e.message();
  auto htmlBody = html.execute("htmlBody", data);
  EXPECT_TRUE(subject.ok() && plain.ok() && htmlBody.ok())
      << file << ": " << subject.error().message() << plain.error().message() << htmlBody.error().message();
  // A result is dereferenced only when it is ok; a failed one has already been reported above.
  if (subject.ok()) r.subject = *subject;
  if (plain.ok()) r.plain = *plain;
  if (htmlBody.ok()) r.html = *htmlBody;
  return r;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The values of every href attribute in html.
std::vector<std::string> hrefs(const std::string& html) {
  std::vector<std::string> out;
  const std::string key = "href=\"";
  // Each round steps past the key before searching again, so the loop always moves on and ends.
  // For <a href="u"> the key is found at 3, pos becomes 9, the closing quote is at 10, and the
  // value is the one character "u". Without a closing quote the count becomes huge and substr
  // takes the rest of the string.
  for (std::size_t pos = html.find(key); pos != std::string::npos; pos = html.find(key, pos)) {
    pos += key.size();
    out.push_back(html.substr(pos, html.find('"', pos) - pos));
  }
  return out;
}

// The ampersand is what makes this URL useful: the text part must show it as it is, the HTML part
// as an entity, so the two constants tell the flavours apart.
const std::string kURL = "https://garden.example.org/activate?token=ABC&lang=de";
const std::string kURLInHTML = "https://garden.example.org/activate?token=ABC&amp;lang=de";

// Returns a new map on each call, so a test may overwrite or erase keys without touching other
// tests. It holds the keys of all the templates together; a template is thus also given values it
// does not use.
TemplateData fullData() {
  return TemplateData{{"userID", int64_t{4711}},
                      {"activationURL", kURL},
                      {"activationToken", std::string("TOKEN26TOKEN26TOKEN26TOKE")},
                      {"passwordResetToken", std::string("RESET26RESET26RESET26RESE")},
                      {"name", std::string("Ada")},
                      {"confirmationURL", kURL},
                      {"inviteURL", kURL},
                      {"mode", std::string("smtp")},
                      {"relay", std::string("mail.example.org:587")},
                      {"sentAt", std::string("2026-12-31T08:00:00Z")}};
}

// What one template must produce. The fragments in plain and html are searched for one by one, so
// their order in the mail is not checked. lang is looked at only when fullDocument is true.
struct TemplateCase {
  std::string file;
  std::string subject;
  std::vector<std::string> plain;  // statements the text part must hold
  std::vector<std::string> html;   // and the HTML part
  bool fullDocument;
  std::string lang;  // "de" for a German document, "" for none
};

// The table and templateFiles() are held together by comparing their sizes and looking up each
// row's file, so a new built-in template needs a row here before this test passes again.
TEST(Templates, EachRendersItsTextsInBothFlavours) {
  const std::vector<TemplateCase> cases = {
      // The administration tool's own test message; without filePath it
      // names the relay only.
      {"admin_test_message.tmpl",
       "Verdanel test message",
       {"Hi,", "Mode: smtp\nRelay: mail.example.org:587\nSent at: 2026-12-31T08:00:00Z\n", "The Verdanel Team"},
       {"Mode: smtp<br>", "Relay: mail.example.org:587<br>", "Sent at: 2026-12-31T08:00:00Z</p>"},
       true,
       ""},
      {"email_change.tmpl",
       "E-Mail-Adresse bei Verdanel bestätigen",
       {"bestätige deine neue E-Mail-Adresse", kURL},
       {"E-Mail-Adresse bestätigen</a>", "href=\"" + kURLInHTML + "\""},
       false,
       ""},
      {"garden_invite.tmpl",
       "Einladung zu Verdanel",
       {"Du wurdest zu einem Garten", kURL},
       {"Einladung annehmen</a>", "href=\"" + kURLInHTML + "\""},
       false,
       ""},
      {"test_mail.tmpl",
       "Verdanel Testmail",
       {"Hallo,", "Mailversand von Verdanel", "Viele Grüße\nVerdanel"},
       {"<p>Hallo,</p>", "Mailversand von Verdanel", "Viele Grüße"},
       true,
       "de"},
      {"token_activation.tmpl",
       "Activate your Verdanel account",
       {"Hi,", kURL, "TOKEN26TOKEN26TOKEN26TOKE", "one-time use", "expire in 3 days", "The Verdanel Team"},
       {"Activate your Verdanel account</a>", "href=\"" + kURLInHTML + "\"",
        "<pre><code>TOKEN26TOKEN26TOKEN26TOKE</code></pre>", "expire in 3 days", "The Verdanel Team"},
       true,
       ""},
      {"token_password_reset.tmpl",
       "Reset your Verdanel password",
       {"Hi,", "PUT /v1/users/password",
        "{\"password\": \"your new password\", \"token\": \"RESET26RESET26RESET26RESE\"}", "45 minutes",
        "POST /v1/tokens/password-reset", "The Verdanel Team"},
       {"<pre><code>{\"password\": \"your new password\", \"token\": \"RESET26RESET26RESET26RESE\"}</code></pre>",
        "PUT /v1/users/password", "45 minutes", "POST /v1/tokens/password-reset"},
       true,
       ""},
      {"user_invitation.tmpl",
       "Einladung zu Verdanel",
       {"Hallo Ada", "du wurdest zu Verdanel eingeladen", kURL, "Der Link ist drei Tage lang gültig.",
        "Viele Grüße\nVerdanel"},
       {"Hallo Ada", "Account aktivieren und Passwort festlegen</a>", "href=\"" + kURLInHTML + "\"",
        "Der Link ist drei Tage lang gültig."},
       true,
       "de"},
      {"user_welcome.tmpl",
       "Welcome to Verdanel!",
       {"Hi,", "Thanks for signing up for a Verdanel account", "For future reference, your user ID number is 4711",
        kURL, "TOKEN26TOKEN26TOKEN26TOKE", "expire in 3 days", "The Verdanel Team"},
       {"your user ID number is 4711", "Activate your Verdanel account</a>", "href=\"" + kURLInHTML + "\""},
       true,
       ""},
  };
  std::set<std::string> files;
  for (const TemplateFile& f : templateFiles()) files.insert(std::string(f.path));
  // Fatal, because with differing counts the table no longer describes the built-in files.
  ASSERT_EQ(files.size(), cases.size());

  for (const auto& c : cases) {
    // Adds the file name to failures below, including those recorded inside render().
    SCOPED_TRACE(c.file);
    EXPECT_EQ(files.count("templates/" + c.file), 1u);
    Rendered r = render(c.file, fullData());
    EXPECT_EQ(r.subject, c.subject);
    for (const auto& s : c.plain) EXPECT_TRUE(contains(r.plain, s)) << "text part lacks: " << s << "\n" << r.plain;
    for (const auto& s : c.html) EXPECT_TRUE(contains(r.html, s)) << "HTML part lacks: " << s << "\n" << r.html;
    // An opening tag left in a finished part would mean that the engine passed template syntax
    // through to the reader.
    for (const std::string* part : {&r.subject, &r.plain, &r.html}) EXPECT_FALSE(contains(*part, "{{"));
    EXPECT_FALSE(contains(r.plain, "<p>"));
    // Compares two booleans, so a fragment that wrongly has a document head fails just as a full
    // document without one does.
    EXPECT_EQ(contains(r.html, "<!doctype html>"), c.fullDocument);
    if (c.fullDocument) {
      EXPECT_TRUE(contains(r.html, "<meta name=\"viewport\""));
      EXPECT_TRUE(contains(r.html, "charset=UTF-8\">"));
      // Works both ways too: a full document whose lang is empty must not claim to be German.
      EXPECT_EQ(contains(r.html, "<html lang=\"de\">"), c.lang == "de");
    } else {
      // The two short mails are one line in each part.
      EXPECT_FALSE(contains(r.plain, "\n"));
      EXPECT_FALSE(contains(r.html, "\n"));
    }
  }
}

TEST(Templates, LongBodiesBeginAndEndWithALineFeed) {
  for (const std::string file : {"token_activation.tmpl", "user_welcome.tmpl", "user_invitation.tmpl"}) {
    Rendered r = render(file, fullData());
    // Must stop the test here, since front() and back() are undefined on an empty string.
    ASSERT_FALSE(r.plain.empty());
    EXPECT_EQ(r.plain.front(), '\n') << file;
    EXPECT_EQ(r.plain.back(), '\n') << file;
    // Three line feeds in a row are two empty lines. One empty line between paragraphs is allowed.
    EXPECT_FALSE(contains(r.plain, "\n\n\n")) << file << " leaves an empty line behind a section:\n" << r.plain;
  }
}

TEST(Templates, ValuesArePlainInTextAndEscapedInHTML) {
  TemplateData data = fullData();
  // Holds the four characters &, <, > and the double quote, each of which has a different entity
  // in the expected HTML.
  data["name"] = std::string("Ada & <Bob> \"the gardener\"");
  Rendered r = render("user_invitation.tmpl", data);
  EXPECT_TRUE(contains(r.plain, "Hallo Ada & <Bob> \"the gardener\","));
  EXPECT_TRUE(contains(r.html, "Hallo Ada &amp; &lt;Bob&gt; &quot;the gardener&quot;,"));
  // The check above is satisfied by one escaped occurrence; this one also rules out an unescaped
  // copy elsewhere in the page.
  EXPECT_FALSE(contains(r.html, "<Bob>"));
}

// An empty activationURL and an absent one must give the same mail: it shows the request to send,
// with the token in its body, and has no link.
TEST(Templates, WithoutActivationLinkTheRequestIsExplained) {
  for (const std::string file : {"token_activation.tmpl", "user_welcome.tmpl"}) {
    SCOPED_TRACE(file);
    TemplateData empty = fullData();
    empty["activationURL"] = std::string();
    TemplateData missing = fullData();
    missing.erase("activationURL");
    for (const auto& data : {empty, missing}) {
      Rendered r = render(file, data);
      EXPECT_TRUE(contains(r.plain, "PUT /v1/users/activated"));
      EXPECT_TRUE(contains(r.plain, "{\"token\": \"TOKEN26TOKEN26TOKEN26TOKE\"}"));
      EXPECT_FALSE(contains(r.plain, "activation page"));
      EXPECT_TRUE(contains(r.html, "<code>PUT /v1/users/activated</code>"));
      EXPECT_TRUE(contains(r.html, "<pre><code>{\"token\": \"TOKEN26TOKEN26TOKEN26TOKE\"}</code></pre>"));
      EXPECT_TRUE(hrefs(r.html).empty());
      EXPECT_TRUE(contains(r.plain, "expire in 3 days"));
    }
    // The opposite case: with a link present, neither part may mention the request, so the two
    // variants exclude each other.
    Rendered withLink = render(file, fullData());
    EXPECT_FALSE(contains(withLink.plain, "PUT /v1/users/activated"));
    EXPECT_FALSE(contains(withLink.html, "PUT /v1/users/activated"));
  }
}

TEST(Templates, NoHrefCarriesAScriptURL) {
  // Covers other schemes, mixed case, a leading space, a tab inside the scheme name, and a value
  // that would close the attribute and start a new element.
  const std::vector<std::string> evil = {"javascript:alert(document.cookie)",
                                         "JavaScript:alert(1)",
                                         " javascript:alert(1)",
                                         "java\tscript:alert(1)",
                                         "data:text/html,<script>alert(1)</script>",
                                         "vbscript:msgbox(1)",
                                         "\"><script>alert(1)</script>"};
  for (const TemplateFile& f : templateFiles()) {
    // render() puts the folder in front again, so it is cut off here: "templates/test_mail.tmpl"
    // becomes "test_mail.tmpl". This relies on each path starting with that folder.
    std::string file(f.path.substr(std::string("templates/").size()));
    for (const auto& url : evil) {
      TemplateData data = fullData();
      // Templates read their link from different keys, so all three are set instead of tracking
      // which file uses which.
      for (const char* key : {"activationURL", "confirmationURL", "inviteURL"}) data[key] = url;
      Rendered r = render(file, data);
      // A template without links yields an empty list and passes this loop; for the others, each
      // link must have become exactly "#".
      for (const auto& h : hrefs(r.html)) EXPECT_EQ(h, "#") << file << " with " << url;
      EXPECT_FALSE(contains(r.html, "<script>")) << file;
    }
  }
}

// An accepted URL comes back unchanged, even in capitals; a refused one becomes "#". The httpx row
// shows that starting with "http" is not enough, and the last rows with https show that a space or
// line feed anywhere spoils the URL.
TEST(Templates, CheckedHref) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"http://localhost:4040/activate", "http://localhost:4040/activate"},
      {"HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG"},
      {"javascript:alert(1)", "#"},
      {"ftp://example.org", "#"},
      {"/relative/path", "#"},
      {"", "#"},
      {"https://exa mple.org", "#"},
      {"https://example.org/\n", "#"},
      {"httpx://example.org", "#"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkedHref(c.in), c.want) << c.in;
}

TEST(TemplateSet, UnknownTemplateFails) {
  TemplateSet set(Flavour::kText);
  Error e = set.parseBuiltIn("templates/nope.tmpl");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "template: pattern matches no built-in file: \"templates/nope.tmpl\"");
}

// The line feed after the opening marker and the one before the closing marker belong to the
// markers. In block b, two line feeds on each side of " two " therefore leave one on each side.
// Blank lines and a note between blocks are accepted.
TEST(TemplateSet, BlockTextIsExactlyBetweenTheMarkers) {
  TemplateSet set(Flavour::kText);
  ASSERT_TRUE(set.parse("t", "{{!block a}}\none\n{{!end}}\n\n{{! a note }}\n{{!block b}}\n\n two \n\n{{!end}}\n").ok());
  EXPECT_EQ(*set.execute("a", {}), "one");
  EXPECT_EQ(*set.execute("b", {}), "\n two \n");
}

// Positions in the messages count lines from 1. An unclosed block is reported where it was opened,
// a repeated or nested one at the second opening marker.
TEST(TemplateSet, EngineFailuresAreErrors) {
  struct Case {
    std::string text;
    std::string block;
    std::string want;  // the error of parse, or of execute when parse succeeds
  };
  const std::vector<Case> cases = {
      {"{{!block subject}}\nx\n{{!end}}\n", "htmlBody", "template: no block \"htmlBody\" in \"t\""},
      {"{{!block subject}}\nx\n", "subject", "template: t:1: block \"subject\" is not closed"},
      {"hello\n", "subject", "template: t:1: text outside a block"},
      {"{{!block a}}\n{{!end}}\n{{!block a}}\n{{!end}}\n", "a", "template: t:3: block \"a\" defined twice"},
      {"{{!block a}}\n{{!block b}}\n{{!end}}\n", "a", "template: t:2: block inside block \"a\""},
      {"{{!block a b}}\n{{!end}}\n", "a", "template: t:1: bad block name \"a b\""},
      {"{{!block a}}\n{{#open}}x\n{{!end}}\n", "a", "template: t: block \"a\": Unclosed section \"open\" at 0"},
  };
  for (const auto& c : cases) {
    TemplateSet set(Flavour::kHtml);
    Error e = set.parse("t", c.text);
    std::string got;
    // A row may fail at either stage, but it must fail: if parse succeeds, execute has to return
    // the error. The first row takes that way, as its source is well formed and only the requested
    // block is absent.
    if (!e.ok()) {
      got = e.message();
    } else {
      auto r = set.execute(c.block, {});
      ASSERT_FALSE(r.ok()) << c.text;
      got = r.error().message();
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The source itself may use {{href}} and parses; it is the caller's data that may not define the
// key, so the error appears at execute.
TEST(TemplateSet, HrefKeyIsReserved) {
  TemplateSet set(Flavour::kHtml);
  ASSERT_TRUE(set.parse("t", "{{!block a}}\n{{href}}\n{{!end}}\n").ok());
  auto r = set.execute("a", {{"href", std::string("x")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "template: t: block \"a\": data key \"href\" is reserved");
}

// Traced: n prints as "-12", then a space, yes opens its section and gives "Y", no gives nothing,
// and the empty string counts as false, so the inverted section gives "E".
TEST(TemplateSet, ValueKinds) {
  TemplateSet set(Flavour::kText);
  ASSERT_TRUE(
      set.parse("t", "{{!block a}}\n{{n}} {{#yes}}Y{{/yes}}{{#no}}N{{/no}}{{^empty}}E{{/empty}}\n{{!end}}\n").ok());
  auto r = set.execute("a", {{"n", int64_t{-12}}, {"yes", true}, {"no", false}, {"empty", std::string()}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "-12 YE");
}

}  // namespace
}  // namespace verdanel::mailer
