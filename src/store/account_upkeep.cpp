// The upkeep of accounts: lookup live or deleted, by address or id; change
// of address and name; the deleted listing; restore and erasure.
#include <optional>

#include "auth/token.hpp"
#include "store/postgres_store.hpp"

namespace verdanel::store {

namespace {

// The columns scanUser reads, then when the account was deleted and
// whether it has been erased (its address is then deleted-ID@invalid).
constexpr const char* kAccountColumns =
    "id, name, email, activated, application_role, created_at, updated_at, deleted_at, "
    "email::text = 'deleted-' || id || '@invalid'";

AccountView scanAccount(const pg::Row& row) {
  AccountView a;
  a.user = scanUser(row);
  if (!row.isNull(7)) a.deletedAt = row.getTime(7);
  a.purged = row.getBool(8);
  return a;
}

// The condition on $1 that names the account.
std::string refWhere(const UserRef& user) { return user.id != 0 ? "id = $1" : "email = $1"; }
pg::Param refParam(const UserRef& user) { return user.id != 0 ? pg::Param{user.id} : pg::Param{user.email}; }

// The account named, live or deleted; with lock, its row is held until the
// transaction ends, so that every writer of one account runs after the
// other and decides on what the other left.
Result<AccountView> readAccount(const Context& ctx, pg::Querier& q, const UserRef& user, const char* lock) {
  auto rows = q.query(ctx, std::string("SELECT ") + kAccountColumns + " FROM users WHERE " + refWhere(user) + lock,
                      {refParam(user)});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return kErrUserNotFound;
  return scanAccount(rows->front());
}

// The same, as the first statement of a batch; the statements after it
// name the account by deletedAccountID, so that they change nothing unless
// it is deleted and not yet erased.
void addDeletedAccountLock(pg::Batch& b, const UserRef& user, AccountView& out) {
  b.add("", std::string("SELECT ") + kAccountColumns + " FROM users WHERE " + refWhere(user) + " FOR UPDATE",
        {refParam(user)}, [&out](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          out = scanAccount(rows.front());
          if (!out.deletedAt) return kErrUserNotDeleted;
          if (out.purged) return kErrUserPurged;
          return {};
        });
}

// The id of the account named ($1) while it is deleted and not erased.
std::string deletedAccountID(const UserRef& user) {
  return "(SELECT id FROM users WHERE " + refWhere(user) +
         " AND deleted_at IS NOT NULL AND email::text <> 'deleted-' || id || '@invalid')";
}

constexpr const char* kStamp = ", updated_at = CURRENT_TIMESTAMP, version = version + 1";
constexpr const char* kReturnUser = " RETURNING id, name, email, activated, application_role, created_at, updated_at";

}  // namespace

Result<AccountView> PostgresStore::findUser(const Context& ctx, const UserRef& user) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("look up user");
  return readAccount(c, db_, user, "");
}

Result<UpdatedUser> PostgresStore::updateAccount(const Context& ctx, const UserRef& user, const UserChange& change) {
  if (!change.email && !change.name) return Error::make("nothing to change");
  auto c = ctx.withTimeout(kOperationTimeout).doing("update user");
  auto tx = db_.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto account = readAccount(c, t, user, " AND deleted_at IS NULL FOR UPDATE");
  if (!account.ok()) return account.error();
  UpdatedUser out;
  out.oldEmail = account->user.email;
  pg::Params params{account->user.id, out.oldEmail};
  std::string set;
  auto assign = [&](const char* column, const std::string& value) {
    params.push_back(value);
    set += std::string(set.empty() ? "" : ", ") + column + " = $" + std::to_string(params.size());
  };
  if (change.email) assign("email", *change.email);
  if (change.name) assign("name", *change.name);
  // The last column says whether the address changed (not only its case:
  // the column compares without it).
  auto rows = t.queryRow(
      c, "UPDATE users SET " + set + kStamp + " WHERE id = $1" + kReturnUser + ", email <> $2::citext", params);
  if (!rows.ok()) return mapPostgresError(rows.error());
  out.user = scanUser(rows->front());
  if (rows->front().getBool(7)) {
    // Activation and reset links went to the old address; sessions stay.
    auto removed = t.query(c, "DELETE FROM tokens WHERE user_id = $1 AND scope = ANY($2)",
                           {out.user.id, pg::TextArray{{auth::kScopeActivation, auth::kScopePasswordReset}}});
    if (!removed.ok()) return removed.error();
    out.tokens = removed->affected();
  }
  if (auto err = t.commit(c)) return err;
  return out;
}

