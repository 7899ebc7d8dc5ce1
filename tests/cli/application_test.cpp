// The dispatcher tells the store's warnings after the command, on standard
// error, also when the command then fails.
#include "cli/entry/application.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/output/io.hpp"
#include "support/fake_store.hpp"

namespace verdanel::cli {
namespace {

TEST(Application, StoreWarningsFollowTheCommandOnStandardError) {
  struct Case {
    std::string what;
    Error pingError;
    std::vector<std::string> warnings;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"success without warnings", {}, {}, "database: ok\n", ""},
      {"success with two warnings",
       {},
       {"first thing", "second thing"},
       "database: ok\n",
       "warning: first thing\nwarning: second thing\n"},
      {"failure after a warning", Error::make("boom"), {"kept"}, "", "warning: kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringReader in("");
    StringWriter out;
    StringWriter err;
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    // A store whose ping succeeds or fails as told and that has warnings to
    // give; taking them clears them.
    app.openStore = [&](const std::string&) -> Result<std::unique_ptr<store::AdminStore>> {
      auto st = std::make_unique<testing::FakeStore>();
      st->onPing = [&](const Context&) { return c.pingError; };
      st->onWarnings = [left = c.warnings]() mutable {
        std::vector<std::string> taken;
        taken.swap(left);
        return taken;
      };
      st->onClose = [] { return Error(); };
      return std::unique_ptr<store::AdminStore>(std::move(st));
    };
    Error result = app.run(Context::background(), {"db", "ping"});
    EXPECT_EQ(result.message(), c.pingError.message());
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
  }
}

}  // namespace
}  // namespace verdanel::cli
