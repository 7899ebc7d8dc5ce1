/*
 * Checks the URL type built on libcurl: splitting a text into parts, clearing parts and writing
 * the rest back, and the errors for texts it refuses. Parsing, reading a part and writing the text
 * each return a result that holds either a value or an error. The loopback test stands apart and
 * works on bare host strings.
 */
#include "curl/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace verdanel::curl {
namespace {

TEST(Url, Parts) {
  struct Case {
    std::string text;
    std::optional<std::string> host, query, fragment;
  };
  // Parts come back as written: an IPv6 host keeps its brackets and a query its percent escapes.
  const std::vector<Case> cases = {
      {"https://garden.example.org/app?lang=de#top", "garden.example.org", "lang=de", "top"},
      {"https://garden.example.org", "garden.example.org", std::nullopt, std::nullopt},
      {"http://[::1]:4040/x", "[::1]", std::nullopt, std::nullopt},
      {"gopher://host/a%2Fb?z=%C3%BC", "host", "z=%C3%BC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.ok()) << url.error().message();
    auto host = url->part(UrlPart::kHost);
    auto query = url->part(UrlPart::kQuery);
    auto fragment = url->part(UrlPart::kFragment);
    // A part the URL lacks is no error: part() succeeds and holds an empty optional.
    ASSERT_TRUE(host.ok() && query.ok() && fragment.ok());
    EXPECT_EQ(*host, c.host);
    EXPECT_EQ(*query, c.query);
    EXPECT_EQ(*fragment, c.fragment);
  }
}

TEST(Url, Scheme) {
  auto url = Url::parse("HTTP://garden.example.org/");
  ASSERT_TRUE(url.ok()) << url.error().message();
  auto scheme = url->part(UrlPart::kScheme);
  ASSERT_TRUE(scheme.ok());
  EXPECT_EQ(*scheme, "http");
}

// The near misses matter: app.localhost counts because a dot precedes the suffix, notlocalhost
// does not.
TEST(Url, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost.", true},
      {"app.localhost", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"[::1]", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]", true},
      {"notlocalhost", false},
      {"localhost.example", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[2001:db8::1]", false},
      {"garden.example.org", false},
      {"[::ffff:10.0.0.1]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(Url, ClearedPartsLeaveTheRestAsWritten) {
  auto url = Url::parse("https://garden.example.org/a/../b%2f?lang=de#top");
  ASSERT_TRUE(url.ok()) << url.error().message();
  // clear() returns an error value, which tests false on success.
  ASSERT_FALSE(url->clear(UrlPart::kQuery));
  ASSERT_FALSE(url->clear(UrlPart::kFragment));
  auto text = url->text();
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The path is not normalised: the /../ stays, and so does the lower-case %2f.
  EXPECT_EQ(*text, "https://garden.example.org/a/../b%2f");
  EXPECT_EQ(*url->part(UrlPart::kQuery), std::nullopt);
}

TEST(Url, Refusals) {
  auto noHost = Url::parse("http://");
  ASSERT_FALSE(noHost.ok());
  EXPECT_TRUE(noHost.error().is(kErrNoHost)) << noHost.error().message();

  // libcurl's own words, not a host error.
  auto badPort = Url::parse("http://garden.example.org:99999/");
  // 99999 is above 65535, the highest port number.
  ASSERT_FALSE(badPort.ok());
  EXPECT_FALSE(badPort.error().is(kErrNoHost));
  EXPECT_FALSE(badPort.error().message().empty());

  EXPECT_FALSE(Url::parse("not a url").ok());
}

}  // namespace
}  // namespace verdanel::curl
