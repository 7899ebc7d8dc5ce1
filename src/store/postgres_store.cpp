#include "store/postgres_store.hpp"

#include "demo/reset_demo.hpp"
#include "storage/errors.hpp"
#include "pg/server_error.hpp"
#include "pg/binary_copy.hpp"

namespace verdanel::store {

namespace {

constexpr const char* kUserColumns = "id, name, email, activated, application_role, created_at, updated_at";

// The columns of kUserColumns in binary. Binary times are plain instants:
// unless the session's zone is UTC, each is followed by the offset it is
// shown with there (computing that costs the server a third of the copy).
constexpr const char* kListUsersCopy =
    "COPY (SELECT id, name, email::text, activated, application_role, created_at, updated_at "
    "FROM users WHERE deleted_at IS NULL ORDER BY id ASC) TO STDOUT (FORMAT binary)";
constexpr const char* kListUsersCopyWithOffsets =
    "COPY (SELECT id, name, email::text, activated, application_role, "
    "created_at, date_part('timezone', created_at)::integer, "
    "updated_at, date_part('timezone', updated_at)::integer "
    "FROM users WHERE deleted_at IS NULL ORDER BY id ASC) TO STDOUT (FORMAT binary)";

// Zone names whose offset is zero at every instant.
bool zoneIsUTC(std::string_view zone) {
  for (std::string_view z : {"UTC", "Etc/UTC", "GMT", "Etc/GMT", "UCT", "Etc/UCT", "Universal", "Etc/Universal",
                             "Zulu", "Etc/Zulu", "GMT0", "Etc/GMT0", "Etc/GMT+0", "Etc/GMT-0", "Greenwich",
                             "Etc/Greenwich"}) {
    if (zone == z) return true;
  }
  return false;
}

}  // namespace

postgresStore::postgresStore(std::string conninfo) : db(std::move(conninfo)) {}

Result<std::unique_ptr<adminStore>> openPostgresStore(const std::string& dsn) {
  if (dsn.empty()) return Error::make("database DSN is missing; set VERDANEL_DB_DSN or use --dsn");
  return std::unique_ptr<adminStore>(new postgresStore(dsn));
}

Error mapPostgresError(const Error& err) {
  if (!err) return err;
  if (const auto* se = err.detail<pg::ServerError>()) {
    if (se->sqlstate == "23505" && se->constraint == "users_email_key") return storage::ErrDuplicateEmail;
  }
  return err;
}

userView scanUser(const pg::Row& row) {
  userView u;
  u.ID = row.getInt64(0);
  u.Name = row.getText(1);
  u.Email = row.getText(2);
  u.Activated = row.getBool(3);
  u.Role = row.getText(4);
  u.CreatedAt = row.getTime(5);
  u.UpdatedAt = row.getTime(6);
  return u;
}

namespace {

// The account of a statement that returns kUserColumns for one address:
// no row means no live account has it.
Result<userView> userFrom(const Result<pg::Rows>& rows) {
  if (!rows.ok()) {
    if (rows.error().is(pg::ErrNoRows)) return errUserNotFound;
    return rows.error();
  }
  return scanUser(rows->front());
}

// The live account with this address, its row locked until the transaction
// ends: a second writer of the same account waits for this one.
Result<userView> lockUser(const Context& ctx, pg::Querier& q, const std::string& email) {
  return userFrom(q.queryRow(ctx, std::string("SELECT ") + kUserColumns +
                                      " FROM users WHERE email = $1 AND deleted_at IS NULL FOR UPDATE",
                             {email}));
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

Result<userView> getUser(const Context& ctx, pg::Querier& q, const std::string& email) {
  return userFrom(q.queryRow(ctx, std::string("SELECT ") + kUserColumns +
                                      " FROM users WHERE email = $1 AND deleted_at IS NULL",
                             {email}));
}

Error postgresStore::Close() { return db.close(); }

void postgresStore::OnNotice(std::function<void(const databaseNotice&)> sink) {
  db.setNoticeHook([sink = std::move(sink)](const pg::Notice& n) {
    sink(databaseNotice{pg::noticeText(n), pg::foldMessage(n.message)});
  });
}

std::vector<std::string> postgresStore::Warnings() { return db.takeWarnings(); }

Error postgresStore::Ping(const Context& ctx) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("ping database");
  return db.ping(c);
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

userListQuery buildUserListQuery(const userFilter& filter) {
  // Without a filter this is exactly the statement of the plain listing.
  userListQuery q{std::string("SELECT ") + kUserColumns + " FROM users WHERE deleted_at IS NULL", {}};
  auto next = [&](pg::Param p) {
    q.params.push_back(std::move(p));
    return "$" + std::to_string(q.params.size());
  };
  if (filter.Activated) q.sql += " AND activated = " + next(*filter.Activated);
  if (!filter.Role.empty()) q.sql += " AND application_role = " + next(filter.Role);
  if (!filter.Search.empty()) {
    // LIKE's escape character is the backslash unless a statement names
    // another, whatever standard_conforming_strings says.
    std::string p = next(containsPattern(filter.Search));
    q.sql += " AND (name ILIKE " + p + " OR email ILIKE " + p + ")";
  }
  q.sql += " ORDER BY id ASC";
  return q;
}

Error postgresStore::ListUsers(const Context& parent, const userFilter& filter, const userSink& each) {
  const Context ctx = parent.doing("list users");
  if (filter.Activated || !filter.Role.empty() || !filter.Search.empty()) {
    // A filter's values travel as parameters, which COPY cannot take: the
    // rows come one result each, under the same pause limit.
    userListQuery q = buildUserListQuery(filter);
    return db.queryEach(ctx, q.sql, q.params, kOperationTimeout, [&](const pg::Row& row) {
      return each(userRow{row.getInt64(0), row.text(1), row.text(2), row.getBool(3), row.text(4), row.getTime(5),
                          row.getTime(6)});
    });
  }
  // The rows stream in binary, one message each, and are handed on as they
  // come, so nothing of the table is held here.
  bool offsets = true;
  auto statement = [&](const pg::Connection& conn) {
    offsets = !zoneIsUTC(conn.serverParameter("TimeZone"));
    return std::string(offsets ? kListUsersCopyWithOffsets : kListUsersCopy);
  };
  pg::BinaryCopy tuples;
  return db.copyOut(ctx, statement, kOperationTimeout, [&](std::string_view message) -> Error {
    auto row = tuples.read(message);
    if (!row.ok()) return row.error();
    if (!*row) return {};
    if (tuples.size() != (offsets ? 9u : 7u)) return Error::make("malformed binary copy data");
    int32_t createdOffset = 0, updatedOffset = 0;
    if (offsets) {
      // An infinite time has no offset (NULL).
      auto offsetOf = [&](std::size_t i) -> Result<int32_t> {
        return tuples.field(i) ? pg::binaryInt32(tuples.field(i)) : Result<int32_t>(0);
      };
      auto c = offsetOf(6);
      auto u = offsetOf(8);
      if (!c.ok()) return c.error();
      if (!u.ok()) return u.error();
      createdOffset = *c;
      updatedOffset = *u;
    }
    auto id = pg::binaryInt64(tuples.field(0));
    auto activated = pg::binaryBool(tuples.field(3));
    auto created = pg::binaryTimestamp(tuples.field(5), createdOffset);
    auto updated = pg::binaryTimestamp(tuples.field(offsets ? 7 : 6), updatedOffset);
    if (!id.ok()) return id.error();
    if (!activated.ok()) return activated.error();
    if (!created.ok()) return created.error();
    if (!updated.ok()) return updated.error();
    auto text = [&](std::size_t i) { return tuples.field(i).value_or(std::string_view()); };
    return each(userRow{*id, text(1), text(2), *activated, text(4), *created, *updated});
  });
}

Result<userView> postgresStore::GetUser(const Context& ctx, const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("look up user");
  return getUser(c, db, email);
}

Result<createUserResult> postgresStore::CreateUser(const Context& ctx, const createUserInput& in) {
  // The hash is awaited before the deadline is set and the session begins:
  // its time is the client's, not the database's, and a session that began
  // before its deadline would outlive it (bcrypt is many times slower on a
  // loaded or instrumented machine).
  const auto& hash = in.PasswordHash.get();
  if (!hash.ok()) return hash.error();
  auto c = ctx.withTimeout(kOperationTimeout).doing("create user");
  auto tx = db.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto rows = t.queryRow(c,
                         std::string("INSERT INTO users (name, email, password_hash, activated, application_role) "
                                     "VALUES ($1, $2, $3, $4, $5) RETURNING ") +
                             kUserColumns,
                         {in.Name, in.Email, pg::Bytes{*hash}, in.Activated, in.Role});
  if (!rows.ok()) return mapPostgresError(rows.error());
  createUserResult result;
  result.User = scanUser(rows->front());
  if (in.Invite) {
    auth::Token token = auth::Token::issue(result.User.ID, in.TokenTTL, auth::ScopeActivation);
    if (auto err = insertToken(c, t, token)) return err;
    result.Token = std::move(token);
  }
  if (auto err = t.commit(c)) return err;
  return result;
}

Error refuseLastOwner(const Context& ctx, pg::Querier& q, int64_t userID, int64_t gardenID) {
  // The gardens the account owns, locked in id order so that concurrent
  // removals queue behind each other instead of deadlocking.
  const std::string which = gardenID == 0 ? "" : " AND m.garden_id = $2";
  const pg::Params params = gardenID == 0 ? pg::Params{userID} : pg::Params{userID, gardenID};
  auto owned = q.query(ctx,
                       "SELECT g.id FROM gardens g JOIN garden_members m ON m.garden_id = g.id "
                       "WHERE m.user_id = $1 AND m.role = 'owner'" + which + " ORDER BY g.id FOR UPDATE OF g",
                       params);
  if (!owned.ok()) return owned.error();
  if (owned->empty()) return {};
  auto last = q.query(ctx,
                      "SELECT g.id, g.name FROM gardens g JOIN garden_members m ON m.garden_id = g.id "
                      "WHERE m.user_id = $1 AND m.role = 'owner'" + which +
                          " AND NOT EXISTS (SELECT 1 FROM garden_members o JOIN users u ON u.id = o.user_id "
                          "WHERE o.garden_id = g.id AND o.role = 'owner' AND o.user_id <> $1 "
                          "AND u.deleted_at IS NULL) ORDER BY g.id LIMIT 1",
                      params);
  if (!last.ok()) return last.error();
  if (last->empty()) return {};
  const pg::Row r = last->front();
  return Error::withDetail(kLastOwnerMessage, lastOwner{r.getInt64(0), r.getText(1)});
}

Result<deletedUser> postgresStore::DeleteUser(const Context& ctx, const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("delete user");
  auto tx = db.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // The row is locked first: a second deletion of the same account waits
  // here and then finds no live account.
  auto locked = lockUser(c, t, email);
  if (!locked.ok()) return locked.error();
  deletedUser out;
  out.User = *locked;
  if (auto err = refuseLastOwner(c, t, out.User.ID, 0)) return err;
  auto when = t.queryRow(c, userUpdate("deleted_at = CURRENT_TIMESTAMP", "id = $1", "deleted_at"), {out.User.ID});
  if (!when.ok()) return when.error();
  out.DeletedAt = when->front().getTime(0);
  auto tokens = t.query(c, "DELETE FROM tokens WHERE user_id = $1", {out.User.ID});
  if (!tokens.ok()) return tokens.error();
  out.Tokens = tokens->affected();
  auto members = t.query(c, "DELETE FROM garden_members WHERE user_id = $1", {out.User.ID});
  if (!members.ok()) return members.error();
  out.Memberships = members->affected();
  if (auto err = t.commit(c)) return err;
  return out;
}

Error insertToken(const Context& ctx, pg::Querier& q, const auth::Token& token) {
  return q.exec(ctx, "INSERT INTO tokens (hash, user_id, expiry, scope) VALUES ($1, $2, $3, $4)",
                {pg::Bytes{token.Hash}, token.UserID, token.Expiry, token.Scope});
}

Result<userView> postgresStore::SetActivated(const Context& ctx, const std::string& email, bool activated) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("update user");
  auto tx = db.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto updated = userFrom(updateUser(c, t, "activated = $2", {email, activated}));
  if (!updated.ok()) return updated.error();
  userView user = *updated;
  // The update holds the account's row until the commit, so an invitation
  // issued at the same time waits and sees the new state. An active account
  // needs no activation token; a deactivated one keeps no token it could
  // activate itself or log in with.
  if (auto err = activated ? t.exec(c, "DELETE FROM tokens WHERE user_id = $1 AND scope = $2",
                                    {user.ID, std::string(auth::ScopeActivation)})
                           : t.exec(c, "DELETE FROM tokens WHERE user_id = $1 AND scope = ANY($2)",
                                    {user.ID, pg::TextArray{{auth::ScopeActivation, auth::ScopeAuthentication,
                                                             auth::ScopePasswordReset}}})) {
    return err;
  }
  if (auto err = t.commit(c)) return err;
  return user;
}

Result<invitation> postgresStore::IssueInvitation(const Context& ctx, const std::string& email,
                                                  std::chrono::nanoseconds ttl) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("issue invitation");
  auto tx = db.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // The account's row is locked first: two invitations, or an invitation
  // and an activation, then run one after the other, so that at most one
  // activation token exists and an activated account is left with none.
  auto locked = lockUser(c, t, email);
  if (!locked.ok()) return locked.error();
  userView user = *locked;
  if (user.Activated) return errUserAlreadyActive;
  if (auto err = t.exec(c, "DELETE FROM tokens WHERE user_id = $1 AND scope = $2",
                        {user.ID, std::string(auth::ScopeActivation)})) {
    return err;
  }
  auth::Token token = auth::Token::issue(user.ID, ttl, auth::ScopeActivation);
  if (auto err = insertToken(c, t, token)) return err;
  if (auto err = t.commit(c)) return err;
  return invitation{std::move(user), std::move(token)};
}

Result<userView> postgresStore::ResetPassword(const Context& ctx, const std::string& email,
                                              const auth::PendingHash& passwordHash) {
  // Awaited first, as for a new account.
  const auto& hash = passwordHash.get();
  if (!hash.ok()) return hash.error();
  auto c = ctx.withTimeout(kOperationTimeout).doing("reset password");
  auto tx = db.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto updated = userFrom(updateUser(c, t, "password_hash = $2", {email, pg::Bytes{*hash}}));
  if (!updated.ok()) return updated.error();
  userView user = *updated;
  if (auto err = t.exec(c, "DELETE FROM tokens WHERE user_id = $1 AND scope = ANY($2)",
                        {user.ID, pg::TextArray{{auth::ScopeAuthentication, auth::ScopePasswordReset}}})) {
    return err;
  }
  if (auto err = t.commit(c)) return err;
  return user;
}

Result<userView> postgresStore::SetUserRole(const Context& ctx, const std::string& email, const std::string& role) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("set user role");
  auto rows = updateUser(c, db, "application_role = $2", {email, role});
  if (!rows.ok() && !rows.error().is(pg::ErrNoRows) && db.lastOutcomeUnknown()) {
    return pg::mayHaveCommitted(c, rows.error());
  }
  return userFrom(rows);
}

