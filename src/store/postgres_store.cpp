#include "store/postgres_store.hpp"

#include "demo/reset_demo.hpp"
#include "pg/binary_copy.hpp"
#include "pg/server_error.hpp"
#include "store/errors.hpp"

namespace verdanel::store {

namespace {

constexpr const char* kUserColumns = "id, name, email, activated, application_role, created_at, updated_at";
// The same without the time of the last change, for a listing that never
// shows it.
constexpr const char* kUserColumnsCreated = "id, name, email, activated, application_role, created_at";

// The columns of kUserColumns (or kUserColumnsCreated) in binary. Binary
// times are plain instants: unless the session's zone is UTC, each is
// followed by the offset it is shown with there (computing that costs the
// server a third of the copy).
std::string listUsersCopy(bool offsets, bool updateTimes) {
  std::string sql = "COPY (SELECT id, name, email::text, activated, application_role, created_at";
  if (offsets) sql += ", date_part('timezone', created_at)::integer";
  if (updateTimes) {
    sql += ", updated_at";
    if (offsets) sql += ", date_part('timezone', updated_at)::integer";
  }
  return sql + " FROM users WHERE deleted_at IS NULL ORDER BY id ASC) TO STDOUT (FORMAT binary)";
}

}  // namespace

bool zoneIsUTC(std::string_view zone) {
  for (std::string_view z : {"UTC", "Etc/UTC", "GMT", "Etc/GMT", "UCT", "Etc/UCT", "Universal", "Etc/Universal", "Zulu",
                             "Etc/Zulu", "GMT0", "Etc/GMT0", "Etc/GMT+0", "Etc/GMT-0", "Greenwich", "Etc/Greenwich"}) {
    if (zone == z) return true;
  }
  return false;
}

PostgresStore::PostgresStore(std::string conninfo) : db_(std::move(conninfo)) {}

Result<std::unique_ptr<AdminStore>> openPostgresStore(const std::string& dsn) {
  if (dsn.empty()) return Error::make("database DSN is missing; set VERDANEL_DB_DSN or use --dsn");
  return std::unique_ptr<AdminStore>(new PostgresStore(dsn));
}

Error mapPostgresError(const Error& err) {
  if (!err) return err;
  if (const auto* se = err.detail<pg::ServerError>()) {
    if (se->sqlstate == "23505" && se->constraint == "users_email_key") return store::kErrDuplicateEmail;
    // Any other unique key taken (a membership that exists already) is a
    // conflict with what is there as well.
    if (se->sqlstate == "23505") return err.classed(ErrorClass::kConflict);
  }
  return err;
}

UserView scanUser(const pg::Row& row) {
  UserView u;
  u.id = row.getInt64(0);
  u.name = row.getText(1);
  u.email = row.getText(2);
  u.activated = row.getBool(3);
  u.role = row.getText(4);
  u.createdAt = row.getTime(5);
  u.updatedAt = row.getTime(6);
  return u;
}

namespace {

// The account of a statement that returns kUserColumns for one address:
// no row means no live account has it.
Result<UserView> userFrom(const Result<pg::Rows>& rows) {
  if (!rows.ok()) {
    if (rows.error().is(pg::kErrNoRows)) return kErrUserNotFound;
    return rows.error();
  }
  return scanUser(rows->front());
}

// An UPDATE of accounts that stamps every change as the web application
// does: updated_at moves and the version counts up.
std::string userUpdate(std::string_view set, std::string_view where, std::string_view returning) {
  std::string sql = "UPDATE users SET ";
  sql += set;
  sql += ", updated_at = CURRENT_TIMESTAMP, version = version + 1 WHERE ";
  sql += where;
  sql += " RETURNING ";
  sql += returning;
  return sql;
}

// Sets columns of the live account with the address $1 (the new values are
// $2 and on), counts the change in its version and returns kUserColumns.
Result<pg::Rows> updateUser(const Context& ctx, pg::Querier& q, std::string_view set, const pg::Params& params) {
  return q.queryRow(ctx, userUpdate(set, "email = $1 AND deleted_at IS NULL", kUserColumns), params);
}

}  // namespace

Result<UserView> selectUser(const Context& ctx, pg::Querier& q, const std::string& email) {
  return userFrom(q.queryRow(
      ctx, std::string("SELECT ") + kUserColumns + " FROM users WHERE email = $1 AND deleted_at IS NULL", {email}));
}

Error PostgresStore::close() { return db_.close(); }

void PostgresStore::onNotice(std::function<void(const DatabaseNotice&)> sink) {
  db_.setNoticeHook([sink = std::move(sink)](const pg::Notice& n) {
    sink(DatabaseNotice{pg::noticeText(n), pg::foldMessage(n.message)});
  });
}

std::vector<std::string> PostgresStore::warnings() { return db_.takeWarnings(); }

Error PostgresStore::ping(const Context& ctx) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("ping database");
  return db_.ping(c);
}

