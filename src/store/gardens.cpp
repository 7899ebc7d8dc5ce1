// The garden operations: the reads, adding and removing a membership,
// changing a member's role, and the rule that a garden keeps a live owner.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pg/binary_copy.hpp"
#include "store/errors.hpp"
#include "store/postgres_store.hpp"

namespace verdanel::store {

namespace {

// The roles every garden has; a garden may add roles of its own.
const pg::TextArray kBuiltInGardenRoles{{"owner", "admin", "member", "viewer", "worker"}};

}  // namespace

Error refuseLastOwner(const Context& ctx, pg::Querier& q, int64_t userID, int64_t gardenID) {
  // The gardens the account owns, locked in id order so that concurrent
  // removals queue behind each other instead of deadlocking.
  const std::string which = gardenID == 0 ? "" : " AND m.garden_id = $2";
  const pg::Params params = gardenID == 0 ? pg::Params{userID} : pg::Params{userID, gardenID};
  auto owned = q.query(ctx,
                       "SELECT g.id, g.name FROM gardens g JOIN garden_members m ON m.garden_id = g.id "
                       "WHERE m.user_id = $1 AND m.role = 'owner'" +
                           which + " ORDER BY g.id FOR UPDATE OF g",
                       params);
  if (!owned.ok()) return owned.error();
  if (owned->empty()) return {};
  // The other live owners of those gardens, their memberships locked until
  // the transaction ends: the web application cannot demote or remove one
  // of them in the meantime, and a demotion or removal it has begun is
  // waited for and then seen.
  auto others = q.query(ctx,
                        "SELECT o.garden_id FROM garden_members o JOIN users u ON u.id = o.user_id "
                        "WHERE o.garden_id IN (SELECT m.garden_id FROM garden_members m "
                        "WHERE m.user_id = $1 AND m.role = 'owner'" +
                            which +
                            ") AND o.role = 'owner' AND o.user_id <> $1 AND u.deleted_at IS NULL "
                            "FOR SHARE OF o",
                        params);
  if (!others.ok()) return others.error();
  std::set<int64_t> shared;
  for (int i = 0; i < others->size(); ++i) shared.insert(others->row(i).getInt64(0));
  for (int i = 0; i < owned->size(); ++i) {
    const pg::Row r = owned->row(i);
    if (!shared.contains(r.getInt64(0))) {
      return Error::withDetail(kLastOwnerMessage, LastOwner{r.getInt64(0), r.getText(1)})
          .classed(ErrorClass::kConflict);
    }
  }
  return {};
}

std::string soleOwnedGarden(std::string_view user, bool oneGarden) {
  return std::string(
             "SELECT g.id, g.name FROM gardens g JOIN garden_members m ON m.garden_id = g.id "
             "WHERE m.user_id = ") +
         std::string(user) + (oneGarden ? " AND m.garden_id = $2" : "") +
         " AND m.role = 'owner' AND NOT EXISTS (SELECT 1 FROM garden_members o JOIN users u ON u.id = o.user_id "
         "WHERE o.garden_id = m.garden_id AND o.role = 'owner' AND o.user_id <> m.user_id AND u.deleted_at IS NULL) "
         "ORDER BY g.id LIMIT 1";
}

void addOwnerLocks(pg::Batch& b, std::string_view user, bool oneGarden, const pg::Params& params) {
  // The locks of refuseLastOwner, in its order.
  const std::string u(user);
  const std::string which = oneGarden ? " AND m.garden_id = $2" : "";
  b.add("",
        "SELECT g.id FROM gardens g JOIN garden_members m ON m.garden_id = g.id WHERE m.user_id = " + u +
            " AND m.role = 'owner'" + which + " ORDER BY g.id FOR UPDATE OF g",
        params);
  b.add("",
        "SELECT o.garden_id FROM garden_members o JOIN users u ON u.id = o.user_id "
        "WHERE o.garden_id IN (SELECT m.garden_id FROM garden_members m WHERE m.user_id = " +
            u + " AND m.role = 'owner'" + which + ") AND o.role = 'owner' AND o.user_id <> " + u +
            " AND u.deleted_at IS NULL FOR SHARE OF o",
        params);
}

Error lastOwnerError(const pg::Row& row, int column) {
  return Error::withDetail(kLastOwnerMessage, LastOwner{row.getInt64(column), row.getText(column + 1)})
      .classed(ErrorClass::kConflict);
}

namespace {

// Every garden with its first live owner (by the time they joined, then the
// account id) and its number of live members. Each is found once for all
// gardens, by an aggregate over the live memberships, and merged with the
// gardens by id: a correlated read per garden costs the server twice as
// much, and one grouping with an ordered aggregate (a sort per garden) half
// as much again. The time's offset follows it unless the session's zone is
// UTC (see the accounts' listing).
std::string gardenListCopy(bool offsets) {
  std::string sql = "COPY (SELECT g.id, g.name, COALESCE(o.email, ''), COALESCE(c.members, 0), g.created_at";
  if (offsets) sql += ", date_part('timezone', g.created_at)::integer";
  sql +=
      " FROM gardens g "
      "LEFT JOIN (SELECT m.garden_id, count(*) AS members FROM garden_members m "
      "JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL GROUP BY m.garden_id) c ON c.garden_id = g.id "
      "LEFT JOIN (SELECT DISTINCT ON (m.garden_id) m.garden_id, u.email::text AS email FROM garden_members m "
      "JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL WHERE m.role = 'owner' "
      "ORDER BY m.garden_id, m.joined_at, u.id) o ON o.garden_id = g.id "
      "ORDER BY g.id ASC) TO STDOUT (FORMAT binary)";
  return sql;
}

// A garden's live members in the order they joined (then by account id),
// or one row of NULLs for a garden without any. A COPY takes no parameters:
// the garden's id goes into the text as the digits of the validated integer,
// which nothing from outside can change, so that the copy travels with its
// BEGIN and COMMIT in one round trip. The time's offset follows it unless
// the session's zone is UTC.
std::string gardenMembersCopy(int64_t gardenID, bool offsets) {
  std::string sql = "COPY (SELECT u.id, u.email::text, u.name, m.role, m.joined_at";
  if (offsets) sql += ", date_part('timezone', m.joined_at)::integer";
  sql +=
      " FROM gardens g "
      "LEFT JOIN (garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL) "
      "ON m.garden_id = g.id WHERE g.id = " +
      std::to_string(gardenID) + " ORDER BY m.joined_at, u.id) TO STDOUT (FORMAT binary)";
  return sql;
}

}  // namespace

Error PostgresStore::listGardens(const Context& parent, const GardenSink& each) {
  const Context ctx = parent.doing("list gardens");
  // The rows stream in binary and are handed on as they come, as the
  // accounts' listing does: nothing of the table is held here.
  bool offsets = true;
  auto statement = [&](const pg::Connection& conn) {
    offsets = !zoneIsUTC(conn.serverParameter("TimeZone"));
    return gardenListCopy(offsets);
  };
  pg::BinaryCopy tuples;
  return db_.copyOut(ctx, statement, kOperationTimeout, [&](std::string_view message) -> Error {
    auto row = tuples.read(message);
    if (!row.ok()) return row.error();
    if (!*row) return {};
    if (tuples.size() != (offsets ? 6u : 5u)) return Error::make("malformed binary copy data");
    Result<int32_t> offset = 0;
    // An infinite time has no offset (NULL).
    if (offsets && tuples.field(5)) offset = pg::binaryInt32(tuples.field(5));
    if (!offset.ok()) return offset.error();
    auto id = pg::binaryInt64(tuples.field(0));
    auto members = pg::binaryInt64(tuples.field(3));
    auto created = pg::binaryTimestamp(tuples.field(4), *offset);
    if (!id.ok()) return id.error();
    if (!members.ok()) return members.error();
    if (!created.ok()) return created.error();
    auto text = [&](std::size_t i) { return tuples.field(i).value_or(std::string_view()); };
    return each(GardenRow{*id, text(1), text(2), *members, *created});
  });
}

Error PostgresStore::listGardenMembers(const Context& parent, int64_t gardenID, const GardenMemberSink& each) {
  const Context ctx = parent.doing("list garden members");
  // The rows stream in binary and are handed on as they come, as the
  // gardens' listing does. The garden's row comes back even without
  // members, so an unknown garden and an empty one are told apart without a
  // second read.
  bool offsets = true;
  auto statement = [&](const pg::Connection& conn) {
    offsets = !zoneIsUTC(conn.serverParameter("TimeZone"));
    return gardenMembersCopy(gardenID, offsets);
  };
  bool found = false;
  pg::BinaryCopy tuples;
  auto err = db_.copyOut(ctx, statement, kOperationTimeout, [&](std::string_view message) -> Error {
    auto row = tuples.read(message);
    if (!row.ok()) return row.error();
    if (!*row) return {};
    if (tuples.size() != (offsets ? 6u : 5u)) return Error::make("malformed binary copy data");
    found = true;
    // The garden without a live member.
    if (!tuples.field(0)) return {};
    Result<int32_t> offset = 0;
    // An infinite time has no offset (NULL).
    if (offsets && tuples.field(5)) offset = pg::binaryInt32(tuples.field(5));
    if (!offset.ok()) return offset.error();
    auto id = pg::binaryInt64(tuples.field(0));
    auto joined = pg::binaryTimestamp(tuples.field(4), *offset);
    if (!id.ok()) return id.error();
    if (!joined.ok()) return joined.error();
    auto text = [&](std::size_t i) { return tuples.field(i).value_or(std::string_view()); };
    return each(GardenMemberRow{*id, text(1), text(2), text(3), *joined});
  });
  if (err) return err;
  if (!found) return kErrGardenNotFound;
  return {};
}

Result<GardenMemberView> PostgresStore::removeGardenMember(const Context& ctx, int64_t gardenID,
                                                           const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("remove garden member");
  auto tx = db_.beginWithFirstStatements(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // One round trip, run in order on the server: the garden, the
  // membership, the locks of the last-owner rule, and a removal that
  // happens only when the rule holds and otherwise names the garden. With
  // the locks held, the removal sees what they saw.
  const std::string user = "(SELECT id FROM users WHERE email = $1 AND deleted_at IS NULL)";
  const pg::Params params{email, gardenID};
  std::optional<GardenMemberView> out;
  pg::Batch b;
  b.add("", "SELECT id FROM gardens WHERE id = $1", {gardenID},
        [](const pg::Rows& rows) -> Error { return rows.empty() ? Error(kErrGardenNotFound) : Error(); });
  b.add("",
        "SELECT u.id FROM garden_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.garden_id = $2 AND u.email = $1 AND u.deleted_at IS NULL",
        params, [](const pg::Rows& rows) -> Error { return rows.empty() ? Error(kErrMembershipNotFound) : Error(); });
  addOwnerLocks(b, user, true, params);
  b.add("",
        "WITH blocked AS (" + soleOwnedGarden(user, true) +
            "), gone AS (DELETE FROM garden_members WHERE garden_id = $2 AND user_id = " + user +
            " AND NOT EXISTS (SELECT 1 FROM blocked) RETURNING garden_id, user_id, role, joined_at) "
            "SELECT b.id, b.name, g.garden_id, g.user_id, $3::text, g.role, g.joined_at "
            "FROM (SELECT 1) one LEFT JOIN blocked b ON true LEFT JOIN gone g ON true",
        {email, gardenID, email}, [&](const pg::Rows& rows) -> Error {
          const pg::Row r = rows.front();
          if (!r.isNull(0)) return lastOwnerError(r, 0);
          // Removed in the meantime by someone else.
          if (r.isNull(2)) return kErrMembershipNotFound;
          out = GardenMemberView{r.getInt64(2), r.getInt64(3), r.getText(4), r.getText(5), r.getTime(6)};
          return {};
        });
  if (auto err = t.run(c, b)) return err;
  if (auto err = t.commit(c)) return err;
  return *out;
}

Result<GardenMemberView> PostgresStore::addGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                                        const std::string& role) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("add garden member");
  // The account's row is shared until the commit: a deletion of it waits
  // for the new membership (and then removes it), and one that came first
  // is waited for and leaves no live account to add.
  auto rows = db_.queryRow(c,
                           "INSERT INTO garden_members (garden_id, user_id, role) "
                           "SELECT $1, u.id, $3 FROM users u "
                           "WHERE u.email = $2 AND u.deleted_at IS NULL "
                           "AND EXISTS (SELECT 1 FROM gardens g WHERE g.id = $1) "
                           "AND EXISTS (SELECT 1 FROM roles r WHERE r.name = $3 AND r.scope = 'garden' "
                           "AND (r.garden_id IS NULL OR r.garden_id = $1)) FOR SHARE OF u "
                           "RETURNING garden_id, user_id, $2, role, joined_at",
                           {gardenID, email, role});
  if (!rows.ok()) {
    if (rows.error().is(pg::kErrNoRows)) return store::kErrRecordNotFound;
    if (db_.lastOutcomeUnknown()) return pg::mayHaveCommitted(c, rows.error());
    return mapPostgresError(rows.error());
  }
  const pg::Row r = rows->front();
  return GardenMemberView{r.getInt64(0), r.getInt64(1), r.getText(2), r.getText(3), r.getTime(4)};
}