Result<gardenMemberView> postgresStore::AddGardenMember(const Context& ctx, int64_t gardenID,
                                                        const std::string& email, const std::string& role) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("add garden member");
  auto rows = db.queryRow(c,
                          "INSERT INTO garden_members (garden_id, user_id, role) "
                          "SELECT $1, u.id, $3 FROM users u "
                          "WHERE u.email = $2 AND u.deleted_at IS NULL "
                          "AND EXISTS (SELECT 1 FROM gardens g WHERE g.id = $1) "
                          "AND EXISTS (SELECT 1 FROM roles r WHERE r.name = $3 AND r.scope = 'garden' "
                          "AND (r.garden_id IS NULL OR r.garden_id = $1)) "
                          "RETURNING garden_id, user_id, $2, role, joined_at",
                          {gardenID, email, role});
  if (!rows.ok()) {
    if (rows.error().is(pg::ErrNoRows)) return storage::ErrRecordNotFound;
    if (db.lastOutcomeUnknown()) return pg::mayHaveCommitted(c, rows.error());
    return mapPostgresError(rows.error());
  }
  const pg::Row r = rows->front();
  return gardenMemberView{r.getInt64(0), r.getInt64(1), r.getText(2), r.getText(3), r.getTime(4)};
}

Result<demoResetResult> postgresStore::ResetDemo(const Context& ctx, const demoResetInput& in) {
  return demo::ResetDemo(ctx, db, in);
}

}  // namespace verdanel::store