std::string containsPattern(std::string_view text) {
  std::string pattern = "%";
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
    pattern += ch;
  }
  pattern += '%';
  return pattern;
}

namespace {

// The expiry of an account's newest activation token, and the tests of the
// three invitation states on it.
constexpr const char* kNewestActivation =
    "(SELECT max(t.expiry) FROM tokens t WHERE t.user_id = users.id AND t.scope = 'activation')";
constexpr const char* kFirstMembershipJoin =
    " LEFT JOIN LATERAL (SELECT gm.garden_id, gm.role FROM garden_members gm WHERE gm.user_id = users.id "
    "ORDER BY gm.joined_at, gm.garden_id LIMIT 1) m ON true";

bool needsParameters(const UserFilter& filter) {
  return filter.activated || !filter.role.empty() || !filter.search.empty() ||
         filter.invitation != UserFilter::Invitation::kAny;
}

}  // namespace

UserListQuery buildUserListQuery(const UserFilter& filter) {
  // Without a filter this is exactly the statement of the plain listing.
  UserListQuery q{std::string("SELECT ") + (filter.updateTimes ? kUserColumns : kUserColumnsCreated), {}};
  if (filter.invitation != UserFilter::Invitation::kAny) q.sql += std::string(", ") + kNewestActivation;
  if (filter.firstMembership) q.sql += ", m.garden_id, m.role";
  q.sql += " FROM users";
  if (filter.firstMembership) q.sql += kFirstMembershipJoin;
  q.sql += " WHERE deleted_at IS NULL";
  auto next = [&](pg::Param p) {
    q.params.push_back(std::move(p));
    return "$" + std::to_string(q.params.size());
  };
  if (filter.activated) q.sql += " AND activated = " + next(*filter.activated);
  if (!filter.role.empty()) q.sql += " AND application_role = " + next(filter.role);
  if (!filter.search.empty()) {
    // LIKE's escape character is the backslash unless a statement names
    // another, whatever standard_conforming_strings says. The address is
    // compared as plain text: the same matches as on its case-insensitive
    // type (both are text's ILIKE), but a trigram index on email::text can
    // serve it.
    std::string p = next(containsPattern(filter.search));
    q.sql += " AND (name ILIKE " + p + " OR email::text ILIKE " + p + ")";
  }
  switch (filter.invitation) {
    case UserFilter::Invitation::kAny: break;
    case UserFilter::Invitation::kPending:
      q.sql += std::string(" AND NOT activated AND ") + kNewestActivation + " > now()";
      break;
    case UserFilter::Invitation::kLapsed:
      q.sql += std::string(" AND NOT activated AND ") + kNewestActivation + " <= now()";
      break;
    case UserFilter::Invitation::kDeactivated:
      q.sql += std::string(" AND NOT activated AND ") + kNewestActivation + " IS NULL";
      break;
  }
  q.sql += " ORDER BY id ASC";
  return q;
}

