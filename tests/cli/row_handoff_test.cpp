// The hand-over of listed accounts to the formatting thread: every account
// arrives whole and in order across many batches, a formatter's failure
// reaches the reading side and stops the rest, and a listing abandoned
// half-way ends without waiting for rows nobody wants.
#include "cli/commands/users/row_handoff.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace verdanel::cli {
namespace {

struct Account {
  int64_t id;
  std::string name, email, role;
  bool activated;
  Timestamp created, updated;
};

std::vector<Account> accounts(std::size_t n) {
  std::vector<Account> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto id = static_cast<int64_t>(i) - 3;
    out.push_back(Account{id, i % 11 == 0 ? "" : "Name " + std::to_string(i),
                          "user" + std::to_string(i) + "@example.org",
                          i % 50 == 0 ? "application:admin" : "application:user", i % 3 != 0,
                          Timestamp{1700000000 + id, static_cast<int32_t>(i % 1000) * 1000, 7200},
                          i % 997 == 0 ? Timestamp::infinity() : Timestamp{1800000000 - id, 5, -3600}});
  }
  // Longer than a whole batch, and a text with every byte value.
  out[1234].name = std::string(1 << 19, 'n');
  for (int b = 0; b < 256; ++b) out[4321].email += static_cast<char>(b);
  return out;
}

store::UserRow rowOf(const Account& a) {
  return store::UserRow{a.id, a.name, a.email, a.activated, a.role, a.created, a.updated};
}

bool same(const store::UserRow& u, const Account& a) {
  return u.id == a.id && u.name == a.name && u.email == a.email && u.role == a.role && u.activated == a.activated &&
         u.createdAt == a.created && u.updatedAt == a.updated;
}

TEST(RowHandoff, EveryAccountArrivesWholeAndInOrder) {
  const auto all = accounts(60000);
  std::size_t seen = 0, wrong = 0;
  RowHandoff formatter([&](const store::UserRow& u) {
    if (seen >= all.size() || !same(u, all[seen])) ++wrong;
    ++seen;
    return Error();
  });
  for (const auto& a : all) ASSERT_FALSE(formatter.add(rowOf(a)));
  ASSERT_FALSE(formatter.finish());
  EXPECT_EQ(seen, all.size());
  EXPECT_EQ(wrong, 0u);
}

TEST(RowHandoff, AFailedFormatterStopsTheListing) {
  const auto all = accounts(60000);
  struct Case {
    const char* name;
    std::size_t failAt;
  };
  for (const Case& c : {Case{"first account", 0}, Case{"in the middle", 30000}, Case{"last account", 59999}}) {
    SCOPED_TRACE(c.name);
    std::size_t seen = 0;
    RowHandoff formatter([&](const store::UserRow&) {
      if (seen++ == c.failAt) return Error::make("write temporary file: No space left on device");
      return Error();
    });
    // The reading side learns of it a few batches later at most, and stops.
    Error err;
    std::size_t given = 0;
    for (; given < all.size() && !err; ++given) err = formatter.add(rowOf(all[given]));
    if (!err) err = formatter.finish();
    EXPECT_EQ(err.message(), "write temporary file: No space left on device");
    EXPECT_EQ(formatter.finish().message(), err.message());
    EXPECT_EQ(seen, c.failAt + 1);
    // A few quarter-megabyte batches hold far fewer than 20000 of these
    // accounts: the reading side stopped long before the end.
    if (c.failAt + 20000 < all.size()) { EXPECT_LT(given, c.failAt + 20000); }
  }
}

TEST(RowHandoff, AnAbandonedListingEndsWithoutFormattingTheRest) {
  // The formatter holds its first batch (the 1235 accounts up to the long
  // name) until every account is queued behind it; then the listing is
  // given up. Formatting stops at the next account, neither at the end of
  // the batch nor after the batches still queued, though each account now
  // takes a millisecond: counted, not timed.
  const auto all = accounts(9000);
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, released = false;
  std::atomic<std::size_t> seen{0};
  {
    RowHandoff formatter([&](const store::UserRow&) {
      if (seen++ == 0) {
        std::unique_lock<std::mutex> lock(mu);
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return Error();
    });
    for (const auto& a : all) ASSERT_FALSE(formatter.add(rowOf(a)));
    {
      // On a busy machine the thread may not have begun yet: the listing is
      // given up only once it holds the first batch.
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; });
      released = true;
    }
    cv.notify_all();
  }
  EXPECT_TRUE(holding);
  EXPECT_LT(seen.load(), 1000u);
}

}  // namespace
}  // namespace verdanel::cli
