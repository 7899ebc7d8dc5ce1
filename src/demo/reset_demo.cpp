#include "demo/reset_demo.hpp"

#include <cstdio>
#include <string>

#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// The wipe, the settings and the species categories: one statement each.
// Everything else that belongs to a garden, a user, a species or a tag goes
// with them through the schema's cascading deletes.
const char* const kWipe[] = {
    "DELETE FROM sessions",
    "DELETE FROM journal_attachments",
    "DELETE FROM gardens",
    "DELETE FROM species",
    "DELETE FROM tags",
    "DELETE FROM users",
    "DELETE FROM roles WHERE system = false",
    "DELETE FROM species_categories",
    "UPDATE application_settings SET lifecycle_status_enabled = true, lifecycle_removal_month = 12, "
    "lifecycle_removal_day = 1, timezone = 'Europe/Berlin', updated_at = CURRENT_TIMESTAMP, version = version + 1",
    "INSERT INTO species_categories (name, sort_order, lifecycle) VALUES\n"
    "  ('Gehölz', 10, 'perennial'),\n"
    "  ('Gemüse', 20, 'annual'),\n"
    "  ('Kraut', 30, 'annual'),\n"
    "  ('Obst', 40, 'perennial'),\n"
    "  ('Staude', 50, 'perennial'),\n"
    "  ('Blume', 60, 'annual')",
};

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

// The photographs are JPEG, which does not compress: the server's usual
// compression (pglz) works through most of each one before it gives up and
// stores the bytes as they are, milliseconds per photograph. lz4 gives up at
// once and stores the same bytes. The server is asked beforehand whether it
// has lz4; the setting then holds for the reset's transaction only.
const char* const kHasFastCompression =
    "SELECT 'lz4' = ANY (enumvals) FROM pg_settings WHERE name = 'default_toast_compression'";
const char* const kUseFastCompression = "SELECT set_config('default_toast_compression', 'lz4', true)";

// The ids of the rows the batches insert, each filled in once its batch has
// run; a later batch is built from those of the batches before it.
struct Seeded {
  int64_t demoUserID = 0, memberID = 0, workerID = 0, gardenID = 0, controllerID = 0;
  SeedMap imageIDs, locationIDs, speciesIDs, templateIDs, plantIDs, zoneIDs, planIDs;
  int64_t taskCount = 0;
  JournalSeedResult journal;
};

// The lock, the wipe, the accounts (their password set at the end, in the
// last statement before the commit) and the garden.
void addFirstBatch(pg::Batch& first, const DemoResetInput& in, bool fastCompression, Seeded& s) {
  first.add("lock demo reset", "SELECT pg_advisory_xact_lock(" + std::to_string(kResetLockKey) + ")", {});
  if (fastCompression) first.add("prepare demo image storage", kUseFastCompression, {});
  for (const char* statement : kWipe) first.add("clear demo data", statement, {});
  const pg::Bytes placeholder{std::string()};
  first.addInt64("create demo account", kInsertDemoAccount, pg::Params{in.name, in.email, placeholder}, &s.demoUserID);
  first.addInt64("create example member", kInsertMember, pg::Params{placeholder}, &s.memberID);
  first.addInt64("create example worker", kInsertWorker, pg::Params{placeholder}, &s.workerID);
  first.addInt64("create demo garden", kInsertGarden, pg::Params{std::string(kGardenName)}, &s.gardenID);
}

// What refers to the accounts and the garden only.
void addSecondBatch(pg::Batch& second, Seeded& s) {
  const std::string customRole = customRoleName(s.gardenID);
  second.add("create demo garden role", kInsertRole, pg::Params{customRole, s.gardenID});
  second.add("create demo garden role permissions", kInsertRolePermissions, pg::Params{customRole});
  second.add("create demo memberships", kInsertMemberships,
             pg::Params{s.gardenID, s.demoUserID, s.memberID, s.workerID, customRole});
  second.add("create demo permission overrides", kInsertOverrides, pg::Params{s.gardenID});
  second.add("create demo invitation", kInsertInvitation, pg::Params{s.gardenID, s.demoUserID});
  addDemoImages(second, s.gardenID, s.demoUserID, s.imageIDs);
  addDemoSpecies(second, s.gardenID, s.demoUserID, s.speciesIDs);
  addDemoIrrigationController(second, s.gardenID, &s.controllerID);
}

