// The garden operations: the reads, adding and removing a membership, and
// the rule that a garden keeps a live owner.
#include <set>
#include <string>
#include <string_view>

#include "pg/binary_copy.hpp"
#include "store/errors.hpp"
#include "store/postgres_store.hpp"

namespace verdanel::store {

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

namespace {

// Every garden with its first live owner (by the time they joined, then the
// account id) and its number of live members, in one pass over the
// memberships: a deleted account's membership joins no user, so it counts
// for neither. The time's offset follows it unless the session's zone is UTC
// (see the accounts' listing).
std::string gardenListCopy(bool offsets) {
  std::string sql =
      "COPY (SELECT g.id, g.name, "
      "COALESCE((array_agg(u.email::text ORDER BY m.joined_at, u.id) "
      "FILTER (WHERE m.role = 'owner' AND u.id IS NOT NULL))[1], ''), "
      "count(u.id), g.created_at";
  if (offsets) sql += ", date_part('timezone', g.created_at)::integer";
  sql +=
      " FROM gardens g LEFT JOIN garden_members m ON m.garden_id = g.id "
      "LEFT JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL "
      "GROUP BY g.id ORDER BY g.id ASC) TO STDOUT (FORMAT binary)";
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
  // One statement: the garden's row comes back even without members, so an
  // unknown garden and an empty one are told apart without a second read.
  // The garden's id is a parameter, which COPY cannot take: the rows come
  // one result each, under the same pause limit.
  bool found = false;
  auto err = db_.queryEach(
      ctx,
      "SELECT u.id, u.email, u.name, m.role, m.joined_at FROM gardens g "
      "LEFT JOIN (garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL) "
      "ON m.garden_id = g.id WHERE g.id = $1 ORDER BY m.joined_at, u.id",
      {gardenID}, kOperationTimeout, [&](const pg::Row& row) {
        found = true;
        if (row.isNull(0)) return Error();
        return each(GardenMemberRow{row.getInt64(0), row.text(1), row.text(2), row.text(3), row.getTime(4)});
      });
  if (err) return err;
  if (!found) return kErrGardenNotFound;
  return {};
}

Result<GardenMemberView> PostgresStore::removeGardenMember(const Context& ctx, int64_t gardenID,
                                                           const std::string& email) {
  auto c = ctx.withTimeout(kOperationTimeout).doing("remove garden member");
  auto tx = db_.begin(c);
  if (!tx.ok()) return tx.error();
  auto& t = **tx;
  auto garden = t.query(c, "SELECT id FROM gardens WHERE id = $1", {gardenID});
  if (!garden.ok()) return garden.error();
  if (garden->empty()) return kErrGardenNotFound;
  auto member = t.query(c,
                        "SELECT u.id FROM garden_members m JOIN users u ON u.id = m.user_id "
                        "WHERE m.garden_id = $1 AND u.email = $2 AND u.deleted_at IS NULL",
                        {gardenID, email});
  if (!member.ok()) return member.error();
  if (member->empty()) return kErrMembershipNotFound;
  const int64_t userID = member->front().getInt64(0);
  if (auto err = refuseLastOwner(c, t, userID, gardenID)) return err;
  auto removed = t.query(c,
                         "DELETE FROM garden_members WHERE garden_id = $1 AND user_id = $2 "
                         "RETURNING garden_id, user_id, $3::text, role, joined_at",
                         {gardenID, userID, email});
  if (!removed.ok()) return removed.error();
  // Removed in the meantime by someone else.
  if (removed->empty()) return kErrMembershipNotFound;
  const pg::Row r = removed->front();
  GardenMemberView out{r.getInt64(0), r.getInt64(1), r.getText(2), r.getText(3), r.getTime(4)};
  if (auto err = t.commit(c)) return err;
  return out;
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

}  // namespace verdanel::store
