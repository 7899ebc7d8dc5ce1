// The checks of each import row (the rules of "users create" and "gardens
// add-user", duplicates inside the file) and the bounded problem report.
#include "bulk/import_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdanel::bulk {
namespace {

// Columns not listed stay unset, which differs from being present but empty. If a column is listed
// twice, the later value wins.
RawRow row(int64_t line, std::vector<std::pair<Column, std::string>> values) {
  RawRow r;
  r.line = line;
  for (auto& [c, v] : values) r.values[static_cast<std::size_t>(c)] = v;
  return r;
}

TEST(ImportPlan, ChecksEachRowByTheCommandsRules) {
  struct Case {
    const char* what;
    RawRow in;
    std::string problem;  // empty: accepted
  };
  // One byte over the limit of 500.
  const std::string longName(501, 'n');
  // The order matters, because all cases go through one plan: the last row is a duplicate only
  // since the first one was accepted before it.
  const Case cases[] = {
      {"plain", row(2, {{Column::kName, " Ada "}, {Column::kEmail, " ada@example.org "}}), ""},
      {"admin with a garden",
       row(3, {{Column::kName, "B"},
               {Column::kEmail, "b@example.org"},
               {Column::kRole, "application:admin"},
               {Column::kGardenID, "4"},
               {Column::kGardenRole, "viewer"}}),
       ""},
      {"missing name and bad address, in key order", row(4, {{Column::kEmail, "nope"}}),
       "line 4: email: must be a valid email address; name: must be provided"},
      {"name too long", row(5, {{Column::kName, longName}, {Column::kEmail, "c@example.org"}}),
       "line 5: name: must not be more than 500 bytes long"},
      {"role", row(6, {{Column::kName, "D"}, {Column::kEmail, "d@example.org"}, {Column::kRole, "application:Admin"}}),
       "line 6: role: must be application:user or application:admin"},
      {"garden id", row(7, {{Column::kName, "E"}, {Column::kEmail, "e@example.org"}, {Column::kGardenID, "-3"}}),
       "line 7: garden_id: must be a positive integer"},
      {"garden id with junk",
       row(8, {{Column::kName, "E"}, {Column::kEmail, "e2@example.org"}, {Column::kGardenID, "3x"}}),
       "line 8: garden_id: must be a positive integer"},
      // A garden's own role passes; whether garden 3 has it is the
      // database's to say.
      {"a garden's own role",
       row(9, {{Column::kName, "F"},
               {Column::kEmail, "f@example.org"},
               {Column::kGardenID, "3"},
               {Column::kGardenRole, " erntehilfe-3 "}}),
       ""},
      {"garden role alone",
       row(10, {{Column::kName, "G"}, {Column::kEmail, "g@example.org"}, {Column::kGardenRole, "member"}}),
       "line 10: garden_role: needs a garden_id"},
      {"duplicate in another case", row(11, {{Column::kName, "A2"}, {Column::kEmail, "ADA@Example.org"}}),
       "line 11: email: already on line 2"},
  };
  ImportPlan plan;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    // add() tells whether the row was accepted, and each refusal must also leave its text in the
    // report.
    EXPECT_EQ(plan.add(c.in), c.problem.empty()) << c.what;
    if (!c.problem.empty()) want.push_back(c.problem);
  }
  EXPECT_EQ(plan.problems().shown(), want);
  // Refused rows count too: ten rows were added, of which three became accounts.
  EXPECT_EQ(plan.rows(), std::size(cases));
  ASSERT_EQ(plan.accounts().size(), 3u);
  const auto& a = plan.accounts()[0];
  EXPECT_EQ(a.line, 2);
  EXPECT_EQ(a.name, "Ada");
  EXPECT_EQ(a.email, "ada@example.org");
  EXPECT_EQ(a.role, "application:user");  // the default
  // Zero stands for no garden; a garden_id from the file has to be positive, so the two can't be
  // confused.
  EXPECT_EQ(a.gardenID, 0);
  EXPECT_EQ(a.gardenRole, "");
  const auto& b = plan.accounts()[1];
  EXPECT_EQ(b.role, "application:admin");
  EXPECT_EQ(b.gardenID, 4);
  EXPECT_EQ(b.gardenRole, "viewer");
  const auto& f = plan.accounts()[2];
  EXPECT_EQ(f.line, 9);
  EXPECT_EQ(f.gardenID, 3);
  EXPECT_EQ(f.gardenRole, "erntehilfe-3");  // trimmed
}

TEST(ImportPlan, AGardenWithoutRoleJoinsAsMember) {
  ImportPlan plan;
  ASSERT_TRUE(plan.add(row(2, {{Column::kName, "A"}, {Column::kEmail, "a@example.org"}, {Column::kGardenID, "9"}})));
  EXPECT_EQ(plan.accounts()[0].gardenRole, "member");
}

TEST(ImportPlan, AMalformedRecordIsReportedAsItWasRead) {
  ImportPlan plan;
  RawRow r = row(3, {{Column::kEmail, "a@example.org"}});
  // Problems set by the reader replace the plan's own checks: this row has no name either, but
  // only the reader's text is expected, with the line number put in front.
  r.problems = {"3 fields, but the header has 2"};
  EXPECT_FALSE(plan.add(r));
  EXPECT_EQ(plan.problems().shown(), std::vector<std::string>{"line 3: 3 fields, but the header has 2"});
  // Its address was never taken for a good row.
  EXPECT_TRUE(plan.add(row(4, {{Column::kName, "A"}, {Column::kEmail, "a@example.org"}})));
}

TEST(ProblemReport, KeepsTheFirstHundredAndCountsTheRest) {
  ImportPlan plan;
  for (int64_t line = 2; line < 2 + 1000; ++line) plan.add(row(line, {{Column::kName, "A"}, {Column::kEmail, "bad"}}));
  const auto& p = plan.problems();
  EXPECT_EQ(p.count(), 1000u);
  ASSERT_EQ(p.shown().size(), kProblemsShown);
  EXPECT_EQ(p.shown().front(), "line 2: email: must be a valid email address");
  EXPECT_EQ(p.shown().back(), "line 101: email: must be a valid email address");
  EXPECT_EQ(p.more(), "... and 900 more rows with problems");
  ProblemReport small;
  small.add(3, {"x"});
  // No closing line as long as every problem fits in the report.
  EXPECT_EQ(small.more(), "");
}

}  // namespace
}  // namespace verdanel::bulk