Error PostgresStore::listUsers(const Context& parent, const UserFilter& filter, const UserSink& each) {
  const Context ctx = parent.doing("list users");
  if (needsParameters(filter)) {
    // A filter's values travel as parameters, which COPY cannot take: the
    // rows come one result each, under the same pause limit.
    UserListQuery q = buildUserListQuery(filter);
    const bool expiry = filter.invitation != UserFilter::Invitation::kAny;
    const int after = filter.updateTimes ? 7 : 6;  // the first column after the account's own
    const int membership = expiry ? after + 1 : after;
    return db_.queryEach(ctx, q.sql, q.params, kOperationTimeout, [&](const pg::Row& row) {
      UserRow u{row.getInt64(0), row.text(1), row.text(2), row.getBool(3), row.text(4), row.getTime(5)};
      if (filter.updateTimes) u.updatedAt = row.getTime(6);
      if (expiry && !row.isNull(after)) u.tokenExpiry = row.getTime(after);
      if (filter.firstMembership && !row.isNull(membership)) {
        u.gardenID = row.getInt64(membership);
        u.gardenRole = row.text(membership + 1);
      }
      return each(u);
    });
  }
  // The rows stream in binary, one message each, and are handed on as they
  // come, so nothing of the table is held here.
  bool offsets = true;
  auto statement = [&](const pg::Connection& conn) {
    offsets = !zoneIsUTC(conn.serverParameter("TimeZone"));
    std::string sql = listUsersCopy(offsets, filter.updateTimes);
    if (filter.firstMembership) {
      // The membership's two columns go last, from the lateral join.
      std::size_t from = sql.find(" FROM users");
      sql.insert(from + std::string_view(" FROM users").size(), kFirstMembershipJoin);
      sql.insert(from, ", m.garden_id, m.role");
    }
    return sql;
  };
  pg::BinaryCopy tuples;
  return db_.copyOut(ctx, statement, kOperationTimeout, [&](std::string_view message) -> Error {
    auto row = tuples.read(message);
    if (!row.ok()) return row.error();
    if (!*row) return {};
    // Each time takes one column, or two with its offset.
    const std::size_t time = offsets ? 2u : 1u;
    const std::size_t base = 5 + time * (filter.updateTimes ? 2u : 1u);
    if (tuples.size() != base + (filter.firstMembership ? 2u : 0u)) return Error::make("malformed binary copy data");
    // An infinite time has no offset (NULL).
    auto timeAt = [&](std::size_t i) -> Result<Timestamp> {
      int32_t offset = 0;
      if (offsets && tuples.field(i + 1)) {
        auto o = pg::binaryInt32(tuples.field(i + 1));
        if (!o.ok()) return o.error();
        offset = *o;
      }
      return pg::binaryTimestamp(tuples.field(i), offset);
    };
    auto id = pg::binaryInt64(tuples.field(0));
    auto activated = pg::binaryBool(tuples.field(3));
    auto created = timeAt(5);
    if (!id.ok()) return id.error();
    if (!activated.ok()) return activated.error();
    if (!created.ok()) return created.error();
    auto text = [&](std::size_t i) { return tuples.field(i).value_or(std::string_view()); };
    UserRow u{*id, text(1), text(2), *activated, text(4), *created};
    if (filter.updateTimes) {
      auto updated = timeAt(5 + time);
      if (!updated.ok()) return updated.error();
      u.updatedAt = *updated;
    }
    if (filter.firstMembership && tuples.field(base)) {
      auto garden = pg::binaryInt64(tuples.field(base));
      if (!garden.ok()) return garden.error();
      u.gardenID = *garden;
      u.gardenRole = text(base + 1);
    }
    return each(u);
  });
}

Result<UserView> PostgresStore::getUser(const Context& ctx, const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("look up user");
  return selectUser(c, db_, email);
}

// A live account's id by its address, for statements sent before the
// account's own row has answered ($1 the address).
constexpr const char* kLiveUserID = "(SELECT id FROM users WHERE email = $1 AND deleted_at IS NULL)";

Result<CreateUserResult> PostgresStore::createUser(const Context& ctx, const CreateUserInput& in) {
  // The connection is made while the password is hashed, under a deadline
  // of its own that runs from the later of now and the hash being ready:
  // the hash's time is the client's, not the database's (bcrypt is many
  // times slower on a loaded or instrumented machine, and under Valgrind
  // it also holds back the connecting thread). The deadline of the
  // statements is set and the transaction begun only once the hash is
  // there, so that a transaction never sits idle waiting for it.
  auto connected = db_.beginWithFirstStatements(
      ctx.withTimeoutAfter(kOperationTimeout, in.passwordHash.ready()).doing("create user"));
  const auto& hash = in.passwordHash.get();
  if (!hash.ok()) return hash.error();
  if (!connected.ok()) return connected.error();
  auto c = ctx.withTimeout(kOperationTimeout).doing("create user");
  auto& t = **connected;
  // The account and its token in one round trip, the commit in a second.
  CreateUserResult result;
  pg::Batch b;
  b.add("",
        std::string("INSERT INTO users (name, email, password_hash, activated, application_role) "
                    "VALUES ($1, $2, $3, $4, $5) RETURNING ") +
            kUserColumns,
        {in.name, in.email, pg::Bytes{*hash}, in.activated, in.role}, [&](const pg::Rows& rows) {
          result.user = scanUser(rows.front());
          return Error();
        });
  std::optional<auth::Token> token;
  if (in.invite) {
    token = auth::Token::issue(0, in.tokenTTL, auth::kScopeActivation);
    b.add("",
          std::string("INSERT INTO tokens (hash, user_id, expiry, scope) SELECT $2, id, $3, $4 FROM users ") +
              "WHERE email = $1 AND deleted_at IS NULL",
          {in.email, pg::Bytes{token->hash}, token->expiry, token->scope});
  }
  // Only the account's insert can break the address's unique constraint.
  if (auto err = t.run(c, b)) return mapPostgresError(err);
  if (token) {
    token->userID = result.user.id;
    result.token = std::move(*token);
  }
  if (auto err = t.commit(c)) return err;
  return result;
}