// A member's role in a garden, changed in place.
Result<GardenRoleChange> PostgresStore::setGardenRole(const Context& ctx, int64_t gardenID, const UserRef& user,
                                                      const std::string& role) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("set garden role");
  auto tx = db_.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  // Locks in the order the deletion of an account takes them (the account,
  // then its gardens), so that the two queue instead of deadlocking. The
  // garden's row serialises every role change in it: two owners demoted at
  // once see each other's change.
  auto account = t.query(c,
                         std::string("SELECT id, email FROM users WHERE ") + (user.id != 0 ? "id" : "email") +
                             " = $1 AND deleted_at IS NULL FOR SHARE",
                         {user.id != 0 ? pg::Param{user.id} : pg::Param{user.email}});
  if (!account.ok()) return account.error();
  auto garden = t.query(c, "SELECT name FROM gardens WHERE id = $1 FOR UPDATE", {gardenID});
  if (!garden.ok()) return garden.error();
  if (garden->empty()) return kErrGardenNotFound;
  if (account->empty()) return kErrUserNotFound;
  GardenRoleChange out;
  out.gardenName = garden->front().getText(0);
  const int64_t userID = account->front().getInt64(0);
  const std::string email = account->front().getText(1);
  auto member = t.query(c, "SELECT role FROM garden_members WHERE garden_id = $1 AND user_id = $2 FOR UPDATE",
                        {gardenID, userID});
  if (!member.ok()) return member.error();
  if (member->empty()) return kErrMembershipNotFound;
  out.oldRole = member->front().getText(0);
  auto usable = t.query(c,
                        "SELECT 1 FROM roles WHERE name = $1 AND scope = 'garden' "
                        "AND (garden_id = $2 OR (garden_id IS NULL AND name = ANY($3)))",
                        {role, gardenID, kBuiltInGardenRoles});
  if (!usable.ok()) return usable.error();
  if (usable->empty()) return kErrGardenRoleNotFound;
  if (out.oldRole == "owner" && role != "owner") {
    if (auto err = refuseLastOwner(c, t, userID, gardenID)) return err;
  }
  auto changed = t.queryRow(c,
                            "UPDATE garden_members SET role = $3 WHERE garden_id = $1 AND user_id = $2 "
                            "RETURNING garden_id, user_id, role, joined_at",
                            {gardenID, userID, role});
  if (!changed.ok()) return changed.error();
  const pg::Row r = changed->front();
  out.member = GardenMemberView{r.getInt64(0), r.getInt64(1), email, r.getText(2), r.getTime(3)};
  if (auto err = t.commit(c)) return err;
  return out;
}

}  // namespace verdanel::store
