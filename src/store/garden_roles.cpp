// A member's role in a garden, changed in place.
#include "store/postgres_store.hpp"

namespace verdanel::store {

namespace {

// The roles every garden has; a garden may add roles of its own.
const pg::TextArray kBuiltInGardenRoles{{"owner", "admin", "member", "viewer", "worker"}};

}  // namespace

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