Result<DeletedUser> softDeleteUser(const Context& c, pg::Querier& t, const std::string& email) {
  // Sent together and run in order on the server. The row is locked first:
  // a second deletion of the same account waits here and then finds no live
  // account. Then the locks of the last-owner rule, and one statement that
  // deletes only when the rule holds and otherwise names the garden; with
  // the locks held it sees what they saw, so a refusal changes nothing and
  // leaves the transaction usable.
  DeletedUser out;
  pg::Batch b;
  b.add("", std::string("SELECT ") + kUserColumns + " FROM users WHERE email = $1 AND deleted_at IS NULL FOR UPDATE",
        {email}, [&](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          out.user = scanUser(rows.front());
          return {};
        });
  addOwnerLocks(b, kLiveUserID, false, {email});
  b.add(
      "",
      std::string("WITH blocked AS (") + soleOwnedGarden(kLiveUserID, false) + "), gone AS (" +
          userUpdate("deleted_at = CURRENT_TIMESTAMP",
                     std::string("id = ") + kLiveUserID + " AND NOT EXISTS (SELECT 1 FROM blocked)", "id, deleted_at") +
          "), tokens AS (DELETE FROM tokens WHERE user_id IN (SELECT id FROM gone) RETURNING 1), "
          "members AS (DELETE FROM garden_members WHERE user_id IN (SELECT id FROM gone) RETURNING 1) "
          "SELECT b.id, b.name, (SELECT deleted_at FROM gone), (SELECT count(*) FROM tokens), "
          "(SELECT count(*) FROM members) FROM (SELECT 1) one LEFT JOIN blocked b ON true",
      {email}, [&](const pg::Rows& rows) -> Error {
        const pg::Row r = rows.front();
        if (!r.isNull(0)) return lastOwnerError(r, 0);
        if (r.isNull(2)) return kErrUserNotFound;
        out.deletedAt = r.getTime(2);
        out.tokens = r.getInt64(3);
        out.memberships = r.getInt64(4);
        return {};
      });
  if (auto err = t.run(c, b)) return err;
  return out;
}

Result<DeletedUser> PostgresStore::deleteUser(const Context& ctx, const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("delete user");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto out = softDeleteUser(c, t, email);
  if (!out.ok()) return out.error();
  if (auto err = t.commit(c)) return err;
  return out;
}

Error insertToken(const Context& ctx, pg::Querier& q, const auth::Token& token) {
  return q.exec(ctx, "INSERT INTO tokens (hash, user_id, expiry, scope) VALUES ($1, $2, $3, $4)",
                {pg::Bytes{token.hash}, token.userID, token.expiry, token.scope});
}

// The row of a live account locked ($1 its address), then the change and
// the token removal that follow from it, all sent at once: the lock still
// comes first on the server, and when there is no such account the
// statements after it change nothing.
Result<UserView> lockUpdateAndClearTokens(const Context& c, pg::Tx& t, const std::string& email, std::string_view set,
                                          const pg::Param& value, std::string_view tokenScopes,
                                          const pg::Param& scopes) {
  pg::Batch b;
  UserView user;
  b.add("", std::string("SELECT ") + kUserColumns + " FROM users WHERE email = $1 AND deleted_at IS NULL FOR UPDATE",
        {email}, [](const pg::Rows& rows) -> Error { return rows.empty() ? Error(kErrUserNotFound) : Error(); });
  b.add("", userUpdate(set, std::string("id = ") + kLiveUserID, kUserColumns), {email, value},
        [&](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          user = scanUser(rows.front());
          return {};
        });
  b.add("", std::string("DELETE FROM tokens WHERE user_id = ") + kLiveUserID + " AND " + std::string(tokenScopes),
        {email, scopes});
  if (auto err = t.run(c, b)) return err;
  return user;
}

