/*
 * Runs a table of base URLs through the function that builds the activation link, always with the
 * same token. Each case expects either a complete link or an error text, and the loop picks its
 * checks by whether the error is empty. The accepted bases cover how path, query and fragment are
 * merged with the token, the refused ones a missing scheme or host and text that doesn't parse as
 * a URL.
 */
#include "cli/commands/users/activation_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdanel::cli {
namespace {

TEST(ActivationURL, Cases) {
  struct Case {
    // One of want and error is set in each case. An error that ends in a blank is only the
    // beginning of the expected message.
    std::string base, want, error;
  };
  const std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // All slashes at the end of the base path are dropped before "/activate" is added, so "/app///"
  // and "/app" give the same link. "localhost:4040/x" is refused although it looks like host and
  // port: without "//" the part before the colon reads as a scheme.
  const std::vector<Case> cases = {
      {"http://localhost:4040", "http://localhost:4040/activate?token=" + t, ""},
      {"https://garten.example:8443/app", "https://garten.example:8443/app/activate?token=" + t, ""},
      {"https://garten.example:8443/app///", "https://garten.example:8443/app/activate?token=" + t, ""},
      {"https://garten.example/", "https://garten.example/activate?token=" + t, ""},
      {"http://[::1]:4040", "http://[::1]:4040/activate?token=" + t, ""},
      // "/activate" ends the path; the base's own query stays beside the
      // token (which replaces an earlier one) with the keys sorted and
      // form-encoded, and a fragment stays at the end.
      {"https://garden.example.org/?lang=de", "https://garden.example.org/activate?lang=de&token=" + t, ""},
      {"https://garten.example/app?token=OLD&lang=de", "https://garten.example/app/activate?lang=de&token=" + t, ""},
      {"https://garten.example/?z=a+b&a=%C3%BC", "https://garten.example/activate?a=%C3%BC&token=" + t + "&z=a+b", ""},
      {"https://garten.example/app//?", "https://garten.example/app/activate?token=" + t, ""},
      {"https://garten.example/app#/start", "https://garten.example/app/activate?token=" + t + "#/start", ""},
      {"https://garten.example/#x?y=1", "https://garten.example/activate?token=" + t + "#x?y=1", ""},
      {"https://garten.example?lang=de#top", "https://garten.example/activate?lang=de&token=" + t + "#top", ""},
      {"garten.example", "", "web base URL must include scheme and host"},
      {"localhost:4040/x", "", "web base URL must include scheme and host"},
      {"/path", "", "web base URL must include scheme and host"},
      {"", "", "web base URL must include scheme and host"},
      {"http:///x", "", "web base URL must include scheme and host"},
      {"mailto:ops@example.org", "", "web base URL must include scheme and host"},
      {"http://garten.example:99999", "", "invalid web base URL: "},
      {"://garten.example", "", "invalid web base URL: missing protocol scheme"},
      {"http://garten.example/%zz", "", "invalid web base URL: invalid URL escape"},
      {"http://garten.example/\n", "", "invalid web base URL: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto r = activationLink(c.base, t);
    // The result is dereferenced only after the ASSERT, since a failed one has no link.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      // back() needs a non-empty string, which the branch above has ensured.
      if (c.error.back() == ' ') {
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
        // A reason has to follow the prefix, whatever its wording.
        EXPECT_GT(r.error().message().size(), c.error.size());
      } else {
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace verdanel::cli
