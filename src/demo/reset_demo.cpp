#include "demo/reset_demo.hpp"

#include <cstdio>
#include <string>

#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// The wipe, the settings and the species categories travel as one text in one
// request. Everything else that belongs to a garden, a user, a species or a
// tag goes with it through the schema's cascading deletes.
const char* const kWipe =
    "DELETE FROM sessions;\n"
    "DELETE FROM journal_attachments;\n"
    "DELETE FROM gardens;\n"
    "DELETE FROM species;\n"
    "DELETE FROM tags;\n"
    "DELETE FROM users;\n"
    "DELETE FROM roles WHERE system = false;\n"
    "DELETE FROM species_categories;\n"
    "UPDATE application_settings SET lifecycle_status_enabled = true, lifecycle_removal_month = 12, "
    "lifecycle_removal_day = 1, timezone = 'Europe/Berlin', updated_at = CURRENT_TIMESTAMP, version = version + 1;\n"
    "INSERT INTO species_categories (name, sort_order, lifecycle) VALUES\n"
    "  ('Gehölz', 10, 'perennial'),\n"
    "  ('Gemüse', 20, 'annual'),\n"
    "  ('Kraut', 30, 'annual'),\n"
    "  ('Obst', 40, 'perennial'),\n"
    "  ('Staude', 50, 'perennial'),\n"
    "  ('Blume', 60, 'annual');";

// The example accounts and the invited person have addresses in a domain
// reserved for documentation, so the demo can never reach a real person.
const char* const kInsertDemoAccount =
    "INSERT INTO users (name, email, password_hash, activated, application_role, color) "
    "VALUES ($1, $2, $3, true, 'application:user', '#1b9e77') RETURNING id";
const char* const kInsertMember =
    "INSERT INTO users (name, email, password_hash, activated, application_role, color) "
    "VALUES ('Mara Beispiel', 'mara@example.com', $1, true, 'application:user', '#7570b3') RETURNING id";
const char* const kInsertWorker =
    "INSERT INTO users (name, email, password_hash, activated, application_role, color) "
    "VALUES ('Timo Gartenfreund', 'timo@example.com', $1, true, 'application:user', '#d95f02') RETURNING id";

const char* const kSetPasswords = "UPDATE users SET password_hash = $1 WHERE id IN ($2, $3, $4)";

const char* const kInsertGarden =
    "INSERT INTO gardens (name, description) "
    "VALUES ($1, 'Ein lebendiger Gemeinschaftsgarten mit Gemüsebeeten, Gewächshaus und kleiner Obstwiese.') "
    "RETURNING id";

const char* const kInsertRole =
    "INSERT INTO roles (name, scope, label, garden_id) VALUES ($1, 'garden', 'Erntehilfe', $2)";

const char* const kInsertRolePermissions =
    "INSERT INTO role_permissions (role_name, permission) VALUES "
    "($1, 'garden:read'), ($1, 'tasks:read:own'), ($1, 'tasks:read:other'), "
    "($1, 'tasks:complete:own'), ($1, 'tasks:complete:other')";

const char* const kInsertMemberships =
    "INSERT INTO garden_members (garden_id, user_id, role) VALUES "
    "($1, $2, 'owner'), ($1, $3, 'member'), ($1, $4, $5)";

const char* const kInsertOverrides =
    "INSERT INTO garden_role_permission_overrides (garden_id, role_name, permission, granted) VALUES "
    "($1, 'member', 'plants:delete:own', false), ($1, 'viewer', 'tasks:complete:other', true)";

// The token hash was drawn once at random: no token is known whose digest it
// is, so nobody can accept the demo invitation.
const char* const kInsertInvitation =
    "INSERT INTO garden_invites (garden_id, email, role, token_hash, invited_by, expires_at) VALUES "
    "($1, 'einladung@example.com', 'viewer', "
    "decode('2fdcef4f14425c6a500f33a390653f1cb8507925766b5751388934e82787a8e7', 'hex'), $2, "
    "CURRENT_TIMESTAMP + interval '5 days')";

const char* const kAssignGardenImage = "UPDATE gardens SET image_id = $2 WHERE id = $1";

const char* const kGardenName = "Sonnengarten";

std::string customRoleName(int64_t gardenID) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "erntehilfe-%lld", static_cast<long long>(gardenID));
  return buf;
}

}  // namespace