// What refers to the images, the species and the controller.
Error addThirdBatch(pg::Batch& third, Seeded& s) {
  auto gardenImage = lookupSeedID(s.imageIDs, "image", "garden");
  if (!gardenImage.ok()) return Error::wrap("assign demo garden image", gardenImage.error());
  third.add("assign demo garden image", kAssignGardenImage, pg::Params{s.gardenID, *gardenImage});
  addDemoLocations(third, s.gardenID, s.demoUserID, s.imageIDs, s.locationIDs);
  addDemoSpeciesDetails(third, s.demoUserID, s.speciesIDs, s.imageIDs, s.templateIDs);
  addDemoPlants(third, s.gardenID, s.demoUserID, s.memberID, s.speciesIDs, s.imageIDs, s.plantIDs);
  addDemoIrrigationZones(third, s.gardenID, &s.controllerID, s.zoneIDs, s.planIDs);
  return {};
}

// What refers to the locations, templates, plants, zones and plans, and
// the accounts' password.
void addFourthBatch(pg::Batch& fourth, const std::string& hash, Seeded& s) {
  addDemoLocationImages(fourth, s.gardenID, s.demoUserID, s.imageIDs, s.locationIDs);
  addDemoSpeciesImages(fourth, s.gardenID, s.demoUserID, s.speciesIDs, s.imageIDs);
  addDemoTemplateDetails(fourth, s.templateIDs);
  addDemoPlantRecords(fourth, s.gardenID, s.demoUserID, s.memberID, s.locationIDs, s.plantIDs, s.templateIDs,
                      s.imageIDs);
  s.taskCount = addDemoTasks(fourth, s.gardenID, s.demoUserID, s.memberID, s.locationIDs, s.plantIDs, s.templateIDs);
  s.journal = addDemoJournal(fourth, s.gardenID, s.demoUserID, s.memberID, s.imageIDs);
  addDemoIrrigationSchedules(fourth, s.gardenID, s.locationIDs, s.zoneIDs, s.planIDs);
  fourth.add("set demo account passwords", kSetPasswords,
             pg::Params{pg::Bytes{hash}, s.demoUserID, s.memberID, s.workerID});
}

}  // namespace

Result<DemoResetResult> resetDemo(const Context& parent, pg::Pool& db, const DemoResetInput& in) {
  // The reset's time runs from the later of now and the password's hash
  // being ready: the hash's time is the client's, not the database's.
  const Context ctx = parent.withTimeoutAfter(kResetTimeout, in.passwordHash.ready());

  // The connection is made while the password is hashed; the transaction
  // begins only once the hash is there, so that it never sits idle waiting
  // for it (a server may end a session idle in a transaction at once).
  auto began = db.beginWithFirstStatements(ctx);
  if (!began.ok()) return began.error();
  // Rolls back in its destructor on every way out but a successful commit.
  std::unique_ptr<pg::Tx> tx = std::move(began.value());

  // While the hash is still being made, outside the transaction: the
  // photographs' digests, and whether the server has lz4. A server that
  // refuses the question keeps its usual compression; a connection lost
  // here is the transaction's failure to begin.
  prepareDemoImages();
  bool fastCompression = false;
  if (auto answer = tx->queryBeforeBegin(ctx, kHasFastCompression); answer.ok()) {
    fastCompression = answer->size() == 1 && !answer->front().isNull(0) && answer->front().getBool(0);
  } else if (!tx->usable()) {
    return answer.error();
  }

  const auto& computed = in.passwordHash.get();
  if (!computed.ok()) return Error::wrap("hash demo password", computed.error());

  // Four batches, each one round trip: every statement whose ids are known
  // goes in the earliest batch it can. The order of the rows within each
  // table is the order of the code below.
  Seeded s;
  pg::Batch first;
  addFirstBatch(first, in, fastCompression, s);
  if (Error err = tx->run(ctx, first)) return err;

  pg::Batch second;
  addSecondBatch(second, s);
  if (Error err = tx->run(ctx, second)) return err;

  pg::Batch third;
  if (Error err = addThirdBatch(third, s)) return err;
  if (Error err = tx->run(ctx, third)) return err;

  pg::Batch fourth;
  addFourthBatch(fourth, *computed, s);
  if (Error err = tx->run(ctx, fourth)) return err;

  if (Error err = tx->commit(ctx)) return Error::wrap("commit demo reset", err);

  DemoResetResult out;
  out.email = in.email;
  out.garden = kGardenName;
  out.images = static_cast<int64_t>(s.imageIDs.size());
  out.locations = static_cast<int64_t>(s.locationIDs.size());
  out.species = static_cast<int64_t>(s.speciesIDs.size());
  out.plants = static_cast<int64_t>(s.plantIDs.size());
  out.tasks = s.taskCount;
  out.journal = s.journal.journalCount;
  out.attachments = s.journal.attachmentCount;
  return out;
}

}  // namespace verdanel::demo