Error PostgresStore::listDeletedUsers(const Context& parent, const UserFilter& filter, const DeletedUserSink& each) {
  const Context ctx = parent.doing("list deleted users");
  std::string sql =
      "SELECT id, name, email, activated, application_role, created_at, updated_at, deleted_at FROM users "
      "WHERE deleted_at IS NOT NULL";
  pg::Params params;
  auto next = [&](pg::Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  };
  if (filter.activated) sql += " AND activated = " + next(*filter.activated);
  if (!filter.role.empty()) sql += " AND application_role = " + next(filter.role);
  if (!filter.search.empty()) {
    std::string p = next(containsPattern(filter.search));
    sql += " AND (name ILIKE " + p + " OR email::text ILIKE " + p + ")";
  }
  sql += " ORDER BY id ASC";
  return db_.queryEach(ctx, sql, params, kOperationTimeout, [&](const pg::Row& row) {
    return each(
        UserRow{row.getInt64(0), row.text(1), row.text(2), row.getBool(3), row.text(4), row.getTime(5), row.getTime(6)},
        row.getTime(7));
  });
}

Result<RestoredUser> PostgresStore::restoreUser(const Context& ctx, const UserRef& user, bool activate) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("restore user");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  AccountView account;
  std::optional<UserView> restored;
  pg::Batch b;
  addDeletedAccountLock(b, user, account);
  b.add("",
        std::string("UPDATE users SET deleted_at = NULL, activated = $2") + kStamp +
            " WHERE id = " + deletedAccountID(user) + kReturnUser,
        {refParam(user), activate}, [&](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          restored = scanUser(rows.front());
          return {};
        });
  if (auto err = t.run(c, b)) return err;
  RestoredUser out{*restored, *account.deletedAt};
  if (auto err = t.commit(c)) return err;
  return out;
}

Result<PurgedUser> PostgresStore::purgeUser(const Context& ctx, const UserRef& user) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("purge user");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  AccountView account;
  PurgedUser out;
  const std::string id = deletedAccountID(user);
  pg::Batch b;
  addDeletedAccountLock(b, user, account);
  // The delete removed the tokens; any written since go too.
  b.add("", "DELETE FROM tokens WHERE user_id = " + id, {refParam(user)}, [&](const pg::Rows& rows) -> Error {
    out.tokens = rows.affected();
    return {};
  });
  b.add("", "DELETE FROM garden_invites WHERE email = (SELECT email FROM users WHERE id = " + id + ")",
        {refParam(user)}, [&](const pg::Rows& rows) -> Error {
          out.invitations = rows.affected();
          return {};
        });
  // The row stays, for the rows that name it as creator or author; its
  // address moves to the reserved top-level domain, so the old one is free.
  b.add("",
        std::string("UPDATE users SET name = 'Deleted user ' || id, "
                    "email = 'deleted-' || id || '@invalid', password_hash = $2, "
                    "activated = false, color = NULL") +
            kStamp + " WHERE id = " + id + kReturnUser,
        {refParam(user), pg::Bytes{kErasedPasswordHash}}, [&](const pg::Rows& rows) -> Error {
          if (rows.empty()) return kErrUserNotFound;
          out.user = scanUser(rows.front());
          return {};
        });
  if (auto err = t.run(c, b)) return mapPostgresError(err);
  out.before = account.user;
  if (auto err = t.commit(c)) return err;
  return out;
}

Result<UserGardens> PostgresStore::listUserGardens(const Context& ctx, const UserRef& user) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("list user gardens");
  // One statement: the account's row comes back even without gardens.
  UserGardens out;
  bool found = false;
  const std::string where = user.id != 0 ? "u.id = $1" : "u.email = $1";
  auto err = db_.queryEach(
      c,
      "SELECT u.id, u.name, u.email, u.activated, u.application_role, u.created_at, u.updated_at, "
      "g.id, g.name, m.role, m.joined_at FROM users u "
      "LEFT JOIN (garden_members m JOIN gardens g ON g.id = m.garden_id) ON m.user_id = u.id "
      "WHERE " +
          where + " AND u.deleted_at IS NULL ORDER BY g.id",
      {refParam(user)}, [&](const pg::Row& row) {
        if (!found) out.user = scanUser(row);
        found = true;
        if (row.isNull(7)) return Error();
        out.gardens.push_back(UserGardenView{row.getInt64(7), row.getText(8), row.getText(9), row.getTime(10)});
        return Error();
      });
  if (err) return err;
  if (!found) return kErrUserNotFound;
  return out;
}

}  // namespace verdanel::store