Result<DemoResetResult> resetDemo(const Context& parent, pg::Pool& db, const DemoResetInput& in) {
  const Context ctx = parent.withTimeout(kResetTimeout);

  auto began = db.begin(ctx);
  if (!began.ok()) return began.error();
  // Rolls back in its destructor on every way out but a successful commit.
  std::unique_ptr<pg::Tx> tx = std::move(began.value());

  if (Error err = tx->exec(ctx, "SELECT pg_advisory_xact_lock(" + std::to_string(kResetLockKey) + ")")) {
    return Error::wrap("lock demo reset", err);
  }
  if (Error err = tx->execScript(ctx, kWipe)) return Error::wrap("clear demo data", err);

  // The accounts get their password hash at the end, once the thread that
  // computes it has had the whole seeding to do so; until the commit nobody
  // sees the empty placeholder.
  const pg::Bytes hash{std::string()};
  auto demoUserID = tx->queryInt64(ctx, kInsertDemoAccount, pg::Params{in.name, in.email, hash});
  if (!demoUserID.ok()) return Error::wrap("create demo account", demoUserID.error());
  auto memberID = tx->queryInt64(ctx, kInsertMember, pg::Params{hash});
  if (!memberID.ok()) return Error::wrap("create example member", memberID.error());
  auto workerID = tx->queryInt64(ctx, kInsertWorker, pg::Params{hash});
  if (!workerID.ok()) return Error::wrap("create example worker", workerID.error());

  auto gardenID = tx->queryInt64(ctx, kInsertGarden, pg::Params{std::string(kGardenName)});
  if (!gardenID.ok()) return Error::wrap("create demo garden", gardenID.error());

  const std::string customRole = customRoleName(*gardenID);
  if (Error err = tx->exec(ctx, kInsertRole, pg::Params{customRole, *gardenID})) {
    return Error::wrap("create demo garden role", err);
  }
  if (Error err = tx->exec(ctx, kInsertRolePermissions, pg::Params{customRole})) {
    return Error::wrap("create demo garden role permissions", err);
  }
  if (Error err =
          tx->exec(ctx, kInsertMemberships, pg::Params{*gardenID, *demoUserID, *memberID, *workerID, customRole})) {
    return Error::wrap("create demo memberships", err);
  }
  if (Error err = tx->exec(ctx, kInsertOverrides, pg::Params{*gardenID})) {
    return Error::wrap("create demo permission overrides", err);
  }
  if (Error err = tx->exec(ctx, kInsertInvitation, pg::Params{*gardenID, *demoUserID})) {
    return Error::wrap("create demo invitation", err);
  }

  // The seeders word their own messages; their errors pass unchanged.
  auto imageIDs = seedDemoImages(ctx, *tx, *gardenID, *demoUserID);
  if (!imageIDs.ok()) return imageIDs.error();
  auto gardenImage = lookupSeedID(*imageIDs, "image", "garden");
  if (!gardenImage.ok()) return Error::wrap("assign demo garden image", gardenImage.error());
  if (Error err = tx->exec(ctx, kAssignGardenImage, pg::Params{*gardenID, *gardenImage})) {
    return Error::wrap("assign demo garden image", err);
  }
  auto locationIDs = seedDemoLocations(ctx, *tx, *gardenID, *demoUserID, *imageIDs);
  if (!locationIDs.ok()) return locationIDs.error();
  auto species = seedDemoSpecies(ctx, *tx, *gardenID, *demoUserID, *imageIDs);
  if (!species.ok()) return species.error();
  auto plantIDs = seedDemoPlants(ctx, *tx, *gardenID, *demoUserID, *memberID, *locationIDs, species->speciesIDs,
                                 species->templateIDs, *imageIDs);
  if (!plantIDs.ok()) return plantIDs.error();
  auto taskCount =
      seedDemoTasks(ctx, *tx, *gardenID, *demoUserID, *memberID, *locationIDs, *plantIDs, species->templateIDs);
  if (!taskCount.ok()) return taskCount.error();
  auto journal = seedDemoJournal(ctx, *tx, *gardenID, *demoUserID, *memberID, *imageIDs);
  if (!journal.ok()) return journal.error();
  if (Error err = seedDemoIrrigation(ctx, *tx, *gardenID, *locationIDs)) return err;

  const auto& computed = in.passwordHash.get();
  if (!computed.ok()) return Error::wrap("hash demo password", computed.error());
  if (Error err = tx->exec(ctx, kSetPasswords, pg::Params{pg::Bytes{*computed}, *demoUserID, *memberID, *workerID})) {
    return Error::wrap("set demo account passwords", err);
  }

  if (Error err = tx->commit(ctx)) return Error::wrap("commit demo reset", err);

  DemoResetResult out;
  out.email = in.email;
  out.garden = kGardenName;
  out.images = static_cast<int64_t>(imageIDs->size());
  out.locations = static_cast<int64_t>(locationIDs->size());
  out.species = static_cast<int64_t>(species->speciesIDs.size());
  out.plants = static_cast<int64_t>(plantIDs->size());
  out.tasks = *taskCount;
  out.journal = journal->journalCount;
  out.attachments = journal->attachmentCount;
  return out;
}

}  // namespace verdanel::demo