Result<UserView> PostgresStore::setActivated(const Context& ctx, const std::string& email, bool activated) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("update user");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // The account's row is locked first, and its tokens removed only then: a
  // token the web application is inserting holds a share of the row, so
  // the lock waits for it and the removal sees it; an invitation issued at
  // the same time waits for this commit and sees the new state. An active
  // account needs no activation token; a deactivated one keeps no token it
  // could activate itself or log in with.
  auto user = activated
                  ? lockUpdateAndClearTokens(c, t, email, "activated = $2", true, "scope = $2",
                                             std::string(auth::kScopeActivation))
                  : lockUpdateAndClearTokens(
                        c, t, email, "activated = $2", false, "scope = ANY($2)",
                        pg::TextArray{{auth::kScopeActivation, auth::kScopeAuthentication, auth::kScopePasswordReset}});
  if (!user.ok()) return user.error();
  if (auto err = t.commit(c)) return err;
  return user;
}

Result<Invitation> PostgresStore::issueInvitation(const Context& ctx, const std::string& email,
                                                  std::chrono::nanoseconds ttl) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("issue invitation");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // The account's row is locked first: two invitations, or an invitation
  // and an activation, then run one after the other, so that at most one
  // activation token exists and an activated account is left with none.
  // The old token's removal and the new one's insert follow in the same
  // round trip; they touch only an account that is still not active, so
  // for an active one they change nothing.
  UserView user;
  auth::Token token = auth::Token::issue(0, ttl, auth::kScopeActivation);
  constexpr const char* kInactive = "(SELECT id FROM users WHERE email = $1 AND deleted_at IS NULL AND NOT activated)";
  pg::Batch b;
  b.add("", std::string("SELECT ") + kUserColumns + " FROM users WHERE email = $1 AND deleted_at IS NULL FOR UPDATE",
        {email}, [&](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          user = scanUser(rows.front());
          return user.activated ? Error(kErrUserAlreadyActive) : Error();
        });
  b.add("", std::string("DELETE FROM tokens WHERE user_id = ") + kInactive + " AND scope = $2",
        {email, std::string(auth::kScopeActivation)});
  b.add("",
        std::string("INSERT INTO tokens (hash, user_id, expiry, scope) SELECT $2, id, $3, $4 FROM users "
                    "WHERE id = ") +
            kInactive,
        {email, pg::Bytes{token.hash}, token.expiry, token.scope},
        [](const pg::Rows& rows) -> Error { return rows.affected() == 1 ? Error() : Error(kErrUserNotFound); });
  if (auto err = t.run(c, b)) return err;
  token.userID = user.id;
  if (auto err = t.commit(c)) return err;
  return Invitation{std::move(user), std::move(token)};
}

Result<UserView> PostgresStore::resetPassword(const Context& ctx, const std::string& email,
                                              const auth::PendingHash& passwordHash) {
  // Connected while the hash is made, begun once it is there, as for a new
  // account.
  auto connected = db_.beginWithFirstStatements(
      ctx.withTimeoutAfter(kOperationTimeout, passwordHash.ready()).doing("reset password"));
  const auto& hash = passwordHash.get();
  if (!hash.ok()) return hash.error();
  if (!connected.ok()) return connected.error();
  auto c = ctx.withTimeout(kOperationTimeout).doing("reset password");
  auto& t = **connected;
  // Locked before the tokens are removed, as for a deactivation.
  auto user = lockUpdateAndClearTokens(c, t, email, "password_hash = $2", pg::Bytes{*hash}, "scope = ANY($2)",
                                       pg::TextArray{{auth::kScopeAuthentication, auth::kScopePasswordReset}});
  if (!user.ok()) return user.error();
  if (auto err = t.commit(c)) return err;
  return user;
}

Result<UserView> PostgresStore::setUserRole(const Context& ctx, const std::string& email, const std::string& role) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("set user role");
  auto rows = updateUser(c, db_, "application_role = $2", {email, role});
  if (!rows.ok() && !rows.error().is(pg::kErrNoRows) && db_.lastOutcomeUnknown()) {
    return pg::mayHaveCommitted(c, rows.error());
  }
  return userFrom(rows);
}

Result<DatabaseCheck> PostgresStore::checkDatabase(const Context& ctx) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("check database");
  auto tx = db_.begin(c);
  if (!tx.ok()) return tx.error();
  // The transaction is rolled back on the way out: it has nothing to keep.
  return store::checkDatabase(c, **tx);
}

Result<DemoResetResult> PostgresStore::resetDemo(const Context& ctx, const DemoResetInput& in) {
  return demo::resetDemo(ctx, db_, in);
}

}  // namespace verdanel::store
